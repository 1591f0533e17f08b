#pragma once
// A controller identified against a simulated chip in virtual time, ready for the
// eFuse/OTP executors, with helpers to write a description and look at the chip.
#include <cstdint>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/sim_bench.h"
#include "support/test_data.h"

namespace security_json_test {

using Bytes = std::vector<uint8_t>;
using LogFile = qx::test::LogCapture;
using qx::test::pattern;
using qx::test::TempFile;

struct JsonBench : qx::test::SimBench {
    explicit JsonBench(const char* kind, uint32_t mid = qx::test::kBenchMid);

    // Parses `json` as the run would and puts it into the controller's settings.
    bool describe(const std::string& json);
    // Register writes (WriteReg) of `value` to `address` since the last clear_commands().
    int register_writes(uint32_t address, uint32_t value) const;
};

}  // namespace security_json_test
