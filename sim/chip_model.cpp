/*
 * Simulates a chip's loaders and firmware at the byte level on a virtual timeline. Host bytes are
 * queued in to_chip_ with their arrival times. run_until takes those bytes and the scheduled
 * events in time order; the loader bytes go through a frame parser into handle_short or
 * handle_long, which act on registers, the flash model and paged side memory and queue timed reply
 * bytes in to_host_ for host_read. Each public method takes mutex_ and first catches up to the
 * caller's time; the private helpers assume the lock is already held. Faults in the config (drop,
 * corrupt, noise, flip, stop_after) draw on the seeded random_, so a given seed replays the same
 * faults.
 */
#include "chip_model.h"

#include <algorithm>

#include "boot/crc32.h"

namespace qx::sim {

namespace {

// Frame bytes.
constexpr uint8_t kCommandPacket = 0x01;
constexpr uint8_t kEventPacket = 0x04;
constexpr uint8_t kCommandComplete = 0x0E;
constexpr uint8_t kOpcodeLow = 0xE0;
constexpr uint8_t kOpcodeHigh = 0xFC;
// A long frame puts 0xFF where the one-byte length would go, then the 0xF4 tag, then a 16-bit
// little-endian length.
constexpr uint8_t kLongMarker = 0xFF;
constexpr uint8_t kLongTag = 0xF4;

// Parser states.
enum : int {
    kWantStart,
    kWantOpcodeLow,
    kWantOpcodeHigh,
    kWantLength,
    kWantLongTag,
    kWantLongLow,
    kWantLongHigh,
    kWantBody
};

// Addresses below this go to the flash model; addresses at or above it go to the paged side memory
// in pages_.
constexpr uint32_t kFlashWindowEnd = 0x20000000;
constexpr uint32_t kPageSize = 4096;
// When the log reaches this size, its older half is dropped in one step, so the log never holds
// more than this many records.
constexpr std::size_t kMaxLoggedCommands = 100000;
// Caps the bytes a CheckCRC reads, so a huge requested range costs at most 64 MiB of reads.
constexpr uint32_t kMaxCrcRange = 64u << 20;
// The firmware's start report after JumpTo.
constexpr uint8_t kStartReportValue = 0x11;
// In firmware, these bytes at the end of the console tail send the chip back to its loader.
const std::vector<uint8_t> kBootRequestTail = {0xFE, 0x95, 0x27, 0x95, 0x27};

uint32_t le32(const uint8_t* p) {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void put_le32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// UARTs tolerate a small rate difference; anything more is noise to the receiver.
bool rates_match(int sender, int receiver) {
    if (sender <= 0 || receiver <= 0) return false;
    const int64_t diff = sender > receiver ? sender - receiver : receiver - sender;
    // The tolerance is 2% of the receiver's rate. For 115555 against 115200 the difference is 355,
    // and 355*50 = 17750 <= 115200, so they match. For 120000 against 115200 the difference is
    // 4800, and 240000 > 115200, so they do not. Zero or negative rates never match.
    return diff * 50 <= receiver;
}

// The parameter count tells apart names that share a code: 0x10 with 12 bytes is CheckCRCRef, and
// 0x21 with 1 byte is DlpConnectSet. Unknown codes are passed on to secure_boot_command_name.
const char* short_name(uint8_t code, std::size_t n) {
    switch (code) {
        case 0x00:
            return "LinkCheck";
        case 0x01:
            return "WriteReg";
        case 0x02:
            return "Bl2LinkCheck";
        case 0x03:
            return "ReadReg";
        case 0x0E:
            return "Reboot";
        case 0x0F:
            return "SetBaudRate";
        case 0x10:
            return n == 12 ? "CheckCRCRef" : "CheckCRC";
        case 0x16:
            return "SetCbusHighFrequency";
        case 0x20:
            return "DlpModeSet";
        case 0x21:
            return n == 1 ? "DlpConnectSet" : "WriteMemory";
        case 0x22:
        case 0x23:
        case 0x24:
            return "DlpOptionSet";
        case 0x25:
            return "JumpTo";
        case 0xAA:
            return "BtLinkCheck";
        case 0xC1:
            return "DlpEmergencyMode";
        case 0xFE:
            return "FirmwareBootRequest";
        case 0xBB:
            return "enter_outter_flash_mode";
        default:
            return secure_boot_command_name(code);
    }
}

// Long frames have their own code space, so 0x0E here is FlashSpiCommand while a short 0x0E is
// Reboot.
const char* long_name(uint8_t code) {
    switch (code) {
        case 0x06:
            return "FlashWrite";
        case 0x07:
            return "FlashWrite4K";
        case 0x08:
            return "FlashRead";
        case 0x09:
            return "FlashRead4K";
        case 0x0A:
            return "FlashChipErase";
        case 0x0B:
            return "FlashErase4K";
        case 0x0C:
            return "FlashReadSR";
        case 0x0D:
            return "FlashWriteSR";
        case 0x0E:
            return "FlashSpiCommand";
        case 0x0F:
            return "FlashErase";
        default:
            return "unknown";
    }
}

// An unknown kind name silently plays GENERIC; validate_chip_config lets a caller reject such a
// name first.
const SimChipKind& kind_or_generic(const std::string& name) {
    const SimChipKind* kind = find_sim_chip_kind(name);
    return kind ? *kind : *find_sim_chip_kind("GENERIC");
}

// An unknown MID silently takes the first flash table row.
const FlashInfo& row_or_first(uint32_t mid) {
    const FlashInfo* row = find_flash_row(mid);
    return row ? *row : kFlashTable[0];
}

}  // namespace

const char* boot_state_name(BootState state) {
    switch (state) {
        case BootState::HeldInReset:
            return "held in reset";
        case BootState::Booting:
            return "booting";
        case BootState::Rom:
            return "ROM loader";
        case BootState::Bl2:
            return "BL2 loader";
        case BootState::Firmware:
            return "firmware";
        case BootState::Dead:
            return "not answering";
    }
    return "?";
}

bool validate_chip_config(const ChipConfig& config, std::string& error) {
    if (!find_sim_chip_kind(config.kind)) {
        error = "unknown chip kind \"" + config.kind + "\"";
        return false;
    }
    if (!find_flash_row(config.mid)) {
        char text[64];
        std::snprintf(text, sizeof text, "flash MID 0x%06X is not in the flash table", config.mid);
        error = text;
        return false;
    }
    return true;
}

// The initializers read config_, not the moved-from parameter. A chip can start in firmware, or
// else in the configured loader stage.
ChipModel::ChipModel(ChipConfig config)
    : config_(std::move(config)),
      kind_(&kind_or_generic(config_.kind)),
      flash_(std::make_unique<FlashModel>(row_or_first(config_.mid),
                                          config_.start_protected.value_or(kind_->flash_protected),
                                          config_.unique_id)),
      outer_(config_.qspi_mid, config_.unique_id),
      efuse_otp_(std::make_unique<EfuseOtpModel>(kind_->name)),
      secure_boot_(std::make_unique<SecureBootModel>(config_.secure_boot, kind_->name)),
      random_(config_.faults.seed),
      state_(config_.start_in_firmware
                 ? BootState::Firmware
                 : (config_.loader == LoaderStage::Bl2 ? BootState::Bl2 : BootState::Rom)) {
    // Firmware starts at its configured rate; either loader starts at kRomBaud.
    uart_baud_ = state_ == BootState::Firmware ? config_.firmware_baud : kRomBaud;
    flash_->set_th25q_config(config_.th25q);
    reset_registers();
    // The QX2350 NVR areas lie above the flash window, so they are placed in the paged side
    // memory.
    for (const MemoryArea& area : bt_initial_memory(config_.bt))
        write_memory(area.address, area.bytes.data(), area.bytes.size());
}

// ---------------------------------------------------------------- the wire

void ChipModel::host_write(const uint8_t* data, std::size_t n, int host_baud, uint64_t now_us) {
    std::lock_guard lock(mutex_);
    run_until(now_us);
    // One byte costs ten bit times, given here in nanoseconds. At 2,000,000 baud that is 5000 ns,
    // so 5 us per byte.
    const uint64_t byte_ns = host_baud > 0 ? 10000000000ull / static_cast<uint64_t>(host_baud) : 0;
    for (std::size_t i = 0; i < n; ++i) {
        uint64_t at = now_us;
        if (config_.throttle && byte_ns > 0) {
            // Each byte starts when the line is free or now, whichever is later, and its arrival
            // is rounded up to whole microseconds. For three bytes sent at 100 us on an idle line
            // at 2,000,000 baud, the arrivals are 105, 110 and 115 us.
            const uint64_t start_ns = std::max(now_us * 1000, to_chip_line_free_ns_);
            to_chip_line_free_ns_ = start_ns + byte_ns;
            at = (to_chip_line_free_ns_ + 999) / 1000;
        }
        // Without throttling every byte arrives at now_us.
        to_chip_.push_back({at, data[i], host_baud});
    }
    // This catches up again so that bytes already due (all of them when unthrottled) are parsed
    // and their replies scheduled before the call returns.
    run_until(now_us);
}

std::size_t ChipModel::host_read(uint8_t* out, std::size_t n, int host_baud, uint64_t now_us) {
    std::lock_guard lock(mutex_);
    run_until(now_us);
    std::size_t got = 0;
    // Only bytes due by now_us are read. A byte sent at a rate that does not match is consumed and
    // lost, not left for later, so fewer than n bytes can come back.
    while (got < n && !to_host_.empty() && to_host_.front().at_us <= now_us) {
        const WireByte byte = to_host_.front();
        to_host_.pop_front();
        if (wire_rates_match(byte.baud, host_baud)) out[got++] = byte.value;
    }
    return got;
}

// Reply bytes still in flight (due later) survive the purge, but every host byte not yet received
// is discarded, and the host line becomes free at once.
void ChipModel::host_purge(uint64_t now_us) {
    std::lock_guard lock(mutex_);
    run_until(now_us);
    while (!to_host_.empty() && to_host_.front().at_us <= now_us) to_host_.pop_front();
    to_chip_.clear();
    to_chip_line_free_ns_ = now_us * 1000;
}

void ChipModel::set_reset_line(bool active, uint64_t now_us) {
    std::lock_guard lock(mutex_);
    run_until(now_us);
    // A dead chip ignores the reset line for good.
    if (state_ == BootState::Dead) return;
    if (active) {
        state_ = BootState::HeldInReset;
        // Clearing the timeline cancels any pending baud switch or boot step.
        timeline_.clear();
        // What the UART had not sent yet never leaves.
        while (!to_host_.empty() && to_host_.back().at_us > now_us) to_host_.pop_back();
        to_host_line_free_ns_ = now_us * 1000;
        // Commands after the reset no longer wait behind work from before it.
        busy_until_us_ = now_us;
        reset_parser();
    } else if (state_ == BootState::HeldInReset) {
        state_ = BootState::Booting;
        // Releasing the line only has an effect when the chip is held in reset.
        schedule(now_us + config_.timings.reset_boot_us, Event::EnterLoader);
    }
}

// Returns UINT64_MAX when nothing is pending, so a caller can jump its clock straight to the next
// thing that happens. to_host_ is kept sorted, so its front is its earliest byte.
uint64_t ChipModel::next_output_time() const {
    std::lock_guard lock(mutex_);
    uint64_t next = to_host_.empty() ? UINT64_MAX : to_host_.front().at_us;
    if (!to_chip_.empty()) next = std::min(next, to_chip_.front().at_us);
    if (!timeline_.empty()) next = std::min(next, timeline_.begin()->first);
    return next;
}

void ChipModel::advance(uint64_t now_us) {
    std::lock_guard lock(mutex_);
    run_until(now_us);
}

// The loop repeats because handling a byte or an event can schedule more work due at or before
// now_us. On a tie the event runs first, so a baud switch due at the same microsecond applies
// before the byte is checked.
void ChipModel::run_until(uint64_t now_us) {
    for (;;) {
        const uint64_t next_byte = to_chip_.empty() ? UINT64_MAX : to_chip_.front().at_us;
        const uint64_t next_event = timeline_.empty() ? UINT64_MAX : timeline_.begin()->first;
        if (std::min(next_byte, next_event) > now_us) return;
        if (next_event <= next_byte) {
            const auto it = timeline_.begin();
            const auto [event, value] = it->second;
            timeline_.erase(it);
            run_event(event, value, next_event);
        } else {
            const WireByte byte = to_chip_.front();
            to_chip_.pop_front();
            receive_byte(byte);
        }
    }
}

void ChipModel::schedule(uint64_t at_us, Event event, int value) {
    timeline_.emplace(at_us, std::make_pair(event, value));
}

void ChipModel::run_event(Event event, int value, uint64_t at_us) {
    switch (event) {
        case Event::EnterLoader:
            enter_loader(at_us);
            break;
        case Event::EnterFirmware:
            // Entering firmware also booted-notifies the external flash, moves the UART to the
            // firmware rate and clears the console tail.
            state_ = BootState::Firmware;
            outer_.booted(flash_);
            uart_baud_ = config_.firmware_baud;
            console_tail_.clear();
            break;
        case Event::SwitchBaud:
            uart_baud_ = value;
            break;
    }
}

// Entering a loader drops every earlier register write and baud change and resets the parser, so
// the host must start again at kRomBaud.
void ChipModel::enter_loader(uint64_t at_us) {
    state_ = config_.loader == LoaderStage::Bl2 ? BootState::Bl2 : BootState::Rom;
    outer_.booted(flash_);
    uart_baud_ = kRomBaud;
    cbus_high_frequency_ = false;
    busy_until_us_ = at_us;
    reset_parser();
    reset_registers();
}

void ChipModel::receive_byte(const WireByte& byte) {
    // Bytes that arrive while the chip is held in reset, booting or dead are counted as ignored.
    const bool listening =
        state_ == BootState::Rom || state_ == BootState::Bl2 || state_ == BootState::Firmware;
    if (!listening || !wire_rates_match(byte.baud, uart_baud_)) {
        ++ignored_;
        return;
    }
    if (state_ == BootState::Firmware) {
        firmware_byte(byte.value, byte.at_us);
    } else {
        frame_byte(byte.value, byte.at_us);
    }
}

void ChipModel::firmware_byte(uint8_t value, uint64_t at_us) {
    console_tail_.push_back(static_cast<char>(value));
    // Only the last 64 characters are kept, which is enough to spot the request patterns at the
    // end.
    if (console_tail_.size() > 64) console_tail_.erase(0, console_tail_.size() - 64);
    bool reboot =
        console_tail_.size() >= kBootRequestTail.size() &&
        std::equal(kBootRequestTail.begin(), kBootRequestTail.end(),
                   console_tail_.end() - static_cast<std::ptrdiff_t>(kBootRequestTail.size()),
                   [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
    // Any configured non-empty text at the end of the tail also triggers a reboot.
    for (const std::string& text : config_.reboot_texts) {
        if (!text.empty() && console_tail_.ends_with(text)) reboot = true;
    }
    // The external-flash request: answered, then the loader boots with the external flash.
    if (!reboot && outer_.present() && OuterFlashSocket::ends_with_request(console_tail_)) {
        send_short(at_us + config_.timings.command_us, OuterFlashSocket::reply());
        outer_.enter_at_boot();
        reboot = true;
    }
    if (!reboot) return;
    console_tail_.clear();
    state_ = BootState::Booting;
    // The request text is not answered in firmware (only the external-flash one is); the loader
    // follows after firmware_to_loader_us.
    schedule(at_us + config_.timings.firmware_to_loader_us, Event::EnterLoader);
}

void ChipModel::reset_parser() {
    parse_state_ = kWantStart;
    frame_.clear();
    frame_expected_ = 0;
    long_frame_ = false;
}

void ChipModel::frame_byte(uint8_t value, uint64_t at_us) {
    // A silence longer than frame_gap_us in the middle of a frame drops the partial frame, and the
    // current byte is then parsed as a fresh start.
    if (parse_state_ != kWantStart && at_us - last_byte_us_ > config_.timings.frame_gap_us) {
        reset_parser();
    }
    last_byte_us_ = at_us;
    // A byte that breaks the header but is itself 0x01 starts a new frame, so 01 01 E0 FC still
    // parses.
    const auto restart = [&] {
        parse_state_ = value == kCommandPacket ? kWantOpcodeLow : kWantStart;
    };
    switch (parse_state_) {
        case kWantStart:
            restart();
            return;
        case kWantOpcodeLow:
            if (value == kOpcodeLow)
                parse_state_ = kWantOpcodeHigh;
            else
                restart();
            return;
        case kWantOpcodeHigh:
            if (value == kOpcodeHigh)
                parse_state_ = kWantLength;
            else
                restart();
            return;
        case kWantLength:
            if (value == kLongMarker) {
                parse_state_ = kWantLongTag;
            } else if (value == 0) {
                restart();
            } else {
                // A short frame's length counts the code byte plus its parameters.
                long_frame_ = false;
                frame_expected_ = value;
                frame_.clear();
                parse_state_ = kWantBody;
            }
            return;
        case kWantLongTag:
            if (value == kLongTag)
                parse_state_ = kWantLongLow;
            else
                restart();
            return;
        case kWantLongLow:
            frame_expected_ = value;
            parse_state_ = kWantLongHigh;
            return;
        case kWantLongHigh:
            // For example, a low byte of 0x05 and a high byte of 0x00 give 5: a code byte and a
            // four-byte address, as FlashRead4K takes.
            frame_expected_ |= std::size_t{value} << 8;
            if (frame_expected_ == 0) {
                reset_parser();
                return;
            }
            long_frame_ = true;
            frame_.clear();
            parse_state_ = kWantBody;
            return;
        default:
            // Once the body is complete it is handled and the parser returns to waiting for a
            // start byte.
            frame_.push_back(value);
            if (frame_.size() == frame_expected_) {
                handle_frame(at_us);
                reset_parser();
            }
            return;
    }
}

// ---------------------------------------------------------------- commands

void ChipModel::handle_frame(uint64_t at_us) {
    // After stop_after commands the next frame kills the chip, which then stays dead.
    if (config_.faults.stop_after > 0 && commands_ >= config_.faults.stop_after) {
        state_ = BootState::Dead;
        return;
    }
    ++commands_;
    const uint8_t code = frame_[0];
    const uint8_t* params = frame_.data() + 1;
    const std::size_t n = frame_.size() - 1;

    CommandRecord record;
    record.time_us = at_us;
    record.long_form = long_frame_;
    record.code = code;
    record.name = long_frame_ ? long_name(code) : short_name(code, n);
    // Only the first kLoggedParams bytes are logged; param_length keeps the real count.
    record.params.assign(params, params + std::min(n, kLoggedParams));
    record.param_length = n;

    // Commands queue behind earlier work: one starts at its arrival or when the chip is no longer
    // busy, whichever is later.
    const uint64_t start = std::max(at_us, busy_until_us_);
    const uint64_t replies_before = replies_;
    if (long_frame_) {
        handle_long(code, params, n, start);
    } else {
        handle_short(code, params, n, start);
    }
    // This counts a reply even when the drop fault then discards it, because send increments
    // replies_ before that check.
    record.answered = replies_ != replies_before;
    if (log_.size() >= kMaxLoggedCommands)
        log_.erase(log_.begin(), log_.begin() + kMaxLoggedCommands / 2);
    log_.push_back(record);
    // The observer runs while mutex_ is held.
    if (observer_) observer_(log_.back());
}

void ChipModel::handle_short(uint8_t code, const uint8_t* p, std::size_t n, uint64_t start) {
    const ChipTimings& t = config_.timings;
    const uint64_t reply_at = start + t.command_us;
    const bool rom = state_ == BootState::Rom;
    const bool bt = kind_->bluetooth;
    // By default the chip stays busy until its reply goes out; some branches below push this
    // later.
    busy_until_us_ = reply_at;

    std::vector<SecureBootModel::Reply> secure_replies;
    const auto read_register = [&](uint32_t a) { return efuse_otp_->read(a, reg(a), start); };
    // Secure-boot commands are tried first on non-Bluetooth kinds. A reply that restarts the chip
    // schedules the loader anew.
    if (!bt && secure_boot_->command(code, p, n, read_register, secure_replies)) {
        for (const SecureBootModel::Reply& reply : secure_replies) {
            const uint64_t at = reply.start_report ? reply_at + t.start_report_us : reply_at;
            send_short(at, reply.data);
            if (!reply.restarts_chip) continue;
            state_ = BootState::Booting;
            schedule(at + t.reset_boot_us, Event::EnterLoader);
        }
        return;
    }
    if (code == 0x00 && n == 0) {
        // LinkCheck is answered only by the ROM or a Bluetooth kind; BL2 stays silent.
        if (rom || bt) send_short(reply_at, {0x01, 0x00});
    } else if (code == 0x02 && n == 0) {
        // Bl2LinkCheck is answered by BL2, or by the ROM after SetCbusHighFrequency.
        if (state_ == BootState::Bl2 || cbus_high_frequency_) send_short(reply_at, {0x03, 0x00});
    } else if (code == 0xAA && n == 1 && p[0] == 0x55) {
        if (bt) send_short(reply_at, {0xAA, 0x55});
    } else if (code == 0x01 && n == 8) {
        const uint32_t address = le32(p);
        registers_[address] = le32(p + 4);
        clock_busy_.written(address, start, t.analog_busy_us, t.dco_busy_us);
        efuse_otp_->written(address, le32(p + 4), start,
                            [this](uint32_t other) { return reg(other); });
        // The reply already leaves at the rate a UART register write sets.
        update_uart_clock(address);
        // p - 1 points at the code byte in frame_, so the echo is the code followed by all the
        // parameters.
        std::vector<uint8_t> reply(p - 1, p + n);
        send_short(reply_at, reply);
    } else if (code == 0x03 && n == 4) {
        std::vector<uint8_t> reply(p - 1, p + n);
        // This bumps the second address byte of the echo, so the echoed address no longer matches
        // the one asked for.
        if (config_.bumped_read_echo) ++reply[2];
        const uint32_t stored = clock_busy_.read(le32(p), reg(le32(p)), start);
        put_le32(reply, efuse_otp_->read(le32(p), stored, start));
        send_short(reply_at, reply);
    } else if (code == 0x0F && n == 5) {
        const uint32_t baud = le32(p);
        // A rate out of range gets no reply and no switch.
        if (baud < 1200 || baud > 12000000) return;
        const uint64_t switch_at = start + t.set_baud_us;
        schedule(switch_at, Event::SwitchBaud, static_cast<int>(baud));
        const UartClockLayout& uart = *kind_->uart;
        const uint32_t cfg = reg(uart.config_address);
        const bool fast = ((reg(uart.clock_address) >> uart.clock_bit) & 1u) ==
                          (uart.clock_bit_set_is_fast ? 1u : 0u);
        // For example, a 26 MHz clock at 115200 gives 225 - 1 = 224, stored masked in the field at
        // bit 8.
        const uint32_t divider = (fast ? uart.fast_clock_hz : uart.slow_clock_hz) / baud - 1;
        registers_[uart.config_address] =
            (cfg & ~(uart.divider_mask << 8)) | ((divider & uart.divider_mask) << 8);
        busy_until_us_ = switch_at;
        // The echo leaves at the new rate when the switch happens, so the host must already listen
        // at that rate.
        send_short(switch_at, std::vector<uint8_t>(p - 1, p + n), static_cast<int>(baud));
    } else if (code == 0x10 && (n == 8 || n == 12)) {
        const uint32_t first = le32(p);
        const uint32_t last = le32(p + 4);
        const uint32_t crc = crc_of_range(first, last);
        // The range is inclusive, so 0x1000..0x1FFF is 4096 bytes and the chip finishes 4 *
        // crc_us_per_kib after the acknowledgement time.
        const uint64_t length = last >= first ? uint64_t{last} - first + 1 : 0;
        const uint64_t done = reply_at + t.crc_us_per_kib * length / 1024;
        std::vector<uint8_t> reply = {0x10};
        put_le32(reply, crc);
        // With a reference the chip acknowledges at once and reports when done.
        if (n == 12) send_short(reply_at, reply);
        send_short(done, reply);
        busy_until_us_ = done;
    } else if (code == 0x16 && n == 1) {
        cbus_high_frequency_ = true;
        send_short(reply_at, {0x16, 0x00});
    } else if (code == 0x21 && n == 1 && bt) {
        send_short(reply_at, {0x21, p[0], 0x00});
    } else if (code == 0x21 && n >= 4) {
        const uint32_t address = le32(p);
        // WriteMemory always stores into pages_, and the echo's count byte keeps only the low
        // eight bits of the length.
        write_memory(address, p + 4, n - 4);
        std::vector<uint8_t> reply = {0x21};
        put_le32(reply, address);
        reply.push_back(static_cast<uint8_t>(n - 4));
        reply.push_back(0x00);
        send_short(reply_at, reply);
    } else if (code == 0x25 && n == 8) {
        send_short(reply_at, std::vector<uint8_t>(p - 1, p + n));
        // The start report follows only when the second word equals the CRC of the four-byte
        // target.
        if (crc32_jam(p, 4) == le32(p + 4)) {
            send_short(reply_at + t.start_report_us, {0xFE, 0x95, 0x27, kStartReportValue});
            busy_until_us_ = reply_at + t.start_report_us;
        }
    } else if (bt &&
               (code == 0x20 || code == 0x22 || code == 0x23 || code == 0x24 || code == 0xC1) &&
               n == 1) {
        send_short(reply_at, {code, p[0], 0x00});
    } else if (outer_.present() && OuterFlashSocket::is_request(code, p, n)) {
        outer_.enter(flash_);
        send_short(reply_at, OuterFlashSocket::reply());
    } else if (code == 0x0E && n == 1 && p[0] == 0xA5) {
        state_ = BootState::Booting;
        schedule(reply_at + t.loader_to_firmware_us, Event::EnterFirmware);
    }
    // Anything else: the loader does not know it and stays silent.
}

void ChipModel::handle_long(uint8_t code, const uint8_t* p, std::size_t n, uint64_t start) {
    const ChipTimings& t = config_.timings;
    uint64_t done = start + t.command_us;
    std::vector<uint8_t> data;
    uint8_t status = 0;

    // Bluetooth overrides run first and reply after the plain command time.
    if (bt_long_reply(config_.bt, code, p, n, status, data)) {
        busy_until_us_ = done;
        send_long(done, code, status, data);
        return;
    }
    switch (code) {
        case 0x06:  // FlashWrite
            if (n < 4) return;
            program(le32(p), p + 4, n - 4);
            // The program time scales with the data length over kSectorSize.
            done += t.program_4k_us * (n - 4) / kSectorSize;
            data.assign(p, p + 4);
            data.push_back(static_cast<uint8_t>(n - 4));
            break;
        case 0x07:  // FlashWrite4K
            if (n != 4 + kSectorSize) return;
            program(le32(p), p + 4, kSectorSize);
            done += t.program_4k_us;
            data.assign(p, p + 4);
            break;
        case 0x08: {  // FlashRead
            if (n != 5) return;
            data.assign(p, p + 4);
            // The read length is one byte, so FlashRead returns at most 255 bytes.
            data.resize(4 + p[4]);
            read_memory(le32(p), data.data() + 4, p[4]);
            break;
        }
        case 0x09:  // FlashRead4K
            if (n != 4) return;
            data.assign(p, p + 4);
            data.resize(4 + kSectorSize);
            read_memory(le32(p), data.data() + 4, kSectorSize);
            break;
        case 0x0A:  // FlashChipErase
            if (n != 1) return;
            flash_->erase_chip();
            done += t.chip_erase_us;
            data.push_back(p[0]);
            break;
        case 0x0B:  // FlashErase4K
            if (n != 4) return;
            erase_range(le32(p), kSectorSize);
            done += t.erase_4k_us;
            data.assign(p, p + 4);
            break;
        case 0x0C:  // FlashReadSR
            if (n != 1) return;
            // The reply carries the register selector and its value.
            data = {p[0], flash_->read_status(p[0])};
            break;
        case 0x0D:  // FlashWriteSR
            if (n != 2 && n != 3) return;
            // A refused status write still replies, with status 1.
            if (!flash_->write_status(p[0], p + 1, static_cast<int>(n - 1))) status = 1;
            done += t.write_status_us;
            data.assign(p, p + n);
            break;
        case 0x0E:  // FlashSpiCommand
            if (n == 0) return;
            data.resize(n);
            // The reply has as many bytes as were sent, taken from the flash model's transfer.
            flash_->spi_transfer(p, data.data(), n);
            break;
        case 0x0F: {  // FlashErase
            if (n != 5) return;
            const uint32_t address = le32(p + 1);
            // 0x20, 0x52 and 0xD8 erase 4 KiB, 32 KiB and 64 KiB. Any other opcode erases nothing
            // and replies with status 1.
            if (p[0] == 0x20) {
                erase_range(address, kSectorSize);
                done += t.erase_4k_us;
            } else if (p[0] == 0x52) {
                erase_range(address, 32 * 1024);
                done += t.erase_32k_us;
            } else if (p[0] == 0xD8) {
                erase_range(address, 64 * 1024);
                done += t.erase_64k_us;
            } else {
                status = 1;
            }
            data.assign(p, p + 5);
            break;
        }
        default:
            return;
    }
    // Reads, status reads and SPI commands finish after the plain command time.
    busy_until_us_ = done;
    send_long(done, code, status, data);
}

// ---------------------------------------------------------------- replies

void ChipModel::send_short(uint64_t at_us, const std::vector<uint8_t>& data, int baud) {
    // The length counts 01 E0 FC plus the data, so the LinkCheck reply {01 00} carries a length of
    // 5.
    std::vector<uint8_t> bytes = {
        kEventPacket,   kCommandComplete, static_cast<uint8_t>(3 + data.size()),
        kCommandPacket, kOpcodeLow,       kOpcodeHigh};
    bytes.insert(bytes.end(), data.begin(), data.end());
    send(at_us, std::move(bytes), baud);
}

void ChipModel::send_long(uint64_t at_us, uint8_t code, uint8_t status,
                          const std::vector<uint8_t>& data) {
    // The length counts the code, the status and the data, sent as a 16-bit little-endian value.
    const std::size_t length = 2 + data.size();
    std::vector<uint8_t> bytes = {kEventPacket,
                                  kCommandComplete,
                                  kLongMarker,
                                  kCommandPacket,
                                  kOpcodeLow,
                                  kOpcodeHigh,
                                  kLongTag,
                                  static_cast<uint8_t>(length),
                                  static_cast<uint8_t>(length >> 8),
                                  code,
                                  status};
    bytes.insert(bytes.end(), data.begin(), data.end());
    send(at_us, std::move(bytes), 0);
}

void ChipModel::send(uint64_t at_us, std::vector<uint8_t> bytes, int baud) {
    // Baud 0 means the UART rate when the reply is queued, not when it is delivered.
    if (baud == 0) baud = uart_baud_;
    ++replies_;
    const FaultConfig& faults = config_.faults;
    if (random_.chance(faults.drop)) return;
    if (random_.chance(faults.corrupt)) {
        // The XOR value is 1..255, so the chosen byte always changes.
        const std::size_t index = random_.below(bytes.size());
        bytes[index] ^= static_cast<uint8_t>(1 + random_.below(255));
    }
    if (random_.chance(faults.noise)) {
        // Console text from the chip: printable, so it holds no frame start.
        static const char kText[] = "boot: uart0 ready\r\n";
        // The noise is 1 to 19 characters of the text, placed before the frame.
        const std::size_t count = 1 + random_.below(sizeof kText - 1);
        bytes.insert(bytes.begin(), kText, kText + count);
    }
    const uint64_t byte_ns = 10000000000ull / static_cast<uint64_t>(baud);
    for (const uint8_t value : bytes) {
        uint64_t at = at_us;
        if (config_.throttle) {
            // Replies share one line, so a reply queued while another is still sending starts
            // after it ends.
            const uint64_t start_ns = std::max(at_us * 1000, to_host_line_free_ns_);
            to_host_line_free_ns_ = start_ns + byte_ns;
            at = (to_host_line_free_ns_ + 999) / 1000;
        }
        // Keep arrival order (a later reply may be due before an earlier one's end).
        auto it = to_host_.end();
        while (it != to_host_.begin() && std::prev(it)->at_us > at) --it;
        to_host_.insert(it, WireByte{at, value, baud});
    }
}

// ---------------------------------------------------------------- memory

void ChipModel::read_memory(uint32_t address, uint8_t* out, std::size_t n) const {
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t a = static_cast<uint32_t>(address + i);
        // Side memory that was never written reads 0xFF.
        if (a < kFlashWindowEnd) {
            out[i] = flash_->read(a);
            continue;
        }
        const auto page = pages_.find(a / kPageSize);
        out[i] = page == pages_.end() ? 0xFF : page->second[a % kPageSize];
    }
}

void ChipModel::write_memory(uint32_t address, const uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t a = static_cast<uint32_t>(address + i);
        auto [page, fresh] = pages_.try_emplace(a / kPageSize);
        // A new page is filled with 0xFF first, so the bytes around a write stay blank.
        if (fresh) page->second.assign(kPageSize, 0xFF);
        page->second[a % kPageSize] = data[i];
    }
}

bool ChipModel::program(uint32_t address, const uint8_t* data, std::size_t n) {
    if (address >= kFlashWindowEnd) {
        write_memory(address, data, n);
        return true;
    }
    // A listed one-shot address or the flip fault flips one random bit of the data. n > 0 keeps
    // below() from being asked for a range of zero.
    if (n > 0 &&
        (bt_take_corrupt_write(config_.bt, address) || random_.chance(config_.faults.flip))) {
        std::vector<uint8_t> flipped(data, data + n);
        const uint64_t bit = random_.below(n * 8);
        flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        return flash_->program(address, flipped.data(), n);
    }
    return flash_->program(address, data, n);
}

bool ChipModel::erase_range(uint32_t address, uint32_t block_size) {
    if (address < kFlashWindowEnd) return flash_->erase(address, block_size);
    const std::vector<uint8_t> blank(block_size, 0xFF);
    // The block is aligned down: 0xA8000123 with 4096 erases from 0xA8000000.
    write_memory(address / block_size * block_size, blank.data(), blank.size());
    return true;
}

uint32_t ChipModel::crc_of_range(uint32_t start, uint32_t end_inclusive) const {
    // A reversed range gives the initial CRC value without reading anything.
    if (end_inclusive < start) return kCrc32Init;
    const uint64_t length = std::min<uint64_t>(uint64_t{end_inclusive} - start + 1, kMaxCrcRange);
    uint32_t crc = kCrc32Init;
    std::vector<uint8_t> chunk(kPageSize);
    for (uint64_t done = 0; done < length; done += chunk.size()) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<uint64_t>(chunk.size(), length - done));
        read_memory(static_cast<uint32_t>(start + done), chunk.data(), piece);
        crc = crc32_jam(chunk.data(), piece, crc);
    }
    return crc;
}

