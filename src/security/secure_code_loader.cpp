// StartSecureCode: before a QX5760 safe-mode download the safe-mode loader image (--sm-dl)
// goes to chip memory and is started; its start report says how the download goes on.
#include <algorithm>
#include <array>
#include <vector>

#include "boot/boot_intf.h"
#include "chips/family_download.h"
#include "chips/flash_engine.h"
#include "controller/download.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "security/provisioning.h"

namespace qx {

namespace {

// The loader is both written and started here: its chunks go to consecutive addresses from this
// address, and JumpTo targets it.
constexpr uint32_t kLoaderAddress = 0x30020000;
// Counted over the whole SecureCodeLoader, across attempts and rounds. Reconnections made by run
// or decide are not counted.
constexpr int kMaxChunkReconnects = 6;
// Up to three waits of kReportWaitMs each, so about three seconds pass before an attempt counts as
// unanswered.
constexpr int kReportTries = 3;
// How long one try waits for the start report.
constexpr uint64_t kReportWaitMs = 1000;
constexpr uint8_t kEventCode = 0xFE;
// The first three of the four report bytes; the fourth is the start state.
constexpr std::array<uint8_t, 3> kStartReport = {0xFE, 0x95, 0x27};
constexpr int kReportBytes = 4;
// Start states read from the report's fourth byte. Only these two lead anywhere but Refused.
constexpr uint8_t kSecureWriterRestartState = 0x22;
constexpr uint8_t kSecureWriterDownloadState = 0x33;
// Lies outside the 0-255 range a report byte can take, so it cannot be mistaken for a state.
constexpr int kNoReport = -1;
constexpr uint32_t kStaleReplyMs = 20;

// Failed lets run go on to its reconnect round, while Refused ends at once with 0.
enum class Attempt { Download, Restart, Refused, Failed };

class SecureCodeLoader {
public:
    SecureCodeLoader(Download& d, DownloadSettings& settings, const std::vector<uint8_t>& image)
        : d_(d), settings_(settings), image_(image), boot_(&d.m_uart) {}

    // The attempts, and once more after a reconnection.
    int run() {
        for (int round = 0; round < 2; ++round) {
            // The second round runs only when the reconnection succeeds; otherwise the failure is
            // logged and 0 is returned.
            if (round == 1 && !reconnect()) break;
            const Attempt result = attempts();
            if (result == Attempt::Download) return 1;
            if (result == Attempt::Restart) return kSecureWriterRestart;
            if (result == Attempt::Refused) return 0;
        }
        d_.log(kLogInfo, "StartSecureCode failed");
        return 0;
    }

private:
    Attempt attempts() {
        // There is at least one try even when m_retry_count is 0 or negative. With a single try, a
        // failed chunk is not re-sent after a reconnection.
        const int tries = std::max(1, d_.m_retry_count);
        for (int attempt = 0; attempt < tries; ++attempt) {
            // A failed send or jump starts the next try again from the first chunk.
            if (!send_image(tries > 1) || boot_.JumpTo(kLoaderAddress) != kBootOk) continue;
            d_.log(kLogInfo, "End StartSecureCode");
            const int state = start_state();
            if (state == kNoReport) continue;
            return decide(static_cast<uint8_t>(state));
        }
        return Attempt::Failed;
    }

    // Chunks of kWriteMemoryMaxBytes at consecutive addresses; a failed chunk is sent again
    // after a reconnection while reconnections are allowed.
    bool send_image(bool may_reconnect) {
        for (std::size_t offset = 0; offset < image_.size();) {
            const int n = static_cast<int>(
                std::min<std::size_t>(kWriteMemoryMaxBytes, image_.size() - offset));
            const uint32_t address = kLoaderAddress + static_cast<uint32_t>(offset);
            // offset moves on only after an acknowledged chunk, so after a reconnection the same
            // chunk is sent again.
            if (boot_.WriteMemory(address, image_.data() + offset, n) == kBootOk) {
                offset += static_cast<std::size_t>(n);
                continue;
            }
            // The send stops when reconnections are not allowed, the six are used up, or the
            // reconnection itself fails.
            if (!may_reconnect || reconnects_ >= kMaxChunkReconnects) return false;
            ++reconnects_;
            if (!reconnect()) return false;
        }
        return true;
    }

