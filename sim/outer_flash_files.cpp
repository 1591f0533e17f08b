/*
 * Turns command-line input into the chip's external flash state. It parses a JEDEC id, fills the
 * flash from a file, and dumps the flash image back to a file. Each function reports failure by
 * returning false and setting `error`.
 */
#include "outer_flash_files.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace qx::sim {

bool parse_outer_mid(const std::string& text, uint32_t& mid, std::string& error) {
    std::size_t used = 0;
    unsigned long value = 0;
    try {
        // Base 16 also accepts a leading "0x". stoul throws when there are no digits or the value
        // is out of range, and both cases are treated as nothing parsed.
        value = std::stoul(text, &used, 16);
    } catch (const std::exception&) {
        used = 0;
    }
    // `used` must cover the whole text, so trailing characters such as "12G" are refused.
    if (used == 0 || used != text.size() || value > 0xFFFFFF) {
        error = "not a hexadecimal 24-bit number: " + text;
        return false;
    }
    mid = static_cast<uint32_t>(value);
    return validate_outer_mid(mid, error);
}

bool load_outer_flash(ChipModel& chip, const std::string& path, std::string& error) {
    FlashModel* outer = chip.outer_flash();
    std::ifstream in(path, std::ios::binary);
    if (!outer || !in) {
        error = outer ? "cannot read " + path : "the chip has no external flash (--qspi-mid)";
        return false;
    }
    // Reads the whole file, but load keeps only the first size() bytes.
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    outer->load(image.data(), image.size());
    return true;
}

bool save_outer_flash(const ChipModel& chip, const std::string& path, std::string& error) {
    const FlashModel* outer = chip.outer_flash();
    if (!outer) {
        error = "the chip has no external flash (--qspi-mid)";
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::vector<uint8_t>& image = outer->image();
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    // A file that failed to open also leaves `out` failed, so it is reported here too.
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace qx::sim
