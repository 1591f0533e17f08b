/*
 * Turns a command-table row and its parameter bytes into the request sent to the boot loader, and
 * builds the beginning of the reply that row must draw, so CBootIntf::Run can prepare both before
 * sending and compare with reply_matches afterwards. Requests take the short form, with one length
 * byte, or the long form, with marker, tag and a 16-bit little-endian length. Replies mirror the
 * form, then carry the echoed parameters, the row's fixed trailer and any run-time tail.
 * ExpectedReply keeps a bit mask of positions that may hold anything, and with_length_one_less
 * derives a second accepted long-form variant from a built one.
 */
#include "boot/boot_frame.h"

#include <algorithm>
#include <cstring>

namespace qx {

namespace {

// Index of the low length byte in a long-form reply, after event type, event code, marker, packet
// type, two opcode bytes and tag.
constexpr int kLongLengthOffset = 7;

// A negative echo_length echoes every parameter; otherwise at most that many, so an echo_length of
// 4 with 5 parameters echoes the first 4.
std::size_t echoed_count(const BootCommand& command, std::span<const uint8_t> params) {
    if (command.echo_length < 0) return params.size();
    return std::min(params.size(), static_cast<std::size_t>(command.echo_length));
}

}  // namespace

// A returned length of 0 means the parameters exceed the form's limit; Run turns that into
// kBootMismatch without sending.
RequestFrame build_request(const BootCommand& command, std::span<const uint8_t> params) {
    RequestFrame frame;
    uint8_t* out = frame.bytes.data();
    out[0] = kHciCommandPacket;
    out[1] = kVendorOpcodeLow;
    out[2] = kVendorOpcodeHigh;
    int at = 0;
    if (command.form == FrameForm::Short) {
        if (params.size() > static_cast<std::size_t>(kShortFrameMaxParams)) return frame;
        out[3] = static_cast<uint8_t>(1 + params.size());
        at = kShortRequestPrefix;
    } else {
        if (params.size() > static_cast<std::size_t>(kMaxRequestParams)) return frame;
        // The length counts the code byte too. FlashWrite4K's 4100 parameters give 4101 = 0x1005,
        // sent as 0x05 then 0x10.
        const std::size_t length = 1 + params.size();
        out[3] = kLongFormMarker;
        out[4] = kLongFormTag;
        out[5] = static_cast<uint8_t>(length);
        out[6] = static_cast<uint8_t>(length >> 8);
        at = kLongRequestPrefix;
    }
    out[at++] = command.code;
    if (!params.empty()) std::memcpy(out + at, params.data(), params.size());
    frame.length = at + static_cast<int>(params.size());
    return frame;
}

// The short-form length byte is reply_length - 3, which leaves out event type, event code and the
// length byte itself. The long-form field is reply_length - 9, covering what follows the field, so
// a 15-byte reply gives 6.
ExpectedReply build_expected_reply(const BootCommand& command, std::span<const uint8_t> params,
                                   std::span<const uint8_t> tail, int reply_length) {
    ExpectedReply expected;
    uint8_t* out = expected.bytes.data();
    int at = 0;
    out[at++] = kHciEventPacket;
    out[at++] = kHciCommandComplete;
    if (command.form == FrameForm::Short) {
        out[at++] = static_cast<uint8_t>(reply_length - 3);
        out[at++] = kHciCommandPacket;
        out[at++] = kVendorOpcodeLow;
        out[at++] = kVendorOpcodeHigh;
        // The mask bit is the byte's index, which works because kCapacity (32) fits a uint32_t
        // mask.
        if (command.ignore_reply_code) expected.ignored |= 1u << at;
        out[at++] = command.reply_code;
    } else {
        const int length = reply_length - (kLongLengthOffset + 2);
        out[at++] = kLongFormMarker;
        out[at++] = kHciCommandPacket;
        out[at++] = kVendorOpcodeLow;
        out[at++] = kVendorOpcodeHigh;
        out[at++] = kLongFormTag;
        out[at++] = static_cast<uint8_t>(length);
        out[at++] = static_cast<uint8_t>(length >> 8);
        out[at++] = command.reply_code;
        // Status byte: only FlashErase insists on 0.
        if (!command.status_must_be_zero) expected.ignored |= 1u << at;
        out[at++] = 0;
    }
    const std::size_t echo = echoed_count(command, params);
    const std::size_t trailer = static_cast<std::size_t>(command.trailer_length);
    const std::size_t room = ExpectedReply::kCapacity - static_cast<std::size_t>(at);
    // An expectation of length 0 is refused by reply_matches, so such a command can end only by
    // its mismatch rule or a time-out.
    if (echo + trailer + tail.size() > room) return ExpectedReply{};  // no row comes near this
    if (echo) std::memcpy(out + at, params.data(), echo);
    at += static_cast<int>(echo);
    if (trailer) std::memcpy(out + at, command.trailer.data(), trailer);
    at += static_cast<int>(trailer);
    if (!tail.empty()) std::memcpy(out + at, tail.data(), tail.size());
    at += static_cast<int>(tail.size());
    expected.length = at;
    return expected;
}

// Meaningful only for long-form expectations, since offset 7 holds the length field only there; a
// field of 0 wraps to 0xFFFF.
ExpectedReply with_length_one_less(const ExpectedReply& expected) {
    ExpectedReply shorter = expected;
    uint16_t length = static_cast<uint16_t>(expected.bytes[kLongLengthOffset] |
                                            expected.bytes[kLongLengthOffset + 1] << 8);
    --length;
    shorter.bytes[kLongLengthOffset] = static_cast<uint8_t>(length);
    shorter.bytes[kLongLengthOffset + 1] = static_cast<uint8_t>(length >> 8);
    return shorter;
}

// Only the first expected.length bytes are compared; later reply bytes are never checked, and a
// reply shorter than the expectation never matches.
bool reply_matches(const ExpectedReply& expected, const uint8_t* reply, int reply_length) {
    if (expected.length == 0 || expected.length > reply_length) return false;
    for (int i = 0; i < expected.length; ++i) {
        if (expected.ignored & (1u << i)) continue;
        if (reply[i] != expected.bytes[i]) return false;
    }
    return true;
}

}  // namespace qx
