/*
 * Tests Download::load_image, which reads an image file into one of sixteen work-buffer slots,
 * numbered 0 to 15, and appends FileEntry records to m_file_list. Helpers build byte patterns,
 * erased padding and packed images: a 32-byte header, 32-byte big-endian entry records, then the
 * entries' data. The fixture gives each test a fresh temporary directory and a Download whose work
 * buffers are allocated before any load. Cases cover plain images, which are rounded up to 256
 * bytes and capped at 16 MiB, packed kinds that fill consecutive slots, QSPI_DL. packages with an
 * external image, and bad headers that must be refused without changing earlier state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "boot/crc32.h"
#include "controller/download.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A plain file of exactly this size loads; one byte more is refused.
constexpr uint32_t k16MiB = 16u * 1024u * 1024u;

// Byte i is seed + 7·i modulo 256; for example seed 3 gives 3, 10, 17. Different seeds keep the
// contents of different slots distinguishable.
Bytes pattern(std::size_t n, uint8_t seed) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(seed + i * 7);
    return data;
}

// Data padded with erased bytes to `length`.
Bytes erased_to(Bytes data, std::size_t length) {
    // Padding uses 0xFF. A length below the data size truncates instead, which the tests use to
    // take only the first bytes of a file.
    data.resize(length, 0xFF);
    return data;
}

uint32_t crc_of(const Bytes& data) {
    // Expected CRCs are taken over the padded or truncated bytes, because the loader's CRC covers
    // the entry's final length, not the file as written.
    return qx::crc32_jam(data.data(), data.size());
}

// Most significant byte first; for example 0x00000300 is stored as 00 00 03 00. The four bytes
// from `at` must already exist in `out`.
void put_be32(Bytes& out, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// One entry of a packed image; offset and length follow the data unless overridden.
struct PackedEntryLayout {
    uint32_t start = 0;
    Bytes data = {};
    uint32_t word1 = 0;
    uint32_t word2 = 0;
    uint8_t byte28 = 0;
    uint8_t byte29 = 0;
    uint8_t byte31 = 0;
    // When unset, the offset becomes the position where this entry's data is appended and the
    // length becomes the data size. Setting them builds headers that point outside the file.
    std::optional<uint32_t> offset = std::nullopt;
    std::optional<uint32_t> length = std::nullopt;
};

// A packed image: 32-byte header with the tag and the entry count at bytes 18-19,
// 32-byte entries from byte 32, then the entries' data one after the other.
Bytes packed_image(const std::string& tag, const std::vector<PackedEntryLayout>& entries,
                   std::optional<uint16_t> count = std::nullopt) {
    // "tovar..." records hold only length, offset and start in their first 12 bytes. Every other
    // tag uses word1, word2, start, offset and length, plus flag bytes 28, 29 and 31.
    const bool tovar = tag == "tovar...";
    Bytes out(32 + 32 * entries.size(), 0);
    std::memcpy(out.data(), tag.data(), 8);
    // Overriding the count lets a header claim more entries than it has records.
    const uint16_t n = count.value_or(static_cast<uint16_t>(entries.size()));
    out[18] = static_cast<uint8_t>(n >> 8);
    out[19] = static_cast<uint8_t>(n);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PackedEntryLayout& e = entries[i];
        const std::size_t at = 32 + 32 * i;
        const uint32_t offset = e.offset.value_or(static_cast<uint32_t>(out.size()));
        const uint32_t length = e.length.value_or(static_cast<uint32_t>(e.data.size()));
        if (tovar) {
            put_be32(out, at + 0, length);
            put_be32(out, at + 4, offset);
            put_be32(out, at + 8, e.start);
        } else {
            put_be32(out, at + 0, e.word1);
            put_be32(out, at + 4, e.word2);
            put_be32(out, at + 8, e.start);
            put_be32(out, at + 12, offset);
            put_be32(out, at + 16, length);
            out[at + 28] = e.byte28;
            out[at + 29] = e.byte29;
            out[at + 31] = e.byte31;
        }
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    return out;
}

class LoadImageTest : public testing::Test {
  protected:
    void SetUp() override {
        const std::string test_name = testing::UnitTest::GetInstance()->current_test_info()->name();
        // The random suffix keeps the directories of separate test runs apart.
        dir_ = fs::temp_directory_path() /
               ("qx_load_image_" + test_name + "_" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
        // load_image writes into the slots, so they must exist; a failed ASSERT here stops the
        // test before its body.
        ASSERT_TRUE(download_.allocate_work_buffers());
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }

    std::string write_file(const std::string& name, const Bytes& data) {
        const std::string path = (dir_ / name).string();
        // The temporary stream is closed, and so flushed, at the end of this statement, before the
        // path is handed back and read.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        return path;
    }

    // `head` followed by zeros up to `size` bytes, without writing the zeros.
    std::string write_sparse_file(const std::string& name, const Bytes& head, uintmax_t size) {
        const std::string path = write_file(name, head);
        fs::resize_file(path, size);
        return path;
    }

    // Copies the first n bytes of a slot; n must not exceed the slot's size.
    Bytes slot_bytes(int slot, std::size_t n) {
        const uint8_t* p = download_.image_buffer(slot).data();
        return Bytes(p, p + n);
    }

    fs::path dir_;
    qx::Download download_;
};

// 1000 bytes round up to 1024, the next multiple of 256, and the CRC covers the 24 padding bytes
// too.
TEST_F(LoadImageTest, PlainImageIsPaddedTo256WithErasedBytes) {
    const Bytes data = pattern(1000, 3);
    const std::string path = write_file("app.bin", data);
    qx::FileEntry entry;
    entry.file_startAddr = 0x11000;

    ASSERT_EQ(download_.load_image(path, nullptr, entry), 1);

    ASSERT_EQ(download_.m_file_list.size(), 1u);
    const qx::FileEntry& loaded = download_.m_file_list[0];
    EXPECT_EQ(loaded.file_length, 1024u);
    EXPECT_EQ(loaded.file_crc, crc_of(erased_to(data, 1024)));
    EXPECT_EQ(loaded.file_path, path);
    EXPECT_EQ(loaded.file_startAddr, 0x11000u);
    EXPECT_EQ(loaded.selected, 1);
    EXPECT_EQ(loaded.keep, 1);
    // Up to the next 64 KiB boundary the slot reads as erased flash.
    EXPECT_EQ(slot_bytes(0, 65536), erased_to(data, 65536));
}

TEST_F(LoadImageTest, PlainImageLengthFromTheTemplate) {
    const Bytes data = pattern(1000, 9);
    const std::string path = write_file("app.bin", data);
    struct Case {
        uint32_t requested;
        uint8_t otp;
        uint32_t expected;
    };
    // The template length overrides the file size. An OTP template with length 0 keeps the file's
    // 1000 bytes. A request of 0x2001, which is 8193, rounds up to 0x2100, 8448, and reads 0xFF
    // beyond the file's end. A request of 100 rounds to 256 and takes only the file's first 256
    // bytes.
    const Case cases[] = {
        {.requested = 0, .otp = 1, .expected = 1000},         // OTP images keep their exact length
        {.requested = 0x2001, .otp = 0, .expected = 0x2100},  // a longer request reads erased bytes
        {.requested = 100, .otp = 0, .expected = 256},
    };
    for (const Case& c : cases) {
        qx::FileEntry entry;
        entry.file_length = c.requested;
        entry.otp_image = c.otp;
        // Each load appends to the list, so it is emptied to keep the new entry at index 0.
        download_.m_file_list.clear();
        ASSERT_EQ(download_.load_image(path, nullptr, entry), 1) << c.requested;
        EXPECT_EQ(download_.m_file_list.at(0).file_length, c.expected) << c.requested;
        EXPECT_EQ(download_.m_file_list.at(0).file_crc, crc_of(erased_to(data, c.expected)))
            << c.requested;
    }
}

TEST_F(LoadImageTest, PlainImageOfExactly16MiBLoads) {
    const Bytes head = pattern(64, 1);
    const std::string path = write_sparse_file("full.bin", head, k16MiB);

    ASSERT_EQ(download_.load_image(path, nullptr, qx::FileEntry{}), 1);

    ASSERT_EQ(download_.m_file_list.size(), 1u);
    EXPECT_EQ(download_.m_file_list[0].file_length, k16MiB);
    // Resizing the file filled it with zeros after the 64-byte head; 16 MiB is already a multiple
    // of 256, so nothing is padded.
    Bytes expected(k16MiB, 0);
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(download_.m_file_list[0].file_crc, crc_of(expected));
}

TEST_F(LoadImageTest, PlainImageOneByteOver16MiBIsRefusedWithTheSizeMessage) {
    const std::string path = write_sparse_file("big.bin", pattern(8, 1), k16MiB + 1);

    testing::internal::CaptureStdout();
    const int result = download_.load_image(path, nullptr, qx::FileEntry{});
    const std::string console = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, 0);
    EXPECT_TRUE(download_.m_file_list.empty());
    // The size is printed with one decimal, so 16 MiB plus one byte still reads as 16.0 M.
    EXPECT_NE(console.find(
                  "    max size of a valid bin is : 16 M, but the current bin size is : 16.0 M\n"),
              std::string::npos)
        << console;
    // Slot 0 keeps an erased_extent of 0, as an untouched slot does, so the refusal wrote nothing.
    EXPECT_EQ(download_.image_buffer(0).erased_extent(), 0u);
}

TEST_F(LoadImageTest, PlainImageGoesToTheCountersSlotAndLeavesTheCounter) {
    const Bytes data = pattern(300, 5);
    const std::string path = write_file("app.bin", data);
    int counter = 15;

    // For a plain image the counter only chooses the slot and is not advanced.
    ASSERT_EQ(download_.load_image(path, &counter, qx::FileEntry{}), 1);
    EXPECT_EQ(counter, 15);
    EXPECT_EQ(slot_bytes(15, 512), erased_to(data, 512));
    EXPECT_EQ(download_.image_buffer(0).erased_extent(), 0u);

    counter = 16;  // a seventeenth slot does not exist
    // Slot 16 is refused, and the list keeps only the first load's entry.
    EXPECT_EQ(download_.load_image(path, &counter, qx::FileEntry{}), 0);
    EXPECT_EQ(download_.m_file_list.size(), 1u);
}

TEST_F(LoadImageTest, MissingFileFails) {
    EXPECT_EQ(download_.load_image((dir_ / "none.bin").string(), nullptr, qx::FileEntry{}), 0);
    EXPECT_TRUE(download_.m_file_list.empty());
}

TEST_F(LoadImageTest, PackedKindsFillConsecutiveSlotsAndAdvanceTheCounter) {
    struct Kind {
        std::string tag;
        uint32_t stage;
        int secure_images;
        int blx_image;
        bool has_words;
    };
    const Kind kinds[] = {
        {.tag = "tovar...", .stage = 0, .secure_images = 0, .blx_image = 0, .has_words = false},
        {.tag = "QXDLV10.", .stage = 1, .secure_images = 1, .blx_image = 0, .has_words = true},
        {.tag = "BL1DLV10", .stage = 0, .secure_images = 0, .blx_image = 0, .has_words = true},
        {.tag = "RAZAZE10", .stage = 0, .secure_images = 1, .blx_image = 1, .has_words = true},
    };
    const Bytes first = pattern(700, 11);
    const Bytes second = pattern(256, 77);
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.tag);
        qx::Download download;
        ASSERT_TRUE(download.allocate_work_buffers());
        const std::string path = write_file(
            "packed.bin",
            packed_image(kind.tag,
                         {{.start = 0x1000, .data = first, .word1 = 0xA1B2C3D4, .word2 = 7},
                          {.start = 0x20000, .data = second, .word1 = 1, .word2 = 0x80000000}}));
        int counter = 2;

        ASSERT_EQ(download.load_image(path, &counter, qx::FileEntry{}), 1);

        // The entries take slots 2 and 3, and the counter moves past them: 2 plus two entries
        // gives 4.
        EXPECT_EQ(counter, 4);
        EXPECT_EQ(download.m_secure_images, kind.secure_images);
        EXPECT_EQ(download.m_blx_image, kind.blx_image);
        ASSERT_EQ(download.m_file_list.size(), 2u);
        const qx::FileEntry& a = download.m_file_list[0];
        const qx::FileEntry& b = download.m_file_list[1];
        EXPECT_EQ(a.file_startAddr, 0x1000u);
        EXPECT_EQ(b.file_startAddr, 0x20000u);
        // 700 bytes round up to 768, three blocks of 256; 256 stays as it is.
        EXPECT_EQ(a.file_length, 768u);
        EXPECT_EQ(b.file_length, 256u);
        EXPECT_EQ(a.file_crc, crc_of(erased_to(first, 768)));
        EXPECT_EQ(b.file_crc, crc_of(second));
        EXPECT_EQ(a.file_path, path);
        EXPECT_EQ(a.stage, kind.stage);
        EXPECT_EQ(b.stage, kind.stage);
        EXPECT_EQ(a.keep, 1);
        EXPECT_EQ(a.image_word1, kind.has_words ? 0xA1B2C3D4u : 0u);
        EXPECT_EQ(b.image_word2, kind.has_words ? 0x80000000u : 0u);
        const uint8_t* slot2 = download.image_buffer(2).data();
        const uint8_t* slot3 = download.image_buffer(3).data();
        // The slots are compared past the entry lengths, so the erased fill after each entry's
        // data is checked too.
        EXPECT_EQ(Bytes(slot2, slot2 + 1024), erased_to(first, 1024));
        EXPECT_EQ(Bytes(slot3, slot3 + 512), erased_to(second, 512));
    }
}

TEST_F(LoadImageTest, PackedKeepAndOtpBytes) {
    const Bytes data = pattern(40, 21);
    struct Case {
        uint8_t byte28, byte29, byte31;
        uint8_t keep, otp;
        uint32_t length;
    };
    // A nonzero byte 28 or byte 29 clears keep. A byte 31 of 5 sets otp_image and keeps the exact
    // 40 bytes instead of rounding to 256.
    const Case cases[] = {
        {0, 0, 0, 1, 0, 256},
        {1, 0, 0, 0, 0, 256},
        {0, 2, 0, 0, 0, 256},
        {0, 0, 5, 1, 1, 40},  // OTP data keep their exact length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int{c.byte28} << "/" << int{c.byte29} << "/" << int{c.byte31});
        download_.m_file_list.clear();
        const std::string path = write_file(
            "flags.bin",
            packed_image(
                "BL1DLV10",
                {{.data = data, .byte28 = c.byte28, .byte29 = c.byte29, .byte31 = c.byte31}}));
        ASSERT_EQ(download_.load_image(path, nullptr, qx::FileEntry{}), 1);
        const qx::FileEntry& entry = download_.m_file_list.at(0);
        EXPECT_EQ(entry.keep, c.keep);
        EXPECT_EQ(entry.otp_image, c.otp);
        EXPECT_EQ(entry.file_length, c.length);
        EXPECT_EQ(entry.file_crc, crc_of(erased_to(data, c.length)));
    }
}

TEST_F(LoadImageTest, QspiPackageSplitsIntoSlotEntriesAndTheExternalImage) {
    const Bytes a = pattern(300, 1);
    const Bytes b = pattern(20, 2);
    const Bytes outer = pattern(5000, 3);
    const std::string path =
        write_file("qspi.bin", packed_image("QSPI_DL.", {{.start = 0x11000, .data = a, .byte28 = 1},
                                                         {.start = 0x40000, .data = b, .byte31 = 1},
                                                         {.start = 0x200000, .data = outer}}));
    int counter = 14;

    ASSERT_EQ(download_.load_image(path, &counter, qx::FileEntry{}), 1);

    // Unlike the other packed kinds, the two slot entries leave the counter at 14, and the third
    // entry goes to m_settings' outer entry rather than to a slot. Byte 28 of the first entry
    // leaves keep at 1, and byte 31 of the second leaves otp_image at 0.
    EXPECT_EQ(counter, 14);
    EXPECT_TRUE(download_.m_settings.qspi_image);
    ASSERT_EQ(download_.m_file_list.size(), 2u);
    const qx::FileEntry& first = download_.m_file_list[0];
    EXPECT_EQ(first.file_startAddr, 0x11000u);
    EXPECT_EQ(first.file_length, 300u);  // taken as it is: no rounding, no CRC
    EXPECT_EQ(first.file_crc, 0u);
    EXPECT_EQ(first.keep, 1);
    EXPECT_EQ(first.file_path, path);
    EXPECT_EQ(download_.m_file_list[1].file_startAddr, 0x40000u);
    EXPECT_EQ(download_.m_file_list[1].otp_image, 0);
    EXPECT_EQ(slot_bytes(14, 512), erased_to(a, 512));
    EXPECT_EQ(slot_bytes(15, 64), erased_to(b, 64));

    const qx::FileEntry& external = download_.m_settings.outer_entry;
    EXPECT_EQ(external.file_startAddr, 0x200000u);
    EXPECT_EQ(external.file_length, 5000u);
    EXPECT_EQ(external.file_path, path);
    const uint8_t* o = download_.m_settings.outer_buffer->data();
    // The external buffer also reads as erased up to the next 64 KiB boundary.
    EXPECT_EQ(Bytes(o, o + 65536), erased_to(outer, 65536));
    EXPECT_EQ(download_.m_secure_images, 0);
}

// Malformed or oversized headers are refused before anything changes.
TEST_F(LoadImageTest, UntrustedPackedHeadersAreRefused) {
    const Bytes data = pattern(64, 4);
    struct Case {
        const char* name;
        Bytes image;
        int slot;
        uintmax_t sparse_size = 0;  // grows the file (with zeros) when set
    };
    // Every header below is refused before anything changes. A count of 0xFFFF needs far more
    // record bytes than the file has. A count of 2 with one record reaches past the end.
    // 0xFFFFFFF0 plus 0x20 wraps in 32 bits to 0x10, which would otherwise look in range. Resizing
    // the file makes the 16 MiB rows fail only on the size cap, not on the end of file. Two
    // entries starting at slot 15 would need slot 16.
    const Case cases[] = {
        {"header cut short", Bytes{'Q', 'X', 'D', 'L', 'V', '1', '0', '.', 0, 0}, 0},
        {"count far beyond the file", packed_image("QXDLV10.", {{.data = data}}, 0xFFFF), 0},
        {"one entry more than the file holds", packed_image("tovar...", {{.data = {}}}, 2), 0},
        {"data beyond the file", packed_image("BL1DLV10", {{.data = data, .length = 65}}), 0},
        {"offset beyond the file", packed_image("RAZAZE10", {{.data = data, .offset = 4096}}), 0},
        {"offset wraps around",
         packed_image("tovar...", {{.data = data, .offset = 0xFFFFFFF0u, .length = 0x20}}), 0},
        {"data longer than 16 MiB",
         packed_image("QXDLV10.", {{.data = data, .offset = 64, .length = k16MiB + 1}}), 0,
         uintmax_t{k16MiB} + 4096},
        {"external image longer than 16 MiB",
         packed_image("QSPI_DL.",
                      {{.data = data}, {.data = data, .offset = 64, .length = k16MiB + 1}}),
         0, uintmax_t{k16MiB} + 4096},
        {"seventeenth slot", packed_image("BL1DLV10", {{.data = data}, {.data = data}}), 15},
        {"seventeenth slot of a QSPI package",
         packed_image("QSPI_DL.", {{.data = data}, {.data = data}, {.data = data}}), 15},
        {"slot beyond the last", packed_image("tovar...", {{.data = data}}), 16},
        {"QSPI package without entries", packed_image("QSPI_DL.", {}), 0},
    };
    // Slot 0 already holds an image that must survive every refusal.
    const Bytes resident = pattern(512, 99);
    // Loaded first into slot 0, so every refusal can be checked against an earlier good load.
    ASSERT_EQ(download_.load_image(write_file("resident.bin", resident), nullptr, qx::FileEntry{}),
              1);
    const std::vector<qx::FileEntry> list_before = download_.m_file_list;
    const uint32_t crc_before = list_before[0].file_crc;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write_file("bad.bin", c.image);
        if (c.sparse_size) fs::resize_file(path, c.sparse_size);
        int counter = c.slot;

        EXPECT_EQ(download_.load_image(path, &counter, qx::FileEntry{}), 0);

        // After each refusal the counter, the list, slot 0 and its CRC, slot 15, the QSPI flag,
        // the external buffer and m_secure_images are all unchanged. This holds even for tags that
        // set m_secure_images when they load.
        EXPECT_EQ(counter, c.slot);
        ASSERT_EQ(download_.m_file_list.size(), list_before.size());
        EXPECT_EQ(download_.m_file_list[0].file_crc, crc_before);
        EXPECT_EQ(slot_bytes(0, 512), resident);
        EXPECT_EQ(download_.image_buffer(15).erased_extent(), 0u);
        EXPECT_FALSE(download_.m_settings.qspi_image);
        EXPECT_EQ(download_.m_settings.outer_buffer->erased_extent(), 0u);
        EXPECT_EQ(download_.m_secure_images, 0);
    }
}

// One entry placed at offset 64, right after the header and its single record, holds exactly 16
// MiB. The file is sized to end where the data ends. The entry uses slot 15, the last one, and the
// counter ends at 16. The zero-filled data makes the CRC that of 16 MiB of zeros.
TEST_F(LoadImageTest, PackedEntriesUpToTheLastSlotAndExactly16MiBLoad) {
    const std::string path = write_sparse_file(
        "edge.bin", packed_image("QXDLV10.", {{.data = {}, .offset = 64, .length = k16MiB}}),
        uintmax_t{k16MiB} + 64);
    int counter = 15;

    ASSERT_EQ(download_.load_image(path, &counter, qx::FileEntry{}), 1);
    EXPECT_EQ(counter, 16);
    ASSERT_EQ(download_.m_file_list.size(), 1u);
    EXPECT_EQ(download_.m_file_list[0].file_length, k16MiB);
    EXPECT_EQ(download_.m_file_list[0].file_crc, crc_of(Bytes(k16MiB, 0)));
}

}  // namespace
