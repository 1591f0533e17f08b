#pragma once
// The simulated chip's secure-boot side: the loader's secure-boot ("cbus") mode and BL2
// upgrade commands, the safe-mode loader started from 0x30020000 with its start report,
// the QX5920 lock and device-ID registers, and the key-register windows, which take
// words only while their access-enable bits are raised (read-back stays honest: a refused
// word reads as before).
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qx::sim {

constexpr uint32_t kSafeLoaderAddress = 0x30020000;
constexpr uint8_t kSafeLoaderDownload = 0x33;
constexpr uint8_t kSafeLoaderRestart = 0x22;
constexpr uint32_t kQx5920Unlocked = 0x1E00;
constexpr uint32_t kQx5920DefaultDeviceId = 0x21650820;

struct SecureBootConfig {
    // The states the safe-mode loader reports at its starts, in turn; the last one repeats.
    std::vector<uint8_t> start_states = {kSafeLoaderDownload};
    // The BL2 half the loader names at an upgrade start (1: B, 2: A).
    uint8_t bl2_boot_flag = 2;
    // QX5920: 0x802740 (0x1E00 unlocked, anything else locked) and the device ID (0x800004).
    uint32_t qx5920_placement = kQx5920Unlocked;
    uint32_t qx5920_device_id = kQx5920DefaultDeviceId;
};

// Parses "22,33" style lists of hexadecimal start states; false on a malformed list.
bool parse_start_states(std::string_view text, std::vector<uint8_t>& states);

class SecureBootModel {
public:
    struct Reply {
        std::vector<uint8_t> data;   // after 04 0E N 01 E0 FC
        bool start_report = false;   // leaves after the loader's start-up time
        bool restarts_chip = false;  // after it the chip restarts into its boot loader
    };
    using RegisterRead = std::function<uint32_t(uint32_t)>;

    SecureBootModel(SecureBootConfig config, std::string_view kind_name);

    // A short-form command the loader took. True when this model answered it (its replies
    // in `replies`); false leaves it to the rest of the loader. `read_register` gives what
    // a register read would.
    bool command(uint8_t code, const uint8_t* p, std::size_t n, const RegisterRead& read_register,
                 std::vector<Reply>& replies);
    // The registers a reset sets (the QX5920 lock and device ID), for the register file.
    void seed_registers(const std::function<void(uint32_t, uint32_t)>& set) const;

    // ---- Inspection for tests. ----
    bool in_secure_mode() const;
    // Accepted secure-boot mode entries, with the payload of the last one.
    int secure_mode_entries() const;
    std::vector<uint8_t> last_entry_payload() const;
    int safe_loader_starts() const;
    int bl2_upgrades_started() const;
    int bl2_upgrades_stopped() const;
    // Key words refused because their access enable was not raised.
    int refused_key_writes() const;

private:
    bool key_write_allowed(uint32_t address, const RegisterRead& read_register) const;

    mutable std::mutex mutex_;
    SecureBootConfig config_;
    bool qx5760_ = false;
    bool qx5920_ = false;
    bool secure_mode_ = false;
    int entries_ = 0;
    std::vector<uint8_t> last_payload_;
    // Bytes the host put at the safe-mode loader's address since the last start.
    bool loader_image_ = false;
    int starts_ = 0;
    int upgrades_started_ = 0;
    int upgrades_stopped_ = 0;
    int refused_key_writes_ = 0;
};

class ChipModel;
// The chip's secure-boot state as text lines, for end-to-end checks: "efuse" and the 32
// eFuse bytes in hexadecimal, one "key <address> <value>" line per non-zero key-window
// word, and the counters of this model.
std::string secure_state_text(const ChipModel& chip);

// The name of a secure-boot command for the command log, or "unknown".
const char* secure_boot_command_name(uint8_t code);

}  // namespace qx::sim
