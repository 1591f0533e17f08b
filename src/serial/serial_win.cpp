// Win32 COM port behind the serial port: overlapped reads and writes on one
// manual-reset event each, every wait bounded to 1 ms at a time.
#include <windows.h>

#include <string>

#include "serial/com_port_name.h"
#include "serial/serial_backend.h"

namespace qx {

namespace {

constexpr DWORD kQueueBytes = 1024;
constexpr DWORD kWaitSliceMs = 1;
constexpr DWORD kWriteMsPerByte = 10;
constexpr DWORD kWriteBaseMs = 10;

class Win32SerialBackend : public SerialBackend {
  public:
    ~Win32SerialBackend() override { close(); }

    bool open(int port_number) override {
        close();
        const std::string name = com_port_name(port_number);
        const HANDLE device =
            CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
        if (device == INVALID_HANDLE_VALUE) return false;
        device_ = device;
        read_ = OVERLAPPED{};
        write_ = OVERLAPPED{};
        read_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        write_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!read_.hEvent || !write_.hEvent) {
            close();
            return false;
        }
        return true;
    }

    void close() override {
        if (device_ != INVALID_HANDLE_VALUE) {
            SetCommMask(device_, 0);
            CloseHandle(device_);
            device_ = INVALID_HANDLE_VALUE;
        }
        for (HANDLE* event : {&read_.hEvent, &write_.hEvent}) {
            if (*event) CloseHandle(*event);
            *event = nullptr;
        }
    }

    bool is_open() const override { return device_ != INVALID_HANDLE_VALUE; }

    bool configure(int baud, int read_mode) override {
        if (!is_open()) return false;
        DCB state{};
        state.DCBlength = sizeof(state);
        if (!GetCommState(device_, &state)) return false;
        state.BaudRate = static_cast<DWORD>(baud);
        state.fBinary = TRUE;
        state.fParity = FALSE;
        state.fOutxCtsFlow = FALSE;
        state.fOutX = FALSE;
        state.fInX = FALSE;
        state.fNull = FALSE;
        state.fAbortOnError = FALSE;
        state.fRtsControl = RTS_CONTROL_DISABLE;
        state.ByteSize = 8;
        state.Parity = NOPARITY;
        state.StopBits = ONESTOPBIT;
        if (!SetCommState(device_, &state)) return false;
        SetCommMask(device_, EV_RXCHAR);
        SetupComm(device_, kQueueBytes, kQueueBytes);

        COMMTIMEOUTS timeouts{};
        if (read_mode == 1) {
            // Returns at once with what is queued; with nothing queued, waits up to
            // 1 ms for the first byte so that a polling caller never spins a core.
            timeouts.ReadIntervalTimeout = MAXDWORD;
            timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
            timeouts.ReadTotalTimeoutConstant = 1;
        } else {
            // Returns when the requested count has arrived or after 1 ms.
            timeouts.ReadIntervalTimeout = 0;
            timeouts.ReadTotalTimeoutMultiplier = 0;
            timeouts.ReadTotalTimeoutConstant = 1;
        }
        timeouts.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
        timeouts.WriteTotalTimeoutConstant = kWriteBaseMs;
        SetCommTimeouts(device_, &timeouts);
        return true;
    }

    std::size_t read(uint8_t* buffer, std::size_t n) override {
        if (!is_open() || n == 0) return 0;
        clear_errors();
        DWORD got = 0;
        if (ReadFile(device_, buffer, static_cast<DWORD>(n), &got, &read_)) return got;
        if (GetLastError() != ERROR_IO_PENDING) {
            clear_errors();
            return 0;
        }
        // An empty port may never complete the read by itself: bound it, then cancel.
        if (WaitForSingleObject(read_.hEvent, kWaitSliceMs) != WAIT_OBJECT_0) {
            CancelIoEx(device_, &read_);
        }
        // After the cancel the wait ends promptly; bytes that came before it are kept.
        if (!GetOverlappedResult(device_, &read_, &got, TRUE)) clear_errors();
        return got;
    }

    bool write(const uint8_t* data, std::size_t n) override {
        if (!is_open()) return false;
        DWORD sent = 0;
        if (WriteFile(device_, data, static_cast<DWORD>(n), &sent, &write_)) return sent == n;
        if (GetLastError() != ERROR_IO_PENDING) {
            clear_errors();
            return false;
        }
        // The driver's write time-outs end the write; the slices keep each wait short.
        const ULONGLONG give_up =
            GetTickCount64() + kWriteBaseMs + kWriteMsPerByte * static_cast<ULONGLONG>(n) + 100;
        while (WaitForSingleObject(write_.hEvent, kWaitSliceMs) == WAIT_TIMEOUT) {
            if (GetTickCount64() >= give_up) {
                CancelIoEx(device_, &write_);
                break;
            }
        }
        if (!GetOverlappedResult(device_, &write_, &sent, TRUE)) {
            clear_errors();
            return false;
        }
        return sent == n;
    }

    void purge() override {
        if (!is_open()) return;
        PurgeComm(device_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
        clear_errors();
    }

    // Lines the driver cannot set are left as they are.
    void set_dtr(bool active) override { escape(active ? SETDTR : CLRDTR); }
    void set_rts(bool active) override { escape(active ? SETRTS : CLRRTS); }

  private:
    void clear_errors() {
        DWORD errors = 0;
        COMSTAT status{};
        ClearCommError(device_, &errors, &status);
    }

    void escape(DWORD function) {
        if (is_open()) EscapeCommFunction(device_, function);
    }

    HANDLE device_ = INVALID_HANDLE_VALUE;
    OVERLAPPED read_{};
    OVERLAPPED write_{};
};

}  // namespace

std::unique_ptr<SerialBackend> make_platform_serial_backend() {
    return std::make_unique<Win32SerialBackend>();
}

}  // namespace qx
