#pragma once
// Small Bluetooth images made in the tests: the model name at data offset 0x100, the
// env-cfg flag nine bytes after it and an env cfg block holding a name item.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qx::test {

struct EnvImageLayout {
    const char* model = "QX2160";  // six characters
    uint32_t position = 0x4000;
    std::size_t length = 0x5000;
    uint8_t flag = 1;
    std::string block_model{};  // the block's header name; empty: the model
};

// Plain image data; the block holds the items "old-nm" (0xCF10) and 0x1234 = {7, 8, 9}.
std::vector<uint8_t> env_image(const EnvImageLayout& layout);
std::vector<uint8_t> framed(const std::vector<uint8_t>& data);
void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_bytes(const std::filesystem::path& path);

// A fresh directory removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
};

}  // namespace qx::test
