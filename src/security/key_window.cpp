/*
 * Turns one KeyItem into key-register writes in three steps that a caller runs in order.
 * key_item_texts gathers the word texts from the key file or from the Download string member the
 * item names. key_item_words turns those texts into 32-bit words, and write_key_words writes them
 * to consecutive registers from the item's base. Each step returns 1 to go on or one of the item's
 * own status codes, so the caller stops at the first value that is not 1.
 */
#include "security/key_window.h"

#include "app/value_parsing.h"
#include "controller/download.h"
#include "platform/clock.h"
#include "security/key_file.h"
#include "security/key_words.h"
#include "security/register_bits.h"

namespace qx {

namespace {

constexpr uint32_t kWordPauseMs = 50;

// Runs only when a read-back word differs from the written one, and the item's difference_log
// picks which warning text is logged.
void log_difference(Download& d, const KeyItem& item, uint32_t written, uint32_t read) {
    switch (item.difference_log) {
        case DifferenceLog::PublicKey:
            d.log(kLogWarning, "Write = 0x%x , Read = 0x%x\n", written, read);
            d.log(kLogWarning, "Write Public_key data is different with Read!\n");
            break;
        case DifferenceLog::Qx5760AppKey:
            d.log(kLogWarning, "Write = 0x%x , Read = 0x%x -> %s : %d\n", written, read,
                  "CQX_WIFI_5760::Do_QxWriteSecureBoot", __LINE__);
            break;
        case DifferenceLog::Plain:
            d.log(kLogWarning, "Write = 0x%x , Read = 0x%x\n", written, read);
            break;
    }
}

}  // namespace

int key_item_texts(Download& d, const KeyFile* file, const KeyItem& item,
                   std::vector<std::string>& texts) {
    if (file) {
        texts = item.count == 1 ? std::vector<std::string>{file->value(item.section, item.key)}
                                : file->list(item.section, item.key, item.count);
        // A missing key reads "0", which a list leaves out.
        if (item.count == 1 && texts.front() == "0") texts.clear();
    } else {
        // The item holds a pointer to a std::string member of Download, so every item reads its
        // own setting from the same controller.
        const std::string& setting = d.*item.setting;
        if (setting.empty()) {
            d.log(kLogWarning, "%s", item.empty_message);
            return item.empty_status;
        }
        texts = split_list(setting);
    }
    // Items whose count is checked by their writer take an empty list too.
    if (texts.empty() && item.empty_list_status != 1) {
        // When the two empty statuses differ, the list status is returned without a message.
        if (item.empty_list_status == item.empty_status)
            d.log(kLogWarning, "%s", item.empty_message);
        return item.empty_list_status;
    }
    return 1;
}

int key_item_words(Download& d, const KeyItem& item, const std::vector<std::string>& texts,
                   std::vector<uint32_t>& words) {
    if (item.form == KeyWordForm::Hex)
        return parse_hex_words(d, item.what, texts, words) ? 1 : item.write_failed;
    words.clear();
    for (const std::string& text : texts) {
        uint32_t word = 0;
        if (!ota_word(text, word)) {
            d.log(kLogWarning, "%s word \"%s\" is longer than 4 characters\n", item.what,
                  text.c_str());
            return item.write_failed;
        }
        words.push_back(word);
    }
    return 1;
}

int write_key_words(Download& d, const KeyItem& item, const std::vector<uint32_t>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Word i lands 4*i bytes above the base, so with base 0x100 the fourth word (i = 3) goes
        // to 0x10C.
        const uint32_t reg = item.base + static_cast<uint32_t>(4 * i);
        if (write_register_retry(d, reg, words[i]) != 1) return item.write_failed;
        if (item.read_back) {
            uint32_t read = 0;
            if (d.ReadRegister(reg, read) != 1) return item.read_failed;
            if (read != words[i]) {
                log_difference(d, item, words[i], read);
                return item.differs;
            }
        }
        // The pause follows every word, the last one included; a failed check returns before it.
        platform::sleep_ms(kWordPauseMs);
    }
    return 1;
}

}  // namespace qx