    // The fourth byte of the loader's start report, or kNoReport.
    int start_state() {
        for (int attempt = 0; attempt < kReportTries; ++attempt) {
            const uint64_t started = platform::now_ms();
            do {
                std::array<uint8_t, kReportBytes> report{};
                // A report that is short or has other leading bytes is dropped, and waiting goes
                // on until the second has passed.
                const int got = boot_.WaitEvent(kEventCode, report.data(), kReportBytes, 1);
                if (got == kReportBytes &&
                    std::equal(kStartReport.begin(), kStartReport.end(), report.begin()))
                    return report[3];
            } while (platform::now_ms() - started < kReportWaitMs);
        }
        return kNoReport;
    }

    Attempt decide(uint8_t state) {
        if (state == kSecureWriterRestartState) {
            d_.log(kLogInfo, "StartState is SECURE_WRITER_RESTART");
            // The restart state needs a fresh link. If the link cannot be made the result is
            // Refused, so run returns 0.
            return reconnect() ? Attempt::Restart : Attempt::Refused;
        }
        // Any other state refuses the download without further tries.
        if (state != kSecureWriterDownloadState) {
            d_.log(kLogInfo, "StartState isn`t SECURE_WRITER_DOWNLOAD");
            d_.log(kLogInfo, "StartSecureCode failed,%x", kSecureWriterDownloadState);
            return Attempt::Refused;
        }
        // The loader now takes the download at the working rate.
        return boot_.SetBaudRate(d_.EffectiveBaud(0), d_.m_fast_link) == kBootOk ? Attempt::Download
                                                                                 : Attempt::Failed;
    }

    // Late answers to the acquisition's link checks would be taken for the next reply.
    bool reconnect() {
        // Returns false on any result but 1 from the reconnection, and in that case neither waits
        // nor purges.
        if (d_.ReconnectAndGetBus(d_.m_getbus_timeout, settings_, false) != 1) return false;
        // The pause lets stale replies arrive so that PurgePort discards them.
        platform::sleep_ms(kStaleReplyMs);
        boot_.PurgePort();
        return true;
    }

    Download& d_;
    DownloadSettings& settings_;
    // A reference: the image must outlive the loader, as it does in StartSecureCode, where both
    // live within one call.
    const std::vector<uint8_t>& image_;
    CBootIntf boot_;
    int reconnects_ = 0;
};

bool erase_selected(Download& d, DownloadSettings& settings) {
    // The index goes to EraseRegion together with each selected entry, and the first failing erase
    // ends with false. With nothing selected, the pass is still logged.
    for (std::size_t i = 0; i < settings.file_list.size(); ++i) {
        const FileEntry& entry = settings.file_list[i];
        if (!entry.selected) continue;
        if (!EraseRegion(d, settings, entry, static_cast<int>(i), false)) {
            d.log(kLogInfo, "ERR_CODE_EraseFlash");
            return false;
        }
    }
    d.log(kLogInfo, "EraseFlash ->pass");
    return true;
}

}  // namespace

int StartSecureCode(Download& d, DownloadSettings& settings) {
    // Selected regions are erased before the loader image is even read.
    if (!erase_selected(d, settings)) return 0;
    // user_operate runs only when some enable in the config is set, and a result below 1 stops the
    // download.
    if (user_operate_enables(settings.user_operate_config).any() &&
        user_operate(d, settings, kQx5760Download.registers) < 1)
        return 0;
    std::vector<uint8_t> image;
    // An unreadable or empty loader file stops the run before anything is sent.
    if (!platform::read_whole_file(d.m_sm_dl, image) || image.empty()) {
        d.log(kLogInfo, "cannot read the safe-mode image %s", d.m_sm_dl.c_str());
        return 0;
    }
    d.log(kLogInfo, "Begin StartSecureCode");
    return SecureCodeLoader(d, settings, image).run();
}

}  // namespace qx
