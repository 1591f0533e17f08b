#pragma once
// Process-level services: the program's own path, the crash-dump handler,
// the system timer resolution and lazily committed work memory.
#include <cstddef>
#include <string>

namespace qx::platform {

// Separator of the paths the program builds itself.
char path_separator();

// Full path of the running executable; false when the system cannot tell.
bool program_path(std::string& out);

// Directory of the running executable, ending in path_separator(); false when unknown.
bool program_directory(std::string& out);

// Writes "CrashDump.dmp" in the current directory when the process dies of a fatal fault.
void install_crash_handler();

// 1 ms system timer resolution for the process (a no-op where the OS has no such setting).
void begin_timer_resolution();
void end_timer_resolution();

// Zero-filled memory whose pages only become resident when touched.
void* reserve_zeroed(std::size_t bytes);
void release_reserved(void* memory, std::size_t bytes);

// Prints the system's message for the last error, prefixed by `what`.
void print_system_error(const char* what);

}  // namespace qx::platform
