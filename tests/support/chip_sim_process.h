#pragma once
// Runs build/qx_chip_sim (the simulated chip on a pseudo-terminal) for end-to-end tests.
#include <string>
#include <vector>

namespace qx::test {

class ChipSimProcess {
public:
    // Starts the simulator beside the built qx_loader with `args`; see ok() and slave_path().
    explicit ChipSimProcess(const std::vector<std::string>& args);
    ~ChipSimProcess();
    ChipSimProcess(const ChipSimProcess&) = delete;
    ChipSimProcess& operator=(const ChipSimProcess&) = delete;

    bool ok() const { return !slave_path_.empty(); }
    const std::string& slave_path() const { return slave_path_; }
    static std::string program();

private:
    int pid_ = -1;
    int stdout_fd_ = -1;
    std::string slave_path_;
};

}  // namespace qx::test
