// The scratch tests of the TH25Q/TH25D parts and their dispatcher.
//
// One routine, driven by the part's row of constants, checks that the part's
// three user security registers can be erased and programmed, keeping what they
// hold, and then marks the part done:
//  1. Enter the vendor test mode (a failing byte: -2, -3, -4) and send the part's
//     configuration writes FA p 20 0D 03 (write k failing: -5 - k).
//  2. Read the 24-bit flag (most significant byte first) from the vendor area at the
//     part's flag address (-7) and log it. 0x555555: the test ran before, leave the
//     test mode and answer 999.
//  3. Raise the link to 460800 (-1).
//  4. Read the lock bits LB1..LB3 (status byte 1, bits 3..5, -8); a locked register
//     is final and stays untouched.
//  5. For each unlocked register: read it whole (-9). One that reads all 0xFF needs
//     nothing more. Otherwise erase it (-10), read it back, put the saved bytes back
//     (-12) and read it again: a byte other than 0xFF after the erase gives -11, the
//     saved bytes not coming back -13 (the restore is tried either way, so the
//     part keeps its data as well as it can).
//  6. Program the flag 0x555555 and read it back (-14), leave the test mode (-15).
// A failed SPI command returns at once and leaves the part in the mode it reached;
// the checks that fail on a working link (-11, -13, -14) leave the test mode first.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "boot/boot_intf.h"
#include "chips/th25q_flash.h"
#include "controller/download.h"
#include "platform/clock.h"
#include "security/security_register.h"

namespace qx {

namespace {

constexpr int kDispatchRuns = 3;
constexpr uint32_t kTestModeSettleMs = 5;
constexpr uint8_t kReadStatus2 = 0x35;
// LB1..LB3 in status byte 1.
constexpr uint8_t kLockBitOfRegister[3] = {0x08, 0x10, 0x20};
constexpr int kRegisters = 3;
constexpr uint32_t kRegisterStride = 0x1000;
constexpr std::array<uint8_t, 3> kDoneFlagBytes = {0x55, 0x55, 0x55};

struct ScratchTest {
    const char* name;
    uint32_t mid;
    // The byte the SFDP probe answers for the part.
    uint8_t probe_byte;
    uint32_t flag_address;
    std::array<uint8_t, 2> configuration;
    int configuration_count;
    // Bytes per security register (registers at 0x1000, 0x2000, 0x3000).
    uint32_t register_size;
};

constexpr std::array<ScratchTest, 3> kScratchTests = {{
    {.name = "chip_scratch_test_16",
     .mid = kMidTh25q16hb,
     .probe_byte = 0xFF,
     .flag_address = 0x000BED,
     .configuration = {0x01, 0x02},
     .configuration_count = 2,
     .register_size = 1024},
    {.name = "chip_scratch_test_80",
     .mid = kMidTh25q80hb,
     .probe_byte = 0x77,
     .flag_address = 0x0001ED,
     .configuration = {0x01, 0x00},
     .configuration_count = 1,
     .register_size = 512},
    {.name = "chip_scratch_test_40",
     .mid = kMidTh25d40hb,
     .probe_byte = 0x33,
     .flag_address = 0x0000ED,
     .configuration = {0x01, 0x00},
     .configuration_count = 1,
     .register_size = 256},
}};

// 48 A2 A1 A0 dummy and three data bytes.
int read_flag(CBootIntf& boot, uint32_t address, uint32_t& flag) {
    const std::array<uint8_t, 9> tx = {0x48, static_cast<uint8_t>(address >> 16),
                                       static_cast<uint8_t>(address >> 8),
                                       static_cast<uint8_t>(address)};
    std::array<uint8_t, 9> rx{};
    const int result = boot.FlashSpiRead(tx.data(), rx.data(), static_cast<int>(tx.size()));
    if (result == kBootOk) flag = (uint32_t{rx[0]} << 16) | (uint32_t{rx[1]} << 8) | rx[2];
    return result;
}

class ScratchRun {
public:
    ScratchRun(Download& d, const ScratchTest& test) : d_(d), test_(test), boot_(&d.m_uart) {}

