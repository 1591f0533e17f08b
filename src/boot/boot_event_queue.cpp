// Events the chip sends on its own (the firmware's start report, CheckCRCRef's final
// result): parsed byte by byte into the port's ring, handed out by code.
#include <array>
#include <cstring>

#include "boot/boot_intf.h"
#include "boot/boot_port_read.h"
#include "serial/comm_port.h"

namespace qx {

namespace {

enum EventParserState : int {
    kSeekEvent = 0,
    kSeekComplete = 1,
    kLength = 2,
    kCommandPacket = 3,
    kOpcodeLow = 4,
    kOpcodeHigh = 5,
    kPayload = 6,
};

// Short replies only: a length byte of 0xFF marks the long form, which is never queued.
constexpr uint8_t kMinEventLength = 4;
constexpr uint32_t kMaxQueuedPayload = 255;

// A header byte that breaks the pattern: a new event may start at it.
int restart_at(uint8_t byte) { return byte == kHciEventPacket ? kSeekComplete : kSeekEvent; }

}  // namespace

// Advances the parser by one byte. Its state lives in the port, so a partial event carries over
// between calls. The event is written into the ring slot at write_count and is counted only once
// complete. The length byte covers 01 E0 FC plus the payload, so a length of 6 yields 3 payload
// bytes.
void CBootIntf::FeedEventByte(uint8_t byte) {
    CTovarUartPort& port = *m_port;
    BootEventQueue& queue = port.m_event_queue;
    int& state = port.m_event_parser_state;
    BootEventSlot& slot = queue.slots[queue.write_count % kBootEventSlots];
    switch (state) {
        case kSeekEvent:
            if (byte == kHciEventPacket) state = kSeekComplete;
            break;
        case kSeekComplete:
            state = byte == kHciCommandComplete ? kLength : restart_at(byte);
            break;
        case kLength:
            // A length below 4 leaves no payload, and 0xFF introduces a long-form reply, which is
            // not queued.
            if (byte < kMinEventLength || byte == kLongFormMarker) {
                state = kSeekEvent;
                break;
            }
            slot.length = byte - 3u;
            queue.byte_position = 0;
            state = kCommandPacket;
            break;
        case kCommandPacket:
            state = byte == kHciCommandPacket ? kOpcodeLow : restart_at(byte);
            break;
        case kOpcodeLow:
            state = byte == kVendorOpcodeLow ? kOpcodeHigh : restart_at(byte);
            break;
        case kOpcodeHigh:
            state = byte == kVendorOpcodeHigh ? kPayload : restart_at(byte);
            break;
        case kPayload:
            if (queue.byte_position < kBootEventPayloadSize) {
                slot.payload[queue.byte_position] = byte;
            }
            ++queue.byte_position;
            if (queue.byte_position != slot.length) break;
            state = kSeekEvent;
            // An event longer than the payload buffer is read through to its end but not counted,
            // so the next event overwrites its slot.
            if (slot.length <= kBootEventPayloadSize && slot.length < kMaxQueuedPayload) {
                ++queue.write_count;
                queue.byte_position = 0;
                // A full ring drops its oldest event.
                if (queue.write_count - queue.read_count > kBootEventSlots - 1) {
                    ++queue.read_count;
                }
            }
            break;
        default:
            state = kSeekEvent;
            break;
    }
}

// Returns the length of the first queued event whose first payload byte is code, and copies it
// into out. Events with other codes are also copied into out and then dropped. When the queue is
// empty, it reads up to reads times, feeds the bytes through FeedEventByte and looks again. A
// result of 0 means there is no port or nothing was read.
int CBootIntf::WaitEvent(uint8_t code, uint8_t* out, int capacity, int reads) {
    if (!m_port) return 0;
    BootEventQueue& queue = m_port->m_event_queue;
    for (;;) {
        while (queue.write_count - queue.read_count > 0 &&
               queue.write_count - queue.read_count <= kBootEventSlots) {
            const BootEventSlot& slot = queue.slots[queue.read_count % kBootEventSlots];
            if (slot.length == 0) {
                ++queue.read_count;
                continue;
            }
            // An event too large for out stays queued, and the call fails with kBootMismatch.
            if (capacity < 0 || slot.length > static_cast<uint32_t>(capacity)) {
                return kBootMismatch;
            }
            std::memcpy(out, slot.payload.data(), slot.length);
            ++queue.read_count;
            if (slot.payload[0] == code) return static_cast<int>(slot.length);
        }
        std::array<uint8_t, kEventRefillBytes> refill;
        int total = 0;
        for (int attempt = 0; attempt < reads && total < kEventRefillBytes; ++attempt) {
            total +=
                read_without_spinning(*m_port, refill.data() + total, kEventRefillBytes - total);
        }
        if (total == 0) return 0;
        m_port->TraceIn(refill.data(), static_cast<std::size_t>(total));
        for (int i = 0; i < total; ++i) FeedEventByte(refill[i]);
    }
}

}  // namespace qx
