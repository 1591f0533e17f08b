#pragma once
// End-to-end runs of the built qx_loader against build/qx_chip_sim on a pseudo-terminal, on
// the system clock: a scratch directory per test, the loader's exit code and console, and the
// flash image the simulator writes out when it stops.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/chip_sim_process.h"
#include "support/test_data.h"

namespace qx::test {

using Bytes = std::vector<uint8_t>;

inline std::string hex(const uint8_t* data, std::size_t length) {
    std::string text;
    char byte[3];
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        text += byte;
    }
    return text;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Copies `data` into `image` at `address`, then 0xFF up to the next multiple of 256 bytes
// (the loader pads every image that way).
inline void place(Bytes& image, uint32_t address, const Bytes& data) {
    std::copy(data.begin(), data.end(), image.begin() + address);
    const std::size_t padded = (data.size() + 0xFF) & ~std::size_t{0xFF};
    std::fill(image.begin() + address + data.size(), image.begin() + address + padded, 0xFF);
}

struct Outcome {
    int exit_code = -1;
    std::string console;
    Bytes flash;
};

// The simulated chip and flash part of a run.
struct SimChip {
    std::string kind = "QX5410N";
    std::string mid = "0x1540C8";  // GD25Q16B, 2 MiB
};

constexpr int kE2ePort = 11;
inline const char* const kDoneBanner = "{All Finished Successfully}";
inline const char* const kWarningBanner = "   (warning)";

class LoaderE2e : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("qx_e2e_" + std::to_string(::getpid()) + "_" + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A file of the scratch directory.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    void write_file(const std::string& name, const Bytes& bytes) const {
        test::write_file(path(name), bytes);
    }

    Bytes read_file(const std::string& name) const { return file_bytes(path(name)); }
    std::string read_text(const std::string& name) const {
        const Bytes bytes = read_file(name);
        return std::string(bytes.begin(), bytes.end());
    }

    // Runs qx_loader in the scratch directory with port kE2ePort mapped to `port_path`.
    Outcome run_loader(const std::string& port_path, const std::string& arguments) const {
        const std::string command = "cd '" + dir_.string() + "' && QX_LOADER_COM" +
                                    std::to_string(kE2ePort) + "='" + port_path + "' '" +
                                    QX_LOADER_PATH + "' " + arguments + " > console.txt 2>&1";
        const int status = std::system(command.c_str());
        Outcome outcome;
        outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.console = read_text("console.txt");
        return outcome;
    }

    // One run of the loader: "<subcommand> -p kE2ePort <arguments>".
    struct LoaderRun {
        std::string subcommand;
        std::string arguments;
    };
    struct Session {
        std::vector<Outcome> runs;
        Bytes flash;  // written out by the simulator when it stops
    };

    // Starts a simulator holding `flash_in` (an empty one: the flash as the chip kind starts),
    // runs the loader once per entry of `runs` on port kE2ePort against it, stops the
    // simulator and collects its flash.
    Session run_session(const Bytes& flash_in, const std::vector<std::string>& extra_sim_args,
                        const std::vector<LoaderRun>& runs, const SimChip& chip = {}) const {
        std::vector<std::string> sim_args{"--chip", chip.kind, "--mid", chip.mid};
        if (!flash_in.empty()) {
            write_file("flash_in.bin", flash_in);
            sim_args.insert(sim_args.end(), {"--flash-in", path("flash_in.bin")});
        }
        std::filesystem::remove(dir_ / "flash_out.bin");  // left by an earlier case
        sim_args.insert(sim_args.end(), {"--flash-out", path("flash_out.bin")});
        sim_args.insert(sim_args.end(), extra_sim_args.begin(), extra_sim_args.end());
        Session session;
        {
            ChipSimProcess sim(sim_args);
            if (!sim.ok()) {
                ADD_FAILURE() << "cannot run " << ChipSimProcess::program();
                return session;
            }
            for (const LoaderRun& run : runs)
                session.runs.push_back(run_loader(
                    sim.slave_path(),
                    run.subcommand + " -p " + std::to_string(kE2ePort) + " " + run.arguments));
        }  // stopping the simulator writes its flash out
        session.flash = read_file("flash_out.bin");
        return session;
    }

    // Starts a simulator holding `flash_in`, runs the loader's `subcommand` on port kE2ePort
    // against it, stops the simulator and collects its flash.
    Outcome run_on_sim(const Bytes& flash_in, const std::vector<std::string>& extra_sim_args,
                       const std::string& subcommand, const std::string& arguments,
                       const SimChip& chip = {}) const {
        Session session = run_session(flash_in, extra_sim_args, {{subcommand, arguments}}, chip);
        Outcome outcome = session.runs.empty() ? Outcome{} : session.runs.front();
        outcome.flash = std::move(session.flash);
        return outcome;
    }

    std::filesystem::path dir_;
};

}  // namespace qx::test
