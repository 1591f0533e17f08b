#pragma once
// The `tool` conversions between a JSON description and the binary configuration container.
#include <string>

namespace qx {

// What both conversions return, success or not: the command driver's exit code.
constexpr int kToolConversionResult = 1;

// Builds "<input without .json>_<timestamp14>.bin" from the JSON file; prints the paths line.
int json_2_bin(const std::string& json_path);

// Writes "<input without .bin>_<timestamp14>.json" describing the container; `version_text`
// (decimal) becomes "config_format". Prints the paths line.
int bin_2_json(const std::string& bin_path, const std::string& version_text);

// The input path with the last `input_extension` of its file name replaced by "_", `stamp` and
// `output_extension`; a name without `input_extension` gets them appended, so the output never
// overwrites the input.
std::string converted_path(const std::string& input_path, const std::string& input_extension,
                           const std::string& stamp, const std::string& output_extension);

}  // namespace qx
