#pragma once
// Reading flash ranges into dump files, and the erase command's flow; both shared by the families.
#include <string>

#include "platform/clock.h"

namespace qx {

class Download;
struct DownloadSettings;
struct FileEntry;

// Reads every selected entry of the list, sector by sector, into its file (or onto the console).
bool ReadFiles(Download& d, DownloadSettings& settings);
// The family read without its finishing step: the empty-list check, the chip's high-baud
// re-link and ReadFiles (the QX5630 external-flash read goes on afterwards).
bool ReadInternalFlash(Download& d, DownloadSettings& settings);

// "<stem>_dump_YYYYMMDD_hhmmss_0x<start>_0x<length>.bin" for an entry read at `when`.
std::string dump_file_name(const FileEntry& entry, const platform::LocalTime& when);

// How the erase flow differs between the families.
struct EraseFlowTraits {
    // Identify the flash, clamp the ranges and unprotect before erasing.
    bool checks_flash = true;
    // Re-read the MID up to m_retry_count rounds while it is not in the flash table.
    bool retries_mid = false;
};

// The erase flow over the file list: true when every selected entry was erased.
bool EraseFiles(Download& d, DownloadSettings& settings, const EraseFlowTraits& traits);

}  // namespace qx
