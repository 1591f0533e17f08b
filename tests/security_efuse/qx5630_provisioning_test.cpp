// The QX5630 provisioning of the command line, OTP images and the QXAESRDM mode against the
// simulated chip: what the texts allow, what reaches eFuse and OTP, and in which order a
// whole download does it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "chips/wifi_5630.h"
#include "efuse_bench.h"
#include "security/provisioning.h"
#include "security/qx5630_security.h"
#include "support/log_capture.h"

namespace {

using qx::test::pattern;
using security_efuse_test::Bench;
using security_efuse_test::Bytes;

// OTP word that the command-line and full-download tests write with an AES key value.
constexpr uint32_t kAesWord0 = 0x4B100460;
// The OTP word that FastEfuseOp sets to zero or nonzero to make the rotpk hash check fail or pass.
constexpr uint32_t kRotpkWord = 0x4B100540;
// Flash address where the download tests place their main image; it lies inside the protected
// region [0x1000, 0x40000) used by the RdmMode tests.
constexpr uint32_t kImageStart = 0x11000;

// Flash holding the QXAESRDM record at 0x44 with the protected region [start, end).
Bytes flash_with_record(uint32_t start, uint32_t end, bool magic = true) {
    // 4 KiB of erased flash (0xFF), so only the record bytes differ from a blank chip.
    Bytes flash(0x1000, 0xFF);
    // A wrong last letter keeps the layout but fails the magic check; the RdmMode and FastEfuseOp
    // cases use it for the "no record" branch.
    std::memcpy(flash.data() + 0x44, magic ? "QXAESRDM" : "QXAESRDX", 8);
    // Start and end are stored little-endian in the four bytes each at 0x4C and 0x50, so 0x40000
    // becomes 00 00 04 00 at 0x50.
    for (int i = 0; i < 4; ++i) {
        flash[0x4C + i] = static_cast<uint8_t>(start >> (8 * i));
        flash[0x50 + i] = static_cast<uint8_t>(end >> (8 * i));
    }
    return flash;
}

// Reads n bytes straight from the simulated flash, so the checks see what reached the chip and not
// what the controller reports.
Bytes flash_bytes(const Bench& bench, uint32_t start, std::size_t n) {
    Bytes out(n);
    bench.chip.flash().read(start, out.data(), n);
    return out;
}

TEST(CommandLineText, EfuseItemsAreCheckedWhole) {
    std::vector<qx::EfuseBitRequest> requests;
    // Each item is index-bit in hex, with or without 0x, so "3f-0" gives index 0x3F and bit 0.
    ASSERT_TRUE(qx::parse_efuse_requests("0x1-0x7,0x2-0x5,3f-0", requests));
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].index, 1);
    EXPECT_EQ(requests[0].bit, 7);
    EXPECT_EQ(requests[2].index, 0x3F);
    // Each string breaks one rule: a missing part, bit 8 (bits run 0 to 7), index 0x40 or higher,
    // an extra dash, non-hex text, an empty item, a trailing comma, or a space inside an item.
    for (const char* bad : {"", "0x1", "0x1-", "-0x7", "0x1-0x8", "0x40-0x1", "0x100-0x1",
                            "0x1-0x2-0x3", "zz-1", "0x1-0x7,", "0x1-0x7,,0x2-0x1", "0x1 -0x7"}) {
        EXPECT_FALSE(qx::parse_efuse_requests(bad, requests)) << bad;
    }
}

TEST(CommandLineText, OtpItemsAreCheckedWhole) {
    std::vector<qx::OtpWriteRequest> requests;
    // Data is hex text, followed by @address-length. The 0x prefix is optional on both the data
    // and the address.
    ASSERT_TRUE(qx::parse_otp_requests("2fc08775@0x4b100460-4,0x0102030405@4b010000-5", requests));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].address, 0x4B100460u);
    EXPECT_EQ(requests[0].length, 4u);
    // Data bytes keep their text order: "2fc08775" becomes 2F C0 87 75.
    EXPECT_EQ(requests[0].data, (Bytes{0x2F, 0xC0, 0x87, 0x75}));
    EXPECT_EQ(requests[1].address, 0x4B010000u);
    EXPECT_EQ(requests[1].length, 5u);
    const std::string big(2 * 4097, 'a');
    // The refusals cover a missing part, an odd number of hex digits, data shorter than the
    // length, a zero length, an address that is not word-aligned, an address outside the OTP area,
    // a range that runs past the area's end, a trailing comma, non-hex data and an oversized item.
    // Only the first 40 characters are printed, because the large string runs to 8 KiB.
    for (const std::string& bad :
         {std::string(""), std::string("2fc08775"), std::string("2fc087@0x4b100460-4"),
          std::string("2fc0877@0x4b100460-3"), std::string("@0x4b100460-4"),
          std::string("2fc08775@0x4b100460"), std::string("2fc08775@0x4b100460-0"),
          std::string("2fc08775@0x4b100462-4"), std::string("2fc08775@0x12345678-4"),
          std::string("2fc08775@0x4b1007fc-8"), std::string("2fc08775@0x4b100460-4,"),
          std::string("xyzw0000@0x4b100460-4"), big + "@0x4b100400-1001"}) {
        EXPECT_FALSE(qx::parse_otp_requests(bad, requests)) << bad.substr(0, 40);
    }
}

