#pragma once
// Every command the boot loader understands, as data: the request form, the
// reply it answers with, how that reply is matched and how long to wait for it.
// One routine (CBootIntf::Run) sends and matches any row of this table.
#include <array>
#include <cstdint>

namespace qx {

// HCI framing of the boot protocol.
constexpr uint8_t kHciCommandPacket = 0x01;
constexpr uint8_t kHciEventPacket = 0x04;
constexpr uint8_t kHciCommandComplete = 0x0E;
constexpr uint8_t kVendorOpcodeLow = 0xE0;
constexpr uint8_t kVendorOpcodeHigh = 0xFC;
constexpr uint8_t kLongFormMarker = 0xFF;
constexpr uint8_t kLongFormTag = 0xF4;

// Request bytes before the code: 01 E0 FC N, or 01 E0 FC FF F4 L L.
constexpr int kShortRequestPrefix = 4;
constexpr int kLongRequestPrefix = 7;
// Reply bytes before the reply code: 04 0E N 01 E0 FC.
constexpr int kShortReplyPrefix = 6;
// 04 0E FF 01 E0 FC F4 L L code: compared as a whole.
constexpr int kLongReplyHeader = 10;
constexpr int kLongReplyStatusOffset = 10;

// A short frame's length byte cannot reach 0xFF, which marks the long form.
constexpr int kShortFrameMaxParams = 0xFE - 1;

enum class FrameForm : uint8_t { Short, Long };

// Which reply wait the command uses.
enum class ReplyWaitKind : uint8_t {
    // Reads first, then checks the time-out: a reply completing as the time-out passes is lost.
    Ordinary,
    // Checks the time-out first and clears the port error state before every read; own
    // synchronisation flag; purges the port after every complete reply.
    LinkCheck,
};

// What happens when a complete reply does not match.
enum class MismatchRule : uint8_t {
    Fail,            // -2
    KeepWaiting,     // discard it and go on gathering until the time-out
    WaitOutTimeout,  // refuse it and end with -1 at the time-out
};

// How the wait's time-out is found.
enum class TimeoutRule : uint8_t {
    Fixed,         // timeout_s of the row
    Caller,        // the caller's value
    ScaledByBaud,  // max(timeout_s, timeout_factor * (bytes + timeout_bytes) / (baud / 10))
};

struct BootCommand {
    const char* name = "";
    uint8_t code = 0;
    FrameForm form = FrameForm::Short;
    // Short form: the code byte of the reply (most commands echo their own code).
    uint8_t reply_code = 0;
    // Bytes of a complete reply, not counting the per-call extra (0: no reply expected).
    int reply_length = 0;

    // The expected reply, after the prefix (and the long form's status byte): the first
    // echo_length request parameters, then the fixed trailer, then the caller's run-time bytes.
    // Only these bytes are compared; -1 echoes every parameter.
    int echo_length = 0;
    std::array<uint8_t, 2> trailer{};
    int trailer_length = 0;
    // WriteMemory: the reply's code byte is not compared.
    bool ignore_reply_code = false;
    // Long form: the status byte must be 0 (FlashErase); elsewhere it is not looked at.
    bool status_must_be_zero = false;
    // Long form: the length field may also be one less than the reply's length implies.
    bool length_may_be_one_less = false;

    TimeoutRule timeout_rule = TimeoutRule::Fixed;
    double timeout_s = 0.0;
    double timeout_factor = 0.0;
    int timeout_bytes = 0;

    ReplyWaitKind wait = ReplyWaitKind::Ordinary;
    MismatchRule on_mismatch = MismatchRule::Fail;

    // Commands sent blind: how often, with what pause after each.
    int sends = 1;
    uint32_t pause_after_send_ms = 0;
};

namespace boot_commands {

// Short form.
extern const BootCommand kLinkCheck;
extern const BootCommand kBl2LinkCheck;
extern const BootCommand kBtLinkCheck;
extern const BootCommand kWriteReg;
extern const BootCommand kReadReg;
extern const BootCommand kReadRegRetry;
extern const BootCommand kSetBaudRate;
extern const BootCommand kCheckCRC;
extern const BootCommand kSetCbusHighFrequency;
extern const BootCommand kWriteMemory;
extern const BootCommand kJumpTo;
extern const BootCommand kDlpModeSet;
extern const BootCommand kDlpConnectSet;
extern const BootCommand kDlpOption1;
extern const BootCommand kDlpOption2;
extern const BootCommand kDlpOption3;
extern const BootCommand kDlpEmergencyMode;
extern const BootCommand kReboot;
extern const BootCommand kFirmwareBootRequest;
extern const BootCommand kEnterOutterFlashMode;

// Long form (flash).
extern const BootCommand kFlashWrite;
extern const BootCommand kFlashWrite4K;
extern const BootCommand kFlashRead;
extern const BootCommand kFlashRead4K;
extern const BootCommand kFlashChipErase;
extern const BootCommand kFlashErase4K;
extern const BootCommand kFlashReadSR;
extern const BootCommand kFlashWriteSR;
extern const BootCommand kFlashSpiCommand;
extern const BootCommand kFlashGetMID;
extern const BootCommand kFlashErase;

}  // namespace boot_commands

}  // namespace qx
