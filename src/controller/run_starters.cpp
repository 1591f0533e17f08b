// The run starters. Device runs (connect, acquire, identify, operate) are not
// part of the program yet: a prepared run says so and ends without a device.
#include <cstdio>

#include "app/console_text.h"
#include "controller/download.h"

namespace qx {

namespace {

int device_runs_missing() {
    std::printf("device runs are not built yet: the command was checked, no device was touched\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int Download::start_download() {
    return device_runs_missing();
}
int Download::start_erase() {
    return device_runs_missing();
}
int Download::start_read() {
    return device_runs_missing();
}

void Download::show_result_banner(bool ok) {
    if (ok)
        log(kLogInfo, "%s", done_banner().c_str());
    else
        log(kLogWarning, "%s", warning_banner().c_str());
}

}  // namespace qx
