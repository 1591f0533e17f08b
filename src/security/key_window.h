#pragma once
// One item of secure-boot key material (a public key, the AES key, the chip model, the
// OTA key or IV): where its words come from and the key-register window they go to.
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

class Download;
class KeyFile;

enum class KeyWordForm { Hex, OtaText };
enum class DifferenceLog { PublicKey, Qx5760AppKey, Plain };

struct KeyItem {
    const char* what;     // names the item in the messages of malformed words
    const char* section;  // key file
    const char* key;      // key-file list prefix, or the key itself when `count` is 1
    int count;            // key-file list length (1: one plain key)
    std::string Download::*setting;
    const char* empty_message;
    int empty_status;       // the setting is empty
    int empty_list_status;  // no words at all (1: the writer checks the count)
    uint32_t base;          // register of word 0; word i at base + 4i
    KeyWordForm form;
    bool read_back;
    int write_failed;
    int read_failed;
    int differs;
    DifferenceLog difference_log;
    // The AES key: exactly this many words, and each half written in reverse order.
    std::size_t exact_count = 0;
};

// The item's word texts from the key file (when `file` is given) or its setting: 1, or the
// empty statuses (logged where the item has a message).
int key_item_texts(Download& d, const KeyFile* file, const KeyItem& item,
                   std::vector<std::string>& texts);
// The texts as register words: 1, or the item's write-failed status (logged).
int key_item_words(Download& d, const KeyItem& item, const std::vector<std::string>& texts,
                   std::vector<uint32_t>& words);
// Writes the words at the item's window (reading each back when the item says so),
// pausing 50 ms after each: 1 or the item's status.
int write_key_words(Download& d, const KeyItem& item, const std::vector<uint32_t>& words);

}  // namespace qx
