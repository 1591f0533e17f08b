// The run starters: a fresh run state and a settings record for one run.
#include "app/console_text.h"
#include "controller/download.h"

namespace qx {

namespace {

using RunMember = int (Download::*)(const DownloadSettings&);

int start_run(Download& d, RunMember run) {
    d.m_stop = 0;
    d.m_run_done = 0;
    d.m_total_bytes = 0;
    d.m_progress_done = 0;
    d.m_progress_total = 0;
    DownloadSettings record;
    d.get_settings(record);
    return (d.*run)(record);
}

}  // namespace

int Download::start_download() { return start_run(*this, &Download::run_download); }
int Download::start_erase() { return start_run(*this, &Download::run_erase); }
int Download::start_read() { return start_run(*this, &Download::run_read); }

void Download::show_result_banner(bool ok) {
    if (ok)
        log(kLogInfo, "%s", done_banner().c_str());
    else
        log(kLogWarning, "%s", warning_banner().c_str());
}

}  // namespace qx
