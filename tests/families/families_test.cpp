// The chip-family downloads against the simulated chip in virtual time: a whole run of
// the program's main job, the QX5410 sequence, the checks that refuse a download
// before anything is erased, and the provisioning steps that are still to come.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/console_text.h"
#include "boot/boot_command_table.h"
#include "chips/family_download.h"
#include "family_bench.h"

namespace {

using families_test::Bench;
using families_test::Bytes;
using families_test::LogFile;
using families_test::pattern;

constexpr uint32_t kImageStart = 0x11000;
const std::string kWritingOk = "Writing Flash OK                             \n";

bool is_long(const qx::BootCommand& command) { return command.form == qx::FrameForm::Long; }

int crc_checks(const Bench& bench) {
    return bench.commands(qx::boot_commands::kCheckCRC.code, is_long(qx::boot_commands::kCheckCRC));
}

int reboots(const Bench& bench) {
    return bench.commands(qx::boot_commands::kReboot.code, is_long(qx::boot_commands::kReboot));
}

Bytes flash(const Bench& bench, uint32_t start, std::size_t length) {
    const auto& image = bench.chip.flash().image();
    return Bytes(image.begin() + start, image.begin() + start + length);
}

// The whole download as the command driver starts it: image file loaded, run, chip
// identified, erased, written and verified, rebooted, result line and banner. The bytes
// after the image in its last sector survive.
TEST(FamilyDownload, Qx5410nImageAt0x11000EndToEnd) {
    Bench bench("QX5410N");
    const Bytes before = pattern(0x20000, 7);
    bench.chip.flash().load(before.data(), before.size());
    const Bytes image = pattern(0x2345, 1);
    bench.load_file(image, kImageStart);
    LogFile log;

    EXPECT_EQ(bench.d.start_download(), 1);

    EXPECT_EQ(flash(bench, kImageStart, image.size()), image);
    // The loader pads the image with 0xFF to whole 256-byte pages.
    const uint32_t padded_end = kImageStart + 0x2400;
    EXPECT_EQ(flash(bench, kImageStart + image.size(), padded_end - kImageStart - image.size()),
              Bytes(padded_end - kImageStart - image.size(), 0xFF));
    EXPECT_EQ(flash(bench, padded_end, 0x14000 - padded_end),
              Bytes(before.begin() + padded_end, before.begin() + 0x14000));
    EXPECT_EQ(flash(bench, 0, kImageStart), Bytes(before.begin(), before.begin() + kImageStart));
    EXPECT_GT(crc_checks(bench), 0);
    EXPECT_EQ(log.count("Current Chip is : QX5410N"), 1);
    EXPECT_EQ(log.count("Unprotected Flash ->pass"), 1);
    EXPECT_EQ(log.count("Enprotect pass"), 1);
    EXPECT_EQ(log.count("Boot_Reboot\n"), 1);
    EXPECT_EQ(log.count(kWritingOk), 1);
    EXPECT_NE(log.text().find(qx::done_banner()), std::string::npos);
    EXPECT_EQ(log.text().find("not built yet"), std::string::npos);
    EXPECT_TRUE(bench.chip.flash().is_protected());
    EXPECT_EQ(reboots(bench), 1);
    EXPECT_FALSE(bench.port.is_open());
}

// Every family row runs a plain download through (no provisioning asked for, nothing
// pretended): the image lands, the flash is protected again.
TEST(FamilyDownload, EveryFamilyDownloadsAPlainImage) {
    for (const char* kind : {"QX5410N", "QX5630", "QX5850", "QX5270N", "QX5760", "QX5920"}) {
        SCOPED_TRACE(kind);
        Bench bench(kind);
        const Bytes image = pattern(0x1800, 3);
        bench.load_file(image, kImageStart);
        LogFile log;

        EXPECT_EQ(bench.d.start_download(), 1);

        EXPECT_EQ(log.count(std::string("Current Chip is : ") + kind), 1);
        EXPECT_EQ(flash(bench, kImageStart, image.size()), image);
        EXPECT_GT(crc_checks(bench), 0);
        EXPECT_EQ(log.count("Enprotect pass"), 1);
        EXPECT_TRUE(bench.chip.flash().is_protected());
        EXPECT_EQ(log.text().find("not built yet"), std::string::npos);
        EXPECT_EQ(log.count(kWritingOk), 1);
    }
}

// An OTP image never goes to flash; one whose address lies outside the OTP area is refused
// before a single OTP word or flash sector is touched.
TEST(FamilyDownload, Qx5630OtpImageOutsideTheOtpAreaFailsBeforeAnyErase) {
    Bench bench("QX5630");
    bench.add_entry(kImageStart, 0x1000);
    bench.d.m_file_list.back().otp_image = 1;
    LogFile log;
    ASSERT_TRUE(bench.identify());

    EXPECT_FALSE(bench.d.m_chipset->do_Download_Start());

    EXPECT_EQ(log.count("write OTP data failed"), 1);
    EXPECT_EQ(log.count("Unprotecting Flash"), 0);
    EXPECT_EQ(flash(bench, kImageStart, 0x1000), Bytes(0x1000, 0xFF));
}

// Every programmed sector comes out with a flipped bit, so the write pass fails, and the
// simulated chip does not come back to its loader after the engine's reconnection (fast-link
// mode 0 sends no reset pulse, and the loader stays at the working rate). The
// QX5760 tries to re-acquire the bus for a restart and, when it cannot, gives up at once
// without the finishing step; the other families finish as usual.
TEST(FamilyDownload, Qx5760GivesUpWhenTheBusCannotBeReacquiredForARestart) {
    struct Case {
        const char* kind;
        bool gives_up;
    };
    for (const Case c : {Case{"QX5760", true}, Case{"QX5410N", false}}) {
        SCOPED_TRACE(c.kind);
        qx::sim::ChipConfig config = families_test::chip_config(c.kind);
        config.faults.flip = 1.0;
        Bench bench(config);
        bench.add_entry(kImageStart, 0x1000);
        LogFile log;
        ASSERT_TRUE(bench.identify());

        EXPECT_FALSE(bench.d.m_chipset->do_Download_Start());

        EXPECT_EQ(log.count("Unprotecting Flash"), 1);
        EXPECT_EQ(log.count("QX_SWDL_ConnectRetry fail!"), c.gives_up ? 1 : 0);
        EXPECT_EQ(log.count("Enprotect pass"), 0);
        EXPECT_EQ(log.count("Boot_Reboot\n"), c.gives_up ? 0 : 1);
    }
}

// The QX5410 leaves the flash protection alone: its part must come unprotected.
TEST(FamilyDownload, Qx5410WritesWithoutCrcChecks) {
    Bench bench("QX5410", /*start_protected=*/false);
    const Bytes image = pattern(0x3000, 2);
    bench.load_file(image, kImageStart);
    LogFile log;

    EXPECT_EQ(bench.d.start_download(), 1);

    EXPECT_EQ(log.count("Current Chip is : QX5410"), 1);
    EXPECT_EQ(flash(bench, kImageStart, image.size()), image);
    EXPECT_EQ(crc_checks(bench), 0);
    EXPECT_EQ(log.count("Unprotecting Flash"), 0);
    EXPECT_EQ(log.count("Boot_Reboot\n"), 1);
    EXPECT_EQ(log.count(kWritingOk), 1);
}

// The flash of the simulated part holds 2 MiB. An end past 4 GiB is not taken for a
// small one.
TEST(FamilyDownload, FileEndingPastTheFlashIsRefusedBeforeAnyErase) {
    struct Case {
        uint32_t start;
        uint32_t length;
        bool fits;
        const char* start_line;
    };
    const Case cases[] = {
        {0x1FF000, 0x1000, true, nullptr},
        {0x1FF000, 0x1001, false, "The bin : app0.bin, startAddress is : 0x001ff000"},
        {0xFFFFF000, 0x2000, false, "The bin : app0.bin, startAddress is : 0xfffff000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.start << " " << c.length);
        Bench bench("QX5410N");
        bench.add_entry(c.start, c.length);
        bench.add_entry(kImageStart, 0x100);
        LogFile log;
        ASSERT_TRUE(bench.identify());

        EXPECT_EQ(bench.d.m_chipset->do_Download_Start(), c.fits);

        const int refusals =
            log.count("bin file ( StartAddress + FileLength) too large ---> app0.bin");
        EXPECT_EQ(refusals, c.fits ? 0 : 1);
        if (c.start_line) {
            EXPECT_EQ(log.count(c.start_line), 1);
        }
        if (c.length == 0x1001) {
            EXPECT_EQ(
                log.count("Current flash max size is : 2.0 M, but the bin size is : 0.0039 M"), 1);
        }
        // Nothing at all is erased or written when one entry does not fit.
        EXPECT_EQ(flash(bench, kImageStart, 0x100) == Bytes(0x100, 0x5A), c.fits);
        EXPECT_EQ(log.count("Unprotected Flash ->pass"), c.fits ? 1 : 0);
        EXPECT_EQ(log.count("Boot_Reboot\n"), 1);
    }
}

TEST(FamilyDownload, NothingToDoFailsAndStillFinishes) {
    Bench bench("QX5410N");
    LogFile log;
    ASSERT_TRUE(bench.identify());
    const Bytes before = flash(bench, 0, 0x20000);

    EXPECT_FALSE(bench.d.m_chipset->do_Download_Start());

    EXPECT_EQ(flash(bench, 0, 0x20000), before);
    EXPECT_TRUE(bench.chip.flash().is_protected());
    EXPECT_EQ(log.count("Unprotecting Flash"), 0);
    EXPECT_EQ(log.count("Boot_Reboot\n"), 1);
    // The chip leaves its loader at the first of the three Reboot frames.
    EXPECT_EQ(reboots(bench), 1);
    EXPECT_EQ(log.count("Connect device fail!"), 0);
    EXPECT_FALSE(bench.port.is_open());
}

struct Placement {
    uint32_t register_value;
    uint32_t start;
    uint32_t length;
    const char* refusal;  // or null when accepted
};

TEST(Qx5920Placement, StartAddressRule) {
    const Placement cases[] = {
        {0x1E00, 0x0, 0x1000, nullptr},
        {0x1E00, 0x20000, 0x7F0000, nullptr},
        {0x0, 0x0, 0x1000, "Current Start address : 0 , not '0x11000' \n"},
        {0x1E01, 0x12000, 0x1000, "Current Start address : 12000 , not '0x11000' \n"},
        {0x0, 0x11000, 0x6F7FFF, nullptr},
        {0x0, 0x11000, 0x6F8000,
         "Current address is : 11000 ,the Bin file will be overwrite the RF region, do you want "
         "to continue?"},
        {0x0, 0x11000, 0x7EF001, "Current Start address : 11000  can`t be wrote\n"},
    };
    for (const Placement& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.register_value << " " << c.length);
        qx::Download d;
        qx::DownloadSettings settings;
        qx::FileEntry entry;
        entry.file_startAddr = c.start;
        entry.file_length = c.length;
        qx::FileEntry unselected;
        unselected.selected = 0;
        settings.file_list = {unselected, entry};
        LogFile log;
        EXPECT_EQ(qx::Qx5920PlacementAllowed(d, settings, c.register_value), c.refusal == nullptr);
        if (c.refusal) {
            EXPECT_EQ(log.count(c.refusal), 1);
        } else {
            EXPECT_EQ(log.text().find("Current"), std::string::npos);
        }
    }
}

// On the chip the register decides: 0x1E00 lets an image go to 0x0.
TEST(Qx5920Placement, RegisterReadFromTheChip) {
    for (const uint32_t value : {0x1E00u, 0x0u}) {
        SCOPED_TRACE(value);
        Bench bench("QX5920");
        bench.chip.set_register(qx::kQx5920PlacementRegister, value);
        bench.add_entry(0x0, 0x1000);
        LogFile log;
        ASSERT_TRUE(bench.identify());

        const bool accepted = value == qx::kQx5920FreePlacement;
        EXPECT_EQ(bench.d.m_chipset->do_Download_Start(), accepted);

        EXPECT_EQ(log.count(accepted ? "0x802740 value : 0x1e00 \n" : "0x802740 value : 0x0 \n"),
                  1);
        EXPECT_EQ(flash(bench, 0, 0x1000) == Bytes(0x1000, 0x5A), accepted);
        EXPECT_EQ(log.count("Boot_Reboot\n"), 1);
    }
}

// An eFuse write asked for without an eFuse image (no key file, no --efuse-key) fails and
// says so. The QX5920 writes it before erasing, the QX5410N after writing the flash.
TEST(FamilyDownload, EfuseDownloadWithoutAnImageFails) {
    struct Case {
        const char* kind;
        bool flash_written;
    };
    for (const Case c : {Case{"QX5410N", true}, Case{"QX5920", false}}) {
        SCOPED_TRACE(c.kind);
        Bench bench(c.kind);
        bench.chip.set_register(qx::kQx5920PlacementRegister, qx::kQx5920FreePlacement);
        bench.d.m_settings.efuse = true;
        bench.add_entry(kImageStart, 0x1000);
        LogFile log;

        EXPECT_EQ(bench.d.start_download(), 0);

        EXPECT_EQ(log.count("no eFuse image: neither --efuse-file nor --efuse-key is given\n"), 1);
        EXPECT_EQ(log.count("Writing EFuse, ret 0"), 1);
        EXPECT_EQ(log.count("Write EFuse OK\n"), 0);
        EXPECT_EQ(log.count("Writing Flash Failed, code 0                \n"), 1);
        EXPECT_EQ(flash(bench, kImageStart, 0x1000) == Bytes(0x1000, 0x5A), c.flash_written);
    }
}

}  // namespace
