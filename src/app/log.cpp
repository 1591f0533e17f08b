/*
 * Holds the two process-wide output files, the log and the serial trace, and the console writers
 * built around them. Each file lives in an atomic pointer that open_once fills at most once and
 * close_slot empties, and each writer loads the pointer and does nothing while it is null. log and
 * vlog format a message, prefix a local timestamp from the platform clock, print it unless the
 * level is kLogFileOnly, and pass it to write_record, which prepends one blank. trace hex-dumps
 * frames to the trace file.
 */
#include "app/log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/clock.h"

namespace qx {

const char* const kLogSeparator =
    "\n\n\n=====================================================================\n";

namespace {

std::atomic<std::FILE*> log_file{nullptr};
std::atomic<std::FILE*> trace_file{nullptr};

void open_once(std::atomic<std::FILE*>& slot, const std::string& path) {
    // A later call, whatever its path, leaves the first opened file in use.
    if (slot.load()) return;
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) {
        std::printf("open file %s failed\n", path.c_str());
        std::fflush(stdout);
        return;
    }
    // The separator marks where this run's records begin in a file that is appended to across
    // runs.
    std::fputs(kLogSeparator, f);
    std::fflush(f);
    slot.store(f);
}

void close_slot(std::atomic<std::FILE*>& slot) {
    // exchange clears the slot before the close, so writers that load it afterwards see null and
    // not a closed stream.
    if (std::FILE* f = slot.exchange(nullptr)) std::fclose(f);
}

// Formats into a fixed buffer and returns the length kept (at most kLogMessageLimit).
std::size_t format_limited(char (&buffer)[kLogMessageLimit + 1], const char* format, va_list args) {
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // vsnprintf returns the length the full text would have had; clamping gives the characters
    // actually kept, e.g. a 5000-character message keeps 4095.
    return std::min(static_cast<std::size_t>(n), kLogMessageLimit);
}

void write_record(const char* text, std::size_t length) {
    std::FILE* f = log_file.load();
    if (!f) return;
    // One byte more than the message limit holds the leading blank; no zero byte is needed since
    // fwrite takes the length.
    char record[kLogMessageLimit + 2];
    record[0] = ' ';
    std::copy(text, text + length, record + 1);
    std::fwrite(record, 1, length + 1, f);
    std::fflush(f);
}

}  // namespace

void open_log(const std::string& path) {
    open_once(log_file, path);
}
bool log_is_open() {
    return log_file.load() != nullptr;
}

void log_write(const char* format, ...) {
    if (!log_file.load()) return;
    char text[kLogMessageLimit + 1];
    va_list args;
    va_start(args, format);
    const std::size_t length = format_limited(text, format, args);
    va_end(args);
    write_record(text, length);
}

void vlog(int level, const char* format, va_list args) {
    char message[kLogMessageLimit + 1];
    format_limited(message, format, args);
    const platform::LocalTime t = platform::clock().local_time();
    // Sized for any field values, so the message is never cut by the stamp.
    char stamp[128];
    std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d %02d:%02d:%02d.%03d    ", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.millisecond);
    std::string line = stamp;
    line += message;
    line += '\n';
    if (level != kLogFileOnly) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    // The file copy is cut to kLogMessageLimit characters, so a line that long loses its newline
    // in the file while the console copy keeps it.
    write_record(line.data(), std::min(line.size(), kLogMessageLimit));
}

void log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(level, format, args);
    va_end(args);
}

void progress(const char* text, int percent) {
    std::printf("%s ... %d%%\r", text, percent);
    std::fflush(stdout);
}

void open_trace(const std::string& path) {
    open_once(trace_file, path);
}
bool trace_is_open() {
    return trace_file.load() != nullptr;
}

void trace(const uint8_t* data, const char* tag, std::size_t length) {
    std::FILE* f = trace_file.load();
    if (!f) return;
    static const char digits[] = "0123456789abcdef";
    // Only the first 100 bytes are shown, three characters each: two hex digits and a blank.
    const std::size_t shown = std::min<std::size_t>(length, 100);
    std::string hex;
    hex.reserve(shown * 3);
    for (std::size_t i = 0; i < shown; ++i) {
        hex.push_back(digits[data[i] >> 4]);
        hex.push_back(digits[data[i] & 0xF]);
        hex.push_back(' ');
    }
    const platform::LocalTime t = platform::clock().local_time();
    // %3s right-aligns the tag in three columns, so "IN" prints as " IN".
    std::fprintf(f, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%3s]    %s\n", t.year, t.month, t.day,
                 t.hour, t.minute, t.second, t.millisecond, tag, hex.c_str());
    std::fflush(f);
}

std::string timestamp14() {
    const platform::LocalTime t = platform::clock().local_time();
    char text[32];
    std::snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return text;
}

void close_log_files() {
    close_slot(log_file);
    close_slot(trace_file);
}

}  // namespace qx
