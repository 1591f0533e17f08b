#pragma once
// The command-line side of the external QSPI flash: its JEDEC id and its content as files.
#include <cstdint>
#include <string>

#include "chip_model.h"

namespace qx::sim {

// A hexadecimal 24-bit JEDEC id that validate_outer_mid accepts; false with a reason.
bool parse_outer_mid(const std::string& text, uint32_t& mid, std::string& error);
// Starts the external flash from a file (a shorter file leaves the rest erased).
bool load_outer_flash(ChipModel& chip, const std::string& path, std::string& error);
// Writes the external flash's whole content to a file.
bool save_outer_flash(const ChipModel& chip, const std::string& path, std::string& error);

}  // namespace qx::sim
