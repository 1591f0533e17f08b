#pragma once
// Standard Base64 (RFC 4648 alphabet) decoding for container payloads.
#include <cstdint>
#include <string_view>
#include <vector>

namespace qx {

// Decodes `text` into `out`. Padding "=" is accepted only at the end (at most two) and may be
// left out; any other character, or a lone character after the last full group, refuses the
// text (false, `out` unspecified).
bool decode_base64(std::string_view text, std::vector<uint8_t>& out);

}  // namespace qx
