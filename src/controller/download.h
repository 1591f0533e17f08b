#pragma once
// The controller: owns the settings, the file list, the work buffers and,
// for one run per process, drives the device operation and reports it.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/log.h"
#include "controller/download_settings.h"
#include "controller/file_entry.h"
#include "controller/image_buffer.h"
#include "serial/comm_port.h"

namespace qx {

constexpr int kImageSlots = 16;
constexpr std::size_t kSmallBufferSize = 4096;

// Operations chosen by the command line.
constexpr int kOperationDownload = 0;
constexpr int kOperationErase = 1;
constexpr int kOperationRead = 2;
constexpr int kOperationTool = 3;

class Download {
public:
    Download();
    virtual ~Download();
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // The command driver: the process's exit code.
    int run_cli(int argc, char** argv);

    // Reserves the image and work buffers of all 16 slots (pages stay untouched).
    bool allocate_work_buffers();

    // Loads a plain or packed image into the file list and the image slots.
    // `slot_counter` may be null (slot 0 for plain images); 1 loaded, 0 failed.
    int load_image(const std::string& path, int* slot_counter, const FileEntry& entry_template);

    void get_settings(DownloadSettings& record) const;

    int start_download();
    int start_erase();
    int start_read();

    void show_result_banner(bool ok);

    // Opens the trace file and switches on the serial port's frame trace.
    void enable_frame_trace(const std::string& path);

    void log(int level, const char* format, ...) QX_PRINTF(3, 4);
    void progress(const char* text, int percent) { qx::progress(text, percent); }

    ImageBuffer& image_buffer(int slot) { return *m_image_buffers.at(slot); }
    ImageBuffer& work_buffer(int slot) { return *m_work_buffers.at(slot); }
    uint8_t* small_buffer(int slot) { return m_small_buffers.at(slot).data(); }

    int m_operation = kOperationDownload;
    uint8_t m_chip_kind = 0;

    // Settings filled from the command line.
    int m_port = 0;
    int m_baudrate = 1500000;
    int m_debug = 1;
    int m_reboot = 1;
    float m_getbus_timeout = 15.0f;
    int m_retry_count = 5;
    int m_fast_link = 0;
    int m_hard_reset = 1;
    int m_getbus_baudrate = 115200;
    int m_high_freq = 0;
    int m_spi_clk_div = 0;
    int m_uart_type = 1;
    int m_force_create = 0;
    int m_high_speed = 0;
    int m_stay_in_rom = 0;
    int m_chip_erase = 0;
    int m_secureboot = 0;
    int m_enable_sec_boot = 0;
    int m_enable_sec_boot_log = 0;
    int m_all_chip = 0;
    bool m_fast_efuse_op = false;
    bool m_fast_aeskey_pm = false;
    bool m_console = false;
    std::string m_read_all_path;
    std::string m_efuse_key;
    std::string m_app_public_key;
    std::string m_aes_key;
    std::string m_ota_key;
    std::string m_ota_iv;
    std::string m_schipmodel;
    std::string m_boot_cmd;
    std::string m_efuse_file;
    std::string m_public_key;
    std::string m_public_key_file;
    std::string m_device_id;
    std::string m_swrst;
    std::string m_safe_json;
    std::string m_sm_dl;
    // Output file of a read given with -i / -t.
    std::string m_read_path;
    // "COM<port>": the key of the log-file names.
    std::string m_port_text;

    DownloadSettings m_settings;

    // Run state.
    int m_stop = 1;
    int m_run_done = 1;
    int m_progress_done = 0;
    int m_progress_total = 0;
    int m_total_bytes = 0;
    int m_secure_images = 0;
    int m_blx_image = 0;

    std::vector<FileEntry> m_file_list;

    // --- serial port and connect wrapper (serial subsystem adds its members here) ---
    CTovarUartPort m_uart;
    // Successful connects of the process: only the first one is logged.
    static inline std::atomic<int> s_connect_successes{0};
    // Opens the port (read mode m_fast_link): 1 connected, 0 failed (logged).
    int connect(int port_number, int baud);

    // --- bus acquisition (boot subsystem adds its members here) ---
    // Each returns 1 when the boot loader answered a link check, 0 when the time-out passed.
    int GetBusRom(double timeout_s, bool announce);
    int GetBusBl2(double timeout_s, bool announce);
    int GetBusBt(double timeout_s, const DownloadSettings& record, bool announce, bool dlp_allowed);
    bool set_dlp_mode(const DownloadSettings& record);
    // The first acquisition of a run: a 1-second try, then the full budget.
    bool AcquireBusForRun(const DownloadSettings& record);
    // Reopens the port at 115200 and acquires with the flavour of the last acquisition.
    int ReconnectAndGetBus(double timeout_s, const DownloadSettings& record, bool announce);

    // 1 after a BL2 acquisition, 0 after a ROM one.
    int m_bl2_link = 0;
    // Timed-out acquisitions per flavour; the first one of a flavour is not logged.
    int m_getbus_rom_failures = 0;
    int m_getbus_bl2_failures = 0;
    int m_getbus_bt_failures = 0;

private:
    std::array<std::unique_ptr<ImageBuffer>, kImageSlots> m_image_buffers;
    std::array<std::unique_ptr<ImageBuffer>, kImageSlots> m_work_buffers;
    std::array<std::vector<uint8_t>, kImageSlots> m_small_buffers;
};

}  // namespace qx
