/*
 * Runs the two tool conversions between a JSON description and the binary container, with file
 * access kept here and the format work in the codec. Each conversion reads its whole input,
 * converts it in memory, and only then writes a new file whose name comes from the input name plus
 * a timestamp. Each failure is reported as one line on stderr, success prints both paths on
 * stdout, and every path returns the same code.
 */
#include "toolkits/config_container.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "app/log.h"
#include "platform/files.h"
#include "toolkits/container_codec.h"

namespace qx {

namespace {

void print_paths(const std::string& json_path, const std::string& bin_path) {
    std::printf("json path : %s\r\nbin path : %s\r\n", json_path.c_str(), bin_path.c_str());
    std::fflush(stdout);
}

void report(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

// Text mode, so that the description reads the same with either line end.
bool read_text_file(const std::string& path, std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    text.clear();
    char chunk[16 * 1024];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) text.append(chunk, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// All or nothing: a failed write removes what it left behind.
bool write_file(const std::string& path, const char* mode, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), mode);
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    // fclose runs even after a short fwrite, and its result counts because buffered bytes may only
    // reach the file when it is closed.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) std::remove(path.c_str());
    return ok;
}

}  // namespace

std::string converted_path(const std::string& input_path, const std::string& input_extension,
                           const std::string& stamp, const std::string& output_extension) {
    const std::size_t separator = input_path.find_last_of("/\\");
    const std::size_t name_start = separator == std::string::npos ? 0 : separator + 1;
    // rfind takes the last match, and a match before name_start lies in a directory name, so it is
    // ignored. For example "cfg/a.json.bak" with ".json" and stamp S gives "cfg/a_S.bin.bak",
    // while "dir.json/a" gives "dir.json/a_S.bin".
    const std::size_t at = input_path.rfind(input_extension);
    if (at == std::string::npos || at < name_start)
        return input_path + "_" + stamp + output_extension;
    return input_path.substr(0, at) + "_" + stamp + output_extension +
           input_path.substr(at + input_extension.size());
}

int json_2_bin(const std::string& json_path) {
    std::string text;
    if (!read_text_file(json_path, text)) {
        report("Error opening JSON file\n");
        return kToolConversionResult;
    }
    std::vector<uint8_t> container;
    std::string error;
    // The text is moved in because build_container takes it by value and strips comments from its
    // own copy.
    if (!build_container(std::move(text), container, error)) {
        report(error);
        return kToolConversionResult;
    }
    const std::string bin_path = converted_path(json_path, ".json", timestamp14(), ".bin");
    if (!write_file(bin_path, "wb", container.data(), container.size())) {
        report("Error writing file " + bin_path + "\n");
        return kToolConversionResult;
    }
    print_paths(json_path, bin_path);
    return kToolConversionResult;
}

int bin_2_json(const std::string& bin_path, const std::string& version_text) {
    uint64_t config_format = 0;
    // parse_decimal turns overlong digit strings into UINT64_MAX, so they fail the 32-bit check
    // here as well.
    if (!parse_decimal(version_text, config_format) ||
        config_format > std::numeric_limits<uint32_t>::max()) {
        report("Error: version \"" + version_text +
               "\" is not a decimal number up to 4294967295\n");
        return kToolConversionResult;
    }
    // The size is checked against the limit before reading, so an oversized file is refused
    // without being loaded into memory.
    const int64_t size = platform::file_size(bin_path);
    std::vector<uint8_t> container;
    if (size < 0) {
        report("Error opening binary file\n");
        return kToolConversionResult;
    }
    if (static_cast<uint64_t>(size) > kMaxContainerSize) {
        report("Error in binary file: larger than " + std::to_string(kMaxContainerSize) +
               " bytes\n");
        return kToolConversionResult;
    }
    if (!platform::read_whole_file(bin_path, container)) {
        report("Error opening binary file\n");
        return kToolConversionResult;
    }
    std::string text;
    std::string error;
    if (!describe_container(container, static_cast<uint32_t>(config_format), text, error)) {
        report(error);
        return kToolConversionResult;
    }
    const std::string json_path = converted_path(bin_path, ".bin", timestamp14(), ".json");
    // Text mode: the platform's own line ends.
    if (!write_file(json_path, "w", text.data(), text.size())) {
        report("Error writing file " + json_path + "\n");
        return kToolConversionResult;
    }
    print_paths(json_path, bin_path);
    return kToolConversionResult;
}

}  // namespace qx
