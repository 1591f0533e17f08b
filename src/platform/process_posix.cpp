/*
 * Implements the POSIX process services: the executable path from /proc/self/exe, anonymous mmap
 * memory, perror output, and a crash handler. For the fatal signals, the handler runs on its own
 * alternate stack. It writes the signal, the fault address and a backtrace to CrashDump.dmp using
 * raw writes, then raises the signal again so that the default action ends the process. The timer
 * resolution calls do nothing on this platform.
 */
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/process.h"

namespace qx::platform {

char path_separator() {
    return '/';
}

bool program_path(std::string& out) {
    char buffer[PATH_MAX + 1];
    // readlink writes no terminator, so the returned count sets the string length.
    const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) return false;
    out.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

bool program_directory(std::string& out) {
    std::string path;
    if (!program_path(path)) return false;
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return false;
    // Keeps the trailing slash, e.g. /a/b/tool gives /a/b/.
    out = path.substr(0, slash + 1);
    return true;
}

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// A separate stack lets the handler run even when the fault came from exhausting the normal stack.
alignas(16) char alternate_stack[64 * 1024];

// Only async-signal-safe calls from here on: write, open, close, backtrace_symbols_fd.
void write_text(int fd, const char* text) {
    const ssize_t ignored = write(fd, text, strlen(text));
    (void)ignored;
}

void write_hex(int fd, uintptr_t value) {
    // Room for "0x", two digits per byte and the terminator: 19 chars for an 8-byte value.
    char digits[2 + sizeof(value) * 2 + 1];
    digits[0] = '0';
    digits[1] = 'x';
    for (std::size_t i = 0; i < sizeof(value) * 2; ++i) {
        // Highest nibble first with leading zeros kept, so the output has a fixed width.
        const unsigned nibble = (value >> (4 * (sizeof(value) * 2 - 1 - i))) & 0xF;
        digits[2 + i] = static_cast<char>(nibble < 10 ? '0' + nibble : 'a' + nibble - 10);
    }
    digits[sizeof(digits) - 1] = '\0';
    write_text(fd, digits);
}

void write_decimal(int fd, int value) {
    char digits[16];
    int pos = sizeof(digits) - 1;
    digits[pos] = '\0';
    unsigned v = value < 0 ? static_cast<unsigned>(-value) : static_cast<unsigned>(value);
    do {
        digits[--pos] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && pos > 1);
    if (value < 0) digits[--pos] = '-';
    write_text(fd, digits + pos);
}

void on_fatal_signal(int signal_number, siginfo_t* info, void*) {
    // O_TRUNC replaces any earlier dump in the current directory.
    const int fd = open("CrashDump.dmp", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        write_text(fd, "qx_loader crash\nsignal: ");
        write_decimal(fd, signal_number);
        write_text(fd, "\naddress: ");
        write_hex(fd, reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr));
        write_text(fd, "\nbacktrace:\n");
        void* frames[64];
        const int depth = backtrace(frames, 64);
        backtrace_symbols_fd(frames, depth, fd);
        close(fd);
    }
    // SA_RESETHAND restored the default action; raising again ends the process with it.
    raise(signal_number);
}

}  // namespace

void install_crash_handler() {
    // backtrace() loads its unwinder on first use; do that now, outside any signal.
    void* warm_up[1];
    backtrace(warm_up, 1);

    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof(alternate_stack);
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    // SA_RESETHAND restores the default action after the first delivery, so the handler's re-raise
    // ends the process; SA_ONSTACK selects the alternate stack.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kFatalSignals) sigaction(sig, &action, nullptr);
}

void begin_timer_resolution() {}
void end_timer_resolution() {}

void* reserve_zeroed(std::size_t bytes) {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void release_reserved(void* memory, std::size_t bytes) {
    // Only a non-null block is unmapped, so a failed reservation releases nothing.
    if (memory) munmap(memory, bytes);
}

void print_system_error(const char* what) {
    std::perror(what);
}

}  // namespace qx::platform
