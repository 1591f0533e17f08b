// The key file and the eFuse image built from it: line endings, sections, numbered
// lists, and the byte layout of the image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/download.h"
#include "security/efuse_image.h"
#include "security/key_file.h"
#include "security/key_words.h"
#include "support/log_capture.h"

namespace {

using Strings = std::vector<std::string>;

// The cases show that detect_line_ending returns "\r\n", "\n\r", "\n" or "\r" according to what
// the text holds, and "\n" when the text has no line break at all. The last case shows that "\r\n"
// wins even when a bare "\n" appears earlier in the text.
TEST(KeyFile, LineEndingIsTheFirstKindFound) {
    struct Case {
        const char* text;
        const char* ending;
    };
    const Case cases[] = {
        {"[a]\r\nk=1\r\n", "\r\n"},
        {"[a]\n\rk=1\n\r", "\n\r"},
        {"[a]\nk=1\n", "\n"},
        {"[a]\rk=1\r", "\r"},
        {"[a]k=1", "\n"},
        // "\r\n" is looked for first anywhere in the file.
        {"[a]\nk=1\r\n", "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qx::detect_line_ending(c.text), c.ending);
    }
}

// A key's value is trimmed of the spaces around "=", so " 11 " reads as "11". A missing section, a
// missing key, or a key placed before any section header all read as "0". An empty value stays
// empty, and a repeated key keeps its first value.
TEST(KeyFile, ValuesByEndingSectionAndKey) {
    struct Case {
        const char* text;
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"[aes_key]\r\naes_key0=11\r\n", "aes_key", "aes_key0", "11"},
        {"[aes_key]\raes_key0 = 11 \r", "aes_key", "aes_key0", "11"},
        {"[aes_key]\n\raes_key0=11\n\r", "aes_key", "aes_key0", "11"},
        // Keys belong to their own section only.
        {"[a]\nk=1\n[b]\nk=2\n", "b", "k", "2"},
        {"[a]\nk=1\n[b]\nk=2\n", "c", "k", "0"},
        {"[a]\nk=1\n", "a", "missing", "0"},
        {"k=1\n[a]\n", "a", "k", "0"},
        {"[security_boot]\nDeviceID=\n", "security_boot", "DeviceID", ""},
        // The first entry of a key counts.
        {"[a]\nk=1\nk=2\n", "a", "k", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        qx::KeyFile file;
        file.parse(c.text);
        EXPECT_EQ(file.value(c.section, c.key), c.value);
    }
}

// list reads prefix0 up to prefix(count-1) and skips entries that are "0" or absent, so boot_key1
// and boot_key2 drop out. Count 24 reaches boot_key23 but not boot_key24, and count 2 keeps only
// A1.
TEST(KeyFile, NumberedListsLeaveOutZeroAndMissingEntries) {
    qx::KeyFile file;
    file.parse(
        "[public_key]\nboot_key0=A1\nboot_key1=0\nboot_key3=B2\nboot_key23=C3\nboot_key24=D4\n");
    EXPECT_EQ(file.list("public_key", "boot_key", 24), (Strings{"A1", "B2", "C3"}));
    EXPECT_EQ(file.list("public_key", "boot_key", 2), (Strings{"A1"}));
    // At most 24 keys, whatever the count.
    EXPECT_EQ(file.list("public_key", "boot_key", 99), (Strings{"A1", "B2", "C3"}));
    EXPECT_TRUE(file.list("aes_key", "aes_key", 8).empty());
}

// Text shorter than four characters is padded with zero bytes in front, so "ab" ends up in the
// high half as 0x62610000. Five characters are refused, and the word is then not checked.
TEST(KeyWords, OtaTextWordsBecomeByteSwappedCharacterCodes) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t word;
    };
    const Case cases[] = {{"abcd", true, 0x64636261},
                          {"ab", true, 0x62610000},
                          {"1", true, 0x31000000},
                          {"abcde", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t word = 0;
        EXPECT_EQ(qx::ota_word(c.text, word), c.ok);
        if (c.ok) {
            EXPECT_EQ(word, c.word);
        }
    }
}

// Uses "\r\n" endings. coef2 carries a 0x prefix and coef3 is a single digit, so both forms must
// parse as hex.
constexpr const char* kEfuseSection =
    "[efuse_cfg]\r\n"
    "coef1=11223344\r\ncoef2=0x55667788\r\ncoef3=9\r\ncoef4=AABBCCDD\r\n"
    "UID=0011223344556677\r\nMAC=A1B2C3D4E5F6\r\nraw=5A\r\n"
    "disJtag=1\r\ndisSpiFlash=0\r\nenEncryptWord=1\r\ndisReadEncryptWord=0\r\n"
    "disWriteEncryptWord=0\r\ndisWriteUID=1\r\ndisWriteMAC=0\r\ndisWriteEfuse=3\r\n";

TEST(EfuseImage, LayoutFromTheKeyFile) {
    qx::Download d;
    qx::KeyFile file;
    file.parse(kEfuseSection);
    qx::EfuseImage image{};
    ASSERT_EQ(qx::efuse_image_from_key_file(d, file, image), 1);
    // The image is 32 bytes. Bytes 0..15 hold coef1..coef4, each little-endian, so coef3=9 becomes
    // 09 00 00 00. UID fills bytes 16..23, MAC fills 24..29, raw is byte 30 and the flag bits are
    // byte 31.
    const qx::EfuseImage expected = {
        0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0x09, 0x00, 0x00, 0x00, 0xDD, 0xCC, 0xBB,
        0xAA,
        // UID and MAC: the last digit pair first.
        0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0xF6, 0xE5, 0xD4, 0xC3, 0xB2, 0xA1, 0x5A,
        // disJtag (bit 7), enEncryptWord (bit 5), disWriteUID (bit 2), disWriteEfuse (bit 0).
        0xA5};
    EXPECT_EQ(image, expected);
}

TEST(EfuseImage, MissingKeysReadAsZero) {
    qx::Download d;
    qx::KeyFile file;
    file.parse("[efuse_cfg]\nraw=1\n");
    qx::EfuseImage image{};
    // Pre-filling with 0xEE proves that every byte is rewritten, not just the ones named in the
    // file.
    image.fill(0xEE);
    ASSERT_EQ(qx::efuse_image_from_key_file(d, file, image), 1);
    qx::EfuseImage expected{};
    expected[30] = 0x01;
    EXPECT_EQ(image, expected);
}

// A value that does not fit its bytes is refused instead of spilling into the next field.
TEST(EfuseImage, ValuesThatDoNotFitAreRefused) {
    // Each line overflows or is not hex: the UID has 17 digits, the MAC has 13, raw has three,
    // coef1 has nine, coef2 contains G and disJtag is a word.
    for (const char* line : {"UID=00112233445566778", "MAC=A1B2C3D4E5F6A", "raw=123",
                             "coef1=123456789", "coef2=12G4", "disJtag=yes"}) {
        SCOPED_TRACE(line);
        qx::Download d;
        qx::test::LogCapture log;
        qx::KeyFile file;
        file.parse(std::string("[efuse_cfg]\n") + line + "\n");
        qx::EfuseImage image{};
        EXPECT_EQ(qx::efuse_image_from_key_file(d, file, image), 0);
        EXPECT_NE(log.text().find("is not a hexadecimal value that fits its bytes"),
                  std::string::npos);
    }
}

// Comma-separated hex words fill the image four bytes at a time, little-endian, with an optional
// 0x prefix. Only the listed head bytes are checked, so the failing cases check only the result 0.
TEST(EfuseImage, WordsFromTheCommandLine) {
    struct Case {
        const char* words;
        int result;
        std::vector<uint8_t> head;
    };
    const Case cases[] = {
        {"11223344,0xA0B0C0D0,5",
         1,
         {0x44, 0x33, 0x22, 0x11, 0xD0, 0xC0, 0xB0, 0xA0, 0x05, 0x00, 0x00, 0x00}},
        {"1,2,3,4,5,6,7,8", 1, {0x01, 0, 0, 0, 0x02}},
        // Nine words do not fit the 32-byte image.
        {"1,2,3,4,5,6,7,8,9", 0, {}},
        {"12,xyz", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        qx::Download d;
        qx::EfuseImage image{};
        EXPECT_EQ(qx::efuse_image_from_words(d, c.words, image), c.result);
        for (std::size_t i = 0; i < c.head.size(); ++i) EXPECT_EQ(image[i], c.head[i]) << i;
    }
}

}  // namespace