TEST(CommandLineEfuse, SetsTheNamedBitsAndKeepsTheOthers) {
    Bench bench;
    // Byte 1 starts at 0x05. Setting bit 7 must OR into it to give 0x85, not overwrite it.
    bench.fuses().set_efuse_byte(1, 0x05);
    ASSERT_TRUE(bench.identify());
    qx::DownloadSettings settings;
    settings.write_efuse = "0x1-0x7,0x2-0x5";

    EXPECT_EQ(qx::write_efuse_from_command_line(bench.d, settings), 1);

    EXPECT_EQ(bench.fuses().efuse_byte(1), 0x85);
    // Byte 2 started at zero, so bit 5 alone gives 0x20.
    EXPECT_EQ(bench.fuses().efuse_byte(2), 0x20);
}

TEST(CommandLineEfuse, MalformedTextBurnsNothing) {
    Bench bench;
    ASSERT_TRUE(bench.identify());
    qx::DownloadSettings settings;
    // The second item asks for bit 9. The whole list must be refused before the valid first item
    // is burned.
    settings.write_efuse = "0x1-0x7,0x2-0x9";
    qx::test::LogCapture log;

    EXPECT_NE(qx::write_efuse_from_command_line(bench.d, settings), 1);

    // Zero programming operations shows that the parse fails before anything reaches the fuses.
    EXPECT_EQ(bench.fuses().efuse_programs(), 0);
    EXPECT_EQ(log.count("parse efuse info from commanline failed"), 1);
}

TEST(CommandLineOtp, LengthSixWritesOneWord) {
    Bench bench;
    ASSERT_TRUE(bench.identify());
    qx::DownloadSettings settings;
    // Six bytes are asked for, but only the whole first word is written. The next word stays zero,
    // so the two trailing bytes are dropped.
    settings.write_otp = "2fc08775aabb@0x4b100460-6";

    EXPECT_EQ(qx::write_otp_from_command_line(bench.d, settings), 1);

    EXPECT_EQ(bench.fuses().otp_word(kAesWord0), 0x2FC08775u);
    EXPECT_EQ(bench.fuses().otp_word(kAesWord0 + 4), 0u);
    // The OTP block must be powered down again once the write is done.
    EXPECT_FALSE(bench.fuses().otp_powered());
}

TEST(CommandLineOtp, MalformedItemWritesNothing) {
    Bench bench;
    ASSERT_TRUE(bench.identify());
    qx::DownloadSettings settings;
    // The second item has one data byte against a length of 4. As with eFuse, the valid first item
    // must not be written either.
    settings.write_otp = "2fc08775@0x4b100460-4,11@0x4b100464-4";
    qx::test::LogCapture log;

    EXPECT_NE(qx::write_otp_from_command_line(bench.d, settings), 1);

    EXPECT_EQ(bench.fuses().otp_word(kAesWord0), 0u);
    EXPECT_EQ(log.count("parse OTP info from commanline failed"), 1);
}

