#pragma once
// Pieces shared by the flash engine's source files.
#include <atomic>
#include <cstdint>

#include "boot/boot_intf.h"
#include "chips/flash_engine.h"
#include "controller/download.h"

namespace qx::engine {

constexpr uint32_t kSector = 4096;
constexpr uint32_t kBlock = 65536;
constexpr uint8_t kErase4K = 0x20;
constexpr uint8_t kErase64K = 0xD8;
constexpr uint32_t kSramStart = 0x20000000;
constexpr uint32_t kSramEnd = 0x40000000;
constexpr int kLinkBaud = 115200;
constexpr int kCrystalClock = 0;
constexpr int kFastClock = 2;
constexpr int kChipQx5630 = 6;
constexpr int kChipQx5760 = 9;
constexpr int kCbusHighFreq = 2;
constexpr double kBl2PollSeconds = 0.001;

inline bool stop_requested(Download& d) { return std::atomic_ref<int>(d.m_stop).load() != 0; }
inline void clear_stop(Download& d) { std::atomic_ref<int>(d.m_stop).store(0); }

inline bool in_flash(uint32_t address) { return address < kSramStart; }
inline bool in_sram(uint32_t address) { return address >= kSramStart && address < kSramEnd; }

// CRC time-out of a file, in seconds.
inline int crc_timeout_s(uint32_t length) {
    const uint64_t t = (5ull * length) >> 20;
    return t < 10 ? 10 : static_cast<int>(t);
}

// The safe-mode image stores 34 bytes for every 32.
inline uint32_t safe_mode_length(uint32_t length) {
    return static_cast<uint32_t>((uint64_t{length} + 31) / 32 * 34);
}

inline bool safe_mode(const Download& d) { return !d.m_sm_dl.empty(); }

// Re-acquires the bus with the controller's time-out: true when the loader answered.
bool reacquire(Download& d);
// Re-acquires the bus, then up to m_retry_count SetBaudRate attempts (each failure followed by
// another acquisition). Logs "QX_SWDL_ConnectRetry" or "SetBR5410N fail!" on failure.
bool relink_simple(Download& d);
// The slow-link re-link of a file's first percent; false logs "use_apll_set_baudrate failed".
// `restarted` is set when the clock step succeeded (the caller restarts its timing).
enum class RelinkResult { Ok, Failed, SecureFailed };
RelinkResult relink_fast(Download& d, const FileEntry& entry, bool& restarted);
// SetCbusHighFrequency, then Bl2LinkCheck polls: false logs "set cbus high frequency fail.".
bool cbus_step(Download& d);
// Reboot announcement shared by the passes.
void mark_rebooted(Download& d);
// One FlashRead4K of the sector at `address` followed by the chip's CheckCRC of the same
// range: kBootOk only when both answered and the CRCs agree, kBootMismatch when they differ,
// else the failed command's result. Callers retry it as they would the bare read.
int ReadSectorVerified(CBootIntf& boot, uint32_t address, uint8_t* out);

}  // namespace qx::engine

namespace qx::engine {
// MAC address and device name after the last file: true when both (if asked) were written.
bool write_device_ids(Download& d, DownloadSettings& settings);
}  // namespace qx::engine
