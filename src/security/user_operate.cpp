// The common eFuse/OTP executor: the user-operate list, the security-data list, the eFuse
// list and the security-control bits, each when its switch reads "true". The QX5630 and
// QX5850 variants run the same lists with their own OTP rules.
#include "boot/chip_kind.h"
#include "controller/download.h"
#include "platform/clock.h"
#include "security/provisioning.h"
#include "security/user_operate_internal.h"
#include "security/user_operate_text.h"

namespace qx {

namespace {

// Only the exact lowercase text "true" turns a switch on. "True" or "1" leave it off.
bool is_true(const std::string& text) { return text == "true"; }

// Powers the OTP on before an entry that names it and off after one that names it or a
// bank; the entry's own failure is reported before one of powering off.
int run_entry_powered(const UserOperateRun& run, const UserOperateEntry& entry, bool power_on,
                      bool power_off, int (*body)(const UserOperateRun&, const UserOperateEntry&)) {
    // If powering on fails, the entry body never runs and the power-on status is returned.
    if (power_on) {
        const int on = otp_power_on(run.d, run.otp());
        if (on != 1) return on;
    }
    int result = body(run, entry);
    // Power-off runs even when the body failed. Its failure replaces only a successful result, so
    // the body's own error is the one reported.
    if (power_off) {
        const int off = otp_power_off(run.d, run.otp());
        if (result == kUserOperateOk && off != 1) result = off;
    }
    return result;
}

int run_user_entry(const UserOperateRun& run, const UserOperateEntry& entry) {
    // "flash_otp" is tested before "flash" inside target_of, because any name holding "flash_otp"
    // also holds "flash".
    switch (target_of(entry, run.flavour)) {
        case EntryTarget::Flash:
            return run_flash_entry(run, entry);
        case EntryTarget::FlashOtp:
            return run_flash_otp_entry(run, entry);
        case EntryTarget::SecurityRegisterOtp:
            return run_security_register_otp_entry(run, entry);
        case EntryTarget::Register:
            break;
    }
    // Register entries, and any target not handled in the switch, are written as register entries.
    return run_register_entry(run, entry);
}

int run_user_list(const UserOperateRun& run) {
    for (const UserOperateEntry& entry : run.config.user_operate) {
        if (!is_true(entry.status)) continue;
        // A name containing "otp" powers the OTP both on and off around the entry. A name
        // containing only "bank" powers it off afterwards without powering it on first.
        const bool otp = contains(entry.name, "otp");
        const int result =
            run_entry_powered(run, entry, otp, otp || contains(entry.name, "bank"), run_user_entry);
        // The first failing entry stops the list, so later entries never run.
        if (result != kUserOperateOk) return result;
    }
    // The pause follows the whole list, and only when every enabled entry succeeded.
    platform::sleep_ms(kListPauseMs);
    return kUserOperateOk;
}

// Each security-data entry raises the enable bit and powers the OTP first; it is powered
// off again afterwards so that no entry leaves the access bit raised.
int run_security_data(const UserOperateRun& run) {
    for (const SecurityDataEntry& entry : run.config.security_data) {
        if (!is_true(entry.status)) continue;
        // Security-data entries are always run as register entries, whatever their name. This
        // matches check_entry being called for them with register_only set.
        const int result = run_entry_powered(run, entry, true, true, run_register_entry);
        if (result != kUserOperateOk) return result;
    }
    return kUserOperateOk;
}

int execute(Download& d, DownloadSettings& settings, const UserOperateRegisters* registers,
            UserOperateFlavour flavour) {
    // The register overrides are applied before the run object is built. The constructor parses
    // the eFuse and OTP numbers from settings.user_operate_config, so applying them later would
    // leave the old numbers in run.
    if (registers) apply_user_operate_registers(d, settings, *registers);
    const UserOperateRun run(d, settings.user_operate_config, flavour);
    const UserOperateConfig& c = run.config;
    // The whole description is validated before any entry runs. Every validation failure returns
    // the same kUserOperateFailed status.
    if (check_user_operate(run) != kUserOperateOk) return kUserOperateFailed;
    if (is_true(c.user_operate_enable)) {
        int result = run_user_list(run);
        // QX5630 permissions are set only after the user list has fully succeeded.
        if (result == kUserOperateOk && flavour == UserOperateFlavour::Qx5630)
            result = set_qx5630_permissions(run);
        if (result != kUserOperateOk) return result;
    }
    if (is_true(c.security_data_enable)) {
        const int result = run_security_data(run);
        if (result != kUserOperateOk) return result;
    }
    // The security-control bits use the value array even when the eFuse list does not run.
    EfusePass pass;
    // One zero byte is allocated per eFuse byte, from efuse_byte_count. With a count of 0 the
    // array is empty. The check step refuses both eFuse switches in that case.
    pass.values.assign(run.efuse_byte_count, 0);
    if (is_true(c.efuse_enable)) {
        const int result = run_efuse_list(run, pass);
        if (result != kUserOperateOk) return result;
    }
    // Security-control bits run last, after the eFuse list has filled pass.
    if (is_true(c.security_ctrl_enable)) return run_security_ctrl(run, pass);
    return kUserOperateOk;
}

}  // namespace

// Every register and count field is parsed here once from the description's texts. Later calls
// read the parsed numbers instead of the texts.
UserOperateRun::UserOperateRun(Download& download, const UserOperateConfig& description,
                               UserOperateFlavour variant)
    : d(download),
      config(description),
      flavour(variant),
      efuse_byte_count(static_cast<uint32_t>(hex_value(description.efuse_byte_count))),
      efuse_enable_bit(static_cast<int>(hex_value(description.efuse_enable_bit) & 31)),
      efuse_ctrl_reg(static_cast<uint32_t>(hex_value(description.efuse_ctrl_reg))),
      efuse_enable_reg(static_cast<uint32_t>(hex_value(description.efuse_enable_reg))),
      otp_power_reg(static_cast<uint32_t>(hex_value(description.otp_power_reg))) {}

// Bundles the eFuse control register, enable bit and OTP power register that otp_power_on and
// otp_power_off take.
OtpRegisters UserOperateRun::otp() const {
    return {.efuse_ctrl_reg = efuse_ctrl_reg,
            .efuse_enable_bit = efuse_enable_bit,
            .otp_power_reg = otp_power_reg};
}

// Each text is parsed as hexadecimal and narrowed to 32 bits.
EntryNumbers numbers_of(const UserOperateEntry& entry) {
    return {.start = static_cast<uint32_t>(hex_value(entry.start_addr)),
            .last = static_cast<uint32_t>(hex_value(entry.last_valid_addr)),
            .len = static_cast<uint32_t>(hex_value(entry.byte_len))};
}

EntryTarget target_of(const UserOperateEntry& entry, UserOperateFlavour flavour) {
    if (contains(entry.name, "flash_otp")) return EntryTarget::FlashOtp;
    if (contains(entry.name, "flash")) return EntryTarget::Flash;
    // An "otp" name means the security-register OTP only on the QX5850. Other flavours write it as
    // a register entry.
    if (flavour == UserOperateFlavour::Qx5850 && contains(entry.name, "otp"))
        return EntryTarget::SecurityRegisterOtp;
    return EntryTarget::Register;
}

bool writes(const std::string& mode) { return contains(mode, "write"); }

bool is_ascii(const UserOperateEntry& entry) { return contains(entry.data_type, "ascii"); }

// Splits the data into register words: 4 characters each for ASCII data, or 8 digits each for
// hexadecimal data after its prefix is removed. The last word may be shorter. For example,
// "0x123456789A" gives "12345678" and "9A".
std::vector<std::string> register_words(const UserOperateEntry& entry) {
    const bool ascii = is_ascii(entry);
    const std::string_view data =
        ascii ? std::string_view(entry.data) : without_hex_prefix(entry.data);
    const std::size_t width = ascii ? 4 : 8;
    std::vector<std::string> words;
    for (std::size_t at = 0; at < data.size(); at += width)
        words.emplace_back(data.substr(at, width));
    return words;
}

std::vector<uint8_t> entry_bytes(const UserOperateEntry& entry, uint32_t len) {
    return hex_bytes(without_hex_prefix(entry.data), len);
}

// Applies the same exact "true" test as execute to the four top-level switches.
UserOperateEnables user_operate_enables(const UserOperateConfig& config) {
    return {.user_operate = is_true(config.user_operate_enable),
            .efuse = is_true(config.efuse_enable),
            .security_ctrl = is_true(config.security_ctrl_enable),
            .security_data = is_true(config.security_data_enable)};
}

void apply_user_operate_registers(Download& d, DownloadSettings& settings,
                                  const UserOperateRegisters& registers) {
    // The overrides are written into the caller's settings and then copied into the download's own
    // settings, so both hold the same register numbers.
    UserOperateConfig& c = settings.user_operate_config;
    c.efuse_byte_count = registers.efuse_byte_count;
    c.efuse_enable_bit = registers.efuse_enable_bit;
    c.efuse_ctrl_reg = registers.efuse_ctrl_reg;
    c.efuse_enable_reg = registers.efuse_enable_reg;
    c.otp_power_reg = registers.otp_power_reg;
    d.m_settings.user_operate_config = c;
}

// The three entry points differ only in the flavour passed to execute.
int user_operate(Download& d, DownloadSettings& settings, const UserOperateRegisters* registers) {
    return execute(d, settings, registers, UserOperateFlavour::Common);
}

int user_operate_qx5630(Download& d, DownloadSettings& settings,
                        const UserOperateRegisters* registers) {
    return execute(d, settings, registers, UserOperateFlavour::Qx5630);
}

int user_operate_qx5850(Download& d, DownloadSettings& settings,
                        const UserOperateRegisters* registers) {
    return execute(d, settings, registers, UserOperateFlavour::Qx5850);
}

}  // namespace qx
