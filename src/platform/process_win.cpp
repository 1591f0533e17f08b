/*
 * Windows side of the platform layer: the running executable's full path and its directory, a
 * minidump written when an exception goes unhandled, the 1 ms system timer resolution, committed
 * zero-filled pages and perror reporting.
 */
#include <windows.h>
// windows.h must come first.
#include <dbghelp.h>
#include <mmsystem.h>

#include <cstdio>

#include "platform/crash_filter_win.h"
#include "platform/process.h"

namespace qx::platform {

char path_separator() {
    return '\\';
}

bool program_path(std::string& out) {
    char buffer[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    // GetModuleFileNameA returns 0 on failure and MAX_PATH when it had to truncate the path, so
    // both count as failure.
    if (n == 0 || n >= MAX_PATH) return false;
    out.assign(buffer, n);
    return true;
}

bool program_directory(std::string& out) {
    std::string path;
    if (!program_path(path)) return false;
    const auto slash = path.find_last_of('\\');
    if (slash == std::string::npos) return false;
    // The trailing backslash is kept, so C:\qx\tool.exe gives C:\qx\.
    out = path.substr(0, slash + 1);
    return true;
}

LONG WINAPI crash_dump_filter(EXCEPTION_POINTERS* exception) {
    // A relative name, so the dump lands in the current directory and replaces any earlier one.
    HANDLE file = CreateFileA("CrashDump.dmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    MINIDUMP_EXCEPTION_INFORMATION info;
    info.ThreadId = GetCurrentThreadId();
    info.ExceptionPointers = exception;
    info.ClientPointers = FALSE;
    MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &info,
                      nullptr, nullptr);
    CloseHandle(file);
    return 0;  // EXCEPTION_CONTINUE_SEARCH: the system then ends the process
}

void install_crash_handler() {
    SetUnhandledExceptionFilter(crash_dump_filter);
}

void begin_timer_resolution() {
    // Each call must be matched by end_timer_resolution with the same period.
    timeBeginPeriod(1);
}
void end_timer_resolution() {
    timeEndPeriod(1);
}

void* reserve_zeroed(std::size_t bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void release_reserved(void* memory, std::size_t) {
    // MEM_RELEASE takes a size of 0, so the byte count is ignored.
    if (memory) VirtualFree(memory, 0, MEM_RELEASE);
}

void print_system_error(const char* what) {
    std::perror(what);
}

}  // namespace qx::platform
