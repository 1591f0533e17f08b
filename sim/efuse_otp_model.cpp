/*
 * Models the eFuse controllers and OTP memory of a chip kind, taken from a fixed table keyed by
 * kind name. Register writes arrive through written, which takes the lock and looks up any enable
 * register before write_locked sends the value to a controller, the OTP power register, a
 * permission register or an OTP word. Each command records a busy deadline in microseconds, and
 * read compares the caller's time with it, so a result appears only once that modelled time has
 * passed. The preset and inspection methods skip the one-time and permission rules and lock the
 * same mutex as the register path.
 */
#include "efuse_otp_model.h"

#include <algorithm>

namespace qx::sim {

namespace {

constexpr uint32_t kStartBit = 1u << 0;
constexpr uint32_t kProgramBit = 1u << 1;
constexpr uint32_t kIndexMask = 0x3F;
constexpr uint32_t kDataValid = 0x100;
constexpr uint32_t kBit31 = 1u << 31;
constexpr uint32_t kBit23 = 1u << 23;
constexpr uint32_t kSystemControl = 0x00800008;
constexpr uint32_t kOtpWriteEnable = 1u << 31;

constexpr uint32_t kWindowStart = 0x4B100400;
constexpr uint32_t kWindowLast = 0x4B1007FC;
constexpr uint32_t kWindowPermissions = 0x4B100080;
constexpr uint32_t kWindowPermissionsLast = 0x4B1000FC;
constexpr uint32_t kLowStart = 0x4B010000;
constexpr uint32_t kLowLastOffset = 3068;
constexpr std::array<uint32_t, 3> kLowPermissions = {0x4B100010, 0x4B100014, 0x4B100018};
constexpr uint32_t kNoAccess = 0xF;

// One row per chip kind: its controllers (only the first controller_count entries count), its
// number of eFuse bytes and whether it has OTP.
struct KindHardware {
    const char* kind;
    std::array<EfuseController, 2> controllers;
    int controller_count;
    int efuse_bytes;
    bool otp;
};

constexpr EfuseController kClassic5410n = {
    .control = 0x00800074, .enable_register = kSystemControl, .enable_register_mask = kBit31};
constexpr EfuseController kClassic5920 = {
    .control = 0x00800074, .enable_register = kSystemControl, .enable_register_mask = kBit23};
// Newer controllers take their enable from bit 31 of the program word itself; the classic ones
// read bit 31 or bit 23 of the system control word.
constexpr EfuseController kNewer5760 = {.control = 0x44880000, .word_enable_mask = kBit31};
constexpr EfuseController kNewer5630 = {.control = 0x44880010, .word_enable_mask = kBit31};

constexpr std::array<KindHardware, 4> kKindHardware = {{
    {.kind = "QX5410N",
     .controllers = {kClassic5410n},
     .controller_count = 1,
     .efuse_bytes = 32,
     .otp = false},
    {.kind = "QX5920",
     .controllers = {kClassic5920, kNewer5760},
     .controller_count = 2,
     .efuse_bytes = 32,
     .otp = false},
    {.kind = "QX5630",
     .controllers = {kNewer5630},
     .controller_count = 1,
     .efuse_bytes = 32,
     .otp = true},
    {.kind = "QX5760",
     .controllers = {kNewer5760},
     .controller_count = 1,
     .efuse_bytes = 32,
     .otp = false},
}};

// "KEY=VALUE", both hexadecimal and within 32 bits.
bool parse_preset(const std::string& text, uint32_t& key, uint32_t& value) {
    const auto equals = text.find('=');
    if (equals == std::string::npos) return false;
    const auto parse = [](const std::string& part, uint32_t& out) {
        if (part.empty()) return false;
        std::size_t used = 0;
        try {
            // Base 16 accepts an optional 0x prefix, used must cover the whole part so trailing
            // text fails, and values above 32 bits are refused rather than truncated.
            const unsigned long long parsed = std::stoull(part, &used, 16);
            if (used != part.size() || parsed > 0xFFFFFFFFull) return false;
            out = static_cast<uint32_t>(parsed);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    // The text is split at the first '=', so a second '=' ends up in the value and fails the hex
    // parse.
    return parse(text.substr(0, equals), key) && parse(text.substr(equals + 1), value);
}

bool is_otp_word(uint32_t address) {
    if (address % 4 != 0) return false;
    if (address >= kWindowStart && address <= kWindowLast) return true;
    // Unsigned subtraction makes addresses below kLowStart wrap to huge offsets, so one comparison
    // bounds both ends of 0x4B010000..0x4B010BFC.
    return address - kLowStart <= kLowLastOffset;
}

}  // namespace

bool sim_otp_permission_location(uint32_t address, uint32_t& reg, int& nibble) {
    if (address >= kWindowStart && address <= kWindowLast) {
        // One window register covers 32 bytes, which is eight words with one nibble each. For
        // example, 0x4B100528 is 0x128 bytes in, so its register is 0x4B100080 + 9*4 = 0x4B1000A4
        // and its nibble is (0x528/4) % 8 = 2.
        reg = kWindowPermissions + (address - kWindowStart) / 32 * 4;
        nibble = static_cast<int>(address / 4 % 8);
        return true;
    }
    const uint32_t offset = address - kLowStart;
    if (offset > kLowLastOffset) return false;
    // In the low area one register covers 1024 bytes and one nibble covers 128 bytes (32 words).
    // For example, 0x4B010480 maps to register 0x4B100014, nibble 1.
    reg = kLowPermissions[offset / 1024];
    nibble = static_cast<int>(address / 128 % 8);
    return true;
}

bool sim_is_otp_permission_register(uint32_t address) {
    if (std::find(kLowPermissions.begin(), kLowPermissions.end(), address) != kLowPermissions.end())
        return true;
    return address >= kWindowPermissions && address <= kWindowPermissionsLast && address % 4 == 0;
}

// An unknown kind matches no row and keeps the defaults: no controllers, no eFuse bytes and no
// OTP. Its reads then return stored, and its writes change nothing.
EfuseOtpModel::EfuseOtpModel(std::string_view kind_name) {
    for (const KindHardware& hardware : kKindHardware) {
        if (kind_name != hardware.kind) continue;
        controllers_ = hardware.controllers;
        controller_count_ = hardware.controller_count;
        efuse_bytes_ = hardware.efuse_bytes;
        has_otp_ = hardware.otp;
    }
}

const EfuseController* EfuseOtpModel::controller_at(uint32_t address) const {
    for (int i = 0; i < controller_count_; ++i) {
        if (controllers_[i].control == address) return &controllers_[i];
    }
    return nullptr;
}

void EfuseOtpModel::write_locked(uint32_t address, uint32_t value, uint64_t at_us,
                                 uint32_t enable_register_value) {
    for (int i = 0; i < controller_count_; ++i) {
        if (controllers_[i].control != address) continue;
        ControllerState& state = states_[i];
        // A command in progress ignores a new start.
        if ((value & kStartBit) != 0 && at_us >= state.busy_until_us)
            start_command(controllers_[i], state, value, at_us, enable_register_value);
        // The start bit is never stored, and read adds it back only while busy. The other bits
        // persist for later checks, such as bit 31 as the OTP access enable.
        state.control = value & ~kStartBit;
        return;
    }
    if (!has_otp_) return;
    if (address == kSimOtpPowerRegister) {
        // Only a change of the power-down bit, in either direction, starts the settling time.
        // Rewriting the same state leaves a running deadline alone.
        if (((otp_power_ ^ value) & kSimOtpPowerDownBit) != 0)
            otp_busy_until_us_ = at_us + timings_.otp_power_us;
        otp_power_ = value;
    } else if (sim_is_otp_permission_register(address)) {
        // ORing makes permission bits one-way: through registers, a nibble raised from 0 never
        // returns to writable.
        permissions_[address] |= value;
    } else if (is_otp_word(address)) {
        write_otp_word(address, value, at_us);
    }
}

void EfuseOtpModel::start_command(const EfuseController& controller, ControllerState& state,
                                  uint32_t value, uint64_t at_us, uint32_t enable_register_value) {
    // The byte index is bits 8..13. An index past efuse_bytes_ still runs the command, but it
    // reads as 0 and programs nothing. For example, 0x00000301 reads byte 3.
    const uint32_t index = (value >> 8) & kIndexMask;
    const bool exists = index < static_cast<uint32_t>(efuse_bytes_);
    if ((value & kProgramBit) == 0) {
        state.busy_until_us = at_us + timings_.read_us;
        // The latched byte appears when the command ends.
        state.pending_data = exists ? (kDataValid | efuse_[index]) : 0;
        state.data = 0;
        return;
    }
    state.busy_until_us = at_us + timings_.program_us;
    // Either route is enough: the word's own bit on a newer controller, or the system control bit
    // that written looked up. For example, 0x80200303 written to 0x44880010 ORs 0x20 into byte 3.
    const bool enabled = (controller.word_enable_mask != 0 &&
                          (value & controller.word_enable_mask) == controller.word_enable_mask) ||
                         (controller.enable_register != 0 &&
                          (enable_register_value & controller.enable_register_mask) != 0);
    if (!enabled) {
        // A refused program still keeps the controller busy for program_us.
        ++refused_programs_;
        return;
    }
    ++programs_;
    // A weak burn counts as a taken program but sets no bit, and it uses up one of the counts from
    // set_weak_burns.
    if (weak_burns_ > 0) {
        --weak_burns_;
        return;
    }
    if (exists) efuse_[index] |= static_cast<uint8_t>(value >> 16);
}

void EfuseOtpModel::write_otp_word(uint32_t address, uint32_t value, uint64_t at_us) {
    // The access enable is bit 31 as last written to the first controller's register, which is
    // 0x44880010 for QX5630.
    const bool enabled = (states_[0].control & kOtpWriteEnable) != 0;
    if (!enabled || !otp_ready(at_us) || (otp_power_ & kSimOtpPowerDownBit) != 0) return;
    if (permission_nibble(address) != 0) return;
    uint32_t& word = otp_words_[address];
    // A word is written only while it holds 0, so the first nonzero write sticks. Writing 0 leaves
    // the word programmable.
    if (word == 0) word = value;
}

bool EfuseOtpModel::otp_ready(uint64_t at_us) const { return at_us >= otp_busy_until_us_; }

uint32_t EfuseOtpModel::permission_nibble(uint32_t address) const {
    uint32_t reg = 0;
    int nibble = 0;
    // Permission registers that were never set count as 0, so OTP words start out writable.
    if (!sim_otp_permission_location(address, reg, nibble)) return kNoAccess;
    const auto it = permissions_.find(reg);
    const uint32_t value = it == permissions_.end() ? 0 : it->second;
    return (value >> (4 * nibble)) & 0xF;
}

uint32_t EfuseOtpModel::read(uint32_t address, uint32_t stored, uint64_t at_us) const {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < controller_count_; ++i) {
        const ControllerState& state = states_[i];
        const bool busy = at_us < state.busy_until_us;
        // Each controller owns its control address and the next word as its data register, and
        // both are checked before any OTP register.
        if (controllers_[i].control == address)
            return busy ? state.control | kStartBit : state.control;
        if (controllers_[i].control + 4 == address) return busy ? state.data : state.pending_data;
    }
    if (!has_otp_) return stored;
    if (address == kSimOtpPowerRegister) return otp_power_;
    // Status bit 0 reads 1 while a power change is settling.
    if (address == kSimOtpStatusRegister) return otp_ready(at_us) ? 0 : 1;
    if (address == kSimOtpStatusClear) return 0;
    if (sim_is_otp_permission_register(address)) {
        const auto it = permissions_.find(address);
        return it == permissions_.end() ? 0 : it->second;
    }
    if (is_otp_word(address)) {
        // Only the "na" nibble hides a word; any other nonzero nibble still shows the stored
        // value.
        if (permission_nibble(address) == kNoAccess) return 0;
        const auto it = otp_words_.find(address);
        return it == otp_words_.end() ? 0 : it->second;
    }
    return stored;
}

void EfuseOtpModel::reset() {
    std::lock_guard lock(mutex_);
    // Clearing the controller states ends running commands and drops latched data. Fuses, OTP
    // words, permissions, counters and pending weak burns stay.
    states_ = {};
    otp_power_ = kSimOtpPowerDownBit;
    otp_busy_until_us_ = 0;
}

uint8_t EfuseOtpModel::efuse_byte(int index) const {
    std::lock_guard lock(mutex_);
    return index >= 0 && index < efuse_bytes_ ? efuse_[index] : 0;
}

bool EfuseOtpModel::set_efuse_byte(int index, uint8_t value) {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= efuse_bytes_) return false;
    // A preset replaces the byte outright, so it can clear bits that programming never could.
    efuse_[index] = value;
    return true;
}

uint32_t EfuseOtpModel::otp_word(uint32_t address) const {
    std::lock_guard lock(mutex_);
    // Values come back as stored, without the "na" masking that read applies.
    const auto& words = sim_is_otp_permission_register(address) ? permissions_ : otp_words_;
    const auto it = words.find(address);
    return it == words.end() ? 0 : it->second;
}

bool EfuseOtpModel::set_otp_word(uint32_t address, uint32_t value) {
    std::lock_guard lock(mutex_);
    if (!has_otp_) return false;
    if (sim_is_otp_permission_register(address)) {
        // Presets overwrite, unlike the OR and write-once rules of the register path.
        permissions_[address] = value;
    } else if (is_otp_word(address)) {
        otp_words_[address] = value;
    } else {
        return false;
    }
    return true;
}

bool EfuseOtpModel::otp_powered() const {
    std::lock_guard lock(mutex_);
    // Only the power-down bit is checked, not whether the settling time has passed.
    return has_otp_ && (otp_power_ & kSimOtpPowerDownBit) == 0;
}

void EfuseOtpModel::set_weak_burns(int count) {
    std::lock_guard lock(mutex_);
    weak_burns_ = count;
}

int EfuseOtpModel::efuse_programs() const {
    std::lock_guard lock(mutex_);
    return programs_;
}

int EfuseOtpModel::efuse_refused_programs() const {
    std::lock_guard lock(mutex_);
    return refused_programs_;
}

}  // namespace qx::sim

