#pragma once
// Building request frames and the replies they are expected to draw.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "boot/boot_command_table.h"

namespace qx {

// The longest request: a long frame carrying an address and a whole sector.
constexpr int kMaxRequestParams = 4 + 4096;
constexpr int kMaxRequestFrame = kLongRequestPrefix + 1 + kMaxRequestParams;
// The longest reply: FlashRead4K.
constexpr int kMaxReplyLength = 4111;

struct RequestFrame {
    std::array<uint8_t, kMaxRequestFrame> bytes{};
    int length = 0;  // 0: the parameters do not fit the command's form
};

// 01 E0 FC N code params (short) or 01 E0 FC FF F4 L L code params (long).
RequestFrame build_request(const BootCommand& command, std::span<const uint8_t> params);

// The compared beginning of a reply; bytes whose bit is set in `ignored` may hold anything.
struct ExpectedReply {
    static constexpr int kCapacity = 32;
    std::array<uint8_t, kCapacity> bytes{};
    uint32_t ignored = 0;
    int length = 0;
};

// The reply `command` must draw when sent with `params`; `tail` holds run-time bytes expected
// after the echo (WriteMemory's count); reply_length is the whole reply's length.
ExpectedReply build_expected_reply(const BootCommand& command, std::span<const uint8_t> params,
                                   std::span<const uint8_t> tail, int reply_length);

// The same reply with its long-form length field one less (FlashGetMID, FlashSpiCommand).
ExpectedReply with_length_one_less(const ExpectedReply& expected);

bool reply_matches(const ExpectedReply& expected, const uint8_t* reply, int reply_length);

// Little-endian helpers for frame fields.
inline void put_le32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline uint32_t get_le32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace qx
