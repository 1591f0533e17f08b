// The whole description is checked before the first entry runs: the texts that stand for
// numbers, the lengths against what each target holds, the eFuse indexes against the
// chip's eFuse size. A refusal names the entry and fails the operation untouched.
#include <optional>

#include "controller/download.h"
#include "security/user_operate_internal.h"
#include "security/user_operate_text.h"

namespace qx {

namespace {

// The QX5850 keeps its OTP in three security registers, one lock bit each.
struct OtpWindow {
    // Both bounds are inclusive addresses.
    uint32_t first;
    uint32_t last;
};
constexpr OtpWindow kQx5850OtpWindows[] = {
    {.first = 0x1001, .last = 0x13E7},
    {.first = 0x2001, .last = 0x23E7},
    {.first = 0x3001, .last = 0x33E7},
};

// The only permission texts accepted for QX5630 OTP register entries.
constexpr const char* kPermissions[] = {"wr", "ro", "na"};

// An empty text is not decimal, so a missing byte index is refused.
bool is_decimal(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Logs the entry name, the field key and the bad text, and reports the field as unusable.
bool hex_field(Download& d, const std::string& name, const char* key, const std::string& text) {
    if (strict_hex32(text)) return true;
    d.log(kLogWarning, "name = %s,\"%s\" is not hexadecimal : %s\n", name.c_str(), key,
          text.c_str());
    return false;
}

bool known_permission(const std::string& permission) {
    for (const char* known : kPermissions) {
        if (permission == known) return true;
    }
    return false;
}

// The digits of a byte write cover `len` bytes.
bool byte_data_fits(Download& d, const UserOperateEntry& entry, uint32_t len) {
    // Requires at least two hex digits per byte. For example, len 3 needs 6 digits after the
    // prefix, and 5 digits are refused as too short. Extra digits are accepted here.
    const std::string_view digits = without_hex_prefix(entry.data);
    if (!is_hex_digits(digits)) {
        d.log(kLogWarning, "name = %s,\"data\" is not hexadecimal\n", entry.name.c_str());
        return false;
    }
    if (digits.size() / 2 < len) {
        d.log(kLogWarning, "name = %s,data is shorter than \"byte_len\"\n", entry.name.c_str());
        return false;
    }
    return true;
}

bool check_register_write(Download& d, const UserOperateEntry& entry, uint32_t len) {
    // The raw data length, including any prefix, must reach byte_len before the word count is
    // checked.
    if (entry.data.size() < len) {
        d.log(kLogWarning,
              "name = %s,current mode is write,but data length is less than "
              "\"byte_len\"\n",
              entry.name.c_str());
        return false;
    }
    if (!is_ascii(entry) && !is_hex_digits(without_hex_prefix(entry.data))) {
        d.log(kLogWarning, "name = %s,\"data\" is not hexadecimal\n", entry.name.c_str());
        return false;
    }
    const std::size_t words = register_words(entry).size();
    // Room is one word per started group of 4 bytes, and a zero length still allows one word. For
    // example, len 6 allows (6 + 3) / 4 = 2 words, so 16 hex digits fit but 17 digits make three
    // words and are refused.
    const std::size_t room = len == 0 ? 1 : (static_cast<std::size_t>(len) + 3) / 4;
    if (words > room) {
        d.log(kLogWarning, "name = %s,data is longer than \"byte_len\"\n", entry.name.c_str());
        return false;
    }
    return true;
}

bool check_flash(Download& d, const UserOperateEntry& entry, const EntryNumbers& n) {
    const FlashInfo* flash = Download::FindFlash(d.m_flash_mid);
    // An unknown flash ID gives a size of 0, so any flash entry with a non-zero length is refused.
    const uint64_t size = flash ? flash_size_bytes(*flash) : 0;
    // The sum is taken in 64 bits so that a start near the top of the 32-bit range cannot wrap
    // past the size check.
    if (uint64_t{n.start} + n.len > size) {
        d.log(kLogWarning, "name = %s,start_addr + byte_len is beyond the flash size 0x%llx\n",
              entry.name.c_str(), static_cast<unsigned long long>(size));
        return false;
    }
    return !writes(entry.mode) || byte_data_fits(d, entry, n.len);
}

// A record the write would skip (first byte not 0xA5) needs no more checks.
bool check_flash_otp(Download& d, const UserOperateEntry& entry, const EntryNumbers& n) {
    // The start is reduced to its offset within one security register, and offset plus length must
    // not pass the register's span. This keeps a record from crossing into the next register.
    if ((n.start % kSecurityRegisterSpan) + uint64_t{n.len} > kSecurityRegisterSpan) {
        d.log(kLogWarning, "name = %s,start_addr + byte_len is beyond the security register\n",
              entry.name.c_str());
        return false;
    }
    if (!writes(entry.mode)) return true;
    if (!byte_data_fits(d, entry, n.len)) return false;
    const std::vector<uint8_t> bytes = entry_bytes(entry, n.len);
    if (bytes.empty() || bytes[0] != 0xA5) return true;
    bool any = false;
    // Scans byte 3 up to byte 126 for any non-zero value. Shorter data is scanned only as far as
    // it reaches.
    for (std::size_t i = 3; i < bytes.size() && i < 127; ++i) any = any || bytes[i] != 0;
    if (!any) {
        d.log(kLogWarning, "name = %s,All values between byte3 and byte127 are empty",
              entry.name.c_str());
        return false;
    }
    // Byte 3 must hold exactly 124 in a record whose first byte is 0xA5.
    if (bytes[3] != 124) {
        d.log(kLogWarning, "name = %s,uos.data byte[3] != 124", entry.name.c_str());
        return false;
    }
    return true;
}

bool check_security_register_otp(Download& d, const UserOperateEntry& entry,
                                 const EntryNumbers& n) {
    // The last byte is start + len - 1, and a zero length is treated as the start alone. For
    // example, start 0x1001 with len 0x3E7 ends at 0x13E7, which fits the first window exactly.
    const uint64_t end = uint64_t{n.start} + (n.len == 0 ? 0 : n.len - 1);
    bool inside = false;
    for (const OtpWindow& window : kQx5850OtpWindows)
        inside = inside || (n.start >= window.first && end <= window.last);
    if (!inside) {
        d.log(kLogWarning, "name : %s,Invalid otp address : 0x%08x\n", entry.name.c_str(), n.start);
        return false;
    }
    return !writes(entry.mode) || byte_data_fits(d, entry, n.len);
}

int check_entry(const UserOperateRun& run, const UserOperateEntry& entry, bool register_only) {
    Download& d = run.d;
    if (!hex_field(d, entry.name, "start_addr", entry.start_addr) ||
        !hex_field(d, entry.name, "last_valid_addr", entry.last_valid_addr) ||
        !hex_field(d, entry.name, "byte_len", entry.byte_len))
        return kUserOperateFailed;
    const EntryNumbers n = numbers_of(entry);
    // Signed 64-bit arithmetic keeps start 0 with len 0 from wrapping to a huge end. For example,
    // start 0x10 with len 4 needs a last_valid_addr of at least 0x13.
    if (int64_t{n.last} < int64_t{n.start} + int64_t{n.len} - 1) {
        d.log(kLogWarning, "name = %s,start_addr + byte_len > last_valid_addr\n",
              entry.name.c_str());
        return kUserOperateFailed;
    }
    // Any write must carry data, whatever its target.
    if (writes(entry.mode) && entry.data.empty()) {
        d.log(kLogWarning, "name = %s,uos.data.length() == 0", entry.name.c_str());
        return kUserOperateFailed;
    }
    const EntryTarget target =
        register_only ? EntryTarget::Register : target_of(entry, run.flavour);
    // The size cap applies only to flash and flash OTP entries. Register and security-register OTP
    // entries have their own limits below.
    if ((target == EntryTarget::Flash || target == EntryTarget::FlashOtp) &&
        n.len > kFlashEntryMax) {
        d.log(kLogWarning, "name = %s,max length is 4K\n", entry.name.c_str());
        return kUserOperateFailed;
    }
    bool ok = true;
    switch (target) {
        case EntryTarget::Register:
            ok = !writes(entry.mode) || check_register_write(d, entry, n.len);
            break;
        case EntryTarget::Flash:
            ok = check_flash(d, entry, n);
            break;
        case EntryTarget::FlashOtp:
            ok = check_flash_otp(d, entry, n);
            break;
        case EntryTarget::SecurityRegisterOtp:
            ok = check_security_register_otp(d, entry, n);
            break;
    }
    if (!ok) return kUserOperateFailed;
    // The permission text is checked only for QX5630 register entries whose name contains "otp".
    // Other entries may leave it empty.
    const bool uses_permission = run.flavour == UserOperateFlavour::Qx5630 &&
                                 target == EntryTarget::Register && contains(entry.name, "otp");
    if (uses_permission && !known_permission(entry.permission)) {
        d.log(kLogWarning, "name = %s,permission \"%s\" is not wr, ro or na\n", entry.name.c_str(),
              entry.permission.c_str());
        return kUserOperateFailed;
    }
    return kUserOperateOk;
}

bool has_efuse(const UserOperateRun& run) {
    // A zero eFuse size refuses both the eFuse list and the security-control bits, because neither
    // has a byte to address.
    if (run.efuse_byte_count > 0) return true;
    run.d.log(kLogWarning, "efuse_byte_count is 0, the chip has no eFuse to operate\n");
    return false;
}

int check_efuse_entry(const UserOperateRun& run, const EfuseEntry& entry) {
    Download& d = run.d;
    if (!hex_field(d, entry.name, "byte_addr", entry.byte_addr) ||
        !hex_field(d, entry.name, "length", entry.length) ||
        !hex_field(d, entry.name, "last_valid_addr", entry.last_valid_addr))
        return kUserOperateFailed;
    const int64_t first = hex_value(entry.byte_addr);
    const int64_t n = hex_value(entry.length);
    // last_valid_addr must reach byte_addr + length - 1, checked in signed arithmetic in the same
    // way as check_entry.
    if (int64_t(hex_value(entry.last_valid_addr)) < first + n - 1) {
        d.log(kLogWarning, "byte_addr + efuse_byte_size > last_valid_addr!\n");
        return kUserOperateFailed;
    }
    // Every byte the entry touches must lie below efuse_byte_count. For example, with 0x20 bytes,
    // byte_addr 0x1E and length 2 fit, but length 3 is refused.
    if (first + n > int64_t{run.efuse_byte_count}) {
        d.log(kLogWarning, "name = %s,byte_addr + length is beyond efuse_byte_count 0x%x\n",
              entry.name.c_str(), run.efuse_byte_count);
        return kUserOperateFailed;
    }
    // Reads and zero-length entries need no data check.
    if (!writes(entry.mode) || n == 0) return kUserOperateOk;
    const std::string_view digits = without_hex_prefix(entry.data);
    // Groups of 8 digits, the last one holding the remaining bytes.
    const int64_t groups = (n + 3) / 4;
    const int64_t count = static_cast<int64_t>(digits.size());
    // The digit count must exceed the full groups and stay within two digits per byte. For
    // example, length 6 gives 2 groups, so 9 to 12 digits are accepted, while 8 or 13 digits are
    // refused.
    if (!is_hex_digits(digits) || count > 2 * n || count <= 8 * (groups - 1)) {
        d.log(kLogWarning, "name = %s,data does not fit \"length\" : %s\n", entry.name.c_str(),
              entry.data.c_str());
        return kUserOperateFailed;
    }
    return kUserOperateOk;
}

int check_security_ctrl(const UserOperateRun& run) {
    for (const auto& [key, value] : run.config.security_ctrl) {
        std::vector<std::string> parts;
        // Values that do not ask for a bit are skipped. Only the bits actually wanted are checked.
        if (!security_ctrl_bit_wanted(value, parts)) continue;
        const std::optional<uint32_t> bit = strict_hex32(parts[1]);
        // The decimal test runs before stoul so that stoul never sees a non-digit and throws.
        // Limiting the text to 9 digits keeps the value below one billion, so the conversion
        // cannot overflow. The byte index must be below efuse_byte_count, and the bit must be 0 to
        // 7.
        if (!is_decimal(parts[0]) || parts[0].size() > 9 ||
            std::stoul(parts[0]) >= run.efuse_byte_count || !bit || *bit > 7) {
            run.d.log(kLogWarning,
                      "key:%s -> value:%s,eFuse byte or bit beyond efuse_byte_count 0x%x\n",
                      key.c_str(), value.c_str(), run.efuse_byte_count);
            return kUserOperateFailed;
        }
    }
    return kUserOperateOk;
}

}  // namespace

int check_user_operate(const UserOperateRun& run) {
    const UserOperateConfig& c = run.config;
    // Each list is checked only when its top-level switch is on, and only for entries whose status
    // is "true". This uses the same exact-text rule as execute.
    if (c.user_operate_enable == "true") {
        for (const UserOperateEntry& entry : c.user_operate) {
            if (entry.status == "true" && check_entry(run, entry, false) != kUserOperateOk)
                return kUserOperateFailed;
        }
    }
    if (c.security_data_enable == "true") {
        for (const SecurityDataEntry& entry : c.security_data) {
            if (entry.status == "true" && check_entry(run, entry, true) != kUserOperateOk)
                return kUserOperateFailed;
        }
    }
    if (c.efuse_enable == "true") {
        if (!has_efuse(run)) return kUserOperateFailed;
        for (const EfuseEntry& entry : c.efuse) {
            if (entry.status == "true" && check_efuse_entry(run, entry) != kUserOperateOk)
                return kUserOperateFailed;
        }
    }
    if (c.security_ctrl_enable == "true") {
        if (!has_efuse(run) || check_security_ctrl(run) != kUserOperateOk)
            return kUserOperateFailed;
    }
    return kUserOperateOk;
}

}  // namespace qx
