// Dumping a range of the external flash into a file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "chips/flash_engine_internal.h"
#include "chips/flash_read.h"
#include "chips/qspi_steps.h"

namespace qx {

namespace {

using namespace qspi;

constexpr std::size_t kBinSuffixLength = 4;  // ".bin"

// The dump name of the internal read with "_sub" before ".bin".
std::string outer_dump_path(Download& d, const FileEntry& entry) {
    if (d.m_force_create == 1) return entry.file_path;
    std::string name = dump_file_name(entry, platform::clock().local_time());
    name.insert(name.size() - kBinSuffixLength, "_sub");
    return name;
}

// A dump that cannot be created or fully written fails the read, naming the file and why.
bool write_dump(Download& d, const std::string& path, const uint8_t* data, uint32_t length) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        d.log(kLogInfo, "[ outter ] cannot create %s : %s", path.c_str(), std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(data, 1, length, file) == length;
    const int write_error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        d.log(kLogInfo, "[ outter ] cannot write %s : %s", path.c_str(),
              std::strerror(written ? errno : write_error));
        return false;
    }
    return true;
}

bool give_up(Download& d, const std::string& path) {
    d.log(kLogInfo, "[ outter ] Fail, file path : %s", path.c_str());
    d.log(kLogInfo, "End ReadFlash!");
    return false;
}

}  // namespace

bool ReadOuterFlash(Download& d, DownloadSettings& settings) {
    const FileEntry& entry = settings.outer_entry;
    const uint32_t start = entry.file_startAddr;
    const uint32_t length = entry.file_length;
    log_outer_entry(d, entry, start);
    d.log(kLogInfo, "Begin ReadFlash...");
    const std::string path = outer_dump_path(d, entry);

    // Whole sectors land in the buffer: the last one may run past the length. Only the pages
    // read into become resident.
    ImageBuffer buffer;
    const uint64_t span = (uint64_t{length} + kSector - 1) / kSector * kSector;
    if (!buffer.valid() || span > buffer.capacity() || start + span > (uint64_t{1} << 32)) {
        d.log(kLogInfo, "[ outter ] read range does not fit the 16 M read buffer");
        return give_up(d, path);
    }
    CBootIntf boot(&d.m_uart);
    FailureBudget budget(d);
    for (uint32_t offset = 0; offset < length;) {
        // The read reply carries no checksum: each sector is checked against the chip's CRC.
        if (tried(kCommandAttempts, [&] {
                return engine::ReadSectorVerified(boot, start + offset, buffer.data() + offset);
            })) {
            d.progress("Reading Flash", percent(uint64_t{offset} + kSector, length));
            offset += kSector;
            continue;
        }
        d.log(kLogInfo, "[ outter ] read fail addr : 0x%x", start + offset);
        if (!budget.reconnect_after_failure()) return give_up(d, path);
    }
    if (!write_dump(d, path, buffer.data(), length)) return give_up(d, path);
    d.log(kLogInfo, "[ outter ] Successfully, file path : %s", path.c_str());
    d.log(kLogInfo, "End ReadFlash!");
    return true;
}

}  // namespace qx
