#pragma once
// The simulated chip: its UART, boot states (held in reset, booting, ROM loader,
// second-stage loader, running firmware), the boot-loader protocol with modelled
// reply delays, a 32-bit register file, the flash part, optional wire-time
// throttling and seeded fault injection. Time is whatever the caller passes in
// (virtual time in process, the monotonic clock on a pseudo-terminal).
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bt_chip.h"
#include "chip_kinds.h"
#include "clock_registers.h"
#include "efuse_otp_model.h"
#include "fault_injection.h"
#include "flash_model.h"
#include "outer_flash_socket.h"
#include "secure_boot_model.h"

namespace qx::sim {

constexpr int kRomBaud = 115200;

// Modelled durations, in microseconds.
struct ChipTimings {
    uint64_t command_us = 30;       // turnaround of a simple command
    uint64_t set_baud_us = 10000;   // SetBaudRate: the reply leaves at the new rate after this
    uint64_t crc_us_per_kib = 20;   // CheckCRC
    uint64_t program_4k_us = 8000;  // FlashWrite4K (FlashWrite in proportion)
    uint64_t erase_4k_us = 20000;
    uint64_t erase_32k_us = 80000;
    uint64_t erase_64k_us = 120000;
    uint64_t chip_erase_us = 1000000;
    uint64_t write_status_us = 5000;
    uint64_t start_report_us = 10000;        // JumpTo: the start report follows the reply
    uint64_t reset_boot_us = 2000;           // reset released -> loader listening
    uint64_t firmware_to_loader_us = 20000;  // reboot request or text -> loader listening
    uint64_t loader_to_firmware_us = 20000;  // Reboot -> firmware running
    uint64_t frame_gap_us = 100000;  // a pause this long inside a frame drops the partial frame
    uint64_t analog_busy_us = 2000;  // an analog register write -> its busy bit clears
    uint64_t dco_busy_us = 50;       // a DCO analog word write -> bits 0..6 of 0x00800040 clear
};

enum class BootState { HeldInReset, Booting, Rom, Bl2, Firmware, Dead };
// The loader a reset (or a reboot request to the firmware) ends in.
enum class LoaderStage { Rom, Bl2 };

struct ChipConfig {
    std::string kind = "QX5410N";  // a name of kSimChipKinds
    uint32_t mid = 0x1540C8;       // a MID of the flash table
    LoaderStage loader = LoaderStage::Rom;
    bool start_in_firmware = false;
    // The flash part's block protection at power-up; unset: as the chip kind ships.
    std::optional<bool> start_protected;
    // Bytes take 10 bits of wire time each way at the sender's rate.
    bool throttle = false;
    // ReadReg echoes the address with its second byte one higher (seen on some chips).
    bool bumped_read_echo = false;
    // The firmware console's rate and the texts that make it reboot into the loader.
    int firmware_baud = 115200;
    std::vector<std::string> reboot_texts = {"reboot\r\n", "uartdwld\r\n"};
    std::array<uint8_t, 16> unique_id = {0x51, 0x58, 0x53, 0x49, 0x4D, 0x00, 0x01, 0x02,
                                         0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
    ChipTimings timings;
    FaultConfig faults;
    // The newer chips' revision word (0x440001F0).
    uint32_t revision = 0x23640000;
    // Bytes count only when sender and receiver run at exactly the same rate (a UART
    // tolerates about 2% otherwise).
    bool strict_baud = false;
    // Vendor test-mode set-up of TH flash parts (see th25q_test_mode.h).
    Th25qConfig th25q;
    // JEDEC id of an external QSPI flash behind the chip (QX5630 boards); 0: none.
    uint32_t qspi_mid = 0;
    // Secure-boot commands, the safe-mode loader and the QX5920 lock registers.
    SecureBootConfig secure_boot;
    // Bluetooth parts: the QX2350 and sector writes that come out wrong once.
    BtChipConfig bt;
};

// false with a reason when the kind or the MID is unknown.
bool validate_chip_config(const ChipConfig& config, std::string& error);

// One command the loader took, for tests to inspect.
struct CommandRecord {
    uint64_t time_us = 0;
    bool long_form = false;
    uint8_t code = 0;
    const char* name = "";
    std::vector<uint8_t> params;  // the first kLoggedParams parameter bytes
    std::size_t param_length = 0;
    bool answered = false;  // the chip sent a reply (before fault injection)
};
constexpr std::size_t kLoggedParams = 16;

class ChipModel {
  public:
    // The config must pass validate_chip_config (an unknown kind plays GENERIC, an
    // unknown MID the first flash row).
    explicit ChipModel(ChipConfig config);

    // ---- The wire, as the host's port sees it. ----
    // Bytes the host sends at host_baud; the chip ignores those not at its own rate.
    void host_write(const uint8_t* data, std::size_t n, int host_baud, uint64_t now_us);
    // Bytes that have arrived by now_us; those sent at another rate than host_baud are lost.
    std::size_t host_read(uint8_t* out, std::size_t n, int host_baud, uint64_t now_us);
    // The host discards both directions: arrived replies and bytes not yet on the wire.
    void host_purge(uint64_t now_us);
    // The reset line (RTS on the bridge): active holds the chip in reset; releasing it boots the
    // loader.
    void set_reset_line(bool active, uint64_t now_us);
    // When the next byte reaches the host (UINT64_MAX: none queued).
    uint64_t next_output_time() const;
    // Runs the chip up to now_us without host traffic.
    void advance(uint64_t now_us);