// ---------------------------------------------------------------- registers

void ChipModel::reset_registers() {
    registers_.clear();
    clock_busy_.reset();
    efuse_otp_->reset();
    // The secure-boot seeds go in first, so the UART and id values written below win at any shared
    // address.
    secure_boot_->seed_registers(
        [this](uint32_t address, uint32_t value) { registers_[address] = value; });
    const UartClockLayout& uart = *kind_->uart;
    const uint32_t divider = uart.slow_clock_hz / kRomBaud - 1;
    registers_[uart.config_address] = divider << 8;
    if (uart.clock_bit_set_is_fast) {
        registers_[uart.clock_address] = 0;
        // Only the newer layout gets a revision register.
        registers_[kRevisionRegister] = config_.revision;
    } else {
        registers_[uart.clock_address] = 0x41;  // crystal selected, bit 6 set
        registers_[0x0080005C] = 0x0A000000;    // analog control word
        registers_[0x00802700] = 0x00000A01;    // SPI control
        registers_[0x00800008] = 0x00000001;    // system clock setting
    }
    if (kind_->id_address == kEveryProbeAddress) {
        // GENERIC answers its id at every address the host probes.
        for (const uint32_t address : kChipIdProbeAddresses) registers_[address] = kind_->chip_id;
    } else {
        registers_[kind_->id_address] = kind_->chip_id;
    }
}