namespace qx::sim {

bool preset_efuse_byte(EfuseOtpModel& model, const std::string& text, std::string& error) {
    uint32_t index = 0;
    uint32_t value = 0;
    // A byte value above 0xFF is reported as malformed.
    if (!parse_preset(text, index, value) || value > 0xFF) {
        error = "not INDEX=BYTE (hexadecimal): " + text;
        return false;
    }
    // Comparing with kMaxEfuseBytes before the cast keeps a large index from turning into an int.
    // set_efuse_byte then applies this chip's own byte count.
    if (index >= static_cast<uint32_t>(kMaxEfuseBytes) ||
        !model.set_efuse_byte(static_cast<int>(index), static_cast<uint8_t>(value))) {
        error = "this chip has no eFuse byte " + text.substr(0, text.find('='));
        return false;
    }
    return true;
}

bool preset_otp_word(EfuseOtpModel& model, const std::string& text, std::string& error) {
    uint32_t address = 0;
    uint32_t value = 0;
    if (!parse_preset(text, address, value)) {
        error = "not ADDRESS=WORD (hexadecimal): " + text;
        return false;
    }
    if (!model.set_otp_word(address, value)) {
        error =
            "this chip has no OTP word or permission register at " + text.substr(0, text.find('='));
        return false;
    }
    return true;
}

}  // namespace qx::sim
