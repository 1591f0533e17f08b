// The download sequence of the Wi-Fi families. Every step that fails logs its message
// once; the finishing step (reboot, port close, reconnect at 115200) always runs.
#include "chips/family_download.h"

#include "boot/boot_intf.h"
#include "chips/flash_engine.h"
#include "chips/th25q_flash.h"
#include "chips/wifi_chipset.h"
#include "controller/download.h"

namespace qx {

namespace {

// Rate of the reconnect in finish, whatever rate the download itself used.
constexpr int kFinishBaud = 115200;
// Passed to EffectiveBaud before any high-baud relink.
constexpr int kFastClockMode = 2;

// Holds one run's state. run fills settings_ through get_settings, and later steps read it;
// tolerant_, secure_writer_ and abandoned_ are set along the way and change how later steps react
// to failure.
class FamilyDownload {
public:
    // Keeps references only, so the Download, the family and the row must outlive the object;
    // RunFamilyDownload builds it as a temporary for exactly one run.
    FamilyDownload(Download& d, CQX_WIFI_CHIPSET& family, const FamilyDownloadSteps& steps)
        : d_(d), family_(family), steps_(steps) {}

    bool run();

private:
    bool flash_known();
    bool nothing_to_do() const;
    bool efuse_step(bool wanted);
    bool public_key_step();
    bool otp_entries_step();
    bool th25q_step();
    int secure_writer_started();
    bool unprotect_step();
    bool relink_step();
    bool erase_and_write();
    bool provisioning_after_write();
    bool user_operate_step();
    bool rdm_and_command_line_step();
    bool protect_step();
    bool flash_test_step();
    bool finish(bool ok);