TEST(CommandLineOtp, ReadOnlyWordFailsTheWrite) {
    Bench bench;
    // Setting the permission word for kAesWord0 to 0x3 makes it read-only, so the permission check
    // refuses the write.
    bench.fuses().set_otp_word(0x4B10008C, 0x3);  // word 0x4B100460 "ro"
    ASSERT_TRUE(bench.identify());
    qx::DownloadSettings settings;
    settings.write_otp = "2fc08775@0x4b100460-4";
    qx::test::LogCapture log;

    EXPECT_NE(qx::write_otp_from_command_line(bench.d, settings), 1);

    EXPECT_EQ(bench.fuses().otp_word(kAesWord0), 0u);
    // Two messages are expected: one from the permission check and one from the command-line
    // writer above it.
    EXPECT_EQ(log.count("name : OTP write, check_otp_permission fail!\n"), 1);
    EXPECT_EQ(log.count("write OTP info from commanline failed"), 1);
    // Power must be dropped on the failure path as well.
    EXPECT_FALSE(bench.fuses().otp_powered());
}

TEST(RdmMode, NeedsTheAesKeyEnabledAndTheRecord) {
    struct Case {
        uint8_t byte3;
        bool magic;
        int mode;
    };
    // Mode 1 only when both eFuse byte 3 bit 0x20 is set and the magic is right. 0xDF sets every
    // bit of the byte except 0x20, which shows that only that bit counts.
    for (const Case c :
         {Case{0x20, true, 1}, Case{0x00, true, 0}, Case{0xDF, true, 0}, Case{0x20, false, 0}}) {
        Bench bench;
        bench.fuses().set_efuse_byte(3, c.byte3);
        const Bytes flash = flash_with_record(0x1000, 0x40000, c.magic);
        bench.chip.flash().load(flash.data(), flash.size());
        qx::test::LogCapture log;

        ASSERT_TRUE(bench.identify());

        EXPECT_EQ(bench.d.m_engine.qxaesrdm_mode, c.mode) << int{c.byte3} << c.magic;
        // The "not enable" message is logged exactly when bit 0x20 is clear, even though the magic
        // is never consulted then.
        EXPECT_EQ(log.count("check aes key not enable in efuse.\n"), (c.byte3 & 0x20) ? 0 : 1);
        auto* family = dynamic_cast<qx::CQX_WIFI_5630*>(bench.d.m_chipset.get());
        ASSERT_NE(family, nullptr);
        // The protected end from the record (0x40000) must reach both the chip family object and
        // the engine. Both stay zero when the mode is off.
        EXPECT_EQ(family->m_rdm_protect_end, c.mode ? 0x40000u : 0u);
        EXPECT_EQ(bench.d.m_engine.rdm_protect_end, c.mode ? 0x40000u : 0u);
    }
}

TEST(RdmMode, LocksTheAesKeyWhenAsked) {
    Bench bench;
    bench.fuses().set_efuse_byte(3, 0x20);
    bench.fuses().set_otp_word(kAesWord0, 0x12345678);
    const Bytes flash = flash_with_record(0x1000, 0x40000);
    bench.chip.flash().load(flash.data(), flash.size());
    // With this flag set, identification sets the AES key word's permission word to all ones after
    // the mode is found. The key becomes unreadable from then on.
    bench.d.m_fast_aeskey_pm = true;
    qx::test::LogCapture log;

    ASSERT_TRUE(bench.identify());

    EXPECT_EQ(bench.fuses().otp_word(0x4B10008C), 0xFFFFFFFFu);
    EXPECT_EQ(log.count("set aeskey otp permission(na) OK, cannot read aeskey anymore"), 1);
}

