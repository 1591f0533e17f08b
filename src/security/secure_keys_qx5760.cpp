// QX5760 secure boot: the key material in the key registers (Do_QxWriteSecureBoot) and
// the secure-boot enable bits of eFuse byte 30.
#include <algorithm>

#include "controller/download.h"
#include "platform/clock.h"
#include "security/key_access.h"
#include "security/key_file.h"
#include "security/key_window.h"
#include "security/key_words.h"
#include "security/provisioning.h"

namespace qx {

namespace {

// Also receives the eFuse program word in enable_secure_boot and is the register efuse_idle polls.
constexpr uint32_t kEfuseCtrl = 0x44880000;
constexpr uint32_t kOtpPower = 0x4B00800C;
// Key registers open with the access enable, then the OTP power.
constexpr KeyAccessBit kAccessBits[] = {
    {.reg = kEfuseCtrl, .bit = 31, .settle_ms = 50},
    {.reg = kOtpPower, .bit = 0, .settle_ms = 100},
};
// Indexes into kAccessBits in its order: the access enable (bit 31 of the eFuse control, 50 ms
// settle) first, the OTP power (bit 0, 100 ms) second.
constexpr int kAccessEnable = 0;
constexpr int kOtpPowerBit = 1;

constexpr std::size_t kAesWords = 8;
// Returned by write_item when the AES key does not have exactly eight texts.
constexpr int kAesCountWrong = -15;

// Each item names its key-file section and key, the Download member it may come from, and a base
// register. It also has its own statuses for an empty value, an empty list, a failed write, a
// failed read-back and a difference, so a returned number identifies the item and the step.
const KeyItem kPublicKey = {.what = "public_Key",
                            .section = "public_key",
                            .key = "boot_key",
                            .count = kKeyFileMaxListKeys,
                            .setting = &Download::m_public_key,
                            .empty_message = "public_Key is empty!\n",
                            .empty_status = -6,
                            .empty_list_status = -61,
                            .base = 0x4B005000,
                            .form = KeyWordForm::Hex,
                            .read_back = true,
                            .write_failed = -7,
                            .read_failed = -8,
                            .differs = -9,
                            .difference_log = DifferenceLog::PublicKey};
const KeyItem kAppPublicKey = {.what = "m_app_public_key",
                               .section = "app_public_key",
                               .key = "boot_app_key",
                               .count = kKeyFileMaxListKeys,
                               .setting = &Download::m_app_public_key,
                               .empty_message = "m_app_public_key is empty!\n",
                               .empty_status = -10,
                               .empty_list_status = -101,
                               .base = 0x4B0048B0,
                               .form = KeyWordForm::Hex,
                               .read_back = true,
                               .write_failed = -11,
                               .read_failed = -12,
                               .differs = -13,
                               .difference_log = DifferenceLog::Qx5760AppKey};
// Only the AES key sets exact_count, which makes write_item demand eight texts and reverse each
// half of the words. Unlike the other items, its empty_list_status is 1, the success value.
const KeyItem kAesKey = {.what = "m_aes_key",
                         .section = "aes_key",
                         .key = "aes_key",
                         .count = kAesWords,
                         .setting = &Download::m_aes_key,
                         .empty_message = "m_aes_key is empty!\n",
                         .empty_status = -14,
                         .empty_list_status = 1,
                         .base = 0x4B0057E0,
                         .form = KeyWordForm::Hex,
                         .read_back = true,
                         .write_failed = -16,
                         .read_failed = -17,
                         .differs = -18,
                         .difference_log = DifferenceLog::Plain,
                         .exact_count = kAesWords};
// A single word. The three failure steps share -19, and its empty status -14 is the same as the
// AES key's.
const KeyItem kChipModel = {.what = "m_schipmodel",
                            .section = "chip_model",
                            .key = "chipmodel",
                            .count = 1,
                            .setting = &Download::m_schipmodel,
                            .empty_message = "m_schipmodel is empty!\n",
                            .empty_status = -14,
                            .empty_list_status = -14,
                            .base = 0x4B004800,
                            .form = KeyWordForm::Hex,
                            .read_back = true,
                            .write_failed = -19,
                            .read_failed = -19,
                            .differs = -19,
                            .difference_log = DifferenceLog::Plain};
// The OTA key and IV use the OtaText form and have read_back off.
const KeyItem kOtaKey = {.what = "m_ota_key",
                         .section = "OTA_key",
                         .key = "OTA_key",
                         .count = 4,
                         .setting = &Download::m_ota_key,
                         .empty_message = "m_ota_key is empty!\n",
                         .empty_status = -20,
                         .empty_list_status = -21,
                         .base = 0x4B004810,
                         .form = KeyWordForm::OtaText,
                         .read_back = false,
                         .write_failed = -22,
                         .read_failed = -22,
                         .differs = -22,
                         .difference_log = DifferenceLog::Plain};
const KeyItem kOtaIv = {.what = "m_ota_iv",
                        .section = "OTA_IV",
                        .key = "OTA_IV",
                        .count = 4,
                        .setting = &Download::m_ota_iv,
                        .empty_message = "m_ota_iv is empty!\n",
                        .empty_status = -23,
                        .empty_list_status = -24,
                        .base = 0x4B004838,
                        .form = KeyWordForm::OtaText,
                        .read_back = false,
                        .write_failed = -25,
                        .read_failed = -25,
                        .differs = -25,
                        .difference_log = DifferenceLog::Plain};

// The key registers take the AES words 0-3 and 4-7 each in reverse order.
void reverse_halves(std::vector<uint32_t>& words) {
    // Example: w0..w7 become w3 w2 w1 w0 w7 w6 w5 w4. With an odd count, the middle word goes to
    // the second half.
    const auto middle = words.begin() + static_cast<std::ptrdiff_t>(words.size() / 2);
    std::reverse(words.begin(), middle);
    std::reverse(middle, words.end());
}

// file is null when no key file could be opened, and it is passed to key_item_texts as it is.
int write_item(Download& d, const KeyFile* file, const KeyItem& item) {
    std::vector<std::string> texts;
    int ret = key_item_texts(d, file, item, texts);
    if (ret != 1) return ret;
    // The message names the AES key because only kAesKey sets exact_count.
    if (item.exact_count != 0 && texts.size() != item.exact_count) {
        d.log(kLogWarning, "m_aes_key isn`t equal with 8!\n");
        return kAesCountWrong;
    }
    std::vector<uint32_t> words;
    ret = key_item_words(d, item, texts, words);
    if (ret != 1) return ret;
    if (item.exact_count != 0) reverse_halves(words);
    return write_key_words(d, item, words);
}

// Secure-boot enable flags: "1" is on.
struct SecureBootFlags {
    std::string enable;
    std::string log;
    std::string fast_boot;
};

SecureBootFlags secure_boot_flags(const Download& d, const DownloadSettings& settings) {
    KeyFile file;
    // With a key file, every flag comes from its security_boot section and the settings are not
    // consulted.
    if (open_key_file(d, settings, file))
        return {file.value("security_boot", "security_boot"),
                file.value("security_boot", "security_boot_log"),
                file.value("security_boot", "security_boot_fastboot")};
    // Without a file, either secure-boot setting equal to 1 turns secure boot on, and fast boot is
    // always off.
    const bool enable = d.m_secureboot == 1 || d.m_enable_sec_boot == 1;
    return {enable ? "1" : "0", d.m_enable_sec_boot_log == 1 ? "1" : "0", "0"};
}

// eFuse program word for byte 30: data bits 0 (secure boot), 1 (log), 2 (fast boot), byte
// index 30, program and start, access enable.
constexpr uint32_t kSecureBootWord = 0x80011E03;
// Data bits 1 and 2 of the program word. With the log on and fast boot off, the word is
// 0x80031E03.
constexpr uint32_t kLogBit = 1u << 17;
constexpr uint32_t kFastBootBit = 1u << 18;

// Bit 0 of the control word: kSecureBootWord sets it, and efuse_idle waits for it to read clear.
constexpr uint32_t kStartBit = 1;
constexpr uint32_t kPollMs = 10;
constexpr uint64_t kBusyLimitMs = 1000;

// The burn must end before the enable is lowered: lowering writes the control word back.
bool efuse_idle(Download& d) {
    const uint64_t started = platform::now_ms();
    for (;;) {
        uint32_t value = 0;
        if (d.ReadRegister(kEfuseCtrl, value) != 1) return false;
        if ((value & kStartBit) == 0) return true;
        if (platform::now_ms() - started > kBusyLimitMs) return false;
        platform::sleep_ms(kPollMs);
    }
}

}  // namespace

int write_otp_keys(Download& d, DownloadSettings& settings) {
    KeyFile key_file;
    const KeyFile* file = open_key_file(d, settings, key_file) ? &key_file : nullptr;
    // 2 is the number of entries in kAccessBits.
    KeyAccess access(d, kAccessBits, 2);
    // Each raise and lower gets its own pair of failure statuses, so the returned number tells
    // which step stopped the run.
    int ret = access.raise(kAccessEnable, -2, -3);
    if (ret == 1) ret = access.raise(kOtpPowerBit, -4, -5);
    // Items are written in this fixed order. The check at the top of the loop returns the first
    // failure before the next item, including a failed raise before any item.
    for (const KeyItem* item :
         {&kPublicKey, &kAppPublicKey, &kAesKey, &kChipModel, &kOtaKey, &kOtaIv}) {
        if (ret != 1) return ret;
        ret = write_item(d, file, *item);
    }
    if (ret != 1) return ret;
    // The enable is lowered before the OTP power, in the same order they were raised.
    ret = access.lower(kAccessEnable, -26, -27);
    if (ret == 1) ret = access.lower(kOtpPowerBit, -28, -29);
    return ret;
}

int enable_secure_boot(Download& d, DownloadSettings& settings) {
    const SecureBootFlags flags = secure_boot_flags(d, settings);
    // Any value other than exactly "1" skips the burn and returns success.
    if (flags.enable != "1") return 1;
    KeyAccess access(d, kAccessBits, 2);
    if (access.raise(kAccessEnable, -1, -1) != 1) {
        d.log(kLogWarning, "enable efuse fail! ---1");
        return -1;
    }
    if (access.raise(kOtpPowerBit, -2, -2) != 1) {
        d.log(kLogWarning, "enable efuse fail! ---2");
        return -2;
    }
    uint32_t word = kSecureBootWord;
    if (flags.log == "1") word |= kLogBit;
    if (flags.fast_boot == "1") word |= kFastBootBit;
    // A failed write or a time-out returns -3 before either bit is lowered.
    if (d.WriteRegister(kEfuseCtrl, word) != 1 || !efuse_idle(d)) {
        d.log(kLogWarning, "enable efuse fail!");
        return -3;
    }
    if (access.lower(kAccessEnable, -4, -4) != 1) {
        d.log(kLogWarning, "enable efuse fail! ---3");
        return -4;
    }
    if (access.lower(kOtpPowerBit, -5, -5) != 1) {
        d.log(kLogWarning, "enable efuse fail! ---4");
        return -5;
    }
    d.log(kLogInfo, "enable efuse : 1");
    return 1;
}

}  // namespace qx
