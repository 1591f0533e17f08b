#pragma once
// Runs the command driver in process and keeps what it printed.
#include <filesystem>
#include <string>
#include <vector>

namespace qx::test {

struct CliRun {
    int exit_code = 0;
    std::string out;
    std::string err;
};

CliRun run_cli(const std::vector<std::string>& args);

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    // Writes `size` bytes of a simple pattern and returns the file's path.
    std::string file(const std::string& name, std::size_t size) const;

private:
    std::filesystem::path path_;
};

}  // namespace qx::test
