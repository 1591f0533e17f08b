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
#include "boot/flash_protect.h"
#include "boot/flash_table.h"
#include "chips/flash_engine.h"
#include "chips/wifi_chipset.h"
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
    // One run with the record taken by its starter: 1 success, 0 failure (reported).
    int run_download(const DownloadSettings& record);
    int run_erase(const DownloadSettings& record);
    int run_read(const DownloadSettings& record);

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

    // --- chip identification and flash protection (identification work adds its members here) ---
    // Identifies the chip and its flash part, creates the family and switches to the
    // working rate: 1, or 0 (logged).
    int get_chip_info(const DownloadSettings& record);
    // The first flash-table row with this MID, or null.
    static const FlashInfo* FindFlash(uint32_t mid);
    // protect 1 protects, 0 unprotects: kProtectOk, kProtectTimeout (5 s) or kProtectUnknownFlash.
    int SetFlashProtect(uint32_t mid, int protect);
    // 1 when a status bit at or above `position` is set, else 0; kStatusUnknownFlash.
    int GetFlashStatusBits(uint32_t mid, int position);
    // ORs the low byte of `bits` into the status at `position`: the write's result, or
    // kStatusUnknownFlash.
    int SetFlashStatusBits(uint32_t mid, int position, uint32_t bits);

    // The flash part's 24-bit JEDEC MID and its table row (null until identified).
    uint32_t m_flash_mid = 0;
    const FlashInfo* m_flash_info = nullptr;
    // The identified chip's family (also reachable as current_chipset()).
    ChipsetPtr m_chipset;

    // --- register helpers and baud-rate switching (clock work adds its members here) ---
    // Register access through the boot loader. ReadRegister/WriteRegister: 1 or -1.
    int ReadRegister(uint32_t address, uint32_t& value);
    // The value, 0 after five failed reads.
    uint32_t ReadRegisterValue(uint32_t address);
    int WriteRegister(uint32_t address, uint32_t value);
    // Analog control registers (0x44010100..0x44010168): the write, then a wait for the
    // register's busy bit in 0x440100E8.
    void WriteAnalogRegister(uint32_t address, uint32_t value);
    void SetRegisterField(uint32_t address, int shift, uint32_t mask, uint32_t value);

    // The working rate for clock mode 0 (crystal) or 2 (fast clock); stored into m_baudrate.
    int EffectiveBaud(int mode);
    // The working-rate switch that ends chip identification: 1 switched, 0 failed (logged).
    int SwitchToWorkingBaud(const DownloadSettings& record);
    // Reconnect, acquire and switch to the working rate, up to m_retry_count times: 1 or 0.
    int connect_retry_ready();
    // QX5630: reboots the chip into its external-flash mode, re-links, reads the external
    // flash's MID into m_flash_mid and switches to the working rate (each step logged).
    bool reconnect_outter_flash();
    // Chip UART on the 120 MHz DCO: 0 done, -1 divider not taken, 1 link lost after the
    // divider change, else the failing LinkCheck result after the clock change.
    int uart_set_baudrate_ext_a(int baud, int read_mode);
    bool sctrl_dco_cali(int chip_kind);
    // Chip UART on the 90 MHz APLL (the newer register map).
    bool uart_select_clock(int baud);
    bool uart_select_clock_qx5760(int baud);
    void AnalogClockInit();
    // Analog and clock set-up of the QX5630 family, then uart_select_clock(baud).
    bool sys_hal_early_init(int baud);
    // The QX5760's clock set-up, then uart_select_clock_qx5760(baud).
    bool set_high_baudrate_qx5760(int baud);

    // Busy polls of the DCO calibration interface over the whole process: every fifth one
    // ends a calibration as failed.
    static inline int s_dco_busy_polls = 0;

    // --- flash engine ---
    FlashEngineState m_engine;

private:
    std::array<std::unique_ptr<ImageBuffer>, kImageSlots> m_image_buffers;
    std::array<std::unique_ptr<ImageBuffer>, kImageSlots> m_work_buffers;
    std::array<std::vector<uint8_t>, kImageSlots> m_small_buffers;
};

}  // namespace qx