void ChipModel::update_uart_clock(uint32_t address) {
    const UartClockLayout& uart = *kind_->uart;
    // Only writes to the divider or clock-select register can change the rate.
    if (address != uart.config_address && address != uart.clock_address) return;
    const uint32_t divider = (reg(uart.config_address) >> 8) & uart.divider_mask;
    const bool fast = ((reg(uart.clock_address) >> uart.clock_bit) & 1u) ==
                      (uart.clock_bit_set_is_fast ? 1u : 0u);
    // For example, divider 224 on the 26 MHz clock gives 26000000 / 225 = 115555.
    const uint32_t baud = (fast ? uart.fast_clock_hz : uart.slow_clock_hz) / (divider + 1);
    // Writes that leave the rate where it was (other bits) keep the exact current rate.
    if (!rates_match(static_cast<int>(baud), uart_baud_)) uart_baud_ = static_cast<int>(baud);
}

bool ChipModel::wire_rates_match(int sender, int receiver) const {
    // strict_baud demands exact equality instead of the 2% tolerance.
    return config_.strict_baud ? sender > 0 && sender == receiver : rates_match(sender, receiver);
}

// A register never written reads 0.
uint32_t ChipModel::reg(uint32_t address) const {
    const auto it = registers_.find(address);
    return it == registers_.end() ? 0 : it->second;
}

// Locked wrapper around reg for callers outside the model.
uint32_t ChipModel::register_value(uint32_t address) const {
    std::lock_guard lock(mutex_);
    return reg(address);
}

void ChipModel::set_register(uint32_t address, uint32_t value) {
    std::lock_guard lock(mutex_);
    // A direct register set does not recompute the UART rate, unlike WriteReg.
    registers_[address] = value;
}

// ---------------------------------------------------------------- inspection

BootState ChipModel::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

int ChipModel::uart_baud() const {
    std::lock_guard lock(mutex_);
    return uart_baud_;
}

std::vector<CommandRecord> ChipModel::command_log() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can keep it after the lock is released.
    return log_;
}

uint64_t ChipModel::commands_handled() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

uint64_t ChipModel::ignored_bytes() const {
    std::lock_guard lock(mutex_);
    return ignored_;
}

void ChipModel::set_command_observer(std::function<void(const CommandRecord&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

}  // namespace qx::sim
