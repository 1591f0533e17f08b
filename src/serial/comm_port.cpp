/*
 * Puts the serial port object on top of a replaceable SerialBackend. CCommPort opens, configures,
 * reads, purges and closes the device through the backend, and MTimer measures elapsed seconds on
 * the program's clock. CTovarUartPort adds frame tracing to outgoing writes and to the received
 * frames reported to it. Close, configure, read, purge, reset and write first check IsOpen, so on
 * a closed or backend-less port they fail or do nothing.
 */
#include "serial/comm_port.h"

#include <cstring>
#include <utility>

#include "app/log.h"
#include "platform/clock.h"

namespace qx {

void MTimer::Start() {
    m_start_counter = platform::clock().now_us();
}

double MTimer::Seconds() const {
    const uint64_t now = platform::clock().now_us();
    // If the clock reads earlier than the start, the timer gives 0 seconds instead of a wrapped
    // huge count.
    const uint64_t ticks = now >= m_start_counter ? now - m_start_counter : 0;
    return static_cast<double>(ticks) / static_cast<double>(m_frequency);
}

CCommPort::CCommPort() : m_backend(make_platform_serial_backend()) {}

CCommPort::~CCommPort() {
    ClosePort();
}

void CCommPort::SetBackend(std::unique_ptr<SerialBackend> backend) {
    ClosePort();
    m_backend = std::move(backend);
}

bool CCommPort::IsOpen() const {
    return m_backend && m_backend->is_open();
}

int CCommPort::OpenPort(int port_number, int baud, int fast_link) {
    if (!m_backend) return kPortFailed;
    // Opening an open port would lock ourselves out (the device is exclusive).
    ClosePort();
    // The line-setting pass opens, configures at 115200, purges and closes again before the real
    // open. A failed configure is reported only after the port has been closed.
    if (fast_link != 0) {
        // Line-setting pass: leave the device at a known rate with RTS inactive.
        if (!m_backend->open(port_number)) return kPortFailed;
        const bool configured = m_backend->configure(kLineSettingBaud, kReadModeImmediate);
        if (configured) m_backend->purge();
        ClosePort();
        if (!configured) return kPortFailed;
    }
    if (!m_backend->open(port_number)) return kPortFailed;
    m_backend->purge();
    // fast_link is passed on as the read mode, so any non-zero value other than 1 gives the
    // waiting read mode.
    ConfigurePort(baud, fast_link);
    return kPortOk;
}

int CCommPort::ClosePort() {
    if (!IsOpen()) return kPortFailed;
    m_backend->set_dtr(false);
    m_backend->purge();
    m_backend->purge();
    m_backend->close();
    return kPortOk;
}

int CCommPort::ConfigurePort(int baud, int read_mode) {
    if (!IsOpen() || !m_backend->configure(baud, read_mode)) return kPortFailed;
    // Every rate change drops what was queued at the old rate.
    m_backend->purge();
    m_baud = baud;
    return kPortOk;
}

int CCommPort::ReadAvailable(uint8_t* buffer, int n) {
    if (n <= 0) return 0;
    // The buffer is cleared even when the port is closed, so a caller always sees zeros past the
    // returned count.
    std::memset(buffer, 0, static_cast<std::size_t>(n));
    if (!IsOpen()) return 0;
    return static_cast<int>(m_backend->read(buffer, static_cast<std::size_t>(n)));
}

void CCommPort::PurgePort() {
    if (IsOpen()) m_backend->purge();
}

void CCommPort::PulseResetLines() {
    if (!IsOpen()) return;
    m_backend->set_dtr(false);
    m_backend->set_rts(true);
    platform::sleep_ms(kResetPulseMs);
    m_backend->set_rts(false);
}

bool CCommPort::WriteToDevice(const uint8_t* data, std::size_t n) {
    return IsOpen() && m_backend->write(data, n);
}

bool CTovarUartPort::WriteBytes(const uint8_t* data, std::size_t n) {
    const bool written = WriteToDevice(data, n);
    // The frame is traced whether or not the device accepted it.
    if (m_frame_trace == 1) trace(data, "OUT", n);
    return written;
}

void CTovarUartPort::TraceIn(const uint8_t* data, std::size_t n) {
    if (m_frame_trace == 1) trace(data, "IN", n);
}

int CTovarUartPort::EnableFrameTrace(const std::string& path) {
    // The trace flag is set and 1 returned whatever open_trace does with the path.
    m_frame_trace = 1;
    open_trace(path);
    return 1;
}

}  // namespace qx
