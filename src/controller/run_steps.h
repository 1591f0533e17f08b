#pragma once
// The one routine behind the download, erase and read runs, and what tells them apart.
namespace qx {

class CQX_WIFI_CHIPSET;
class Download;
struct DownloadSettings;

struct RunKind {
    // Logged before the run starts, or null.
    const char* start_message;
    // The download run times from the moment it starts; erase and read only from the
    // bus acquisition on.
    bool timed_from_start;
    // The family operation that does the run's work: true for success.
    bool (*operate)(CQX_WIFI_CHIPSET& family);
    const char* ok_text;
    // Takes the failure code (%d).
    const char* failed_text;
};

extern const RunKind kDownloadRun;
extern const RunKind kEraseRun;
extern const RunKind kReadRun;

// Connect, acquire, identify, operate, time, recover after a failure, report: 1 or 0.
int run_device_operation(Download& d, const DownloadSettings& record, const RunKind& kind);

}  // namespace qx
