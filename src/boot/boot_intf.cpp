/*
 * Runs every boot-loader command through one path. Run builds the request frame and one or two
 * accepted reply prefixes, Send arms the port's reply-wait state and writes the frame, and
 * AwaitReply polls until a reply matches, the time-out passes or the row's mismatch rule ends the
 * wait. The wait state (expected length, gathered count, buffer, time-out, timer) lives on the
 * CTovarUartPort, so Send must come before any poll, and one exchange at a time uses a port.
 * TimeoutOf picks the wait from the row's rule; the remaining methods give raw access to the port.
 */
#include "boot/boot_intf.h"

#include <algorithm>
#include <array>

#include "platform/clock.h"
#include "serial/comm_port.h"

namespace qx {

int CBootIntf::SetPort(CTovarUartPort* port) {
    // A null port leaves the current binding in place.
    if (!port) return 0;
    m_port = port;
    return 1;
}

double CBootIntf::TimeoutOf(const BootCommand& command, const Exchange& exchange) const {
    switch (command.timeout_rule) {
        case TimeoutRule::Caller:
            return exchange.timeout_s;
        case TimeoutRule::ScaledByBaud: {
            // A port that never got a rate must not turn the wait into an endless one.
            const int baud = m_port->CurrentBaud() > 0 ? m_port->CurrentBaud() : 115200;
            // A byte takes 10 bit times on the line. With factor 2, 4111 bytes and 115200 baud: 2
            // * 4111 / 11520 ≈ 0.71 s, and the row's timeout_s remains the floor.
            const double line_seconds = command.timeout_factor *
                                        (command.timeout_bytes + exchange.reply_extra) /
                                        (baud / 10.0);
            return std::max(command.timeout_s, line_seconds);
        }
        case TimeoutRule::Fixed:
            break;
    }
    return command.timeout_s;
}

void CBootIntf::Send(const RequestFrame& frame, uint8_t* reply, int reply_length,
                     double timeout_s) {
    // The reply state is reset and the timer started before the write, so the time-out counts from
    // before the frame leaves.
    m_port->m_reply_expected = reply_length;
    m_port->m_reply_gathered = 0;
    m_port->m_reply_buffer = reply;
    m_port->m_reply_timeout_s = timeout_s;
    m_port->m_timer.Start();
    // A lost frame shows up as a time-out of the wait, so a failed write is not reported.
    m_port->WriteBytes(frame.bytes.data(), static_cast<std::size_t>(frame.length));
}

int CBootIntf::Run(const BootCommand& command, Exchange& exchange) {
    if (!m_port) return kBootTimeout;
    const RequestFrame frame = build_request(command, exchange.params);
    if (frame.length == 0) return kBootMismatch;

    // Rows with no reply are only sent, `sends` times with an optional pause after each, and
    // always report kBootOk.
    if (command.reply_length == 0) {
        for (int i = 0; i < command.sends; ++i) {
            Send(frame, nullptr, 0, 0.0);
            if (command.pause_after_send_ms) platform::sleep_ms(command.pause_after_send_ms);
        }
        return kBootOk;
    }

    const int reply_length = command.reply_length + exchange.reply_extra;
    // Keeps the total within kMaxReplyLength, the size of own_buffer and of the callers' largest
    // buffers.
    if (reply_length <= 0 || reply_length > kMaxReplyLength) return kBootMismatch;

    std::array<ExpectedReply, 2> accepted{};
    int accepted_count = 0;
    accepted[accepted_count++] =
        build_expected_reply(command, exchange.params, exchange.reply_tail, reply_length);
    // At most one variant is added: a length one less takes precedence over the address-plus-256
    // echo.
    if (command.length_may_be_one_less) {
        accepted[accepted_count++] = with_length_one_less(accepted[0]);
    } else if (exchange.accept_address_plus_256) {
        // The address follows the prefix and the code; its second byte is bits 8..15.
        ExpectedReply higher = accepted[0];
        // For address 0x00800000 the echo 00 00 80 00 also matches 00 01 80 00, that is
        // 0x00800100; a byte of 0xFF wraps to 0x00 without carrying.
        ++higher.bytes[kShortReplyPrefix + 2];
        accepted[accepted_count++] = higher;
    }

    std::array<uint8_t, kMaxReplyLength> own_buffer;
    uint8_t* reply = exchange.reply ? exchange.reply : own_buffer.data();
    Send(frame, reply, reply_length, TimeoutOf(command, exchange));
    // The timer is already running, so time spent in after_send counts against the reply's
    // time-out.
    if (exchange.after_send && !exchange.after_send()) return kBootTimeout;
    return AwaitReply(command, exchange, std::span(accepted.data(), accepted_count), reply,
                      reply_length);
}

int CBootIntf::AwaitReply(const BootCommand& command, Exchange& exchange,
                          std::span<const ExpectedReply> accepted, uint8_t* reply,
                          int reply_length) {
    for (;;) {
        // A zero state means the reply is still incomplete; a negative one means the time-out
        // passed.
        const int state = command.wait == ReplyWaitKind::LinkCheck ? PollLinkReply() : PollReply();
        if (state == 0) continue;  // each poll blocks in the OS, so this loop does not spin
        if (state < 0) return kBootTimeout;

        // Whatever arrived after a complete link-check reply is discarded before matching.
        if (command.wait == ReplyWaitKind::LinkCheck) m_port->PurgePort();
        for (std::size_t i = 0; i < accepted.size(); ++i) {
            if (reply_matches(accepted[i], reply, reply_length)) {
                // Set only when the matched variant is the length-one-less one; an
                // address-plus-256 match leaves it 0.
                exchange.matched_length_one_less = command.length_may_be_one_less && i == 1;
                return kBootOk;
            }
        }
        switch (command.on_mismatch) {
            case MismatchRule::Fail:
                return kBootMismatch;
            case MismatchRule::KeepWaiting:
                // The next bytes overwrite the refused reply from the start of the buffer, while
                // the timer keeps running from the original send.
                m_port->m_reply_gathered = 0;
                break;
            case MismatchRule::WaitOutTimeout:
                // The refused reply fills the expectation: nothing more is read.
                while (m_port->m_timer.Seconds() < m_port->m_reply_timeout_s) {
                    platform::sleep_ms(1);
                }
                return kBootTimeout;
        }
    }
}

void CBootIntf::SendRaw(const uint8_t* data, int n) {
    // Touches none of the reply-wait state, and silently does nothing for a null port, null data
    // or n of 0 or less.
    if (!m_port || !data || n <= 0) return;
    m_port->WriteBytes(data, static_cast<std::size_t>(n));
}

int CBootIntf::PurgePort() {
    if (m_port) m_port->PurgePort();
    return 0;
}

int CBootIntf::enter_outter_flash_mode(double timeout_s) {
    static constexpr std::array<uint8_t, 4> kOutterFlashMagic = {0x95, 0x28, 0x95, 0x28};
    // timeout_s is used only when the row's time-out rule is Caller.
    Exchange exchange{.params = kOutterFlashMagic, .timeout_s = timeout_s};
    return Run(boot_commands::kEnterOutterFlashMode, exchange);
}

}  // namespace qx
