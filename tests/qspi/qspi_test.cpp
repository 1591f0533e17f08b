// The QX5630 external QSPI flash against the simulated chip in virtual time: a package's
// external image downloaded and verified, a range of the external flash dumped, the size
// checks that refuse an image before anything is erased, and the failure budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "boot/boot_intf.h"
#include "chips/qspi_outer_flash.h"
#include "outer_flash_socket.h"
#include "qspi_rig.h"
#include "support/log_capture.h"

namespace {

using qspi_test::Bytes;
using qspi_test::kFlashEraseCode;
using qspi_test::kFlashRead4KCode;
using qspi_test::kFlashWrite4KCode;
using qspi_test::noise;
using qspi_test::Part;
using qspi_test::Rig;
using qx::test::LogCapture;

const std::string kWritingOk = "Writing Flash OK                             \n";
const std::string kWritingFailed = "Writing Flash Failed, code 0                \n";
constexpr uint32_t kInternalStart = 0x11000;

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Files of the directory whose names end with `suffix`.
std::vector<std::filesystem::path> files_ending(const std::filesystem::path& dir,
                                                const std::string& suffix) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().ends_with(suffix)) found.push_back(entry.path());
    }
    return found;
}

std::vector<uint32_t> sectors(uint32_t first, uint32_t count) {
    std::vector<uint32_t> list;
    for (uint32_t i = 0; i < count; ++i) list.push_back(first + i * 0x1000);
    return list;
}