// The writer and the erase pass leave the protected region alone.
TEST(RdmMode, WriterTakesOnlyImagesOutsideTheProtectedRegion) {
    Bench bench;
    bench.fuses().set_efuse_byte(3, 0x20);
    // 0x60000 bytes of pattern that reach past the region's end, with the 16 record bytes from
    // 0x44 pasted in. Unchanged bytes can then be told from erased or rewritten ones.
    Bytes before = pattern(0x60000, 3);
    const Bytes record = flash_with_record(0x1000, 0x40000);
    std::copy(record.begin() + 0x44, record.begin() + 0x54, before.begin() + 0x44);
    bench.chip.flash().load(before.data(), before.size());
    const Bytes inside = pattern(0x1000, 4);
    const Bytes protected_image = pattern(0x2000, 5);
    const Bytes above = pattern(0x1000, 6);
    // Listed after identification, so that none is handed to the BL2 upgrade.
    ASSERT_TRUE(bench.identify());
    ASSERT_EQ(bench.d.m_engine.qxaesrdm_mode, 1);
    // Three images: at 0x2000 inside the writable window, at kImageStart inside the protected
    // part, and at 0x40000 just past the region's end.
    bench.load_file(inside, 0x2000);
    bench.load_file(protected_image, kImageStart);
    bench.load_file(above, 0x40000);
    qx::DownloadSettings settings;
    bench.d.get_settings(settings);
    qx::test::LogCapture log;

    // Unprotect, erase and write in the order a download runs them, each of which must honour the
    // region.
    ASSERT_EQ(bench.d.SetFlashProtect(bench.d.m_flash_mid, 0), qx::kProtectOk);
    ASSERT_TRUE(qx::PrepareErase(bench.d, settings));
    ASSERT_TRUE(qx::WriteFiles(bench.d, settings, false));

    EXPECT_EQ(flash_bytes(bench, 0x2000, inside.size()), inside);
    EXPECT_EQ(flash_bytes(bench, 0x40000, above.size()), above);
    // 0x3D000 bytes from 0x3000 up to the region's end at 0x40000 must be untouched, so the image
    // at kImageStart is neither erased nor written.
    EXPECT_EQ(flash_bytes(bench, 0x3000, 0x3D000),
              Bytes(before.begin() + 0x3000, before.begin() + 0x40000));
    // The first sector, which holds the record, survives as well.
    EXPECT_EQ(flash_bytes(bench, 0, 0x1000), Bytes(before.begin(), before.begin() + 0x1000));
    // files[1] is the image at kImageStart, the second one loaded.
    EXPECT_EQ(
        log.count(">>> SKIP <<< current bin file : " + bench.files[1] + " in flash protect region"),
        1);
}

TEST(FastEfuseOp, BurnsReadProtectionOnlyWithKeyAndHashes) {
    struct Case {
        uint8_t byte3;
        uint32_t rotpk;
        bool magic;
        int result;
        const char* message;
    };
    // Each failing case removes one condition: the rotpk hash word, the AES enable bit, or the
    // record magic. Each must log its own message.
    for (const Case c :
         {Case{0x20, 0xABCD, true, 1, "write efuse info success."},
          Case{0x20, 0, true, 0,
               "check bl1_rotpk_hash&&bl2_rotpk_hash in OTP failed, data not exist."},
          Case{0x00, 0xABCD, true, 0, "check aes key enable in efuse failed"},
          Case{0x20, 0xABCD, false, 0, "RDM invalid in flash"}}) {
        Bench bench;
        bench.fuses().set_efuse_byte(3, c.byte3);
        // On success byte 0 changes from 0x02 to 0x4B. On any failure it must stay 0x02.
        bench.fuses().set_efuse_byte(0, 0x02);
        bench.fuses().set_otp_word(kRotpkWord, c.rotpk);
        const Bytes flash = flash_with_record(0x1000, 0x40000, c.magic);
        bench.chip.flash().load(flash.data(), flash.size());
        ASSERT_TRUE(bench.identify());
        qx::DownloadSettings settings;
        qx::test::LogCapture log;

        EXPECT_EQ(qx::check_qxaesrdm(bench.d, settings), c.result) << c.message;

        EXPECT_EQ(bench.fuses().efuse_byte(0), c.result == 1 ? 0x4B : 0x02) << c.message;
        EXPECT_EQ(log.count(c.message), 1) << c.message;
        // OTP power is checked in every case, since the hash check reads OTP.
        EXPECT_FALSE(bench.fuses().otp_powered());
    }
}

