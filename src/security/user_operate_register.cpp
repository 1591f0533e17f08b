// Register targets: 32-bit chip registers and OTP words, read and written with retry.
// Key registers are shown byte-swapped; the QX5630 checks each OTP word's permission.
#include <cstdio>

#include "controller/download.h"
#include "platform/clock.h"
#include "security/user_operate_internal.h"
#include "security/user_operate_text.h"

namespace qx {

namespace {

// Both ends are inclusive: first and last are themselves inside the window.
struct AddressWindow {
    uint32_t first;
    uint32_t last;
};
// OTA key, OTA IV and AES key registers.
constexpr AddressWindow kKeyWindows[] = {
    {.first = 0x4B004810, .last = 0x4B00482C},
    {.first = 0x4B004838, .last = 0x4B004844},
    {.first = 0x4B0057E0, .last = 0x4B0057FC},
};

// QX5630 OTP key slots, logged as plain hexadecimal words.
constexpr const char* kQx5630KeySlots[] = {"aes_key", "ota_key", "ota_iv", "media_data_key"};

bool in_key_window(uint32_t address) {
    for (const AddressWindow& window : kKeyWindows) {
        if (address >= window.first && address <= window.last) return true;
    }
    return false;
}

// Key slots count only on the QX5630, and the name must match a slot exactly.
bool is_qx5630_key_slot(const UserOperateRun& run, const std::string& name) {
    if (run.flavour != UserOperateFlavour::Qx5630) return false;
    for (const char* slot : kQx5630KeySlots) {
        if (name == slot) return true;
    }
    return false;
}

// Before every QX5630 OTP word is read or written.
bool word_allowed(const UserOperateRun& run, const UserOperateEntry& entry, uint32_t address,
                  bool write) {
    // Runs other than QX5630, and entries whose name lacks "otp", skip the check. Otherwise
    // check_otp_permission gets the entry's permission text and whether this is a write.
    if (run.flavour != UserOperateFlavour::Qx5630 || !contains(entry.name, "otp")) return true;
    if (check_otp_permission(run.d, entry.name, address, entry.permission, write)) return true;
    run.d.log(kLogWarning, "name : %s,check_otp_permission fail!\n", entry.name.c_str());
    return false;
}

int read_failed(const UserOperateRun& run, const UserOperateEntry& entry, uint32_t address,
                int status) {
    run.d.log(kLogWarning, "name = %s,Addr = 0x%x,read register failed\n", entry.name.c_str(),
              address);
    return status;
}

int read_words(const UserOperateRun& run, const UserOperateEntry& entry) {
    Download& d = run.d;
    const EntryNumbers n = numbers_of(entry);
    // A length of 0 still reads one word; otherwise bytes round up, so 6 bytes read 2 words, at
    // start and start + 4.
    const uint32_t words = n.len == 0 ? 1 : (n.len + 3) / 4;
    const bool ascii = is_ascii(entry);
    std::string text;
    for (uint32_t i = 0; i < words; ++i) {
        const uint32_t address = n.start + 4 * i;
        if (!word_allowed(run, entry, address, false)) return kUserOperateFailed;
        uint32_t value = 0;
        if (d.ReadRegister(address, value) != 1)
            return read_failed(run, entry, address, kRegisterReadFailed);
        if (ascii) {
            // ASCII entries collect each word's bytes low byte first, so 0x64636261 adds "abcd".
            // Nothing is logged per word; the text is logged once after the loop.
            for (int b = 0; b < 4; ++b) text += static_cast<char>(value >> (8 * b));
        } else if (in_key_window(address)) {
            d.log(kLogInfo, "name = %s,Addr = 0x%x,Read = %s", entry.name.c_str(), address,
                  swapped_hex_text(value).c_str());
        } else {
            d.log(kLogInfo, "name = %s,Addr = 0x%x,Read = 0x%.8x", entry.name.c_str(), address,
                  value);
        }
    }
    // The text ends at its first NUL, as the chip's strings do.
    if (ascii)
        d.log(kLogInfo, "name = %s,Addr = 0x%.8x,Read = %s", entry.name.c_str(), n.start,
              text.c_str());
    return kUserOperateOk;
}

// 2, 4 or 6 hexadecimal digits (1 to 3 characters) replace only part of the register.
int word_value(const UserOperateRun& run, const UserOperateEntry& entry, uint32_t address,
               const std::string& word, uint32_t& value) {
    // keep marks the bits taken from the register's current value; 0 means the new value replaces
    // the whole word.
    uint32_t keep = 0;
    if (is_ascii(entry)) {
        uint32_t codes = 0;
        // Characters pack first-highest and are then byte-swapped: "ab" packs to 0x00006162 and
        // swaps to 0x62610000, and keep 0x0000FFFF then preserves the register's low half.
        for (const char c : word) codes = codes << 8 | static_cast<uint8_t>(c);
        value = byte_swap32(codes);
        constexpr uint32_t kKeepBelowTop[] = {0, 0x00FFFFFF, 0x0000FFFF, 0x000000FF};
        if (word.size() < 4) keep = kKeepBelowTop[word.size()];
    } else {
        value = static_cast<uint32_t>(hex_value(word));
        // Two digits change only the low byte, four the low half and six the low three bytes; any
        // other digit count replaces the whole word.
        if (word.size() == 2) keep = 0xFFFFFF00;
        if (word.size() == 4) keep = 0xFFFF0000;
        if (word.size() == 6) keep = 0xFF000000;
        value &= ~keep;
    }
    // The register is read only when part of it must be kept, so a full-word value costs no extra
    // read.
    if (keep == 0) return kUserOperateOk;
    uint32_t current = 0;
    if (run.d.ReadRegister(address, current) != 1)
        return read_failed(run, entry, address, kMergeReadFailed);
    // For example, word "12" on a register holding 0xAABBCCDD gives value 0x12 and keep
    // 0xFFFFFF00, so 0xAABBCC12 is written.
    value |= current & keep;
    return kUserOperateOk;
}

void log_written(const UserOperateRun& run, const UserOperateEntry& entry, uint32_t address,
                 uint32_t written, uint32_t read) {
    Download& d = run.d;
    const char* name = entry.name.c_str();
    // QX5630 key slot names take precedence and are logged as plain words. Addresses inside a key
    // window are logged byte-swapped, and everything else as plain hexadecimal.
    if (is_qx5630_key_slot(run, entry.name)) {
        char w[12], r[12];
        std::snprintf(w, sizeof w, "%08x", written);
        std::snprintf(r, sizeof r, "%08x", read);
        d.log(kLogInfo, "name = %s,addr = 0x%x,write = 0x%s , read = 0x%s", name, address, w, r);
    } else if (in_key_window(address)) {
        d.log(kLogInfo, "name = %s,Addr = 0x%x,Write = %s , Read = %s", name, address,
              swapped_hex_text(written).c_str(), swapped_hex_text(read).c_str());
    } else {
        d.log(kLogInfo, "name = %s,Addr = 0x%x,Write = 0x%.8x , Read = 0x%.8x", name, address,
              written, read);
    }
}

int write_words(const UserOperateRun& run, const UserOperateEntry& entry) {
    Download& d = run.d;
    const EntryNumbers n = numbers_of(entry);
    // The number of pieces register_words returns sets how many words are written; piece i goes to
    // start + 4 * i.
    const std::vector<std::string> words = register_words(entry);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const uint32_t address = n.start + 4 * static_cast<uint32_t>(i);
        if (!word_allowed(run, entry, address, true)) return kUserOperateFailed;
        uint32_t value = 0;
        // Merging happens per word, after the permission check and before the write, so a failed
        // merge read leaves this word unwritten.
        const int merged = word_value(run, entry, address, words[i], value);
        if (merged != kUserOperateOk) return merged;
        if (d.WriteRegister(address, value) != 1) {
            d.log(kLogWarning, "name = %s,Addr = 0x%x,write register failed\n", entry.name.c_str(),
                  address);
            return kRegisterWriteFailed;
        }
        uint32_t read = 0;
        // Every written word is read back and compared. A mismatch stops the entry with
        // kReadBackDiffers, and the words already written stay as they are.
        if (d.ReadRegister(address, read) != 1)
            return read_failed(run, entry, address, kRegisterReadFailed);
        log_written(run, entry, address, value, read);
        if (read != value) {
            if (is_qx5630_key_slot(run, entry.name))
                d.log(kLogWarning, "name: %s , Write data is different with Read!\n",
                      entry.name.c_str());
            else
                d.log(kLogWarning, "Write Public_key data is different with Read!\n");
            return kReadBackDiffers;
        }
        // The pause follows each verified word, so the next write waits kWordPauseMs.
        platform::sleep_ms(kWordPauseMs);
    }
    return kUserOperateOk;
}

}  // namespace

int run_register_entry(const UserOperateRun& run, const UserOperateEntry& entry) {
    // The entry's mode alone picks the direction: writing modes go to write_words, all others
    // read.
    return writes(entry.mode) ? write_words(run, entry) : read_words(run, entry);
}

}  // namespace qx