// The package's external image lands in whole sectors (0xFF around it), every sector checked
// by the chip's CRC; the sectors outside the image and the internal image are kept.
TEST(QspiDownload, WritesTheExternalImageInWholeVerifiedSectors) {
    struct Case {
        const char* name;
        uint32_t start;
        uint32_t length;
        uint32_t first_sector;
        uint32_t sector_count;
    } cases[] = {
        {"0x1800 bytes at 0x1000", 0x1000, 0x1800, 0x1000, 2},
        {"unaligned start", 0x1800, 0x2000, 0x1000, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const Bytes before = noise(0x10000, 5);
        rig.fill_outer(0, before);
        const Bytes internal = noise(0x1800, 1);
        const Bytes outer = noise(c.length, 2);
        rig.load_package({{kInternalStart, internal}}, {c.start, outer});
        LogCapture log;

        EXPECT_EQ(rig.d.start_download(), 1);

        const uint32_t first = c.first_sector;
        const uint32_t end = first + c.sector_count * 0x1000;
        EXPECT_EQ(rig.internal(kInternalStart, 0x1800), internal);
        EXPECT_EQ(rig.outer(c.start, c.length), outer);
        EXPECT_EQ(rig.outer(first, c.start - first), Bytes(c.start - first, 0xFF));
        EXPECT_EQ(rig.outer(c.start + c.length, end - c.start - c.length),
                  Bytes(end - c.start - c.length, 0xFF));
        EXPECT_EQ(rig.outer(0, first), Bytes(before.begin(), before.begin() + first));
        EXPECT_EQ(rig.outer(end, 0x10000 - end), Bytes(before.begin() + end, before.end()));
        // Nothing of the external image went to the chip's own flash.
        EXPECT_EQ(rig.internal(first, end - first), Bytes(end - first, 0xFF));
        EXPECT_EQ(rig.outer_addresses(kFlashEraseCode), sectors(first, c.sector_count));
        EXPECT_EQ(rig.outer_addresses(kFlashWrite4KCode), sectors(first, c.sector_count));
        EXPECT_EQ(log.count("do_Download_QSPI_Start"), 1);
        EXPECT_EQ(log.count("outter enter_outter_flash_mode success"), 1);
        EXPECT_EQ(log.count("outter reconnect outter flash and set baudrate success"), 1);
        char start_line[64];
        std::snprintf(start_line, sizeof start_line, "[ outter ] file_startAddr : 0x%08x", first);
        EXPECT_EQ(log.count(start_line), 1);
        EXPECT_EQ(log.count("outter erase_sub_flash success"), 1);
        EXPECT_EQ(log.count("outter download_sub_flash success"), 1);
        EXPECT_EQ(log.count("crc not equal,crc_me : 0x00000000  cre_rem: 0x00000000 "), 0);
        EXPECT_EQ(log.count(kWritingOk), 1);
        EXPECT_EQ(log.text().find("not built yet"), std::string::npos);
        // The finishing reboot leaves the external-flash mode.
        EXPECT_FALSE(rig.chip.outer_flash_active());
    }
}

// The read dumps the internal entries (and, after a fast-eFuse read, the eFuse bytes) and
// then the external range into a "_sub" file.
TEST(QspiRead, DumpsTheExternalRangeIntoASubFile) {
    for (const bool fast_efuse : {false, true}) {
        SCOPED_TRACE(fast_efuse ? "fast eFuse" : "plain");
        Rig rig;
        rig.d.m_operation = qx::kOperationRead;
        rig.d.m_fast_efuse_op = fast_efuse;
        const Bytes outer_flash = noise(0x8000, 9);
        rig.fill_outer(0, outer_flash);
        const Bytes internal_flash = noise(0x2000, 8);
        {
            Bytes image = rig.chip.flash().image();
            std::copy(internal_flash.begin(), internal_flash.end(), image.begin() + kInternalStart);
            rig.chip.flash().load(image.data(), image.size());
        }
        // The package's data only give the ranges: the read takes what the flashes hold.
        rig.load_package({{kInternalStart, Bytes(0x1800, 0x11)}}, {0x2100, Bytes(0x2345, 0x22)});
        LogCapture log;

        EXPECT_EQ(rig.d.start_read(), 1);

        const auto subs = files_ending(rig.dir, "_0x2100_0x2345_sub.bin");
        ASSERT_EQ(subs.size(), 1u);
        EXPECT_EQ(read_file(subs[0]),
                  Bytes(outer_flash.begin() + 0x2100, outer_flash.begin() + 0x2100 + 0x2345));
        const auto internals = files_ending(rig.dir, "_0x11000_0x1800.bin");
        ASSERT_EQ(internals.size(), 1u);
        EXPECT_EQ(read_file(internals[0]),
                  Bytes(internal_flash.begin(), internal_flash.begin() + 0x1800));
        EXPECT_EQ(log.count("do_Read_QSPI_Start"), 1);
        EXPECT_EQ(log.count("[ outter ] file_startAddr : 0x00002100"), 1);
        EXPECT_EQ(log.count("[ outter ] Successfully, file path : " + subs[0].string()), 1);
        EXPECT_EQ(log.count("outter read_sub_flash success"), 1);
        EXPECT_EQ(rig.outer_addresses(kFlashRead4KCode),
                  (std::vector<uint32_t>{0x2100, 0x3100, 0x4100}));
        EXPECT_EQ(log.count("Read Flash OK                             \n"), 1);
        EXPECT_EQ(log.count("read eFuse, addr = 0x03,read = 0x00"), fast_efuse ? 1 : 0);
        EXPECT_EQ(log.text().find("not built yet"), std::string::npos);
    }
}

// An image that ends past the external flash, or whose sectors would not fit the 16 MiB work
// buffer (flashes above 16 MiB), is refused before anything of the external flash is erased.
TEST(QspiDownload, RefusesImagesThatDoNotFitBeforeErasing) {
    struct Case {
        const char* name;
        uint32_t outer_mid;
        uint32_t start;
        uint32_t length;
        std::vector<std::string> lines;
    } cases[] = {
        {"ends one byte past 8 MiB",
         0x1740C8,
         0x7FF000,
         0x1001,
         {"outter The bin : IMAGE, startAddress is : 0x007ff000",
          "outter Current flash max size is : 8.0 M, but the bin size is : 8.0000 M",
          "outter bin file ( StartAddress + FileLength) too large ---> IMAGE"}},
        {"16 MiB at 0x800 on a 32 MiB flash",
         0x1940C8,
         0x800,
         0x1000000,
         {"outter bin file sectors exceed the 16 M work buffer ---> IMAGE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.outer_mid);
        rig.set_outer_image(c.start, c.length, 0x5A);
        const std::string image = rig.d.m_settings.outer_entry.file_path;
        LogCapture log;

        EXPECT_EQ(rig.d.start_download(), 0);

        for (std::string line : c.lines) {
            if (const auto at = line.find("IMAGE"); at != std::string::npos)
                line.replace(at, 5, image);
            EXPECT_EQ(log.count(line), 1) << line;
        }
        EXPECT_TRUE(rig.outer_addresses(kFlashEraseCode).empty());
        EXPECT_TRUE(rig.outer_addresses(kFlashWrite4KCode).empty());
        EXPECT_EQ(log.count("outter to erase_sub_flash"), 0);
        EXPECT_EQ(log.count(kWritingFailed), 1);
        // The internal image was written before the external flash was looked at.
        EXPECT_EQ(rig.internal(kInternalStart, 0x1000), Bytes(0x1000, 0x3C));
    }
}

// The image ending exactly at the end of the external flash is written.
TEST(QspiDownload, AcceptsAnImageEndingAtTheFlashEnd) {
    Rig rig(0x1740C8);
    rig.set_outer_image(0x7FF000, 0x1000, 0x5A);
    LogCapture log;

    EXPECT_EQ(rig.d.start_download(), 1);

    EXPECT_EQ(rig.outer(0x7FF000, 0x1000), Bytes(0x1000, 0x5A));
    EXPECT_EQ(log.count("outter download_sub_flash success"), 1);
}

// Each routine takes at most 20 sector-step failures, each followed by a reconnection to the
// external flash; the 21st ends it. A sector that never verifies counts too (no endless loop).
TEST(QspiDownload, FailureBudgetOfTwentyReconnections) {
    struct Case {
        const char* name;
        uint8_t lost_code;
        int lost_frames;  // -1: all of them
        bool protect_outer;
        int result;
        std::string failure_line;  // or its start
        int failures;
        int reconnections;
        std::string step_line;
    } cases[] = {
        {"one erase step fails", kFlashEraseCode, 15, false, 1, "erase addr :  0x00001000 fail", 1,
         2, "outter download_sub_flash success"},
        {"every erase fails", kFlashEraseCode, -1, false, 0, "erase addr :  0x00001000 fail", 21,
         21, "outter erase_sub_flash fail"},
        {"every write fails", kFlashWrite4KCode, -1, false, 0, "write addr : 0x00001000 fail", 21,
         21, "outter download_sub_flash fail"},
        {"the sector never verifies", 0, 0, true, 0, "crc not equal,crc_me", 21, 1,
         "outter download_sub_flash fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(0x1740C8);  // a part of the flash table: its status register can protect it
        rig.set_outer_image(0x1000, 0x1000, 0x5A);
        if (c.protect_outer) {
            const uint8_t block_protect = 0x1C;
            ASSERT_TRUE(rig.chip.outer_flash()->write_status(0x01, &block_protect, 1));
            ASSERT_TRUE(rig.chip.outer_flash()->is_protected());
        }
        int lost = 0;
        rig.lose_outer = [&](uint8_t code, uint32_t) {
            if (code != c.lost_code || (c.lost_frames >= 0 && lost >= c.lost_frames)) return false;
            ++lost;
            return true;
        };
        LogCapture log;

        EXPECT_EQ(rig.d.start_download(), c.result);

        // The CRC lines carry the values: counted by their start.
        int failures = 0;
        const std::string text = log.text();
        for (auto at = text.find("    " + c.failure_line); at != std::string::npos;
             at = text.find("    " + c.failure_line, at + 1))
            ++failures;
        EXPECT_EQ(failures, c.failures);
        EXPECT_EQ(log.count("reconnect_outter_flash"), c.reconnections);
        EXPECT_EQ(log.count(c.step_line), 1);
        if (c.result == 1) {
            EXPECT_EQ(rig.outer(0x1000, 0x1000), Bytes(0x1000, 0x5A));
        }
    }
}

// A chip that stops answering while the external flash is written: the reconnection fails
// and ends the routine at once.
TEST(QspiDownload, FailedReconnectionEndsTheWrite) {
    Rig rig;
    rig.set_outer_image(0x1000, 0x3000, 0x5A);
    bool dead = false;
    rig.lose_outer = [&](uint8_t code, uint32_t address) {
        if (code == kFlashWrite4KCode && address == 0x2000) dead = true;
        return dead;
    };
    // Lose everything from then on, the reconnection's frames too.
    rig.link->tamper = [&, inner = rig.link->tamper](Bytes& frame) { return inner(frame) || dead; };
    LogCapture log;

    EXPECT_EQ(rig.d.start_download(), 0);

    EXPECT_EQ(log.count("write addr : 0x00002000 fail"), 1);
    EXPECT_EQ(log.count("reconnect_outter_flash"), 2);
    EXPECT_EQ(log.count("outter enter_outter_flash_mode fail"), 1);
    EXPECT_EQ(log.count("outter download_sub_flash fail"), 1);
    EXPECT_EQ(rig.outer(0x1000, 0x1000), Bytes(0x1000, 0x5A));
}

// Without an external flash the chip never answers the mode request: ten reconnections,
// then the download fails; the internal image is written all the same.
TEST(QspiDownload, NoExternalFlashFailsAfterTenReconnections) {
    Rig rig(0);
    rig.set_outer_image(0x1000, 0x1000, 0x5A);
    LogCapture log;

    EXPECT_EQ(rig.d.start_download(), 0);

    EXPECT_EQ(log.count("reconnect_outter_flash"), 10);
    EXPECT_EQ(log.count("outter enter_outter_flash_mode fail"), 10);
    EXPECT_EQ(log.count("outter reconnect outter flash fail"), 1);
    EXPECT_EQ(rig.internal(kInternalStart, 0x1000), Bytes(0x1000, 0x3C));
}

// Reading: sectors that cannot be read use the same budget; no dump file is left.
TEST(QspiRead, UnreadableSectorsFailAfterTwentyReconnections) {
    Rig rig;
    rig.d.m_operation = qx::kOperationRead;
    rig.load_package({{kInternalStart, Bytes(0x1000, 0x11)}}, {0x3000, Bytes(0x1000, 0x22)});
    rig.lose_outer = [](uint8_t code, uint32_t) { return code == kFlashRead4KCode; };
    LogCapture log;

    EXPECT_EQ(rig.d.start_read(), 0);

    EXPECT_EQ(log.count("[ outter ] read fail addr : 0x3000"), 21);
    EXPECT_EQ(log.count("reconnect_outter_flash"), 21);
    EXPECT_EQ(log.count("outter read_sub_flash fail"), 1);
    EXPECT_TRUE(files_ending(rig.dir, "_sub.bin").empty());
}

TEST(QspiSize, CapacityByteGivesTheFlashSize) {
    EXPECT_EQ(qx::outer_flash_size(0x1740C8), 8u << 20);
    EXPECT_EQ(qx::outer_flash_size(0x1840C8), 16u << 20);
    EXPECT_EQ(qx::outer_flash_size(0x1940C8), 32u << 20);
    // Capacity bytes beyond the 32-bit address space saturate instead of overflowing.
    EXPECT_EQ(qx::outer_flash_size(0xFF40C8), uint64_t{1} << 32);
}

// Taken by the loader itself, the request switches at once; the next boot switches back.
TEST(QspiSim, LoaderRequestSwitchesFlashCommandsUntilReboot) {
    Rig rig;
    ASSERT_EQ(rig.d.connect(1, 115200), 1);
    qx::CBootIntf boot(&rig.d.m_uart);
    uint32_t mid = 0;
    ASSERT_EQ(boot.FlashGetMID(mid), qx::kBootOk);
    EXPECT_EQ(mid, 0x1540C8u);

    EXPECT_EQ(boot.enter_outter_flash_mode(2.0), qx::kBootOk);

    EXPECT_TRUE(rig.chip.outer_flash_active());
    ASSERT_EQ(boot.FlashGetMID(mid), qx::kBootOk);
    EXPECT_EQ(mid, qspi_test::kDefaultOuterMid);
    EXPECT_EQ(rig.chip.flash().row().mid, 0x1540C8u);
    boot.Reboot();
    rig.clock.sleep_ms(100);
    rig.chip.advance(rig.clock.now_us());
    EXPECT_FALSE(rig.chip.outer_flash_active());
}

TEST(QspiSim, ExternalFlashIdsAreChecked) {
    std::string error;
    EXPECT_TRUE(qx::sim::validate_outer_mid(0x1840C8, error));
    EXPECT_FALSE(qx::sim::validate_outer_mid(0x0F40C8, error));
    EXPECT_FALSE(qx::sim::validate_outer_mid(0x1B40C8, error));
    EXPECT_NE(error.find("capacity byte"), std::string::npos);
}

}  // namespace
