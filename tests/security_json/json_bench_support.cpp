/*
 * Wraps the simulator bench for the JSON eFuse/OTP tests. The constructor turns the controller
 * into a read run without a file list. describe() passes a description to the same parser a run
 * uses and stores the result in the settings. register_writes() counts the recorded WriteReg
 * commands that carry a given address and value.
 */
#include <algorithm>

#include "boot/boot_command_table.h"
#include "json_bench.h"
#include "security/user_operate_json.h"

namespace security_json_test {

namespace {

// Reads a little-endian 32-bit value starting at `at`. The top byte is widened before its shift so
// that bit 31 stays unsigned, for example bytes 78 56 34 12 give 0x12345678.
uint32_t le32(const std::vector<uint8_t>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

// The chip starts unprotected; a read run: no tail-sector pre-read, no file list.
JsonBench::JsonBench(const char* kind, uint32_t mid)
    : SimBench(qx::test::chip_config(kind, mid, false)) {
    // Without a file list the bench can parse a description without picking any image.
    d.m_settings.has_file_list = false;
    d.m_operation = qx::kOperationRead;
}

bool JsonBench::describe(const std::string& json) {
    return qx::parse_user_operate_json(d, json, true, d.m_settings.user_operate_config) == 1;
}

// A record counts only when its parameters hold at least eight bytes: the address in the first
// four and the value in the next four, both little-endian.
int JsonBench::register_writes(uint32_t address, uint32_t value) const {
    const auto writes = command_records(qx::boot_commands::kWriteReg.code, false);
    return static_cast<int>(std::count_if(writes.begin(), writes.end(), [&](const auto& r) {
        return r.params.size() >= 8 && le32(r.params, 0) == address && le32(r.params, 4) == value;
    }));
}

}  // namespace security_json_test
