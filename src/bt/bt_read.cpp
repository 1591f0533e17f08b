// Reading for the Bluetooth/generic family: the whole flash into one file and, on parts
// without a MID (the QX2350), the 2 KiB NVR into a second one.
#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <vector>

#include "bt/bt_progress.h"
#include "bt/flash_common.h"
#include "controller/download.h"

namespace qx {

namespace {

// Passed to read_sector for each sector of a whole-flash dump.
constexpr int kDumpReadRetries = 5;
// Number of NVR blocks, read one by one into a buffer with no gaps.
constexpr uint32_t kNvrBlocks = kNvrSize / kNvrBlockSize;
// The NVR is two areas of 1 KiB: blocks 0-7 and blocks 8-15.
constexpr uint32_t kNvrSecondArea = 0x40000;
constexpr uint32_t kNvrBlocksPerArea = 8;

// A span of bytes to write; the data stays owned by the caller.
struct Chunk {
    const uint8_t* data;
    std::size_t size;
};

// "wb+": an existing file is replaced.
bool write_file(Download& d, const std::string& path, std::span<const Chunk> chunks) {
    // The chunks are written in order; after the first short write no further chunk is written,
    // and the file is still closed.
    std::FILE* file = std::fopen(path.c_str(), "wb+");
    bool ok = file != nullptr;
    for (const Chunk& chunk : chunks) {
        ok = ok && std::fwrite(chunk.data, 1, chunk.size, file) == chunk.size;
    }
    if (file && std::fclose(file) != 0) ok = false;
    if (!ok) d.log(kLogInfo, "Write file:%s fail.\n", path.c_str());
    return ok;
}

// Blocks 0-7 map to kNvrBlockSize steps from 0, blocks 8-15 to the same steps from 0x40000; block
// 9 gives 0x40000 + kNvrBlockSize.
uint32_t nvr_offset(uint32_t block) {
    const uint32_t area = block < kNvrBlocksPerArea ? 0 : kNvrSecondArea;
    return area + (block % kNvrBlocksPerArea) * kNvrBlockSize;
}

}  // namespace

// The first ".bin" anywhere in the path is replaced: "out.bin" gives "out_nvr.bin", "a.bin.bak"
// gives "a_nvr.bin.bak", and a path without ".bin" gets "_nvr.bin" appended.
std::string nvr_path_of(const std::string& output_path) {
    static const std::string kImageSuffix = ".bin";
    static const std::string kNvrSuffix = "_nvr.bin";
    std::string path = output_path;
    const std::size_t at = path.find(kImageSuffix);
    if (at == std::string::npos) return path + kNvrSuffix;
    return path.replace(at, kImageSuffix.size(), kNvrSuffix);
}

bool CQX_FLASH_COMMON::dump_flash_common(const std::string& path) {
    Download& d = *m_download;
    d.log(kLogFileOnly, ">>>dump_flash_common\n");
    const uint32_t size = flash_size();
    if (size == 0) {
        d.log(kLogInfo, "Error,Flash is not support.");
        return false;
    }
    // Rounded up, so a partial last sector is still read in full.
    const uint32_t sectors = (size + kBtSectorSize - 1) / kBtSectorSize;
    d.log(kLogInfo, "Total sectors:%d.\n", static_cast<int>(sectors));

    // The image fills the read buffers one after the other (a 32 MiB part needs two).
    const std::size_t capacity = d.work_buffer(0).capacity();
    // Buffers needed, rounded up; every one is checked before the first sector is read, so a
    // missing buffer fails early.
    const std::size_t slots = (size + capacity - 1) / capacity;
    if (slots > static_cast<std::size_t>(kImageSlots)) {
        d.log(kLogInfo, "Error,Flash is not support.");
        return false;
    }
    for (std::size_t slot = 0; slot < slots; ++slot) {
        if (!d.work_buffer(static_cast<int>(slot)).valid()) return false;
    }
    BtProgress progress(d, "Reading Flash");
    for (uint32_t i = 0; i < sectors; ++i) {
        if (stop_requested()) return false;
        const uint32_t address = i * kBtSectorSize;
        // A sector address maps to buffer address / capacity at offset address % capacity.
        uint8_t* target =
            d.work_buffer(static_cast<int>(address / capacity)).data() + address % capacity;
        if (!read_sector(address, target, kDumpReadRetries)) return false;
        progress.update(i + 1, sectors);
    }

    std::vector<Chunk> chunks;
    for (std::size_t slot = 0; slot < slots; ++slot) {
        // The last chunk holds only the bytes left, so the file is exactly the flash size.
        chunks.push_back({d.work_buffer(static_cast<int>(slot)).data(),
                          std::min<std::size_t>(capacity, size - slot * capacity)});
    }
    return write_file(d, path, chunks);
}

bool CQX_FLASH_COMMON::dump_nvr(const std::string& path) {
    Download& d = *m_download;
    d.log(kLogFileOnly, ">>>dump_flash_common\n");
    d.log(kLogInfo, "Dump for NVR data.\n");
    // Zero-initialised; a stop request or failed block read returns before anything is written.
    std::array<uint8_t, kNvrSize> nvr{};
    for (uint32_t block = 0; block < kNvrBlocks; ++block) {
        if (stop_requested()) return false;
        if (!read_nvr_qx2350(nvr_offset(block), nvr.data() + block * kNvrBlockSize)) return false;
    }
    const Chunk whole[] = {{nvr.data(), nvr.size()}};
    return write_file(d, path, whole);
}

// Settings are taken first, because read_all and output_path read m_settings; finish receives the
// overall result.
bool CQX_FLASH_COMMON::do_Read_Start() {
    take_settings();
    return finish(read_all());
}

// An explicit read path wins, then the first selected file; with neither, the path is empty.
std::string CQX_FLASH_COMMON::output_path() const {
    if (!m_download->m_read_path.empty()) return m_download->m_read_path;
    for (const FileEntry& entry : m_settings.file_list) {
        if (entry.selected) return entry.file_path;
    }
    return {};
}

bool CQX_FLASH_COMMON::read_all() {
    Download& d = *m_download;
    if (!flash_known()) return false;
    const std::string path = output_path();
    if (!dump_flash_common(path)) {
        d.log(kLogInfo, "dump whole flash fail.");
        return false;
    }
    // The NVR dump runs only for parts flagged bt_nomid, after the flash dump has succeeded, into
    // the path derived by nvr_path_of.
    if (m_settings.bt_nomid && !dump_nvr(nvr_path_of(path))) {
        d.log(kLogInfo, "dump flash nvr data fail.");
        return false;
    }
    return true;
}

}  // namespace qx
