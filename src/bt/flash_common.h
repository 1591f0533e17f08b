#pragma once
// The Bluetooth/generic family: chips named 0x3000, or any chip when the run asks
// to treat every chip alike. It works strictly in 4 KiB sectors, erases with the
// largest block that fits (64 KiB, 32 KiB, then 4 KiB), checks every written
// sector against the chip's CRC and reconnects to rewrite a sector that failed.
//
// The sector steps below are shared with the configuration-records writer
// (bt_records.cpp) and the image patching (bt_image_patch.cpp), which build on them.
#include <cstdint>
#include <string>
#include <vector>

#include "chips/wifi_chipset.h"
#include "controller/download_settings.h"

namespace qx {

class CBootIntf;
struct EraseStep;

constexpr uint32_t kBtSectorSize = 4096;
constexpr uint32_t kBtBlock32K = 0x8000;
constexpr uint32_t kBtBlock64K = 0x10000;
constexpr uint8_t kBtErasedByte = 0xFF;

// Erase modes. Parts without a MID (the QX2350's) only know the 4 KiB sector erase
// command (FlashErase4K); every other part takes FlashErase with a block opcode.
constexpr int kEraseModeBlocks = 0;
constexpr int kEraseMode4K = 4;

// The QX2350's 2 KiB NVR: 16 blocks of 128 bytes read with FlashRead.
constexpr uint32_t kNvrBaseAddress = 0xA8000000;
constexpr uint32_t kNvrBlockSize = 128;
constexpr uint32_t kNvrSize = 2048;

// The side of an unaligned address that align_sector_address keeps; the other
// side of its sector is left erased.
enum class SectorSide { Before, From };

// Which configuration record a download writes after its images.
enum class BtRecord { Ble, Mesh, Custom, Crc };
// What became of one record: its JSON section could not be read, or its write failed.
enum class BtRecordOutcome { Written, ReadFailed, WriteFailed };

class CQX_FLASH_COMMON : public CQX_WIFI_CHIPSET {
public:
    explicit CQX_FLASH_COMMON(Download* download) : m_download(download) {}

    bool do_Download_Start() override;
    bool do_Read_Start() override;
    bool do_Erase_Start() override;
    bool do_Reserved() override;

    // ---- shared sector steps (true on success; each failure logged once) ----
    // The mode of a run's settings: kEraseMode4K with the no-MID flag.
    static int erase_mode_of(const DownloadSettings& settings);
    // The identified part's size in bytes; 0 when its MID is not in the flash table.
    uint32_t flash_size() const;
    // The controller's stop request.
    bool stop_requested() const;

    // FlashRead4K of the sector at `address` into `buffer` (4096 bytes); up to
    // retries + 1 attempts.
    bool read_sector(uint32_t address, uint8_t* buffer, int retries);
    // 128 bytes of the QX2350 NVR at kNvrBaseAddress + offset into `buffer`.
    bool read_nvr_qx2350(uint32_t offset, uint8_t* buffer);
    // Erases the 4 KiB sector at `address`; up to retries + 1 attempts.
    bool erase_sector(int mode, uint32_t address, int retries);
    // Erases the sector holding `address` but keeps the bytes on side `keep` of it.
    bool align_sector_address(int mode, uint32_t address, SectorSide keep, int retries);
    // FlashWrite4K of `buffer` (4096 bytes) at the sector `address`, then the CRC check.
    bool write_sector(const uint8_t* buffer, uint32_t address);
    // Reconnects (up to retries + 1 times), erases the sector and writes it again.
    bool rewrite_sector(int mode, const uint8_t* buffer, uint32_t address, int retries);

    // ---- whole operations ----
    // Erases [start, end); end 0 means from start to the end of the flash.
    bool erase_flash_common(int mode, uint32_t start, uint32_t end, const char* label);
    // Writes the entry's file at its start address (the range must be erased).
    bool download_flash_common(const FileEntry& entry);
    bool dump_flash_common(const std::string& path);
    bool dump_nvr(const std::string& path);

    // ---- defined by the image patching and the configuration-records writer ----
    // Validates the images and, when a name, address or eFuse item is to be patched
    // into them, points the selected entries of `settings` at the patched working copy.
    bool check_download_image_file(DownloadSettings& settings);
    // Reads the record's section of settings.bt_cfg_file and writes the record to flash.
    BtRecordOutcome write_config_record(BtRecord record, const DownloadSettings& settings);

    // Not owned: the controller that created the family.
    Download* m_download;
    // The settings copy of the current operation (reconnections acquire with it).
    DownloadSettings m_settings;

private:
    // Attempts after the first one of erases, CRC reads and reconnections.
    int retries() const { return m_retry_count > 0 ? m_retry_count : 0; }
    // Takes the settings copy an operation starts from.
    void take_settings();
    bool flash_known();
    bool erase_selected(int mode);
    bool run_erase_steps(int mode, const std::vector<EraseStep>& steps, uint32_t sectors,
                         const char* label);
    bool erase_block(CBootIntf& boot, const EraseStep& step);
    bool download_all();
    bool read_all();
    // The read's output file: the read path, else the first selected entry's.
    std::string output_path() const;
    bool th25q_step();
    int64_t image_size(const FileEntry& entry);
    bool image_placement_valid(uint32_t start, uint64_t size);
    bool check_images_fit();
    // check_download_image_file, with its failure message.
    bool check_images();
    bool erase_image_regions(int mode);
    bool write_images();
    bool write_config_records();
    bool set_protect(int protect);
    // "Unprotected Flash ->pass" or "Unprotected Flash fail".
    bool unprotect();
    // write_sector, and rewrite_sector when that fails.
    bool write_or_rewrite(int mode, const uint8_t* buffer, uint32_t address);
    // Erases the sector at `sector` but keeps the bytes outside [from, to) of it.
    bool blank_within_sector(int mode, uint32_t sector, uint32_t from, uint32_t to, int retries);
    // The three operations' ending: reboot when asked, then a fresh link at 115200.
    bool finish(bool ok);
};

// The NVR file beside a dump: the first ".bin" becomes "_nvr.bin" (or it is appended).
std::string nvr_path_of(const std::string& output_path);

}  // namespace qx
