// Reading flash ranges into dump files or onto the console.
#include "chips/flash_read.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "boot/boot_intf.h"
#include "chips/flash_engine_internal.h"
#include "controller/download.h"

namespace qx {

namespace {

using engine::kSector;

// Bytes per console log line; each byte becomes two hex digits, so one line carries at most 512
// characters of data.
constexpr int kConsoleLineBytes = 256;

// Prints lowercase hex with a 0x prefix; a 32-bit value needs at most ten characters plus the
// terminator, so 16 bytes is enough.
std::string hex_text(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Reads one sector with the retry budget and one reconnection; logs its own failures.
class SectorReader {
public:
    // Builds its boot interface on the download's UART, and reconnect keeps using that same
    // interface.
    explicit SectorReader(Download& d) : d_(d), boot_(&d.m_uart) {}

    // Makes up to m_retry_count + 1 verified reads, then reconnects once and grants a fresh
    // budget. With m_retry_count 2 that is three reads, a reconnect and three more reads before
    // giving up. Only the second exhaustion is logged here; a failed reconnect logs its own
    // message.
    bool read(uint32_t address, uint8_t* out) {
        const int budget = d_.m_retry_count + 1;
        int attempts = 0;
        bool reconnected = false;
        for (;;) {
            if (engine::ReadSectorVerified(boot_, address, out) == kBootOk) return true;
            if (++attempts < budget) continue;
            if (reconnected) {
                d_.log(kLogInfo, "retry failed,RetryCounts = %d ,Flash address = 0x%08x", attempts,
                       address);
                return false;
            }
            if (!reconnect()) return false;
            reconnected = true;
            attempts = 0;
        }
    }

private:
    // Re-acquires the chip, then sets the effective baud. Each failed baud attempt gets one more
    // re-acquire-and-set within the same round. With m_retry_count 0 no baud attempt runs and the
    // failure is logged.
    bool reconnect() {
        if (!engine::reacquire(d_)) {
            d_.log(kLogInfo, "QX_SWDL_ConnectRetry fail!");
            return false;
        }
        const int baud = d_.EffectiveBaud(engine::kCrystalClock);
        for (int attempt = 0; attempt < d_.m_retry_count; ++attempt) {
            if (boot_.SetBaudRate(baud, d_.m_fast_link) == kBootOk) return true;
            if (engine::reacquire(d_) && boot_.SetBaudRate(baud, d_.m_fast_link) == kBootOk) {
                d_.log(kLogInfo, "[%d] QX_SWDL_ConnectRetry ->pass", attempt);
                return true;
            }
            if (attempt == d_.m_retry_count - 1) break;
        }
        d_.log(kLogInfo, "TOVAR_SWDL_SetBR5410N fail");
        return false;
    }

    Download& d_;
    CBootIntf boot_;
};

void log_entry(Download& d, const FileEntry& entry, int i) {
    d.log(kLogInfo, "[ %d ] file_startAddr : 0x%08x", i, entry.file_startAddr);
    d.log(kLogInfo, "[ %d ] file_path : %s", i, entry.file_path.c_str());
    // Rounds down to whole KB but shows at least 1, so a 500-byte entry is logged as "1 KB".
    const uint32_t kb = std::max<uint32_t>(entry.file_length / 1024, 1);
    d.log(kLogInfo, "[ %d ] file_length : 0x%x (%u KB)", i, entry.file_length, kb);
    d.log(kLogInfo, "[ %d ] file_crc : 0x%x", i, entry.file_crc);
    d.log(kLogInfo, "Begin ReadFlash...");
}

// Logs the data in hex, in chunks of up to 256 bytes. For example, 600 bytes give lines of 256,
// 256 and 88 bytes; a length of 0 logs only the success line.
void print_on_console(Download& d, const uint8_t* data, uint32_t length, int i) {
    d.log(kLogInfo, "[ %d ] Successfully", i);
    std::string line;
    for (uint32_t offset = 0; offset < length; offset += kConsoleLineBytes) {
        const uint32_t n = std::min<uint32_t>(kConsoleLineBytes, length - offset);
        line.clear();
        char byte_text[3];
        for (uint32_t k = 0; k < n; ++k) {
            std::snprintf(byte_text, sizeof byte_text, "%02x", data[offset + k]);
            line += byte_text;
        }
        d.log(kLogInfo, "[ %d ] out stream : %s\r\n", i, line.c_str());
    }
}

// A dump that cannot be created or fully written fails the read, naming the file and why.
bool write_file(Download& d, const std::string& path, const uint8_t* data, uint32_t length, int i) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        d.log(kLogInfo, "[ %d ] cannot create %s : %s", i, path.c_str(), std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(data, 1, length, file) == length;
    // errno is saved before fclose, which may change it. The message then names the write error if
    // fwrite fell short, and the close error otherwise.
    const int write_error = errno;
    // Buffered bytes reach the disk only at close: its failure is a failed write too.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        d.log(kLogInfo, "[ %d ] cannot write %s : %s", i, path.c_str(),
              std::strerror(written ? errno : write_error));
        return false;
    }
    d.log(kLogInfo, "[ %d ] Successfully, file path : %s", i, path.c_str());
    return true;
}

bool read_entry(Download& d, const FileEntry& entry, int i, const platform::LocalTime& when) {
    log_entry(d, entry, i);
    // With m_force_create 1 the dump goes to the entry's own path, replacing that file; otherwise
    // it goes to a timestamped name derived from the path.
    const std::string path = d.m_force_create == 1 ? entry.file_path : dump_file_name(entry, when);
    ImageBuffer& buffer = d.work_buffer(i);
    // The buffer holds whole sectors: the last one may run past the entry's length.
    const uint64_t span = (uint64_t{entry.file_length} + kSector - 1) / kSector * kSector;
    // The span must also end within the 32-bit address space, because the sector addresses below
    // are computed as uint32_t.
    if (!buffer.valid() || span > buffer.capacity() ||
        uint64_t{entry.file_startAddr} + span > 0x100000000ull) {
        d.log(kLogInfo, "[ %d ] read range does not fit the 16 MiB read buffer", i);
        return false;
    }
    uint8_t* data = buffer.data();
    SectorReader reader(d);
    // Each read fills a whole sector at data + offset, so the last one can write past file_length;
    // the span check keeps that inside the buffer. A zero length skips the loop and writes an
    // empty dump.
    for (uint32_t offset = 0; offset < entry.file_length; offset += kSector) {
        if (engine::stop_requested(d)) {
            d.log(kLogInfo, "User cancel");
            return false;
        }
        if (!reader.read(entry.file_startAddr + offset, data + offset)) return false;
        // The percentage is computed in 64 bits so that offset * 100 cannot overflow. It uses the
        // start of the sector just read, so it stays below 100.
        d.progress("Reading Flash", static_cast<int>(uint64_t{offset} * 100 / entry.file_length));
    }
    if (d.m_console)
        print_on_console(d, data, entry.file_length, i);
    else if (!write_file(d, path, data, entry.file_length, i))
        return false;
    d.log(kLogInfo, "End ReadFlash!");
    return true;
}

}  // namespace

