// QX5920 secure boot (Do_QxWriteSecureBoot): the device-ID check and the boot public key.
#include "controller/download.h"
#include "platform/clock.h"
#include "security/key_access.h"
#include "security/key_file.h"
#include "security/key_window.h"
#include "security/key_words.h"
#include "security/provisioning.h"
#include "security/register_bits.h"

namespace qx {

namespace {

// Bit 31 of this register is the only access bit that KeyAccess raises and lowers for this step.
// It has no settle time.
constexpr uint32_t kPlacement = 0x802740;
constexpr uint32_t kDeviceIdReg = 0x800004;
constexpr uint32_t kKeyControl = 0x802010;
constexpr int kKeyControlBit = 27;
// The single entry here matches the count of 1 passed to KeyAccess in write_public_key.
constexpr KeyAccessBit kAccessBits[] = {{.reg = kPlacement, .bit = 31, .settle_ms = 0}};
constexpr int kAccessEnable = 0;
constexpr uint32_t kWordPauseMs = 50;
constexpr std::size_t kPublicKeyWords = 16;
constexpr const char* kDefaultDeviceId = "0x21650820";

// A content refusal returns 0. Access and device-ID read failures return negative values, which
// keeps them apart from the unsigned key-control and lowering statuses below.
constexpr int kRefused = 0;
constexpr int kAccessFailed = -2;
constexpr int kDeviceIdReadFailed = -3;
// The key control and the final lowering report unsigned statuses.
constexpr int kKeyControlReadFailed = 253;
constexpr int kKeyControlWriteFailed = 252;
constexpr int kLowerFailed = 254;

// The key words go at 0xD02000 and the following words, one word every 4 bytes. Every failure
// status in this item is kRefused, so a bad or empty key always refuses with 0.
const KeyItem kPublicKey = {.what = "public_Key",
                            .section = "public_key",
                            .key = "boot_key",
                            .count = kKeyFileMaxListKeys,
                            .setting = &Download::m_public_key,
                            .empty_message = "public_Key is empty!\n",
                            .empty_status = kRefused,
                            .empty_list_status = kRefused,
                            .base = 0xD02000,
                            .form = KeyWordForm::Hex,
                            .read_back = true,
                            .write_failed = kRefused,
                            .read_failed = kRefused,
                            .differs = kRefused,
                            .difference_log = DifferenceLog::PublicKey};

// The 16 key words, checked before anything is written: 1 or kRefused (logged).
int public_key_words(Download& d, const KeyFile* file, std::vector<uint32_t>& words) {
    std::vector<std::string> texts;
    int ret = key_item_texts(d, file, kPublicKey, texts);
    if (ret == 1) ret = key_item_words(d, kPublicKey, texts, words);
    if (ret != 1) return ret;
    // The word count is checked only after the texts have been converted to words. For example, a
    // key of 15 words is logged and refused before anything is written.
    if (words.size() != kPublicKeyWords) {
        d.log(kLogWarning, "public_Key holds %zu words, it must hold %zu!\n", words.size(),
              kPublicKeyWords);
        return kRefused;
    }
    return 1;
}

// The expected device ID: 1, or kRefused for a value that is not hexadecimal (logged).
int expected_device_id(Download& d, const KeyFile* file, uint32_t& id) {
    // The DeviceID in the key file's security_boot section is used when a file was opened.
    // Otherwise the setting held in m_device_id is used. An empty text falls back to
    // kDefaultDeviceId.
    std::string text = file ? file->value("security_boot", "DeviceID") : d.m_device_id;
    if (text.empty()) text = kDefaultDeviceId;
    if (parse_hex_word(text, id)) return 1;
    d.log(kLogWarning, "DeviceID \"%s\" is not a hexadecimal 32-bit word\n", text.c_str());
    return kRefused;
}

// Each word is read back and logged; a difference ends the step.
int write_public_key_words(Download& d, const std::vector<uint32_t>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        // For example, word 3 is written at 0xD0200C.
        const uint32_t reg = kPublicKey.base + static_cast<uint32_t>(4 * i);
        uint32_t read = 0;
        // A failed write or read-back returns kRefused without a log line of its own.
        if (write_register_retry(d, reg, words[i]) != 1 || d.ReadRegister(reg, read) != 1)
            return kRefused;
        d.log(kLogInfo, "Write = 0x%x , Read = 0x%x\n", words[i], read);
        if (read != words[i]) {
            d.log(kLogWarning, "Write Public_key data is different with Read!\n");
            return kRefused;
        }
        // The pause follows each word only after its read-back has matched.
        platform::sleep_ms(kWordPauseMs);
    }
    return 1;
}

}  // namespace

// Both the key words and the expected device ID are parsed and checked before the access bit is
// raised. Bad input therefore returns without touching any register. Next, the chip's device ID
// must match, bit 27 of the key control is set, the words are written and checked, and the access
// bit is lowered again. It returns 1 only when every step, including the lowering, succeeds.
int write_public_key(Download& d, DownloadSettings& settings) {
    KeyFile key_file;
    const KeyFile* file = open_key_file(d, settings, key_file) ? &key_file : nullptr;
    std::vector<uint32_t> words;
    uint32_t expected = 0;
    int ret = public_key_words(d, file, words);
    if (ret == 1) ret = expected_device_id(d, file, expected);
    if (ret != 1) return ret;

    KeyAccess access(d, kAccessBits, 1);
    // Both failure statuses passed to raise are kAccessFailed, so any raise failure returns -2.
    if (access.raise(kAccessEnable, kAccessFailed, kAccessFailed) != 1) return kAccessFailed;
    uint32_t device_id = 0;
    if (d.ReadRegister(kDeviceIdReg, device_id) != 1) return kDeviceIdReadFailed;
    d.log(kLogInfo, "Defalut = 0x%x , Read = 0x%x\n", expected, device_id);
    // A device-ID mismatch refuses with 0 before the key control or any key word is touched.
    if (device_id != expected) {
        d.log(kLogWarning,
              "Write Device_ID data is different with Read!\n Defalut = 0x%x , Read = 0x%x\n",
              expected, device_id);
        return kRefused;
    }
    // Sets bit 27 of the key control. A failed read of that register returns 253, and a failed
    // write returns 252.
    ret = change_register_bit(d, kKeyControl, kKeyControlBit, true, kKeyControlReadFailed,
                              kKeyControlWriteFailed);
    if (ret == 1) ret = write_public_key_words(d, words);
    if (ret != 1) return ret;
    // Lowering is reached only after every key word has matched. A failure there returns 254.
    return access.lower(kAccessEnable, kLowerFailed, kLowerFailed) == 1 ? 1 : kLowerFailed;
}

}  // namespace qx
