/*
 * Runs the command driver inside the test process. run_cli puts the program name in front of the
 * arguments, points a null-terminated argv into that storage, captures standard output and the
 * error stream through gtest, and returns the exit code with both texts. TempDir makes a randomly
 * suffixed directory per object and fills named files with a fixed byte pattern.
 */
#include "cli_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "controller/download.h"

namespace qx::test {

CliRun run_cli(const std::vector<std::string>& args) {
    // storage owns the strings that argv points into, so it must outlive the call; argc counts the
    // program name but not the trailing null.
    std::vector<std::string> storage{"qx_loader"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    CliRun run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        Download download;
        run.exit_code = download.run_cli(static_cast<int>(storage.size()), argv.data());
    }
    // The Download object has already been destroyed in the scope above, so anything it printed
    // while shutting down is flushed into the capture.
    std::fflush(stdout);
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

TempDir::TempDir() {
    // Seeded once from the process id and shared by every TempDir in the process, so each
    // directory draws a new suffix.
    static std::mt19937 rng(static_cast<unsigned>(getpid()));
    path_ = std::filesystem::temp_directory_path() /
            ("qx_cli_" + std::to_string(getpid()) + "_" + std::to_string(rng()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name, std::size_t size) const {
    const auto full = path_ / name;
    std::ofstream out(full, std::ios::binary);
    // Byte i holds i*7+1 cut to 8 bits: 1, 8, 15, and so on; byte 512 is 3585 mod 256 = 1.
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7 + 1));
    return full.string();
}

}  // namespace qx::test
