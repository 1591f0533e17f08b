#pragma once
// The boot loader's commands. A CBootIntf is made on the stack wherever commands
// are sent and holds only a pointer to the controller's port, which carries the
// reply-wait state and the event queue. Every command returns kBootOk (1),
// kBootTimeout (-1) or kBootMismatch (-2).
#include <cstdint>
#include <functional>
#include <span>

#include "boot/boot_command_table.h"
#include "boot/boot_frame.h"
#include "boot/boot_result.h"

namespace qx {

class CTovarUartPort;

// Link-check time-out used while acquiring the bus.
constexpr double kLinkCheckPollSeconds = 0.001;
// WriteMemory carries at most this many bytes per frame.
constexpr int kWriteMemoryMaxBytes = 244;
// FlashRead's count is one byte.
constexpr int kFlashReadMaxBytes = 255;
constexpr int kFlashSectorSize = 4096;
// WaitEvent refills read at most this many bytes.
constexpr int kEventRefillBytes = 1024;

// DlpEmergencyMode code of a baud rate: 9600 -> 0, 19200 -> 1, 115200 -> 2, 1000000 -> 3, else 1.
int DlpEmergencyCode(int baud);

class CBootIntf {
public:
    CBootIntf() = default;
    explicit CBootIntf(CTovarUartPort* port) : m_port(port) {}
    virtual ~CBootIntf() = default;

    // 0 for a null port (the binding is kept), else 1.
    int SetPort(CTovarUartPort* port);
    CTovarUartPort* Port() const { return m_port; }

    // ---- short-form commands ----
    int LinkCheck(double timeout_s);
    int Bl2LinkCheck(double timeout_s);
    int BtLinkCheck();
    int WriteReg(uint32_t addr, uint32_t value, double timeout_s);
    int ReadReg(uint32_t addr, uint32_t& value, double timeout_s);
    // Chip identification: five attempts of 0.1 s; accepts the address echoed with its
    // second byte one higher.
    int ReadRegRetry(uint32_t addr, uint32_t& value);
    // Sends the switch, moves the host port to `baud` (read mode `read_mode`) and waits there.
    int SetBaudRate(int baud, int read_mode);
    // `end` is inclusive (start + len - 1).
    int CheckCRC(uint32_t start, uint32_t end, uint32_t& crc, int timeout_seconds);
    // The chip later sends a final event with code 0x10 (see WaitEvent).
    int CheckCRCRef(uint32_t start, uint32_t end, uint32_t ref, uint32_t& crc, int timeout_seconds);
    int SetCbusHighFrequency();
    // n at most kWriteMemoryMaxBytes; longer data is refused with kBootMismatch, unsent.
    int WriteMemory(uint32_t addr, const uint8_t* data, int n);
    int JumpTo(uint32_t addr);
    int DlpModeSet(int on);
    int DlpConnectSet(int on);
    // which: 1, 2 or 3 (codes 0x22, 0x23, 0x24).
    int DlpOptionSet(int which, int value);
    int DlpEmergencyMode(int code);
    // Sent three times, 10 ms apart; always 1.
    int Reboot();
    // Asks a running firmware to return to the boot loader: three frames; always 1.
    int FirmwareBootRequest();
    // QX5630: switches the chip's flash commands to its external QSPI flash; the reply echoes
    // the request.
    int enter_outter_flash_mode(double timeout_s);

    // ---- long-form (flash) commands ----
    // A partial sector: n at most kFlashSectorSize.
    int FlashWrite(uint32_t addr, const uint8_t* data, int n);
    int FlashWrite4K(uint32_t addr, const uint8_t* data);
    // n at most kFlashReadMaxBytes.
    int FlashRead(uint32_t addr, uint8_t* out, int n);
    int FlashRead4K(uint32_t addr, uint8_t* out);
    int FlashChipErase();
    int FlashErase4K(uint32_t addr);
    int FlashReadSR(uint8_t opcode, uint8_t& value);
    // count 1 sends the low value byte, 2 both; other counts are refused with kBootMismatch.
    int FlashWriteSR(int count, uint8_t opcode, uint16_t value);
    // Raw SPI transfer of n bytes (at most kFlashSectorSize).
    int FlashSpiCommand(const uint8_t* tx, uint8_t* rx, int n);
    // As FlashSpiCommand; a reply that echoes the five command bytes yields n - 5 bytes.
    int FlashSpiRead(const uint8_t* tx, uint8_t* rx, int n);
    // Manufacturer code in bits 0..7.
    int FlashGetMID(uint32_t& mid);
    // opcode 0x20, 0x52 or 0xD8.
    int FlashErase(uint8_t opcode, uint32_t addr);

    // ---- port access ----
    // Hands bytes to the port with no reply expected (text commands, single bytes).
    void SendRaw(const uint8_t* data, int n);
    // Discards both port queues; returns 0.
    int PurgePort();
    // The next queued event whose first payload byte is `code`: its length, 0 when the port
    // delivered nothing, -2 when an event does not fit `capacity`. Other events are dropped.
    int WaitEvent(uint8_t code, uint8_t* out, int capacity, int reads);

    // ---- the one send-and-wait-and-match routine behind every command ----
    struct Exchange {
        std::span<const uint8_t> params{};
        // Expected reply bytes after the echo that are known only at run time.
        std::span<const uint8_t> reply_tail{};
        // Added to the row's reply length (and to its time-out's byte count).
        int reply_extra = 0;
        // For rows whose time-out is the caller's.
        double timeout_s = 0.0;
        // Receives the whole reply; null when the caller only wants the result.
        uint8_t* reply = nullptr;
        // Also accept the address echo with its second byte one higher (ReadRegRetry).
        bool accept_address_plus_256 = false;
        // Runs between the send and the wait; false ends the command with kBootTimeout.
        std::function<bool()> after_send{};
        // Out: 1 when the long-form length field one less matched.
        int matched_length_one_less = 0;
    };
    int Run(const BootCommand& command, Exchange& exchange);

private:
    double TimeoutOf(const BootCommand& command, const Exchange& exchange) const;
    void Send(const RequestFrame& frame, uint8_t* reply, int reply_length, double timeout_s);
    int AwaitReply(const BootCommand& command, Exchange& exchange,
                   std::span<const ExpectedReply> accepted, uint8_t* reply, int reply_length);
    int PollReply();
    int PollLinkReply();
    void FeedEventByte(uint8_t byte);

    CTovarUartPort* m_port = nullptr;
};

}  // namespace qx