// The whole download: OTP image, command-line eFuse and OTP, in that order, before the
// flash is protected again.
TEST(Qx5630Download, ProvisionsEfuseAndOtpFromTheCommandLine) {
    Bench bench;
    bench.fuses().set_efuse_byte(1, 0x05);
    const Bytes image = pattern(0x2345, 1);
    const Bytes otp_image = pattern(80, 2);
    bench.load_file(image, kImageStart);
    // 80 bytes at an OTP address are treated as an OTP image rather than a flash file.
    bench.load_file(otp_image, 0x4B100500, /*otp=*/true);
    bench.d.m_settings.write_efuse = "0x1-0x7";
    bench.d.m_settings.write_otp = "2fc08775@0x4b100460-4";
    qx::test::LogCapture log;

    EXPECT_EQ(bench.d.start_download(), 1);

    EXPECT_EQ(flash_bytes(bench, kImageStart, image.size()), image);
    EXPECT_EQ(bench.fuses().efuse_byte(1), 0x85);
    EXPECT_EQ(bench.fuses().otp_word(kAesWord0), 0x2FC08775u);
    // 80 bytes make 20 words. Each word is built big-endian from the image (byte 4i is the top
    // byte), which is how the writer is expected to pack it.
    for (uint32_t i = 0; i < 20; ++i) {
        const uint32_t word = uint32_t{otp_image[4 * i]} << 24 |
                              uint32_t{otp_image[4 * i + 1]} << 16 |
                              uint32_t{otp_image[4 * i + 2]} << 8 | otp_image[4 * i + 3];
        EXPECT_EQ(bench.fuses().otp_word(0x4B100500 + 4 * i), word) << i;
    }
    EXPECT_FALSE(bench.fuses().otp_powered());
    // The OTP image never reaches the flash.
    EXPECT_EQ(log.count("?????????????????????????  otp_oplen =  0x00000050\n"), 1);
    const std::string text = log.text();
    // The positions of the four log lines in the captured text prove the order of the steps, not
    // just that each step happened.
    const auto otp_image_at = text.find("otp_addr : 0x4b100500");
    const auto efuse_at = text.find("written eFuse, addr = 0x01,write = 0x85,read = 0x85");
    const auto otp_line_at = text.find("otp_addr : 0x4b100460");
    const auto protect_at = text.find("Enprotect pass");
    ASSERT_NE(otp_image_at, std::string::npos);
    ASSERT_NE(efuse_at, std::string::npos);
    ASSERT_NE(otp_line_at, std::string::npos);
    ASSERT_NE(protect_at, std::string::npos);
    EXPECT_LT(otp_image_at, efuse_at);
    EXPECT_LT(efuse_at, otp_line_at);
    EXPECT_LT(otp_line_at, protect_at);
}

TEST(Qx5630Download, FailedCommandLineEfuseFailsTheRun) {
    Bench bench;
    bench.load_file(pattern(0x1000, 1), kImageStart);
    // Index 0x45 is past 0x3F, so the parse fails. The OTP item after it must then be skipped too,
    // and the run must return 0.
    bench.d.m_settings.write_efuse = "0x1-0x7,0x45-0x1";
    bench.d.m_settings.write_otp = "2fc08775@0x4b100460-4";
    qx::test::LogCapture log;

    EXPECT_EQ(bench.d.start_download(), 0);

    EXPECT_EQ(bench.fuses().efuse_programs(), 0);
    EXPECT_EQ(bench.fuses().otp_word(kAesWord0), 0u);
    EXPECT_EQ(log.count("parse efuse info from commanline failed"), 1);
}

// The read run shows eFuse bytes 0-3 after a fast-eFuse read.
TEST(Qx5630Read, FastEfuseReadShowsTheFirstFourBytes) {
    Bench bench;
    bench.d.m_operation = qx::kOperationRead;
    bench.d.m_fast_efuse_op = true;
    bench.d.m_console = true;
    for (int i = 0; i < 4; ++i)
        bench.fuses().set_efuse_byte(i, static_cast<uint8_t>(0x11 * (i + 1)));
    // A single 0x100-byte entry at address 0 gives the read run a range to read.
    qx::FileEntry entry;
    entry.file_startAddr = 0;
    entry.file_length = 0x100;
    bench.d.m_file_list.push_back(entry);
    qx::test::LogCapture log;

    EXPECT_EQ(bench.d.start_read(), 1);

    for (int i = 0; i < 4; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "read eFuse, addr = 0x%.2x,read = 0x%.2x", i,
                      0x11 * (i + 1));
        EXPECT_EQ(log.count(line), 1) << line;
    }
}

}  // namespace

