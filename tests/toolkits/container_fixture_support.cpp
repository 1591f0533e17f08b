/*
 * Implements the per-test fixture: the constructor makes a fresh directory under the system
 * temporary path, the destructor removes it, and every file helper resolves names inside it
 * through path(). The two run helpers capture stdout and stderr around a single conversion call
 * and expect it to return 1. build chains the steps: it writes cfg.json, converts it, checks that
 * stderr stayed empty and reads back the output, whose name depends on the clock the fixture pins.
 */
#include "toolkits/container_fixture.h"

#include <fstream>
#include <iterator>
#include <random>

#include "toolkits/config_container.h"

namespace qx::test {

ContainerTest::ContainerTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::random_device random;
    // The random number keeps two runs of the same test apart even when an earlier run left its
    // directory behind.
    dir_ = std::filesystem::temp_directory_path() /
           ("qx_toolkits_" + std::string(info->name()) + "_" + std::to_string(random()));
    std::filesystem::create_directories(dir_);
}

ContainerTest::~ContainerTest() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void ContainerTest::write_file(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
}

void ContainerTest::write_file(const std::string& name, const Bytes& content) const {
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
}

Bytes ContainerTest::read_bytes(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ContainerTest::read_text(const std::string& name) const {
    std::ifstream in(path(name));  // text mode: "\n" whatever the platform writes
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> ContainerTest::file_names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        names.insert(entry.path().filename().string());
    return names;
}

Printed ContainerTest::run_json_2_bin(const std::string& name) const {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int result = json_2_bin(path(name));
    Printed printed{::testing::internal::GetCapturedStdout(),
                    ::testing::internal::GetCapturedStderr()};
    EXPECT_EQ(result, 1);
    return printed;
}

Printed ContainerTest::run_bin_2_json(const std::string& name, const std::string& version) const {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int result = bin_2_json(path(name), version);
    Printed printed{::testing::internal::GetCapturedStdout(),
                    ::testing::internal::GetCapturedStderr()};
    EXPECT_EQ(result, 1);
    return printed;
}

Bytes ContainerTest::build(const std::string& json) {
    write_file("cfg.json", json);
    const Printed printed = run_json_2_bin("cfg.json");
    // Any text on stderr fails the test, even when a file was written.
    EXPECT_EQ(printed.err, "");
    const std::string output = std::string("cfg_") + kStamp + ".bin";
    // A refused conversion writes no file, so build returns an empty vector and the caller's
    // comparison with the expected bytes fails a second time.
    if (!file_names().count(output)) {
        ADD_FAILURE() << "no " << output << " written";
        return {};
    }
    return read_bytes(output);
}

}  // namespace qx::test
