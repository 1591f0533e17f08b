#pragma once
// A temporary directory per test, the wall clock pinned at 2024-01-02 03:04:05, and helpers to
// run a conversion and collect what it printed and wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace qx::test {

inline constexpr const char* kStamp = "20240102030405";

using Bytes = std::vector<uint8_t>;

struct Printed {
    std::string out;
    std::string err;
};

class ContainerTest : public ::testing::Test {
  protected:
    ContainerTest();
    ~ContainerTest() override;

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void write_file(const std::string& name, const std::string& content) const;
    void write_file(const std::string& name, const Bytes& content) const;
    Bytes read_bytes(const std::string& name) const;
    std::string read_text(const std::string& name) const;
    std::set<std::string> file_names() const;

    // Both conversions return 1 whatever happens; checked here for every call.
    Printed run_json_2_bin(const std::string& name) const;
    Printed run_bin_2_json(const std::string& name, const std::string& version = "2") const;

    // Writes `json` as "cfg.json", converts it and returns "cfg_<stamp>.bin" (empty with a
    // test failure when the conversion refused it).
    Bytes build(const std::string& json);

  private:
    std::filesystem::path dir_;
    platform::PinnedWallClock pinned_{{2024, 1, 2, 3, 4, 5, 0}};
    platform::ScopedClock clock_guard_{pinned_};
};

}  // namespace qx::test