std::string dump_file_name(const FileEntry& entry, const platform::LocalTime& when) {
    const std::string& path = entry.file_path;
    // Drops the last four characters whatever they are, so "a.bin" becomes "a"; a path shorter
    // than four characters is kept whole.
    std::string name = path.size() < 4 ? path : path.substr(0, path.size() - 4);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "_dump_%04d%02d%02d_%02d%02d%02d", when.year, when.month,
                  when.day, when.hour, when.minute, when.second);
    name += stamp;
    name += "_" + hex_text(entry.file_startAddr) + "_" + hex_text(entry.file_length) + ".bin";
    return name;
}

bool ReadFiles(Download& d, DownloadSettings& settings) {
    // The time is taken once, so every dump of one run carries the same stamp.
    const platform::LocalTime when = platform::clock().local_time();
    d.m_engine.current_address = 0;
    const std::vector<FileEntry>& list = settings.file_list;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i].selected) continue;
        // Entry i reads into work buffer i: there are no more than kImageSlots of them.
        if (i >= static_cast<std::size_t>(kImageSlots)) {
            d.log(kLogInfo, "[ %d ] no read buffer for this entry", static_cast<int>(i));
            return false;
        }
        // The first failing entry ends the run, and later selected entries are not read.
        if (!read_entry(d, list[i], static_cast<int>(i), when)) return false;
    }
    return true;
}

}  // namespace qx
