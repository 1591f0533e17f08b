#pragma once
// Collects what the program logs while it lives (the log file is reopened for it).
#include <string>

namespace qx::test {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const;
    bool has(const std::string& part) const { return text().find(part) != std::string::npos; }
    // Lines whose message is exactly `message`.
    int count(const std::string& message) const;

private:
    std::string path_;
};

}  // namespace qx::test