    int Run() {
        d_.log(kLogInfo, "%s begin", test_.name);
        const int result = Steps();
        d_.log(kLogInfo, "%s end", test_.name);
        return result;
    }

private:
    int Steps() {
        const int entered = EnterVendorTestMode(boot_);
        if (entered < 3) return kScratchEnterFailed - entered;
        for (int k = 0; k < test_.configuration_count; ++k) {
            if (Th25qConfigurationWrite(boot_, test_.configuration[static_cast<std::size_t>(k)]) !=
                kBootOk)
                return kScratchConfigureFailed - k;
        }
        uint32_t flag = 0;
        if (read_flag(boot_, test_.flag_address, flag) != kBootOk) return kScratchFlagReadFailed;
        d_.log(kLogWarning, "%s flag: 0x%.6x", test_.name, flag);
        if (flag == kScratchDoneFlag) return Leave(kScratchAlreadyDone);
        if (!RaiseLink()) {
            d_.log(kLogWarning, "SetBR5410N fail!");
            return kScratchBaudFailed;
        }
        uint8_t status2 = 0;
        if (boot_.FlashReadSR(kReadStatus2, status2) != kBootOk) return kScratchLockReadFailed;
        for (int r = 0; r < kRegisters; ++r) {
            if (status2 & kLockBitOfRegister[r]) continue;
            const int result = CheckRegister(kRegisterStride * static_cast<uint32_t>(r + 1));
            if (result == kScratchNotBlank || result == kScratchVerifyFailed) return Leave(result);
            if (result != kScratchOk) return result;
        }
        if (SecurityRegisterProgram(boot_, test_.flag_address, kDoneFlagBytes.data(),
                                    static_cast<int>(kDoneFlagBytes.size())) != kBootOk)
            return kScratchFlagWriteFailed;
        if (read_flag(boot_, test_.flag_address, flag) != kBootOk) return kScratchFlagWriteFailed;
        if (flag != kScratchDoneFlag) return Leave(kScratchFlagWriteFailed);
        return Leave(kScratchOk);
    }

    // Up to m_retry_count switches (at least one), a fresh link before each repeat.
    bool RaiseLink() {
        const int attempts = std::max(1, d_.m_retry_count);
        for (int attempt = 0; attempt < attempts; ++attempt) {
            if (attempt > 0) {
                d_.m_baudrate = kTh25qLinkBaud;
                d_.ReconnectAndGetBus(d_.m_getbus_timeout, d_.m_settings, true);
            }
            if (boot_.SetBaudRate(kTh25qLinkBaud, d_.m_fast_link) == kBootOk) return true;
        }
        return false;
    }

    int CheckRegister(uint32_t address) {
        const int size = static_cast<int>(test_.register_size);
        std::vector<uint8_t> saved(test_.register_size);
        if (SecurityRegisterRead(boot_, address, saved.data(), size) != kBootOk)
            return kScratchRegisterReadFailed;
        const auto blank = [](const std::vector<uint8_t>& bytes) {
            return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
        };
        if (blank(saved)) return kScratchOk;
        if (SecurityRegisterWriteEnable(boot_) != kBootOk ||
            SecurityRegisterErase(boot_, address) != kBootOk)
            return kScratchRegisterEraseFailed;
        std::vector<uint8_t> now(test_.register_size);
        if (SecurityRegisterRead(boot_, address, now.data(), size) != kBootOk)
            return kScratchRegisterReadFailed;
        const bool erased = blank(now);
        if (SecurityRegisterProgram(boot_, address, saved.data(), size) != kBootOk)
            return kScratchRegisterProgramFailed;
        if (SecurityRegisterRead(boot_, address, now.data(), size) != kBootOk)
            return kScratchRegisterReadFailed;
        if (!erased) return kScratchNotBlank;
        return now == saved ? kScratchOk : kScratchVerifyFailed;
    }

    // Leaves the test mode with the link still working.
    int Leave(int result) {
        if (ExitVendorTestMode(boot_) != kBootOk) return kScratchExitFailed;
        platform::sleep_ms(kTestModeSettleMs);
        return result;
    }

    Download& d_;
    const ScratchTest& test_;
    CBootIntf boot_;
};

const ScratchTest* test_of_mid(uint32_t mid) {
    for (const ScratchTest& test : kScratchTests)
        if (test.mid == mid) return &test;
    return nullptr;
}

// SFDP byte 0x34 tells the parts apart when the MID is not known.
const ScratchTest* probe(Download& d) {
    CBootIntf boot(&d.m_uart);
    std::array<uint8_t, 8> answer{};
    if (Th25qSend(boot, {0x5A, 0x00, 0x00, 0x34}, 8, answer.data()) != kBootOk) return nullptr;
    char text[3];
    std::snprintf(text, sizeof text, "%02x", answer[5]);
    for (const ScratchTest& test : kScratchTests) {
        char wanted[3];
        std::snprintf(wanted, sizeof wanted, "%02x", test.probe_byte);
        if (std::strcmp(text, wanted) == 0) return &test;
    }
    return nullptr;
}

int run_test(Download& d, const ScratchTest& test) { return ScratchRun(d, test).Run(); }

}  // namespace

int chip_scratch_test_16(Download& d) { return run_test(d, kScratchTests[0]); }
int chip_scratch_test_80(Download& d) { return run_test(d, kScratchTests[1]); }
int chip_scratch_test_40(Download& d) { return run_test(d, kScratchTests[2]); }

int ScratchTestDispatch(Download& d, uint32_t& mid) {
    const ScratchTest* test = nullptr;
    if (mid != 0) {
        test = test_of_mid(mid);
    } else {
        test = probe(d);
        if (test) mid = test->mid;
    }
    if (!test) return kScratchAlreadyDone;
    int result = 0;
    for (int run = 0; run < kDispatchRuns && result <= 0; ++run) result = run_test(d, *test);
    return result;
}

}  // namespace qx
