#pragma once
// The simulated chip's eFuse bytes and (QX5630) OTP words, behind their registers.
//
// eFuse: a controller register and its data register (control + 4). Writing a word with
// bit 0 set starts a command; bit 0 reads 1 while it runs. A read command (bit 1 clear)
// latches 0x100 | byte into the data register; a program command (bit 1 set) ORs bits
// 16..23 into byte (bits 8..13), but only while the chip's enable is raised: bit 31 of the
// program word on the newer controllers, a bit of the system control word 0x00800008 on
// the older one. Bits can never be cleared.
//
// OTP (QX5630): words 0x4B100400..0x4B1007FC and 0x4B010000..0x4B010BFC. A word is
// programmed only while the OTP is powered (bit 3 of 0x44010040 clear, its status bit 0
// of 0x4B1002C4 settled) and the access enable (bit 31 of 0x44880010) is raised, only
// when its permission nibble is 0 ("wr"), and only once: a word that already holds bits
// refuses every later write. A word whose nibble is 15 ("na") reads 0. The permission
// registers (0x4B100010/14/18 for the low area, 0x4B100080 + 4n for the window, one
// nibble per word) are one-time too: written bits are ORed in and never clear.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace qx::sim {

struct EfuseController {
    uint32_t control = 0;
    // Programming needs these bits in the program word itself ...
    uint32_t word_enable_mask = 0;
    // ... or this bit set in another register (address 0: none).
    uint32_t enable_register = 0;
    uint32_t enable_register_mask = 0;
};

constexpr int kMaxEfuseBytes = 64;
constexpr uint32_t kSimOtpPowerRegister = 0x44010040;
constexpr uint32_t kSimOtpPowerDownBit = 1u << 3;
constexpr uint32_t kSimOtpStatusRegister = 0x4B1002C4;
constexpr uint32_t kSimOtpStatusClear = 0x4B1002C8;
constexpr uint32_t kSimOtpAccessEnable = 0x44880010;

struct EfuseOtpTimings {
    uint64_t read_us = 100;
    uint64_t program_us = 1000;
    uint64_t otp_power_us = 300;
};

class EfuseOtpModel {
public:
    // The eFuse/OTP hardware of the named chip kind (none for kinds without it).
    explicit EfuseOtpModel(std::string_view kind_name);

    // ---- The register path (the chip calls these for every register access). ----
    // A register write the loader took; `read_other` gives the other registers' values.
    template <typename ReadOther>
    void written(uint32_t address, uint32_t value, uint64_t at_us, ReadOther read_other) {
        std::lock_guard lock(mutex_);
        const EfuseController* controller = controller_at(address);
        uint32_t enable_register_value = 0;
        if (controller && controller->enable_register != 0)
            enable_register_value = read_other(controller->enable_register);
        write_locked(address, value, at_us, enable_register_value);
    }
    // What a read of `address` returns at at_us; `stored` for registers the model does not own.
    uint32_t read(uint32_t address, uint32_t stored, uint64_t at_us) const;
    // A chip reset: commands end, the OTP powers down (fuses and OTP words stay).
    void reset();

    // ---- Inspection and presets for tests and the simulator's options. ----
    int efuse_byte_count() const { return efuse_bytes_; }
    bool has_otp() const { return has_otp_; }
    uint8_t efuse_byte(int index) const;
    // false for an index the chip does not have.
    bool set_efuse_byte(int index, uint8_t value);
    // An OTP word or a permission register, as stored (no permission applied).
    uint32_t otp_word(uint32_t address) const;
    // Presets an OTP word or a permission register; false for another address.
    bool set_otp_word(uint32_t address, uint32_t value);
    bool otp_powered() const;
    // The next `count` program commands run but set no bit (a fuse that does not take).
    void set_weak_burns(int count);
    // Program commands the controllers took, and those refused for a missing enable.
    int efuse_programs() const;
    int efuse_refused_programs() const;

private:
    struct ControllerState {
        uint32_t control = 0;
        uint32_t data = 0;
        uint32_t pending_data = 0;
        uint64_t busy_until_us = 0;
    };

    const EfuseController* controller_at(uint32_t address) const;
    void write_locked(uint32_t address, uint32_t value, uint64_t at_us,
                      uint32_t enable_register_value);
    void start_command(const EfuseController& controller, ControllerState& state, uint32_t value,
                       uint64_t at_us, uint32_t enable_register_value);
    void write_otp_word(uint32_t address, uint32_t value, uint64_t at_us);
    bool otp_ready(uint64_t at_us) const;
    uint32_t permission_nibble(uint32_t address) const;

    mutable std::mutex mutex_;
    EfuseOtpTimings timings_;
    std::array<EfuseController, 2> controllers_{};
    int controller_count_ = 0;
    std::array<ControllerState, 2> states_{};
    int efuse_bytes_ = 0;
    std::array<uint8_t, kMaxEfuseBytes> efuse_{};
    int programs_ = 0;
    int refused_programs_ = 0;
    int weak_burns_ = 0;

    bool has_otp_ = false;
    uint32_t otp_power_ = kSimOtpPowerDownBit;
    uint64_t otp_busy_until_us_ = 0;
    std::map<uint32_t, uint32_t> otp_words_;
    std::map<uint32_t, uint32_t> permissions_;
};

// Where the permission nibble of an OTP word lives; false outside the OTP areas.
bool sim_otp_permission_location(uint32_t address, uint32_t& reg, int& nibble);
// A permission register address (low-area or window).
bool sim_is_otp_permission_register(uint32_t address);

// Presets from the simulator's options: "INDEX=VALUE" for an eFuse byte (hexadecimal, e.g.
// "3=0x20") or "ADDRESS=VALUE" for an OTP word or permission register (e.g.
// "0x4b100528=0x1234"). False with a reason for malformed text or an address the chip lacks.
bool preset_efuse_byte(EfuseOtpModel& model, const std::string& text, std::string& error);
bool preset_otp_word(EfuseOtpModel& model, const std::string& text, std::string& error);

}  // namespace qx::sim
