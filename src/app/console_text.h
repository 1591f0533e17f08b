#pragma once
// Fixed console texts: the short helps, the version banner and the result banners.
#include <string>

namespace qx {

extern const char* const kProgramVersion;

// "qx_loader version 2.1.12.1: build @<date> <time>"
std::string version_text();
// Prints the version banner (no line end) and writes it to the log file.
void print_version();

void print_download_help();
void print_erase_help();
void print_read_help();

// "\r\n", a row of 62 "=", "\r\n", the art lines and a closing "\n".
std::string done_banner();
std::string warning_banner();

}  // namespace qx
