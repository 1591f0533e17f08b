/*
 * Decodes the long-form frames the host writes: long_frame checks the five-byte head and reads the
 * code at index 7, then long_command_address reads the little-endian address from the parameters.
 */
#include "support/boot_frames.h"

#include <algorithm>
#include <array>

namespace qx::test {

namespace {
constexpr std::array<uint8_t, 5> kLongHead = {0x01, 0xE0, 0xFC, 0xFF, 0xF4};
constexpr std::size_t kLongParams = 8;  // head, 16-bit length, code
constexpr uint8_t kFlashEraseCode = 0x0F;
}  // namespace

bool long_command_address(uint8_t code, const uint8_t* params, std::size_t n, uint32_t& address) {
    // FlashErase parameters begin with its opcode byte, so the params 20 00 10 00 00 give the
    // address 0x1000.
    const std::size_t at = code == kFlashEraseCode ? 1 : 0;
    if (n < at + 4) return false;
    address = uint32_t{params[at]} | uint32_t{params[at + 1]} << 8 |
              uint32_t{params[at + 2]} << 16 | uint32_t{params[at + 3]} << 24;
    return true;
}

bool long_frame(const std::vector<uint8_t>& frame, uint8_t& code, uint32_t& address) {
    if (frame.size() < kLongParams ||
        !std::equal(kLongHead.begin(), kLongHead.end(), frame.begin()))
        return false;
    code = frame[7];
    address = 0;
    // A parameter list too short for an address leaves address at 0, and the frame still counts as
    // long-form.
    long_command_address(code, frame.data() + kLongParams, frame.size() - kLongParams, address);
    return true;
}

}  // namespace qx::test
