#pragma once
// The TH25Q/TH25D flash parts (MIDs 0x1560EB, 0x1460CD, 0x1360CD and the part
// that answers 0x1370CD): their vendor test mode, the high-temperature patch
// and bad-part detection of TH25Q_16HB, the repair of the 0x1370CD id, and the
// scratch tests run after a download.
#include <array>
#include <cstdint>
#include <initializer_list>

namespace qx {

class CBootIntf;
class Download;

constexpr uint32_t kMidTh25q16hb = 0x1560EB;
constexpr uint32_t kMidTh25q80hb = 0x1460CD;
constexpr uint32_t kMidTh25d40hb = 0x1360CD;
constexpr uint32_t kMidTsingtengUnrepaired = 0x1370CD;

// th25q_hign_temperature_patch and DetectBadTh25q.
constexpr int kPatchOk = 1;
constexpr int kPatchFailed = 0;
// RefreshTestPattern.
constexpr int kPatternOk = 1;
constexpr int kPatternWriteFailed = 0;
constexpr int kPatternProtectOrEraseFailed = -1;
// EraseRange.
constexpr int kEraseRangeOk = 1;
constexpr int kEraseRangeFailed = -1;

// Scratch tests: positive on success; kScratchAlreadyDone also when no test applies.
constexpr int kScratchOk = 1;
constexpr int kScratchAlreadyDone = 999;
constexpr int kScratchBaudFailed = -1;
// A byte of the entry sequence failed: -2, -3, -4 for 0x33, 0xCC, 0xAA.
constexpr int kScratchEnterFailed = -2;
// Configuration write k failed: -5 - k.
constexpr int kScratchConfigureFailed = -5;
constexpr int kScratchFlagReadFailed = -7;
constexpr int kScratchLockReadFailed = -8;
constexpr int kScratchRegisterReadFailed = -9;
constexpr int kScratchRegisterEraseFailed = -10;
constexpr int kScratchNotBlank = -11;
constexpr int kScratchRegisterProgramFailed = -12;
constexpr int kScratchVerifyFailed = -13;
constexpr int kScratchFlagWriteFailed = -14;
constexpr int kScratchExitFailed = -15;

// The flag value of a part whose scratch test has run.
constexpr uint32_t kScratchDoneFlag = 0x555555;
// The link rate of the scratch tests and of the pattern rewrite.
constexpr int kTh25qLinkBaud = 460800;
constexpr uint32_t kTestPatternSize = 0x3000;

// ---- vendor test-mode framing (raw SPI through FlashSpiCommand) ----
// Sends `n` SPI bytes that begin with `bytes` and are otherwise zero; the answer goes to
// `answer` (n bytes) when given. The boot result.
int Th25qSend(CBootIntf& boot, std::initializer_list<uint8_t> bytes, int n,
              uint8_t* answer = nullptr);
// Sends 0x33, 0xCC, 0xAA, each as a command of `width` bytes; returns how many of the
// three were sent successfully (3: entered).
int EnterVendorTestMode(CBootIntf& boot, int width = 1);
// Sends 0x55, 0x88: the boot result of the first failing one, or 1.
int ExitVendorTestMode(CBootIntf& boot);
// FA p 20 0D 03.
int Th25qConfigurationWrite(CBootIntf& boot, uint8_t p);
// 48 A2 A1 A0 00 00: the byte is answer byte 5.
int Th25qReadSecurityByte(CBootIntf& boot, uint32_t address, uint8_t& value);

// ---- operations ----
// 1 applied or not needed, 0 failed.
int th25q_hign_temperature_patch(Download& d);
// 1 on success, 0 on failure.
int DetectBadTh25q(Download& d);
// Writes the 12 KiB test pattern over the start of the first selected file's range and
// verifies it: kPatternOk, kPatternWriteFailed or kPatternProtectOrEraseFailed.
int RefreshTestPattern(Download& d);
// The test pattern (12 KiB), built from its table of 1 KiB blocks.
const std::array<uint8_t, kTestPatternSize>& Th25qTestPattern();
// Erases [start, end) with 4 KiB sectors up to the first 64 KiB boundary, 64 KiB blocks,
// then 4 KiB sectors to the end; each phase may fail max_failures erases.
int EraseRange(Download& d, uint32_t start, uint32_t end, int max_failures, bool progress);
// Turns the part that answers 0x1370CD into the 0x1360CD it is: true or false.
bool RepairTsingtengMid(Download& d);
// Runs the part's scratch test (probing for the part when mid is 0, and then storing
// the probed part's MID): the test's result, 999 when no test applies.
int ScratchTestDispatch(Download& d, uint32_t& mid);
int chip_scratch_test_16(Download& d);
int chip_scratch_test_80(Download& d);
int chip_scratch_test_40(Download& d);

}  // namespace qx
