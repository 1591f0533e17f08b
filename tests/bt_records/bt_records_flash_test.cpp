// Configuration records written into the simulated chip's flash, and the image check
// that patches a working copy before a download.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "bt/bt_encrypt.h"
#include "bt/bt_image_patch.h"
#include "bt/bt_records.h"
#include "bt_records/bt_image_fixture.h"
#include "support/bt_bench.h"
#include "support/log_capture.h"

namespace qx {
namespace {

using qx::test::bt::Bench;
using qx::test::bt::BenchOptions;
using qx::test::bt::Bytes;
using qx::test::bt::pattern;

// The first MiB holds a pattern, except the erased sector at `blank`.
struct RecordBench {
    // The pattern covers the first MiB. The default blank 0xFFFFF000 lies past it, so no sector is
    // erased unless a test passes an address inside that range.
    explicit RecordBench(BenchOptions options = qx::test::bt::unprotected_options(),
                         uint32_t blank = 0xFFFFF000)
        : bench(options) {
        before = pattern(0x100000, 3);
        if (blank < before.size()) std::fill_n(before.begin() + blank, 0x1000, 0xFF);
        bench.chip.flash().load(before.data(), before.size());
    }
    // Must succeed before the family is used to write.
    bool ready() { return bench.identify(); }
    CQX_FLASH_COMMON& family() { return bench.family(); }

    Bench bench;
    Bytes before;
};

TEST(WriteInfo2Flash, ReadModifyWriteAcrossASectorBoundaryKeepsTheNeighbours) {
    RecordBench rig;
    ASSERT_TRUE(rig.ready());
    const Bytes record = pattern(133, 9);
    // The record spans 0x7FFC0 to 0x80044: 0x40 bytes end the sector at 0x7F000 and 0x45 bytes
    // start the one at 0x80000. Both sectors are read, merged and written whole, one CRC check
    // each, while the bytes around the record keep the pattern.
    ASSERT_TRUE(
        write_info_2_flash(rig.family(), kEraseModeBlocks, record.data(), 0x7FFC0, 133, false));
    EXPECT_EQ(rig.bench.flash(0x7FFC0, 133), record);
    EXPECT_EQ(rig.bench.flash(0x7F000, 0xFC0),
              Bytes(rig.before.begin() + 0x7F000, rig.before.begin() + 0x7FFC0));
    EXPECT_EQ(rig.bench.flash(0x80045, 0x1000 - 0x45),
              Bytes(rig.before.begin() + 0x80045, rig.before.begin() + 0x81000));
    EXPECT_EQ(rig.bench.sector_writes(), (std::vector<uint32_t>{0x7F000, 0x80000}));
    EXPECT_EQ(rig.bench.commands("CheckCRC"), 2);
}

TEST(WriteInfo2Flash, DirectWritesAreReadBackAndBoundsAreChecked) {
    RecordBench rig(qx::test::bt::unprotected_options(), 0x10000);
    ASSERT_TRUE(rig.ready());
    const Bytes data = pattern(256, 4);
    // A direct write into the blank sector writes no whole sector.
    ASSERT_TRUE(
        write_info_2_flash(rig.family(), kEraseModeBlocks, data.data(), 0x10000, 256, true));
    EXPECT_EQ(rig.bench.flash(0x10000, 256), data);
    EXPECT_TRUE(rig.bench.sector_writes().empty());

    test::LogCapture capture;
    const Bytes big(257, 0x11);
    EXPECT_FALSE(
        write_info_2_flash(rig.family(), kEraseModeBlocks, big.data(), 0x10400, 257, true));
    EXPECT_EQ(capture.count("Error,direct write of 0x101 bytes is over 0x100.\n"), 1);
    // The part holds 2 MiB.
    EXPECT_FALSE(
        write_info_2_flash(rig.family(), kEraseModeBlocks, big.data(), 0x1FFF00, 257, false));
    EXPECT_EQ(capture.count("Error,record @0x001fff00 length 0x101 is over flash size.\n"), 1);
    // Neither refused write touches the erased area at 0x10400.
    EXPECT_EQ(rig.bench.flash(0x10400, 257), Bytes(257, 0xFF));
}

TEST(WriteInfo2Flash, ADirectWriteThatReadsBackWrongFails) {
    // The bench corrupts what is read back at 0x20000, so the direct write's check fails. Only the
    // start of the logged address is matched.
    BenchOptions options = qx::test::bt::corrupting_options({0x20000});
    options.start_protected = false;
    RecordBench rig(options, 0x20000);
    ASSERT_TRUE(rig.ready());
    test::LogCapture capture;
    const Bytes data(16, 0x00);
    EXPECT_FALSE(
        write_info_2_flash(rig.family(), kEraseModeBlocks, data.data(), 0x20000, 16, true));
    EXPECT_NE(capture.text().find("Verify flash @0x0002"), std::string::npos) << capture.text();
}

// Each record has its own base: BLE at 0x7F000, MESH variant 1 at 0x7E000, custom entries at
// 0x7D000 and 0x7D100, and CRC at 0x7C0FC.
constexpr const char* kConfigFile = R"({
  "BLE": {"enable": true, "basic address": "7F000",
          "BT": {"name": "Qx-BT", "address": "112233445566"},
          "function": {"digital voltage": 3, "analog voltage": 5}},
  "MESH": {"enable": 1, "basic address": "7E000", "mac": {"value": "A1A2A3A4A5A6"}},
  "Custom Info": {"enable": 1,
                  "info0": {"basic address": "7D000", "value": "0A0B0C"},
                  "info1": {"basic address": "7D100", "value": "0102", "reverse": true}},
  "CRC32": {"enable": true, "basic address": "7C0FC"}
})";

