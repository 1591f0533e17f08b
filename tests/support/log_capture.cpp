/*
 * Sends the program's log to a fresh temporary file while the capture lives; reads scan that whole
 * file, and the destructor closes the file and deletes it.
 */
#include "support/log_capture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/log.h"
#include "support/test_data.h"

namespace qx::test {

LogCapture::LogCapture() {
    path_ = temp_path("qx_test_log_") + ".log";
    close_log_files();
    open_log(path_);
}

LogCapture::~LogCapture() {
    close_log_files();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::string LogCapture::text() const {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Lines are "<stamp>    <message>\n".
int LogCapture::count(const std::string& message) const {
    const std::string all = text();
    // Bounding the message with the four-space separator and the newline keeps "done" from
    // matching "done 3" or "undone".
    const std::string needle = "    " + message + "\n";
    int n = 0;
    for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace qx::test
