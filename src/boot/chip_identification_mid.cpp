// Flash identification: the JEDEC MID of the flash part, checked against the table.
#include <algorithm>
#include <array>
#include <cstdio>

#include "boot/boot_intf.h"
#include "boot/chip_identification.h"
#include "chips/th25q_flash.h"
#include "controller/download.h"

namespace qx {

namespace {

constexpr int kMidAttempts = 6;
constexpr uint32_t kMidNone = 0;
constexpr uint32_t kMidFloating = 0xFFFFFF;

// 0x4B, four dummy bytes, then the 16-byte unique id.
constexpr uint8_t kReadUniqueIdOpcode = 0x4B;
constexpr int kUniqueIdCommandBytes = 21;
constexpr int kUniqueIdOffset = 5;
constexpr int kUniqueIdBytes = 16;

// TH parts whose first MID is read again after a reconnection before it is trusted.
constexpr std::array<uint32_t, 5> kRecheckedMids = {0x1560EB, 0x1460CD, 0x1360CD, 0x1260EB,
                                                    0x1760CD};

bool valid_mid(uint32_t mid) { return mid != kMidNone && mid != kMidFloating; }

bool rechecked(uint32_t mid) {
    return std::find(kRecheckedMids.begin(), kRecheckedMids.end(), mid) != kRecheckedMids.end();
}

int read_mid(CBootIntf& boot, uint32_t& mid) {
    int result = kBootTimeout;
    for (int attempt = 0; attempt < kMidAttempts && result != kBootOk; ++attempt) {
        result = boot.FlashGetMID(mid);
    }
    return result;
}

int read_unique_id(Download& d, CBootIntf& boot) {
    std::array<uint8_t, kUniqueIdCommandBytes> command{};
    command[0] = kReadUniqueIdOpcode;
    std::array<uint8_t, kUniqueIdCommandBytes> answer{};
    const int result = boot.FlashSpiCommand(command.data(), answer.data(), kUniqueIdCommandBytes);
    char text[kUniqueIdBytes * 3 + 1] = {};
    for (int i = 0; i < kUniqueIdBytes; ++i) {
        std::snprintf(text + 3 * i, 4, "%.2x ", answer[kUniqueIdOffset + i]);
    }
    d.log(kLogFileOnly, "rxf-uid : %s", text);
    return result;
}

enum class MidSearch { Found, Failed };

// The passes that bring back a MID that did not answer (or a TH part to be read
// again): the part's recovery, then a reconnection and a fresh read.
MidSearch recover_mid(Download& d, const DownloadSettings& record, uint32_t& mid) {
    for (int pass = 0; pass < d.m_retry_count; ++pass) {
        const int recovered = ScratchTestDispatch(d, mid);
        if (recovered < 1 || !valid_mid(mid) || rechecked(mid)) {
            if (rechecked(mid)) mid = kMidNone;
            CBootIntf boot(&d.m_uart);
            if (d.ReconnectAndGetBus(d.m_getbus_timeout, record, true) == 1 &&
                boot.FlashGetMID(mid) == kBootOk && mid != kMidNone) {
                d.log(kLogFileOnly, "Got FLashMID: 0x%x\n", mid);
                return MidSearch::Found;
            }
            if (pass == d.m_retry_count - 1) {
                d.log(kLogWarning, "GetFlashMid fail!");
                return MidSearch::Failed;
            }
        }
        if (Download::FindFlash(mid)) return MidSearch::Found;
    }
    return MidSearch::Found;
}

}  // namespace

int identify_flash(Download& d, const DownloadSettings& record) {
    uint32_t mid = kMidNone;
    if (record.bt_nomid) {
        // A chip without a separate flash part: no flash command at all.
        d.m_flash_mid = kNoFlashPartMid;
        d.m_flash_info = Download::FindFlash(kNoFlashPartMid);
        return 1;
    }
    CBootIntf boot(&d.m_uart);
    boot.PurgePort();
    read_mid(boot, mid);
    const int unique_id = read_unique_id(d, boot);
    if (unique_id != kBootOk || !valid_mid(mid)) {
        if (recover_mid(d, record, mid) == MidSearch::Failed) return 0;
    }
    if (mid == kMidTsingtengUnrepaired) {
        if (!RepairTsingtengMid(d)) {
            d.log(kLogWarning, "Fix tsingteng flash mid fail!");
            return 0;
        }
        mid = kMidTh25d40hb;
    }
    d.m_flash_mid = mid;
    d.m_flash_info = Download::FindFlash(mid);
    if (!d.m_flash_info) {
        d.log(kLogWarning, "GetFlashMid fail!");
        return 0;
    }
    d.log(d.m_debug == 2 ? kLogInfo : kLogFileOnly, "Got FLashMID: 0x%x\n", mid);
    return 1;
}

}  // namespace qx