TEST(ConfigRecords, EachRecordLandsAtItsAddress) {
    RecordBench rig;
    ASSERT_TRUE(rig.ready());
    test::ScratchDir dir;
    const std::string path = (dir / "bt.json").string();
    test::write_bytes(path, Bytes(kConfigFile, kConfigFile + std::strlen(kConfigFile)));
    DownloadSettings settings;
    settings.bt_cfg_file = path;
    for (const BtRecord record : {BtRecord::Ble, BtRecord::Mesh, BtRecord::Custom, BtRecord::Crc}) {
        EXPECT_EQ(rig.family().write_config_record(record, settings), BtRecordOutcome::Written);
    }
    const Bytes ble = rig.bench.flash(0x7F000, 133);
    EXPECT_EQ(Bytes(ble.begin(), ble.begin() + 8),
              (Bytes{0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x34, 0x33}));
    EXPECT_EQ(ble[40], 5);
    EXPECT_EQ(ble[131], 0x53);
    // 0x7F000 + 133 = 0x7F085, so the bytes just past the BLE record keep the pattern.
    EXPECT_EQ(rig.bench.flash(0x7F085, 4),
              Bytes(rig.before.begin() + 0x7F085, rig.before.begin() + 0x7F089));
    // Variant 1 writes only the six mac bytes, back to front. The seventh byte is the old pattern.
    EXPECT_EQ(rig.bench.flash(0x7E000, 7),
              (Bytes{0xA6, 0xA5, 0xA4, 0xA3, 0xA2, 0xA1, rig.before[0x7E006]}));
    EXPECT_EQ(rig.bench.flash(0x7D000, 3), (Bytes{0x0C, 0x0B, 0x0A}));
    // info0 has no reverse flag, so it is stored back to front. info1 sets reverse and keeps text
    // order.
    EXPECT_EQ(rig.bench.flash(0x7D100, 2), (Bytes{0x01, 0x02}));
    EXPECT_EQ(rig.bench.flash(0x7C0FC, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(ConfigRecords, ABrokenFileIsAReadFailureAndWritesNothing) {
    RecordBench rig;
    ASSERT_TRUE(rig.ready());
    test::ScratchDir dir;
    const std::string path = (dir / "bt.json").string();
    const std::string text = R"({"BLE": {"enable": true, "BT": {"address": "1122"}}})";
    test::write_bytes(path, Bytes(text.begin(), text.end()));
    DownloadSettings settings;
    settings.bt_cfg_file = path;
    settings.bt_ble = true;
    // A four-digit address fails parsing, so the record is reported as unreadable before anything
    // is written. With bt_ble set, check_config_records logs the same failure.
    EXPECT_EQ(rig.family().write_config_record(BtRecord::Ble, settings),
              BtRecordOutcome::ReadFailed);
    EXPECT_TRUE(rig.bench.sector_writes().empty());
    test::LogCapture capture;
    EXPECT_FALSE(check_config_records(settings));
    EXPECT_EQ(capture.count("read ble config from json file fail."), 1);
}

TEST(ConfigRecords, ADisabledRecordWritesNothingAndSucceeds) {
    RecordBench rig;
    ASSERT_TRUE(rig.ready());
    test::ScratchDir dir;
    const std::string path = (dir / "bt.json").string();
    const std::string text = R"({"BLE": {"enable": false, "basic address": "7F000"}})";
    test::write_bytes(path, Bytes(text.begin(), text.end()));
    DownloadSettings settings;
    settings.bt_cfg_file = path;
    // A disabled BLE section and a missing CRC32 section both count as written, without touching
    // the flash.
    EXPECT_EQ(rig.family().write_config_record(BtRecord::Ble, settings), BtRecordOutcome::Written);
    EXPECT_EQ(rig.family().write_config_record(BtRecord::Crc, settings), BtRecordOutcome::Written);
    EXPECT_TRUE(rig.bench.sector_writes().empty());
}

// The image check needs no link: it works on files only.
struct ImageCheck {
    // The constructor body runs after every member is built, so dir is ready here. Port 7 selects
    // the working-copy folder, and the one file entry points at a framed QX2140 image.
    ImageCheck() : family(&d) {
        image = test::env_image({.model = "QX2140", .position = 0x5000, .length = 0x6000});
        path = (dir / "app.bin").string();
        test::write_bytes(path, test::framed(image));
        set_working_copy_base(dir.path().string());
        d.m_port = 7;
        FileEntry entry;
        entry.file_path = path;
        entry.file_startAddr = 0x10000;
        settings.file_list.push_back(entry);
    }

    Download d;
    CQX_FLASH_COMMON family;
    test::ScratchDir dir;
    std::vector<uint8_t> image;
    std::string path;
    DownloadSettings settings;
};

TEST(CheckDownloadImageFile, NameAddressAndEfuseGoIntoAWorkingCopy) {
    ImageCheck check;
    const std::string efuse = (check.dir / "efuse.ini").string();
    const std::string ini = "[efuse_cfg]\ncoef3=A5A5A5A5\ncoef4=01000007\n";
    test::write_bytes(efuse, Bytes(ini.begin(), ini.end()));
    check.settings.bt_name_set = true;
    check.settings.bt_name = "Speaker";
    check.settings.bt_addr_set = true;
    check.settings.bt_addr = "0A0B0C0D0E0F";
    check.settings.bt_efuse_set = true;
    // The efuse file supplies the key words used to encrypt the working copy.
    check.settings.bt_efuse_file = efuse;
    ASSERT_TRUE(check.family.check_download_image_file(check.settings));

    const std::string copy = check.settings.file_list[0].file_path;
    EXPECT_EQ(std::filesystem::path(copy).filename(), "~download.bin");
    // One folder per port: processes on other ports never share the copy.
    EXPECT_EQ(std::filesystem::path(copy).parent_path(), check.dir.path() / "temp" / "port7");
    // The patch goes into the working copy. The source file must still hold the framed original,
    // and the entry's length must match the copy.
    EXPECT_EQ(test::read_bytes(check.path), test::framed(check.image));  // the original stays
    std::vector<uint8_t> written = test::read_bytes(copy);
    EXPECT_EQ(check.settings.file_list[0].file_length, written.size());
    ASSERT_TRUE(frames_valid(written.data(), written.size()));
    // Encrypted with key word 3 only: undo it to see the patched block.
    std::vector<uint8_t> data = strip_frames(written.data(), written.size());
    EXPECT_EQ(data[0], check.image[0] ^ 0xA5);
    // Running the same transform with the same key a second time restores the plain bytes, so the
    // image info can then be read.
    encrypt_image_bytes(qx_encrypt(0, 0, 0xA5A5A5A5, 0x01000007), data.data(), data.size());
    BtImageInfo info;
    ASSERT_TRUE(read_bt_image_info(data, info));
    EXPECT_EQ(env_item(data, info, kEnvItemName),
              (std::vector<uint8_t>{'S', 'p', 'e', 'a', 'k', 'e', 'r'}));
    EXPECT_EQ(env_item(data, info, kEnvItemAddress),
              (std::vector<uint8_t>{0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A}));
}

TEST(CheckDownloadImageFile, ClassicBtSectionSuppliesTheItemsTheOptionsLeaveOut) {
    ImageCheck check;
    const std::string json = (check.dir / "bt.json").string();
    const std::string text = R"({"CLASSIC_BT": {"name": {"enable": true, "value": "from-file"},
                                 "address": {"enable": true, "value": "665544332211"}}})";
    test::write_bytes(json, Bytes(text.begin(), text.end()));
    check.settings.bt_cfg_file = json;
    check.settings.bt_name_set = true;
    check.settings.bt_name = "from-option";
    // The name option wins over the file's name. The address is unset in the options, so it comes
    // from CLASSIC_BT, stored back to front.
    ASSERT_TRUE(check.family.check_download_image_file(check.settings));
    const std::vector<uint8_t> written = test::read_bytes(check.settings.file_list[0].file_path);
    const std::vector<uint8_t> data = strip_frames(written.data(), written.size());
    BtImageInfo info;
    ASSERT_TRUE(read_bt_image_info(data, info));
    const std::string name = "from-option";
    EXPECT_EQ(env_item(data, info, kEnvItemName), std::vector<uint8_t>(name.begin(), name.end()));
    EXPECT_EQ(env_item(data, info, kEnvItemAddress),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
}

TEST(CheckDownloadImageFile, RefusalsLeaveTheEntryAlone) {
    struct Case {
        const char* what;
        void (*set)(DownloadSettings&);
        const char* message;
    };
    // Each case starts from a fresh ImageCheck. A failed check must leave the entry pointing at
    // the original image.
    const Case cases[] = {
        {"short address",
         [](DownloadSettings& s) {
             s.bt_addr_set = true;
             s.bt_addr = "0A0B0C";
         },
         "Error,bt address \"0A0B0C\" is not 12 hexadecimal digits.\n"},
        {"long name",
         [](DownloadSettings& s) {
             s.bt_name_set = true;
             // 33 bytes is one over the 1-to-32 range.
             s.bt_name = std::string(33, 'n');
         },
         "Error,bt name must have 1 to 32 bytes.\n"},
        {"missing image", [](DownloadSettings& s) { s.file_list[0].file_path += ".none"; },
         "Error,image file not exist.\n"},
        {"unreadable efuse file",
         [](DownloadSettings& s) {
             s.bt_efuse_set = true;
             s.bt_efuse_file = "/nonexistent.ini";
         },
         "Read efuse config fail.\n"},
        {"broken ble file",
         [](DownloadSettings& s) {
             s.bt_ble = true;
             s.bt_cfg_file = "/nonexistent.json";
         },
         "read ble config from json file fail."},
    };
    for (const Case& c : cases) {
        ImageCheck check;
        c.set(check.settings);
        const std::string before = check.settings.file_list[0].file_path;
        test::LogCapture capture;
        EXPECT_FALSE(check.family.check_download_image_file(check.settings)) << c.what;
        EXPECT_EQ(capture.count(c.message), 1) << c.what << "\n" << capture.text();
        EXPECT_EQ(check.settings.file_list[0].file_path, before) << c.what;
    }
}

// With no name, address, efuse or record options, no working copy is made.
TEST(CheckDownloadImageFile, NothingToPatchKeepsTheImage) {
    ImageCheck check;
    ASSERT_TRUE(check.family.check_download_image_file(check.settings));
    EXPECT_EQ(check.settings.file_list[0].file_path, check.path);
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// Whole downloads: the patched working copy and the records reach the flash, and a record
// file that cannot be used stops the run before the flash is touched.
struct PersonalisedDownload {
    // The entry's length is the framed size. The record file path is fixed here, and each test
    // writes its content with config.
    PersonalisedDownload() {
        image = test::env_image({.model = "QX2140", .position = 0x5000, .length = 0x6000});
        const std::string path = (dir / "app.bin").string();
        test::write_bytes(path, test::framed(image));
        bench.add_entry(path, 0x10000, static_cast<uint32_t>(framed_size(image.size())));
        bench.d.m_settings.bt_cfg_file = (dir / "bt.json").string();
        set_working_copy_base(dir.path().string());
    }
    void config(const std::string& text) {
        test::write_bytes(dir / "bt.json", Bytes(text.begin(), text.end()));
    }

    Bench bench;
    test::ScratchDir dir;
    std::vector<uint8_t> image;
};

TEST(PersonalisedDownload, PatchedImageAndRecordsReachTheFlash) {
    PersonalisedDownload run;
    run.config(R"({"BLE": {"enable": true, "basic address": "7F000", "BT": {"name": "Qx"}},
                   "CRC32": {"enable": true, "basic address": "7E000"}})");
    DownloadSettings& s = run.bench.d.m_settings;
    s.bt_name_set = true;
    s.bt_name = "Dev-7";
    s.bt_addr_set = true;
    s.bt_addr = "A0B1C2D3E4F5";
    s.bt_ble = true;
    s.bt_crc = true;
    test::LogCapture capture;
    // start_download returns 1 on success. The log is printed if it fails.
    ASSERT_EQ(run.bench.d.start_download(), 1) << capture.text();

    // The flash at 0x10000 must hold the framed working copy, with the option name and the
    // reversed address patched in.
    const Bytes flashed = run.bench.flash(0x10000, static_cast<uint32_t>(framed_size(0x6000)));
    ASSERT_TRUE(frames_valid(flashed.data(), flashed.size()));
    const std::vector<uint8_t> data = strip_frames(flashed.data(), flashed.size());
    BtImageInfo info;
    ASSERT_TRUE(read_bt_image_info(data, info));
    EXPECT_EQ(env_item(data, info, kEnvItemName), (std::vector<uint8_t>{'D', 'e', 'v', '-', '7'}));
    EXPECT_EQ(env_item(data, info, kEnvItemAddress),
              (std::vector<uint8_t>{0xF5, 0xE4, 0xD3, 0xC2, 0xB1, 0xA0}));
    const Bytes ble = run.bench.flash(0x7F000, 133);
    // The BLE record takes its name from the file, "Qx" with length byte 2, and the CRC record
    // writes four 0xFF bytes at 0x7E000.
    EXPECT_EQ(Bytes(ble.begin() + 8, ble.begin() + 10), (Bytes{'Q', 'x'}));
    EXPECT_EQ(ble[40], 2);
    EXPECT_EQ(run.bench.flash(0x7E000, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(PersonalisedDownload, AnUnusableRecordFileStopsTheRunBeforeAnyErase) {
    PersonalisedDownload run;
    run.config(R"({"BLE": {"enable": true, "basic address": "7F000"},
                   "MESH": {"enable": 1, "basic address": "7E000", "mac": {"value": "A1A2"},
                            "name": {"enable": "yes"}}})");
    DownloadSettings& s = run.bench.d.m_settings;
    s.bt_ble = true;
    s.bt_mesh = true;
    test::LogCapture capture;
    EXPECT_EQ(run.bench.d.start_download(), 0);
    EXPECT_EQ(capture.count("read mesh config from json file fail."), 1) << capture.text();
    EXPECT_EQ(capture.count("Check download image file fail."), 1);
    EXPECT_TRUE(run.bench.erases().empty());
    EXPECT_TRUE(run.bench.sector_writes().empty());
}

}  // namespace
}  // namespace qx
