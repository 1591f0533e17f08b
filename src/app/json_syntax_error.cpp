#include "app/json_syntax_error.h"

#include <algorithm>
#include <cstdio>

#include "app/log.h"

namespace qx {

void report_json_syntax_error(std::string_view text, const rapidjson::Document& doc) {
    // The offset is clamped to the text length so the newline scan never reads past the end.
    const std::size_t offset = std::min(doc.GetErrorOffset(), text.size());
    std::printf("Error Code: %d\n", static_cast<int>(doc.GetParseError()));
    std::printf("Error offset: %zu\n", doc.GetErrorOffset());
    std::fflush(stdout);
    int line = 0;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    log(kLogWarning, "Json file error at line %d, column %d\n", line,
        static_cast<int>(offset - line_start));
}

}  // namespace qx
