/*
 * Sets up crash handling and timer resolution, then runs the command line through one Download and
 * returns its result as the exit code.
 */
#include "controller/download.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    qx::platform::install_crash_handler();
    qx::platform::begin_timer_resolution();
    int result;
    {
        qx::Download download;
        download.m_file_list.clear();
        result = download.run_cli(argc, argv);
        download.m_file_list.clear();
        qx::platform::end_timer_resolution();
    }
    return result;
}