    // ---- Inspection and set-up for tests (call while the host is idle). ----
    BootState state() const;
    int uart_baud() const;
    const SimChipKind& kind() const { return *kind_; }
    // The chip's own flash, also while the external flash is switched in.
    FlashModel& flash() { return outer_.own(flash_); }
    const FlashModel& flash() const { return outer_.own(flash_); }
    // The external QSPI flash, or null.
    FlashModel* outer_flash() { return outer_.outer(flash_); }
    const FlashModel* outer_flash() const { return outer_.outer(flash_); }
    bool outer_flash_active() const { return outer_.active(); }
    // eFuse bytes and OTP words (presets and inspection).
    EfuseOtpModel& efuse_otp() { return *efuse_otp_; }
    const EfuseOtpModel& efuse_otp() const { return *efuse_otp_; }
    const SecureBootModel& secure_boot() const { return *secure_boot_; }
    uint32_t register_value(uint32_t address) const;
    void set_register(uint32_t address, uint32_t value);
    std::vector<CommandRecord> command_log() const;
    uint64_t commands_handled() const;
    // Bytes the chip ignored because they came at another rate (or while it could not listen).
    uint64_t ignored_bytes() const;
    // Every command as the loader takes it (the command-line simulator prints them).
    void set_command_observer(std::function<void(const CommandRecord&)> observer);

  private:
    struct WireByte {
        uint64_t at_us;
        uint8_t value;
        int baud;
    };
    enum class Event { EnterLoader, EnterFirmware, SwitchBaud };

    // All below run with mutex_ held.
    void run_until(uint64_t now_us);
    void receive_byte(const WireByte& byte);
    void firmware_byte(uint8_t value, uint64_t at_us);
    void frame_byte(uint8_t value, uint64_t at_us);
    void reset_parser();
    void handle_frame(uint64_t at_us);
    void handle_short(uint8_t code, const uint8_t* p, std::size_t n, uint64_t start_us);
    void handle_long(uint8_t code, const uint8_t* p, std::size_t n, uint64_t start_us);
    uint32_t reg(uint32_t address) const;
    void schedule(uint64_t at_us, Event event, int value = 0);
    void run_event(Event event, int value, uint64_t at_us);
    void enter_loader(uint64_t at_us);
    void reset_registers();
    void update_uart_clock(uint32_t address);
    bool wire_rates_match(int sender, int receiver) const;

    void send_short(uint64_t at_us, const std::vector<uint8_t>& data, int baud = 0);
    void send_long(uint64_t at_us, uint8_t code, uint8_t status, const std::vector<uint8_t>& data);
    void send(uint64_t at_us, std::vector<uint8_t> bytes, int baud);

    void read_memory(uint32_t address, uint8_t* out, std::size_t n) const;
    void write_memory(uint32_t address, const uint8_t* data, std::size_t n);
    bool program(uint32_t address, const uint8_t* data, std::size_t n);
    bool erase_range(uint32_t address, uint32_t block_size);
    uint32_t crc_of_range(uint32_t start, uint32_t end_inclusive) const;

    mutable std::mutex mutex_;
    ChipConfig config_;
    const SimChipKind* kind_;
    // The flash the loader's commands reach: the external one while it is switched in.
    std::unique_ptr<FlashModel> flash_;
    OuterFlashSocket outer_;
    std::unique_ptr<EfuseOtpModel> efuse_otp_;
    std::unique_ptr<SecureBootModel> secure_boot_;
    SeededRandom random_;

    BootState state_;
    int uart_baud_ = kRomBaud;
    bool cbus_high_frequency_ = false;
    uint64_t busy_until_us_ = 0;
    std::unordered_map<uint32_t, uint32_t> registers_;
    ClockBusyBits clock_busy_;
    // RAM and other memory outside the flash window, by 4 KiB page.
    std::unordered_map<uint32_t, std::vector<uint8_t>> pages_;

    std::deque<WireByte> to_chip_;
    std::deque<WireByte> to_host_;
    uint64_t to_chip_line_free_ns_ = 0;
    uint64_t to_host_line_free_ns_ = 0;
    std::multimap<uint64_t, std::pair<Event, int>> timeline_;

    // Frame assembly.
    int parse_state_ = 0;
    bool long_frame_ = false;
    std::vector<uint8_t> frame_;
    std::size_t frame_expected_ = 0;
    uint64_t last_byte_us_ = 0;
    std::string console_tail_;

    std::vector<CommandRecord> log_;
    uint64_t commands_ = 0;
    uint64_t replies_ = 0;
    uint64_t ignored_ = 0;
    std::function<void(const CommandRecord&)> observer_;
};

const char* boot_state_name(BootState state);

}  // namespace qx::sim