    Download& d_;
    CQX_WIFI_CHIPSET& family_;
    const FamilyDownloadSteps& steps_;
    // A copy that steps may change: otp_entries_step clears `selected` so the write pass skips OTP
    // images.
    DownloadSettings settings_;
    // QX5760 with eFuse/OTP work asked: protection and flash-test failures are passed over.
    bool tolerant_ = false;
    // QX5760 with the secure-code writer: no unprotect, user_operate or protect.
    bool secure_writer_ = false;
    // The bus could not be re-acquired for a write restart: no finishing step.
    bool abandoned_ = false;
};

// Needs the MID to be in the table searched by FindFlash. For QX5760, run calls this twice: once
// before reading settings and again with the other pre-write checks.
bool FamilyDownload::flash_known() {
    if (Download::FindFlash(d_.m_flash_mid)) return true;
    d_.log(kLogInfo, "ERR_CODE_NotSupportedFlash");
    return false;
}

// True only when there are no files and no enable bit is set in the user-operate config, so a run
// asking only for user-operate work still goes ahead.
bool FamilyDownload::nothing_to_do() const {
    return settings_.file_list.empty() &&
           !user_operate_enables(settings_.user_operate_config).any();
}

// `wanted` is the row's early_efuse or late_efuse flag, so one body serves both positions. The
// settings must also ask for eFuse.
bool FamilyDownload::efuse_step(bool wanted) {
    if (!wanted || !settings_.efuse) return true;
    d_.log(kLogInfo, "Writing EFuse ....");
    const int ret = write_efuse(d_, settings_);
    // Only a return of exactly 1 counts; 0 and every other value fail the step.
    if (ret == 1) {
        d_.log(kLogInfo, "Write EFuse OK\n");
        return true;
    }
    if (steps_.qx5760_rules)
        d_.log(kLogInfo, "Write EFuse Fail! iRet = %d -> %s : %d\n", ret,
               "CQX_WIFI_5760::do_Download_Start", __LINE__);
    else
        d_.log(kLogInfo, "Writing EFuse, ret %d", ret);
    return false;
}

bool FamilyDownload::public_key_step() {
    if (!steps_.public_key || !settings_.secure_info) return true;
    if (write_public_key(d_, settings_) != 1) {
        d_.log(kLogInfo, "Write PublicKey Fail!\n");
        return false;
    }
    d_.log(kLogInfo, "Write PublicKey OK\n");
    return true;
}

// OTP images never go to flash; outside QXAESRDM mode their data go to the OTP area.
bool FamilyDownload::otp_entries_step() {
    // In QXAESRDM mode OTP entries are only deselected and no OTP write is made.
    if (!steps_.otp_entries) return true;
    for (FileEntry& entry : settings_.file_list) {
        if (!entry.otp_image) continue;
        entry.selected = 0;
        if (d_.m_engine.qxaesrdm_mode != 0) continue;
        // A length above 64 is only warned about; the write is still attempted.
        if (entry.file_length > 64)
            d_.log(kLogWarning, "?????????????????????????  otp_oplen =  0x%08x\n",
                   entry.file_length);
        if (write_otp_image(d_, settings_, entry) != 1) {
            d_.log(kLogInfo, "write OTP data failed");
            return false;
        }
    }
    return true;
}

// Runs only for the TH25Q16HB MID. Detection must pass before the patch is tried, and both must
// return kPatchOk.
bool FamilyDownload::th25q_step() {
    if (!steps_.th25q_patch || d_.m_flash_mid != kMidTh25q16hb) return true;
    d_.log(kLogFileOnly, "Current Flash is : FLASH_ID_TH25Q_16HB");
    if (DetectBadTh25q(d_) != kPatchOk) return false;
    if (th25q_hign_temperature_patch(d_) != kPatchOk) {
        d_.log(kLogInfo, "Patch err for th25q_hign_temperature_patch");
        return false;
    }
    d_.log(kLogInfo, "Patched for th25q_hign_temperature_patch ->pass");
    return true;
}

// 1, 0 or kSecureWriterRestart (the loader asks for the sequence again).
int FamilyDownload::secure_writer_started() {
    // Recomputed on every restart; unprotect_step, user_operate_step and protect_step read the
    // flag it leaves.
    secure_writer_ = steps_.qx5760_rules && !d_.m_sm_dl.empty();
    return secure_writer_ ? StartSecureCode(d_, settings_) : 1;
}

bool FamilyDownload::unprotect_step() {
    if (secure_writer_) return true;
    // When tolerant, the "Unprotecting" line is not logged and a failure is passed over.
    if (!tolerant_) d_.log(kLogInfo, "Unprotecting Flash");
    if (d_.SetFlashProtect(d_.m_flash_mid, 0) == kProtectOk) {
        d_.log(kLogInfo, "Unprotected Flash ->pass");
        return true;
    }
    if (tolerant_) return true;
    d_.log(kLogInfo, "Unprotected Flash fail");
    return false;
}

bool FamilyDownload::relink_step() {
    // Runs only when m_high_speed is exactly 1.
    if (steps_.relink == HighBaudRelink::None || d_.m_high_speed != 1) return true;
    d_.EffectiveBaud(kFastClockMode);
    if (steps_.relink == HighBaudRelink::Apll) {
        // With m_high_freq of 2 or more, no early init is made and success is logged directly.
        if (d_.m_high_freq < 2 && !d_.sys_hal_early_init(d_.m_baudrate)) {
            d_.log(kLogWarning, "use_apll_set_baudrate failed");
            return false;
        }
        d_.log(kLogInfo, "use_apll_set_baudrate success");
        return true;
    }
    d_.log(kLogWarning, "set_high_baudrate %d", d_.m_baudrate);
    if (!d_.set_high_baudrate_qx5760(d_.m_baudrate)) {
        d_.log(kLogWarning, "set_high_baudrate failed");
        return false;
    }
    d_.log(kLogInfo, "set_high_baudrate success");
    return true;
}

// Steps 6 to 9. A QX5760 whose write pass fails re-acquires the bus and starts again from
// the secure-writer decision, at most kQx5760WriteRestarts times.
bool FamilyDownload::erase_and_write() {
    // Restart requests from the loader and write failures draw on one counter. With
    // kQx5760WriteRestarts at 10, attempts 0 to 9 may retry and attempt 10 is the last, so there
    // are at most 11 passes.
    for (int restarts = 0;; ++restarts) {
        const int writer = secure_writer_started();
        // A loader restart request goes straight round again, without reconnecting.
        if (writer == kSecureWriterRestart && restarts < kQx5760WriteRestarts) continue;
        if (writer == kSecureWriterRestart) d_.log(kLogInfo, "StartSecureCode failed");
        // Short-circuit order matters: unprotect before the erase pass, and the relink only after
        // the erase, so only the writes use the new rate.
        if (writer != 1 || !unprotect_step() || !PrepareErase(d_, settings_) || !relink_step())
            return false;
        if (WriteFiles(d_, settings_, /*skip_verify=*/false)) return true;
        if (!steps_.qx5760_rules || restarts == kQx5760WriteRestarts) return false;
        // If the bus cannot be re-acquired, abandoned_ makes run return without the finishing
        // step.
        if (d_.ReconnectAndGetBus(d_.m_getbus_timeout, settings_, false) != 1) {
            d_.log(kLogInfo, "QX_SWDL_ConnectRetry fail!");
            abandoned_ = true;
            return false;
        }
    }
}

// Order for QX5760: OTP keys, then the late eFuse write, then secure boot. Other rows run only the
// eFuse write.
bool FamilyDownload::provisioning_after_write() {
    if (steps_.qx5760_rules && settings_.otp) {
        const int ret = write_otp_keys(d_, settings_);
        if (ret != 1) {
            d_.log(kLogWarning, "Write OTP Key Fail! iRet = %d \n", ret);
            return false;
        }
        d_.log(kLogInfo, "Write OTP Key OK\n");
    }
    if (!efuse_step(steps_.late_efuse)) return false;
    // The key file or the options decide whether secure boot is enabled.
    if (steps_.qx5760_rules && enable_secure_boot(d_, settings_) != 1) return false;
    return true;
}

bool FamilyDownload::user_operate_step() {
    // Skipped under the secure-code writer. Row registers may be null for the QX5850 variant and
    // are passed through as they are.
    if (steps_.user_operate == UserOperateVariant::None || secure_writer_) return true;
    if (!user_operate_enables(settings_.user_operate_config).any()) return true;
    int ret = 0;
    switch (steps_.user_operate) {
        case UserOperateVariant::Common:
            ret = user_operate(d_, settings_, steps_.registers);
            break;
        case UserOperateVariant::Qx5630:
            ret = user_operate_qx5630(d_, settings_, steps_.registers);
            break;
        case UserOperateVariant::Qx5850:
            ret = user_operate_qx5850(d_, settings_, steps_.registers);
            break;
        case UserOperateVariant::None:
            break;
    }
    // Any result of 1 or more passes, unlike the eFuse and key steps, which need exactly 1.
    return ret >= 1;
}

bool FamilyDownload::rdm_and_command_line_step() {
    if (!steps_.rdm_and_command_line) return true;
    // Each command-line part runs only when its setting is present, and any failure stops the
    // rest.
    if (settings_.fast_efuse_op && check_qxaesrdm(d_, settings_) != 1) return false;
    if (!settings_.write_efuse.empty() && write_efuse_from_command_line(d_, settings_) != 1)
        return false;
    if (!settings_.write_otp.empty() && write_otp_from_command_line(d_, settings_) != 1)
        return false;
    return true;
}

bool FamilyDownload::protect_step() {
    // Under the secure-code writer protection is left alone and counts as passed.
    if (secure_writer_) return true;
    if (d_.SetFlashProtect(d_.m_flash_mid, 1) == kProtectOk) {
        d_.log(kLogInfo, "Enprotect pass");
        return true;
    }
    if (tolerant_) return true;
    d_.log(kLogInfo, "Enprotect fail");
    return false;
}

bool FamilyDownload::flash_test_step() {
    if (!steps_.flash_test) return true;
    uint32_t mid = d_.m_flash_mid;
    const int ret = ScratchTestDispatch(d_, mid);
    // A tolerant QX5760 run passes even when the scratch test fails.
    if (ret >= 1 || tolerant_) return true;
    d_.log(kLogInfo, "chip_scratch_test_th25q fail ,error : [%d]", ret);
    return false;
}

bool FamilyDownload::finish(bool ok) {
    // Rows that clear `finishes` get the result back with no reboot or port work.
    if (!steps_.finishes) return ok;
    CBootIntf boot(&d_.m_uart);
    // Rebooting depends on m_reboot being 1, but the reboot line is logged either way.
    if (d_.m_reboot == 1) boot.Reboot();
    d_.log(kLogInfo, "Boot_Reboot\n");
    d_.m_uart.ClosePort();
    // The reconnect only checks that the device answers: a failure is logged, the result is
    // unchanged, and the port is closed again afterwards.
    if (d_.connect(d_.m_port, kFinishBaud) != 1) d_.log(kLogInfo, "Connect device fail!");
    d_.m_uart.ClosePort();
    return ok;
}

bool FamilyDownload::run() {
    uint32_t placement = 0;
    if (steps_.start_address_rule) {
        // Read before anything else, because Qx5920PlacementAllowed later needs this register
        // value.
        d_.ReadRegister(kQx5920PlacementRegister, placement);
        d_.log(kLogInfo, "0x802740 value : 0x%x \n", placement);
    }
    if (steps_.qx5760_rules && !flash_known()) return finish(false);
    d_.get_settings(settings_);
    if (nothing_to_do()) return finish(false);
    // The QSPI download's result is returned as it is; finish is not called here.
    if (steps_.qspi_dispatch && settings_.qspi_image) return family_.do_Download_QSPI_Start();
    if (steps_.start_address_rule && !Qx5920PlacementAllowed(d_, settings_, placement))
        return finish(false);
    if (!efuse_step(steps_.early_efuse) || !public_key_step()) return finish(false);
    if (!flash_known() || !otp_entries_step() || !th25q_step() || !FilesFitFlash(d_, settings_))
        return finish(false);
    if (steps_.qx5760_rules) {
        const UserOperateEnables asked = user_operate_enables(settings_.user_operate_config);
        // Any user-operate, eFuse or security-data request makes later protection and flash-test
        // failures tolerable.
        tolerant_ = asked.user_operate || asked.efuse || asked.security_data;
    }
    // If abandoned_ is set, the bus was lost, so finish is skipped.
    if (!erase_and_write()) return abandoned_ ? false : finish(false);
    if (!provisioning_after_write() || !user_operate_step() || !rdm_and_command_line_step())
        return finish(false);
    // Protection and the flash test are both reported even when the first fails.
    bool ok = protect_step();
    // flash_test_step is evaluated first so that it runs even when protection failed.
    ok = flash_test_step() && ok;
    return finish(ok);
}

}  // namespace

bool RunFamilyDownload(Download& d, CQX_WIFI_CHIPSET& family, const FamilyDownloadSteps& steps) {
    return FamilyDownload(d, family, steps).run();
}

}  // namespace qx
