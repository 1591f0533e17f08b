// The eFuse list and the security-control bits: both fill one value array and byte map
// that the eFuse pass burns. Bit 0 of byte 30 also switches the security function on.
#include <cstdio>

#include "boot/chip_kind.h"
#include "controller/download.h"
#include "platform/clock.h"
#include "security/register_bits.h"
#include "security/user_operate_internal.h"
#include "security/user_operate_text.h"

namespace qx {

namespace {

// Only `run_security_ctrl` reads this byte index, and only when `efuse_byte_count` is above 30, so
// `pass.values[30]` exists at that point.
constexpr uint32_t kSecureBootControlByte = 30;
// The base of the word that `switch_security_function` writes. Bits 1 and 2 of the control byte
// are added at bits 17 and 18. For example, control byte 0x07 gives ((0x07 >> 1) & 3) = 3, which
// adds 3 << 17 = 0x60000.
constexpr uint32_t kSecurityFunctionWord = 0x80011E03;
// The security word is written this many times with a `kSecurityWordPauseMs` pause after each
// write. If any single write fails, the sequence stops.
constexpr int kSecurityFunctionWrites = 5;
constexpr uint32_t kEnablePauseMs = 50;
constexpr uint32_t kOtpPowerPauseMs = 100;
constexpr uint32_t kSecurityWordPauseMs = 50;

// Only these two chip kinds raise the enable bit and write the security word. For other chips
// `switch_security_function` only calls `modify_register` with an empty set mask.
bool raises_enable_bit(const Download& d) {
    return d.m_chip_kind == SOC_QX5920 || d.m_chip_kind == SOC_QX5760;
}

// Writes the whole value array, bytes 0 up to `efuse_byte_count`, together with the byte map.
// Callers treat only a return of 1 as success.
int burn(const UserOperateRun& run, EfusePass& pass) {
    return write_efuse_bytes(run.d, run.efuse_ctrl_reg, run.efuse_enable_reg, run.efuse_enable_bit,
                             0, static_cast<int>(run.efuse_byte_count), pass.values.data(),
                             pass.map);
}

// The secure-boot word with the log and fast-boot bits of byte 30, burnt through the
// control register with the access bit and OTP power raised.
int switch_security_function(const UserOperateRun& run, uint8_t control_byte) {
    Download& d = run.d;
    // When the chip does not raise the enable bit, `enable` is 0, so both `modify_register` calls
    // change no bit.
    const uint32_t enable = raises_enable_bit(d) ? 1u << run.efuse_enable_bit : 0;
    const bool qx5760 = d.m_chip_kind == SOC_QX5760;
    // The order is fixed: raise the access bit, power the OTP (QX5760 only), write the word, drop
    // the access bit, then power the OTP off. Each step returns its own status code on failure.
    int result =
        modify_register(d, run.efuse_ctrl_reg, enable, 0, kEnableReadFailed, kEnableWriteFailed);
    if (result != kUserOperateOk) return result;
    platform::sleep_ms(kEnablePauseMs);
    if (qx5760) {
        result =
            modify_register(d, run.otp_power_reg, 1, 0, kOtpPowerReadFailed, kOtpPowerWriteFailed);
        if (result != kUserOperateOk) return result;
        platform::sleep_ms(kOtpPowerPauseMs);
    }
    if (raises_enable_bit(d)) {
        const uint32_t word = kSecurityFunctionWord + (((control_byte >> 1) & 3u) << 17);
        for (int i = 0; i < kSecurityFunctionWrites; ++i) {
            if (d.WriteRegister(run.efuse_ctrl_reg, word) != 1) {
                d.log(kLogWarning, "enable efuse fail!");
                return kUserOperateFailed;
            }
            platform::sleep_ms(kSecurityWordPauseMs);
        }
        d.log(kLogInfo, "enable efuse : 1");
    }
    result =
        modify_register(d, run.efuse_ctrl_reg, 0, enable, kDisableReadFailed, kDisableWriteFailed);
    // Chips other than the QX5760 stop here, because their OTP power was never raised.
    if (result != kUserOperateOk || !qx5760) return result;
    return modify_register(d, run.otp_power_reg, 0, 1, kOtpPowerOffReadFailed,
                           kOtpPowerOffWriteFailed);
}

}  // namespace

// Splits on every comma and keeps empty pieces, then checks only the third piece. For example,
// "30,0,1" gives three parts and true, "30,0" gives false, and "30,0,1,x" still gives true.
bool security_ctrl_bit_wanted(const std::string& value, std::vector<std::string>& parts) {
    parts.clear();
    std::size_t from = 0;
    for (std::size_t comma = value.find(','); comma != std::string::npos;
         comma = value.find(',', from)) {
        parts.push_back(value.substr(from, comma - from));
        from = comma + 1;
    }
    parts.push_back(value.substr(from));
    return parts.size() >= 3 && parts[2] == "1";
}

// Turns the data into `length` bytes, one group of 8 hex digits for each 4 bytes. When `length` is
// above 3, each group value is byte-swapped before printing. For example, "0x12345678" with length
// 4 prints "78563412". With length 6, the second group "abcd" becomes 0xcdab0000, and only its
// first two bytes are kept.
std::vector<uint8_t> efuse_entry_bytes(const EfuseEntry& entry, uint32_t length) {
    const std::string_view digits = without_hex_prefix(entry.data);
    std::vector<uint8_t> bytes(length);
    // Short entries print 2 digits per byte, zero-padded: data "0x5" with length 1 prints "05".
    // The cap of 8 keeps the text within `printed`.
    const int width = static_cast<int>(std::min<uint32_t>(8, 2 * length));
    for (uint32_t group = 0; 4 * group < length; ++group) {
        const std::string_view text =
            8 * group < digits.size() ? digits.substr(8 * group, 8) : std::string_view();
        uint32_t value = static_cast<uint32_t>(hex_value(text));
        if (length > 3) value = byte_swap32(value);
        char printed[16];
        std::snprintf(printed, sizeof printed, "%0*x", width, value);
        const std::vector<uint8_t> group_bytes =
            hex_bytes(printed, static_cast<std::size_t>(width / 2));
        for (std::size_t b = 0; b < group_bytes.size() && 4 * group + b < length; ++b)
            bytes[4 * group + b] = group_bytes[b];
    }
    return bytes;
}

int run_efuse_list(const UserOperateRun& run, EfusePass& pass) {
    for (const EfuseEntry& entry : run.config.efuse) {
        // Only entries whose `status` is exactly "true" are applied. Anything else, including a
        // missing status, skips the entry.
        if (entry.status != "true") continue;
        const uint32_t first = static_cast<uint32_t>(hex_value(entry.byte_addr));
        const uint32_t length = static_cast<uint32_t>(hex_value(entry.length));
        const bool write = writes(entry.mode);
        const std::vector<uint8_t> bytes =
            write ? efuse_entry_bytes(entry, length) : std::vector<uint8_t>();
        for (uint32_t k = 0; k < length; ++k) {
            EfuseByteRequest& request = pass.map[static_cast<int>(first + k)];
            // A write always claims the byte. A read only fills a byte nobody has claimed yet, so
            // a later read entry never turns an earlier write back into a read.
            if (write || request.mode.empty()) request.mode = write ? "write" : "read";
            request.flag = "true";
            if (!write) continue;
            request.value = bytes[k];
            pass.values[first + k] = bytes[k];
        }
    }
    // All entries are burnt in one call after the whole list has filled the map.
    const int result = burn(run, pass);
    if (result != 1) {
        run.d.log(kLogWarning, "Read & Write EFuse Fail! iRet = %d\n", result);
        return kUserOperateFailed;
    }
    run.d.log(kLogInfo, "Operate EFuse OK\n");
    return kUserOperateOk;
}

// Pairs run in the `std::map` key order. Each wanted bit is ORed into the byte's current value, so
// bits from the eFuse list and from earlier pairs add up. For example, "30,3,1" ORs 0x08 into byte
// 30.
int run_security_ctrl(const UserOperateRun& run, EfusePass& pass) {
    Download& d = run.d;
    for (const auto& [key, value] : run.config.security_ctrl) {
        d.log(kLogInfo, "key:%s -> value:%s", key.c_str(), value.c_str());
        std::vector<std::string> parts;
        if (!security_ctrl_bit_wanted(value, parts)) continue;
        // `std::stoul` reads the byte index as decimal and throws when the text does not start
        // with a number.
        const uint32_t index = static_cast<uint32_t>(std::stoul(parts[0]));
        EfuseByteRequest& request = pass.map[static_cast<int>(index)];
        request.mode = "write";
        request.flag = "true";
        request.value = static_cast<uint8_t>(request.value | (1u << hex_value(parts[1])));
        pass.values[index] = request.value;
    }
    const int result = burn(run, pass);
    if (result != 1) {
        d.log(kLogWarning, "Read & Write EFuse Fail! iRet = %d -> %s : %d\n", result,
              "CQX_WIFI_CHIPSET::user_operate", __LINE__);
        return kUserOperateFailed;
    }
    d.log(kLogInfo, "Operate EFuse OK\n");
    // The shared value array is checked here, so a bit 0 of byte 30 set by the eFuse list also
    // triggers the switch, not only one set by these pairs.
    if (run.efuse_byte_count > kSecureBootControlByte &&
        (pass.values[kSecureBootControlByte] & 1) != 0)
        return switch_security_function(run, pass.values[kSecureBootControlByte]);
    return kUserOperateOk;
}

}  // namespace qx
