#pragma once
// Log file, trace file and console output shared by every part of the program.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__GNUC__)
#define QX_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define QX_PRINTF(fmt_index, first_arg)
#endif

namespace qx {

// Levels of log(): warning/failure and information reach the console too.
constexpr int kLogWarning = 0;
constexpr int kLogInfo = 2;
constexpr int kLogFileOnly = 3;

// One formatted message holds at most this many characters.
constexpr std::size_t kLogMessageLimit = 4095;

// Separator written when a log or trace file is opened.
extern const char* const kLogSeparator;

// Opens the process's log file for appending (once per process); reports a failure and goes on.
void open_log(const std::string& path);
bool log_is_open();

// Writes one blank and the formatted text to the log file (nothing when it is not open).
void log_write(const char* format, ...) QX_PRINTF(1, 2);

// Timestamped line to the console (unless level 3) and to the log file.
void log(int level, const char* format, ...) QX_PRINTF(2, 3);
void vlog(int level, const char* format, va_list args);

// One console line that the next call overwrites.
void progress(const char* text, int percent);

// Opens the trace file for appending (once per process); reports a failure and goes on.
void open_trace(const std::string& path);
bool trace_is_open();

// Hex record of a serial frame: the first 100 bytes, tagged "IN" or "OUT".
void trace(const uint8_t* data, const char* tag, std::size_t length);

// "YYYYMMDDhhmmss" of the local time.
std::string timestamp14();

// Closes both files so that a test can open them again; the program never calls it.
void close_log_files();

}  // namespace qx
