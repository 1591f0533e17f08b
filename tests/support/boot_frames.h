#pragma once
// Reading back the long-form frames the host sends, for tests that watch the link.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::test {

// The 32-bit address parameter of a long-form command; FlashErase carries its opcode
// byte first. false when the parameters are too short to hold one.
bool long_command_address(uint8_t code, const uint8_t* params, std::size_t n, uint32_t& address);

// Code and address of a long-form frame (01 E0 FC FF F4 len(2) code params); false for
// other frames. The address is 0 when the frame carries none.
bool long_frame(const std::vector<uint8_t>& frame, uint8_t& code, uint32_t& address);

}  // namespace qx::test
