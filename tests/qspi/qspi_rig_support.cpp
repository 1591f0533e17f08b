/*
 * Builds the bytes of a QSPI_DL. package, and the QSPI test rig: a QX5630 chip configured with an
 * external flash mid, a temporary directory per rig removed on destruction, and a tamper hook on
 * the link. While the chip's external-flash mode is active, the hook records the code and address
 * of each long-form frame and asks lose_outer whether to drop it. load_package and set_outer_image
 * give the controller something to download; outer, fill_outer and outer_addresses let tests
 * inspect the external flash and the recorded commands.
 */
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "chips/flash_engine.h"
#include "qspi_rig.h"
#include "support/boot_frames.h"

namespace qspi_test {

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kEntrySize = 32;

// Big-endian, most significant byte first at out[at], so 0x3100 becomes 00 00 31 00. out must
// already hold at + 4 bytes.
void put_be32(Bytes& out, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

qx::sim::ChipConfig qx5630_with_outer_flash(uint32_t outer_mid) {
    qx::sim::ChipConfig config = qx::test::chip_config("QX5630");
    config.qspi_mid = outer_mid;
    return config;
}

}  // namespace

Bytes qspi_package(const std::vector<Part>& internal, const Part& outer) {
    std::vector<Part> parts = internal;
    parts.push_back(outer);
    // The header and all entries are allocated up front; the data of each part are appended after
    // them in part order.
    Bytes package(kHeaderSize + parts.size() * kEntrySize, 0);
    const char tag[] = "QSPI_DL.";
    // Copies the eight tag characters without the terminator.
    std::copy(tag, tag + 8, package.begin());
    package[18] = static_cast<uint8_t>(parts.size() >> 8);
    package[19] = static_cast<uint8_t>(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t entry = kHeaderSize + i * kEntrySize;
        put_be32(package, entry + 8, parts[i].start);
        // The data offset is the package size just before this part's data go in. With one
        // internal part of 0x1800 bytes, the first data start at 32 + 2 * 32 = 0x60 and the
        // external data at 0x60 + 0x1800 = 0x1860.
        put_be32(package, entry + 12, static_cast<uint32_t>(package.size()));
        put_be32(package, entry + 16, static_cast<uint32_t>(parts[i].data.size()));
        package.insert(package.end(), parts[i].data.begin(), parts[i].data.end());
    }
    return package;
}

Rig::Rig(uint32_t outer_mid) : SimBench(qx5630_with_outer_flash(outer_mid)) {
    // The static counter tells rigs in one process apart; the pid tells processes apart.
    static int serial = 0;
    dir = std::filesystem::temp_directory_path() /
          ("qx_qspi_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    std::filesystem::create_directories(dir);
    link->tamper = [this](Bytes& frame) {
        uint8_t code = 0;
        uint32_t address = 0;
        // Frames pass untouched (false) when external mode is off or the frame is not a long-form
        // command with code and address, so only frames that reach the external flash are
        // recorded.
        if (!chip.outer_flash_active() || !qx::test::long_frame(frame, code, address)) return false;
        outer_commands.push_back({code, address});
        // With no lose_outer set, every frame gets through.
        return lose_outer && lose_outer(code, address);
    };
}

Rig::~Rig() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

void Rig::load_package(const std::vector<Part>& internal, const Part& outer) {
    package_path = (dir / "qspi_package.bin").string();
    const Bytes package = qspi_package(internal, outer);
    qx::test::write_file(package_path, package);
    int slot_counter = 0;
    // Any result other than 1 throws, so a bad package fails the test at setup.
    if (d.load_image(package_path, &slot_counter, qx::FileEntry{}) != 1)
        throw std::runtime_error("the package did not load");
}

void Rig::set_outer_image(uint32_t start, uint32_t length, uint8_t fill) {
    qx::DownloadSettings& settings = d.m_settings;
    // outer_buffer is dereferenced, so the settings must already own a buffer.
    qx::ImageBuffer& buffer = *settings.outer_buffer;
    buffer.reset_erased(length);
    std::fill(buffer.data(), buffer.data() + length, fill);
    settings.qspi_image = true;
    settings.outer_entry = qx::FileEntry{};
    settings.outer_entry.file_path = (dir / "outer.bin").string();
    settings.outer_entry.file_startAddr = start;
    settings.outer_entry.file_length = length;
    // An internal image as well: a download with nothing internal does not start.
    qx::ImageBuffer& slot = d.image_buffer(0);
    // 0x2000 erased bytes with the first 0x1000 set to 0x3C, the bytes that tests read back at
    // 0x11000.
    slot.reset_erased(0x2000);
    std::fill(slot.data(), slot.data() + 0x1000, 0x3C);
    qx::FileEntry entry;
    entry.file_path = (dir / "internal.bin").string();
    entry.file_startAddr = 0x11000;
    entry.file_length = 0x1000;
    d.m_file_list.push_back(entry);
}

Bytes Rig::outer(uint32_t start, uint32_t length) const {
    const Bytes& image = chip.outer_flash()->image();
    // There is no bounds check: start + length must lie within the external image.
    return Bytes(image.begin() + start, image.begin() + start + length);
}

void Rig::fill_outer(uint32_t start, const Bytes& bytes) {
    // Patches a copy of the whole image and loads it back. The bytes must fit inside the image
    // from start on.
    Bytes image = chip.outer_flash()->image();
    std::copy(bytes.begin(), bytes.end(), image.begin() + start);
    chip.outer_flash()->load(image.data(), image.size());
}

std::vector<uint32_t> Rig::outer_addresses(uint8_t code) const {
    std::vector<uint32_t> addresses;
    for (const OuterCommand& command : outer_commands) {
        // Addresses come out in the order the frames were sent, repeats included, so a resent
        // sector shows up more than once.
        if (command.code == code) addresses.push_back(command.address);
    }
    return addresses;
}

}  // namespace qspi_test