namespace {

// The erase command in QXAESRDM mode keeps 0..0xFFF and 0x3000 up to the protected end.
TEST(RdmMode, EraseCommandKeepsTheProtectedRegion) {
    // Plain erase and chip erase must both honour the region.
    for (const bool chip_erase : {false, true}) {
        Bench bench;
        bench.d.m_operation = qx::kOperationErase;
        bench.d.m_chip_erase = chip_erase ? 1 : 0;
        bench.fuses().set_efuse_byte(3, 0x20);
        Bytes before = pattern(0x60000, 9);
        const Bytes record = flash_with_record(0x1000, 0x40000);
        std::copy(record.begin() + 0x44, record.begin() + 0x54, before.begin() + 0x44);
        bench.chip.flash().load(before.data(), before.size());
        // The entries cover 0 to 0x20000, 0x1000 to 0x3000 and 0x40000 to 0x50000. The first
        // overlaps the record sector and the protected part.
        for (const auto& [start, length] :
             {std::pair<uint32_t, uint32_t>{0x0, 0x20000}, {0x1000, 0x2000}, {0x40000, 0x10000}}) {
            qx::FileEntry entry;
            entry.file_path = "range";
            entry.file_startAddr = start;
            entry.file_length = length;
            bench.d.m_file_list.push_back(entry);
        }

        EXPECT_EQ(bench.d.start_erase(), 1) << chip_erase;

        EXPECT_EQ(flash_bytes(bench, 0, 0x1000), Bytes(before.begin(), before.begin() + 0x1000))
            << chip_erase;
        // Only 0x1000 to 0x2FFF inside the region is erased to 0xFF.
        EXPECT_EQ(flash_bytes(bench, 0x1000, 0x2000), Bytes(0x2000, 0xFF)) << chip_erase;
        EXPECT_EQ(flash_bytes(bench, 0x3000, 0x3D000),
                  Bytes(before.begin() + 0x3000, before.begin() + 0x40000))
            << chip_erase;
        // 0x40000 to 0x4FFFF lies past the region's end and is erased normally.
        EXPECT_EQ(flash_bytes(bench, 0x40000, 0x10000), Bytes(0x10000, 0xFF)) << chip_erase;
    }
}

}  // namespace

namespace {

// A download whose image lies in the protected region reaches the chip through the BL2
// upgrade at identification and is then left out of the flash write.
TEST(RdmMode, ImageInTheProtectedRegionGoesThroughTheBl2Upgrade) {
    Bench bench;
    bench.fuses().set_efuse_byte(3, 0x20);
    const Bytes record = flash_with_record(0x1000, 0x40000);
    bench.chip.flash().load(record.data(), record.size());
    // Version 2 at 0x3004, BL2 A from 0x100 to 0x248 (128 bytes to write); B at 0x33000.
    Bytes bl2 = pattern(0x34000, 8);
    // Stores a little-endian word into the BL2 image at byte offset `at`.
    const auto put = [&](std::size_t at, uint32_t word) {
        for (int i = 0; i < 4; ++i) bl2[at + i] = static_cast<uint8_t>(word >> (8 * i));
    };
    put(0x3004, 2);
    put(76, 0x100);
    // The end word is 0x100 + 192 + 136 = 0x248.
    put(80, 0x100 + 192 + 34 * 4);
    // BL2 A is written at flash 0 without an erase: it keeps the record it carries.
    std::copy(record.begin(), record.begin() + 0x80, bl2.begin() + 0x50C0);
    bench.load_file(bl2, 0x0);
    qx::test::LogCapture log;

    ASSERT_TRUE(bench.identify());

    // The upgrade runs once during identification. The same file is then skipped from the flash
    // write and deselected.
    EXPECT_EQ(bench.chip.secure_boot().bl2_upgrades_started(), 1);
    EXPECT_EQ(
        log.count(">>> SKIP <<< current bin file : " + bench.files[0] + " in flash protect region"),
        1);
    // Both the skipped file's start and the protected range from the record are logged.
    EXPECT_EQ(log.count("bin info : start_addr = 0x00000000"), 1);
    EXPECT_EQ(log.count("flash info : start_addr = 0x00001000,end_addr = 0x00040000"), 1);
    EXPECT_EQ(bench.d.m_file_list[0].selected, 0);
    // The manifest went to 0x3000: the chip now runs version 2.
    EXPECT_EQ(flash_bytes(bench, 0x3004, 4), (Bytes{2, 0, 0, 0}));
}

}  // namespace

namespace {

TEST(Qx5630Download, OtpImagePastTheOtpAreaWritesNothing) {
    Bench bench;
    bench.load_file(pattern(0x1000, 1), kImageStart);
    // 8 bytes starting at the last OTP word run past the end of the area.
    bench.load_file(pattern(8, 2), 0x4B1007FC, /*otp=*/true);
    qx::test::LogCapture log;

    EXPECT_EQ(bench.d.start_download(), 0);

    EXPECT_EQ(bench.fuses().otp_word(0x4B1007FC), 0u);
    EXPECT_EQ(log.count("write OTP data failed"), 1);
    // The run stops at the OTP failure, before the flash would be unprotected.
    EXPECT_EQ(log.count("Unprotecting Flash"), 0);
}

}  // namespace
