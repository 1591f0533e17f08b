// The erase command against the simulated chip in virtual time: ranges, the clamp to the
// flash size, the whole-chip marker, and the failures with their finishing step.
#include <gtest/gtest.h>

#include <string>

#include "boot/boot_command_table.h"
#include "readerase_fixture.h"
#include "support/log_capture.h"

namespace {

using readerase_test::Bench;
using readerase_test::Bytes;
using readerase_test::long_frame;
using readerase_test::pattern;

const uint8_t kChipErase = qx::boot_commands::kFlashChipErase.code;
const uint8_t kErase = qx::boot_commands::kFlashErase.code;
const uint8_t kGetMid = qx::boot_commands::kFlashGetMID.code;

// Fills the flash with a pattern and prepares an erase run; returns the pattern.
Bytes prepare_erase(Bench& bench) {
    const Bytes image = pattern(bench.chip.flash().size(), 7);
    bench.chip.flash().load(image.data(), image.size());
    bench.d.m_operation = qx::kOperationErase;
    return image;
}

Bytes blank(uint32_t n) { return Bytes(n, 0xFF); }

Bytes slice(const Bytes& image, uint32_t start, uint32_t length) {
    return Bytes(image.begin() + start, image.begin() + start + length);
}

TEST(Erase, RangesReadBlankAndTheirNeighboursKeepTheirBytes) {
    Bench bench;  // QX5410N with a 2 MB GD25Q16B
    const Bytes before = prepare_erase(bench);
    bench.add_range("x1.bin", 0x11800, 0x1000);
    bench.add_range("x2.bin", 0x30000, 0x21000);
    qx::test::LogCapture log;

    ASSERT_EQ(bench.d.start_erase(), 1);
    struct Region {
        uint32_t start;
        uint32_t length;
        bool erased;
    } regions[] = {
        {0x0, 0x11800, false},    {0x11800, 0x1000, true},    {0x12800, 0x1D800, false},
        {0x30000, 0x21000, true}, {0x51000, 0x1AF000, false},
    };
    for (const Region& r : regions) {
        EXPECT_EQ(bench.flash(r.start, r.length),
                  r.erased ? blank(r.length) : slice(before, r.start, r.length))
            << std::hex << r.start;
    }
    EXPECT_EQ(log.count("Unprotected Flash ->pass"), 1);
    EXPECT_EQ(log.count("Begin EraseFlash"), 2);
    EXPECT_EQ(log.count("EraseFlash ->pass"), 2);
    EXPECT_EQ(log.count("Erasing Flash OK                             \n"), 1);
    EXPECT_EQ(log.count("Boot_Reboot\n"), 1);
    EXPECT_EQ(bench.sent_reboots(), 3);
    EXPECT_FALSE(bench.port.is_open());
}

// Addresses wrap at the part's size, so a range past the end stops there instead of erasing
// the start of the flash; 4 MB parts warn about their calibration area.
TEST(Erase, RangesStopAtTheFlashEnd) {
    const std::string warning =
        "File : x1.bin ,Erase length too long,will be erase calibration value or licence "
        "message,Do you want to continue?";
    struct Case {
        uint32_t mid;
        uint32_t start;
        uint32_t length;
        uint32_t erased_end;
        bool warns;
    } cases[] = {
        {0x1540C8, 0x1F0000, 0x20000, 0x200000, false},  // 2 MB
        {0x14405E, 0xF0000, 0x20800, 0x100000, false},   // 1 MB
        {0x16400B, 0x36F000, 0x11000, 0x380000, true},   // 4 MB, into the calibration area
        {0x16400B, 0x3F0000, 0x20000, 0x400000, true},   // 4 MB, past the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mid << " " << c.start);
        Bench bench("QX5410N", c.mid);
        const Bytes before = prepare_erase(bench);
        bench.add_range("x1.bin", c.start, c.length);
        qx::test::LogCapture log;

        ASSERT_EQ(bench.d.start_erase(), 1);
        const uint32_t size = bench.chip.flash().size();
        EXPECT_EQ(bench.flash(0, c.start), slice(before, 0, c.start));
        EXPECT_EQ(bench.flash(c.start, c.erased_end - c.start), blank(c.erased_end - c.start));
        EXPECT_EQ(bench.flash(c.erased_end, size - c.erased_end),
                  slice(before, c.erased_end, size - c.erased_end));
        EXPECT_EQ(log.count(warning), c.warns ? 1 : 0);
    }
}

// The command driver turns -c into one marker entry (0, length 1); every selected entry
// erases the whole chip once.
TEST(Erase, WholeChipOncePerSelectedEntry) {
    for (int entries : {1, 2}) {
        SCOPED_TRACE(entries);
        Bench bench;
        prepare_erase(bench);
        bench.d.m_chip_erase = 1;
        for (int i = 0; i < entries; ++i) bench.add_range("", 0, 1);
        qx::test::LogCapture log;

        ASSERT_EQ(bench.d.start_erase(), 1);
        EXPECT_EQ(bench.long_frames(kChipErase), entries);
        EXPECT_EQ(bench.long_frames(kErase), 0);
        EXPECT_EQ(bench.flash(0, bench.chip.flash().size()), blank(bench.chip.flash().size()));
        EXPECT_EQ(log.count("EraseFlash ->pass"), entries);
    }
}

TEST(Erase, WholeChipEndedByAStopFails) {
    Bench bench;
    prepare_erase(bench);
    bench.d.m_chip_erase = 1;
    bench.add_range("", 0, 1);
    bench.link->tamper = [&](const Bytes& frame) {
        uint8_t code = 0;
        uint32_t address = 0;
        if (long_frame(frame, code, address) && code == kChipErase) bench.d.m_stop = 1;
        return false;
    };
    qx::test::LogCapture log;

    EXPECT_EQ(bench.d.start_erase(), 0);
    EXPECT_EQ(bench.long_frames(kChipErase), 1);
    EXPECT_EQ(log.count("ERR_CODE_EraseFlash"), 1);
    EXPECT_EQ(log.count("EraseFlash ->pass"), 0);
}

// Failures before anything is erased, on an identified chip: the message, false, and the
// finishing step (reboot, port closed, one reconnection at 115200, closed again).
TEST(Erase, FailuresBeforeErasingStillFinish) {
    struct Case {
        const char* kind;
        bool empty_list;
        bool mid_unreadable;
        uint32_t mid_after_identification;
        const char* message;
    } cases[] = {
        {"QX5920", false, true, 0x123456, "ERR_CODE_NotSupportedFlash"},
        {"QX5410N", false, true, 0x123456, "GetFlashMid fail!"},
        {"QX5630", true, false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Bench bench(c.kind);
        prepare_erase(bench);
        if (!c.empty_list) bench.add_range("x1.bin", 0x11000, 0x1000);
        ASSERT_TRUE(bench.identify());
        // An unknown part that the erase's own MID reads cannot correct.
        if (c.mid_after_identification != 0) bench.d.m_flash_mid = c.mid_after_identification;
        // Port openings counted when the finishing step sends its Reboot.
        int opens_at_reboot = -1;
        bench.link->tamper = [&](const Bytes& frame) {
            if (frame == readerase_test::reboot_frame()) opens_at_reboot = bench.link->opens;
            uint8_t code = 0;
            uint32_t address = 0;
            return c.mid_unreadable && long_frame(frame, code, address) && code == kGetMid;
        };
        const std::size_t frames = bench.link->writes.size();
        qx::test::LogCapture log;

        EXPECT_FALSE(bench.d.m_chipset->do_Erase_Start());
        if (c.message) {
            EXPECT_EQ(log.count(c.message), 1);
        }
        EXPECT_EQ(log.count("Unprotecting Flash"), 0);
        EXPECT_EQ(log.count("Boot_Reboot\n"), 1);
        EXPECT_EQ(bench.sent_reboots(), 3);
        EXPECT_EQ(bench.link->opens, opens_at_reboot + 1);
        EXPECT_FALSE(bench.port.is_open());
        for (std::size_t i = frames; i < bench.link->writes.size(); ++i) {
            uint8_t code = 0;
            uint32_t address = 0;
            EXPECT_FALSE(long_frame(bench.link->writes[i], code, address) && code == kErase);
        }
    }
}

// The QX5410 checks no flash part and, after a successful erase, only reboots and closes.
TEST(Erase, Qx5410EndsWithoutReconnecting) {
    // Nothing protects this chip's flash: it is never unprotected.
    Bench bench("QX5410", 0x1540C8, false);
    const Bytes before = prepare_erase(bench);
    bench.add_range("x1.bin", 0x20000, 0x1000);
    ASSERT_TRUE(bench.identify());
    const int opens = bench.link->opens;
    qx::test::LogCapture log;

    EXPECT_TRUE(bench.d.m_chipset->do_Erase_Start());
    EXPECT_EQ(bench.flash(0x20000, 0x1000), blank(0x1000));
    EXPECT_EQ(bench.flash(0x21000, 0x1000), slice(before, 0x21000, 0x1000));
    EXPECT_EQ(log.count("Unprotecting Flash"), 0);
    EXPECT_EQ(log.count("Boot_Reboot\n"), 1);
    EXPECT_EQ(bench.link->opens, opens);
    EXPECT_FALSE(bench.port.is_open());
}

}  // namespace
