/*
 * Models the secure-boot commands of the QX5760 and QX5920 boot ROMs. command is offered each
 * loader command with its parameters and a register reader. It either answers, pushing replies and
 * returning true, or returns false to leave the command to the normal loader. It tracks secure
 * mode and counters, and whether a safe-loader image was written, so that a later jump can report
 * a scripted start state. One mutex guards all this state, so the getters can run on another
 * thread. secure_state_text formats eFuse bytes, non-zero key registers and counters.
 */
#include "secure_boot_model.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "boot/crc32.h"
#include "chip_model.h"

namespace qx::sim {

namespace {

constexpr uint8_t kWriteReg = 0x01;
constexpr uint8_t kEnterSecureMode = 0x11;
constexpr uint8_t kExitSecureMode = 0x12;
constexpr uint8_t kBl2Start = 0x17;
constexpr uint8_t kBl2Stop = 0x18;
constexpr uint8_t kWriteMemory = 0x21;
constexpr uint8_t kJumpTo = 0x25;
constexpr uint8_t kCrcWrong = 0x01;

constexpr uint32_t kQx5920Placement = 0x802740;
constexpr uint32_t kQx5920DeviceId = 0x800004;
constexpr uint32_t kQx5920KeyControl = 0x802010;
constexpr uint32_t kBit31 = 1u << 31;
constexpr uint32_t kBit27 = 1u << 27;
constexpr uint32_t kQx5760EfuseCtrl = 0x44880000;
constexpr uint32_t kQx5760OtpPower = 0x4B00800C;

// An inclusive address range.
struct Window {
    uint32_t first;
    uint32_t last;
};
// Public key, application key, AES key, chip model, OTA key and IV.
constexpr Window kQx5760Windows[] = {{0x4B005000, 0x4B00505C}, {0x4B0048B0, 0x4B00490C},
                                     {0x4B0057E0, 0x4B0057FC}, {0x4B004800, 0x4B004800},
                                     {0x4B004810, 0x4B00482C}, {0x4B004838, 0x4B004844}};
constexpr Window kQx5920Window = {0xD02000, 0xD0203C};

uint32_t le32(const uint8_t* p) {
    // Little-endian: {0x78,0x56,0x34,0x12} gives 0x12345678.
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

bool within(const Window& window, uint32_t address) {
    return address >= window.first && address <= window.last;
}

}  // namespace

// Parses comma-separated hex bytes of at most two digits, each with an optional 0x. "0x01,2" gives
// {1,2} and a trailing comma is accepted. An empty item such as "1,,2" or a leading comma fails,
// and so does empty text.
bool parse_start_states(std::string_view text, std::vector<uint8_t>& states) {
    states.clear();
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        if (item.starts_with("0x") || item.starts_with("0X")) item.remove_prefix(2);
        if (item.empty() || item.size() > 2) return false;
        unsigned value = 0;
        for (const char c : item) {
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        states.push_back(static_cast<uint8_t>(value));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    return !states.empty();
}

const char* secure_boot_command_name(uint8_t code) {
    switch (code) {
        case kEnterSecureMode:
            return "enterSecureBootMode";
        case kExitSecureMode:
            return "exitSecureBootMode";
        case kBl2Start:
            return "Bl2UpgradeStart";
        case kBl2Stop:
            return "Bl2UpgradeStop";
        default:
            return "unknown";
    }
}

SecureBootModel::SecureBootModel(SecureBootConfig config, std::string_view kind_name)
    : config_(std::move(config)), qx5760_(kind_name == "QX5760"), qx5920_(kind_name == "QX5920") {
    // With no states given, every start reports kSafeLoaderDownload.
    if (config_.start_states.empty()) config_.start_states = {kSafeLoaderDownload};
}

// Writes outside the key windows are always allowed. The QX5920 window needs bit 31 of the
// placement register and bit 27 of key control. The QX5760 windows need bit 31 of the eFuse
// control and bit 0 of the OTP power register.
bool SecureBootModel::key_write_allowed(uint32_t address, const RegisterRead& read_register) const {
    if (qx5920_ && within(kQx5920Window, address))
        return (read_register(kQx5920Placement) & kBit31) != 0 &&
               (read_register(kQx5920KeyControl) & kBit27) != 0;
    if (qx5760_ && std::any_of(std::begin(kQx5760Windows), std::end(kQx5760Windows),
                               [&](const Window& w) { return within(w, address); }))
        return (read_register(kQx5760EfuseCtrl) & kBit31) != 0 &&
               (read_register(kQx5760OtpPower) & 1u) != 0;
    return true;
}

bool SecureBootModel::command(uint8_t code, const uint8_t* p, std::size_t n,
                              const RegisterRead& read_register, std::vector<Reply>& replies) {
    std::lock_guard lock(mutex_);
    // Assumes the command code sits in the byte just before p, so the echo starts with it.
    const std::vector<uint8_t> echo(p - 1, p + n);
    if (code == kEnterSecureMode && n == 16) {
        // The 16 bytes are 12 of payload followed by their little-endian CRC32. A bad CRC is still
        // answered, with kCrcWrong, but leaves the mode and counters unchanged.
        const bool crc_ok = crc32_jam(p, 12) == le32(p + 12);
        if (crc_ok) {
            secure_mode_ = true;
            ++entries_;
            last_payload_.assign(p, p + 12);
        }
        replies.push_back({{code, crc_ok ? uint8_t{0} : kCrcWrong}});
        return true;
    }
    if (code == kExitSecureMode && n == 0) {
        secure_mode_ = false;
        replies.push_back({{code, 0x00}});
        return true;
    }
    if (code == kBl2Start && n == 0) {
        ++upgrades_started_;
        // The reply carries the configured BL2 boot flag.
        replies.push_back({{code, 0x00, config_.bl2_boot_flag}});
        return true;
    }
    if (code == kBl2Stop && n == 0) {
        ++upgrades_stopped_;
        replies.push_back({{code, 0x00}});
        return true;
    }
    if (code == kWriteMemory && n >= 4) {
        // Left to the loader's memory; only noted here.
        if (le32(p) == kSafeLoaderAddress) loader_image_ = true;
        return false;
    }
    // Needs the loader address followed by its CRC, after a write to that address. Example: with
    // states {A,B}, starts 0, 1 and 2 report A, B and B, because the index is clamped to the last
    // state.
    if (code == kJumpTo && n == 8 && le32(p) == kSafeLoaderAddress && loader_image_ &&
        crc32_jam(p, 4) == le32(p + 4)) {
        const std::size_t turn = std::min<std::size_t>(static_cast<std::size_t>(starts_),
                                                       config_.start_states.size() - 1);
        ++starts_;
        // Cleared so that every jump needs a fresh image write.
        loader_image_ = false;
        replies.push_back({echo});
        const uint8_t state = config_.start_states[turn];
        // The second reply carries the state. Its last flag is set only for kSafeLoaderRestart.
        replies.push_back({{0xFE, 0x95, 0x27, state}, true, state == kSafeLoaderRestart});
        return true;
    }
    if (code == kWriteReg && n == 8) {
        // An allowed write returns false and goes on to normal handling. A refused one is counted
        // and answered here with the echo.
        if (key_write_allowed(le32(p), read_register)) return false;
        ++refused_key_writes_;
        replies.push_back({echo});
        return true;
    }
    return false;
}

void SecureBootModel::seed_registers(const std::function<void(uint32_t, uint32_t)>& set) const {
    // Only QX5920 chips get these registers seeded.
    if (!qx5920_) return;
    set(kQx5920Placement, config_.qx5920_placement);
    set(kQx5920DeviceId, config_.qx5920_device_id);
}

bool SecureBootModel::in_secure_mode() const {
    std::lock_guard lock(mutex_);
    return secure_mode_;
}

int SecureBootModel::secure_mode_entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<uint8_t> SecureBootModel::last_entry_payload() const {
    std::lock_guard lock(mutex_);
    return last_payload_;
}

int SecureBootModel::safe_loader_starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

int SecureBootModel::bl2_upgrades_started() const {
    std::lock_guard lock(mutex_);
    return upgrades_started_;
}

int SecureBootModel::bl2_upgrades_stopped() const {
    std::lock_guard lock(mutex_);
    return upgrades_stopped_;
}

int SecureBootModel::refused_key_writes() const {
    std::lock_guard lock(mutex_);
    return refused_key_writes_;
}

std::string secure_state_text(const ChipModel& chip) {
    std::string text = "efuse ";
    char item[64];
    for (int i = 0; i < 32; ++i) {
        std::snprintf(item, sizeof item, "%02x", chip.efuse_otp().efuse_byte(i));
        text += item;
    }
    text += "\n";
    // Lists the windows of both chip kinds whatever the chip, and skips registers that read zero.
    std::vector<Window> windows(std::begin(kQx5760Windows), std::end(kQx5760Windows));
    windows.push_back(kQx5920Window);
    for (const Window& window : windows) {
        // Steps by 4 up to `last` inclusive, so the one-address window yields a single line.
        for (uint32_t address = window.first; address <= window.last; address += 4) {
            const uint32_t value = chip.register_value(address);
            if (value == 0) continue;
            std::snprintf(item, sizeof item, "key %08x %08x\n", address, value);
            text += item;
        }
    }
    const SecureBootModel& model = chip.secure_boot();
    std::snprintf(item, sizeof item, "secure_mode_entries %d\n", model.secure_mode_entries());
    text += item;
    std::snprintf(item, sizeof item, "safe_loader_starts %d\n", model.safe_loader_starts());
    text += item;
    std::snprintf(item, sizeof item, "refused_key_writes %d\n", model.refused_key_writes());
    return text + item;
}

}  // namespace qx::sim
