// The vendor test mode of the TH25Q/TH25D parts, the high-temperature patch of
// TH25Q_16HB and the repair of the part that answers MID 0x1370CD.
#include <algorithm>
#include <array>
#include <vector>

#include "boot/boot_intf.h"
#include "chips/th25q_flash.h"
#include "controller/download.h"
#include "platform/clock.h"
#include "security/security_register.h"

namespace qx {

namespace {

constexpr std::array<uint8_t, 3> kEnterSequence = {0x33, 0xCC, 0xAA};
constexpr std::array<uint8_t, 2> kExitSequence = {0x55, 0x88};
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint32_t kTestModeSettleMs = 5;

// High-temperature patch.
constexpr uint32_t kPatchLevelAddress = 0x0005E3;
constexpr uint8_t kPatchLevelDone = 0x16;
constexpr uint32_t kPatchByteAddress = 0x000507;
constexpr uint8_t kPatchByteValue = 0x8F;
constexpr uint8_t kPatchByteCheckMask = 0x70;
constexpr int kPatchAttempts = 10;
constexpr uint32_t kPatchProgramMs = 1;

// Id repair.
constexpr uint32_t kMemoryTypeAddress = 0x000101;
constexpr uint8_t kMemoryTypeProgram = 0xEF;
constexpr uint8_t kMemoryTypeRepaired = 0x60;
constexpr int kRepairPasses = 4;
constexpr int kRepairProgramsPerPass = 2;

}  // namespace

int Th25qSend(CBootIntf& boot, std::initializer_list<uint8_t> bytes, int n, uint8_t* answer) {
    if (n < static_cast<int>(bytes.size())) return kBootMismatch;
    std::vector<uint8_t> tx(static_cast<std::size_t>(n), 0);
    std::copy(bytes.begin(), bytes.end(), tx.begin());
    std::vector<uint8_t> rx(tx.size());
    const int result = boot.FlashSpiCommand(tx.data(), rx.data(), n);
    if (answer && result == kBootOk) std::copy(rx.begin(), rx.end(), answer);
    return result;
}

int EnterVendorTestMode(CBootIntf& boot, int width) {
    int sent = 0;
    for (uint8_t byte : kEnterSequence) {
        if (Th25qSend(boot, {byte}, width) != kBootOk) break;
        ++sent;
    }
    return sent;
}

int ExitVendorTestMode(CBootIntf& boot) {
    for (uint8_t byte : kExitSequence) {
        const int result = Th25qSend(boot, {byte}, 1);
        if (result != kBootOk) return result;
    }
    return kBootOk;
}

int Th25qConfigurationWrite(CBootIntf& boot, uint8_t p) {
    return Th25qSend(boot, {0xFA, p, 0x20, 0x0D, 0x03}, 5);
}

int Th25qReadSecurityByte(CBootIntf& boot, uint32_t address, uint8_t& value) {
    std::array<uint8_t, 6> answer{};
    const int result =
        Th25qSend(boot,
                  {0x48, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                   static_cast<uint8_t>(address)},
                  6, answer.data());
    if (result == kBootOk) value = answer[5];
    return result;
}

namespace {

// A command of the patch loop failed: the link is gone, the test mode stays.
constexpr int kPatchLinkLost = -1;

// The patch loop: kPatchOk once bits 4..6 of the byte read clear, kPatchFailed when
// they never do, kPatchLinkLost.
int program_patch_byte(CBootIntf& boot) {
    for (int attempt = 1;; ++attempt) {
        if (Th25qSend(boot, {0x42, 0x00, 0x05, 0x07, kPatchByteValue}, 5) != kBootOk)
            return kPatchLinkLost;
        platform::sleep_ms(kPatchProgramMs);
        uint8_t value = 0;
        if (Th25qReadSecurityByte(boot, kPatchByteAddress, value) != kBootOk) return kPatchLinkLost;
        if ((value & kPatchByteCheckMask) == 0) return kPatchOk;
        if (attempt == kPatchAttempts) return kPatchFailed;
        if (Th25qSend(boot, {kWriteEnable}, 1) != kBootOk) return kPatchLinkLost;
    }
}

// Leaves the test mode after a finished (not broken) exchange.
int leave_test_mode(CBootIntf& boot, int result) {
    if (ExitVendorTestMode(boot) != kBootOk) return kPatchFailed;
    platform::sleep_ms(kTestModeSettleMs);
    return result;
}

}  // namespace

int th25q_hign_temperature_patch(Download& d) {
    CBootIntf boot(&d.m_uart);
    if (EnterVendorTestMode(boot) != static_cast<int>(kEnterSequence.size())) return kPatchFailed;
    if (Th25qConfigurationWrite(boot, 0x01) != kBootOk) return kPatchFailed;
    if (Th25qConfigurationWrite(boot, 0x02) != kBootOk) return kPatchFailed;
    uint8_t level = 0;
    if (Th25qReadSecurityByte(boot, kPatchLevelAddress, level) != kBootOk) return kPatchFailed;
    // An erased or cleared level byte means the part cannot be trusted to take the patch.
    // Both early answers leave the test mode as it is: the next step of the caller decides.
    if (level == 0xFF || level == 0x00) return kPatchFailed;
    if (level >= kPatchLevelDone) return kPatchOk;
    if (Th25qSend(boot, {kWriteEnable}, 1) != kBootOk) return kPatchFailed;
    const int result = program_patch_byte(boot);
    if (result == kPatchLinkLost) return kPatchFailed;
    return leave_test_mode(boot, result);
}

bool RepairTsingtengMid(Download& d) {
    CBootIntf boot(&d.m_uart);
    if (EnterVendorTestMode(boot) != static_cast<int>(kEnterSequence.size())) return false;
    if (Th25qConfigurationWrite(boot, 0x01) != kBootOk) return false;
    bool repaired = false;
    for (int pass = 0; pass < kRepairPasses && !repaired; ++pass) {
        for (int i = 0; i < kRepairProgramsPerPass; ++i) {
            if (Th25qSend(boot, {kWriteEnable}, 1) != kBootOk) return false;
            if (SecurityRegisterProgram(boot, kMemoryTypeAddress, &kMemoryTypeProgram, 1) !=
                kBootOk)
                return false;
        }
        const std::array<uint8_t, 6> tx = {0x48, 0x00, 0x01, 0x01, 0x00, 0x00};
        std::array<uint8_t, 6> rx{};
        if (boot.FlashSpiRead(tx.data(), rx.data(), static_cast<int>(tx.size())) != kBootOk)
            return false;
        repaired = rx[0] == kMemoryTypeRepaired;
    }
    // A part that never took the repair stays in the test mode, as after any failed step.
    if (!repaired) return false;
    return ExitVendorTestMode(boot) == kBootOk;
}

}  // namespace qx
