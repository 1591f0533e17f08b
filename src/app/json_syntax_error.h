#pragma once
// The report of a description file that is not valid JSON, shared by every reader of one.
#include <rapidjson/document.h>

#include <string_view>

namespace qx {

// Prints the parser's error code and byte offset, then logs the line (from 0) and column
// (characters since the last newline) where `text` stopped parsing.
void report_json_syntax_error(std::string_view text, const rapidjson::Document& doc);

}  // namespace qx
