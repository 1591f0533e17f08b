// Secure-boot mode around packed secure images, the sector writer with CRC checks, the
// BL2 upgrade and the QX5760 safe-mode loader, against the simulated chip in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boot/crc32.h"
#include "chips/flash_engine.h"
#include "platform/clock.h"
#include "secure_rig.h"
#include "security/provisioning.h"
#include "security/secure_boot.h"
#include "support/log_capture.h"

namespace {

using secure_test::Bytes;
using secure_test::pattern;
using secure_test::Rig;

// Command codes as the simulated chip records them: the tests look up enter and exit among
// short-form records, and the 4K write and the erase among long-form ones.
constexpr uint8_t kEnterCode = 0x11;
constexpr uint8_t kExitCode = 0x12;
constexpr uint8_t kFlashWrite4KCode = 0x07;
constexpr uint8_t kFlashEraseCode = 0x0F;

// Reads a little-endian 32-bit word starting at `at`, so four bytes must exist from there; bytes
// 44 33 22 11 give 0x11223344. The top byte is widened to uint32_t before its shift, so a value of
// 0x80 or more cannot overflow int.
uint32_t le32(const std::vector<uint8_t>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}

// Puts bytes into the simulated flash at `address`, keeping what lies before.
void load_at(Rig& rig, uint32_t address, const Bytes& bytes) {
    // Reading back the first `address` bytes and reloading from offset 0 keeps them unchanged
    // while the new bytes land right after them.
    Bytes image = rig.flash(0, address);
    image.insert(image.end(), bytes.begin(), bytes.end());
    rig.chip.flash().load(image.data(), image.size());
}

// Frames start with 0x01, and a short frame has its code at byte 4. A byte 3 of 0xFF marks the
// long form, whose code the write tamper below finds at byte 7. Frames of four bytes or fewer
// never match.
bool is_short_code(const std::vector<uint8_t>& frame, uint8_t code) {
    return frame.size() > 4 && frame[0] == 0x01 && frame[3] != 0xFF && frame[4] == code;
}

TEST(SecureBootMode, EnterCarriesTheEntryWordsAndTheirCrc) {
    Rig rig("QX5410N");
    ASSERT_TRUE(rig.identify());
    qx::FileEntry entry;
    entry.image_word1 = 0x11223344;
    entry.image_word2 = 0xA0B0C0D0;
    entry.file_startAddr = 0x21000;
    qx::test::LogCapture log;

    EXPECT_TRUE(qx::enterSecureBootMode(rig.d, entry));
    EXPECT_TRUE(rig.chip.secure_boot().in_secure_mode());
    EXPECT_TRUE(qx::exitSecureBootMode(rig.d, entry));

    EXPECT_FALSE(rig.chip.secure_boot().in_secure_mode());
    // This is read after the exit, so it also shows the exit left the recorded entry payload as
    // the enter sent it: image_word1, image_word2, then file_startAddr, each little-endian.
    const Bytes payload = rig.chip.secure_boot().last_entry_payload();
    ASSERT_EQ(payload.size(), 12u);
    EXPECT_EQ(le32(payload, 0), 0x11223344u);
    EXPECT_EQ(le32(payload, 4), 0xA0B0C0D0u);
    EXPECT_EQ(le32(payload, 8), 0x21000u);
    EXPECT_EQ(log.count("enterSecureBootMode pass"), 1);
    EXPECT_EQ(log.count("exitSecureBootMode pass"), 1);
}

// Lost frames are sent again every 0.1 s wait plus 0.1 s pause; a loader that never
// acknowledges is given up after 30 s (enter) or 10 s (exit) of the virtual clock.
TEST(SecureBootMode, RetriesUntilAcknowledgedOrTheBudgetPasses) {
    struct Case {
        uint8_t code;
        int lost;  // -1: every frame
        bool ok;
        uint64_t min_ms;
        uint64_t max_ms;
    };
    // Each lost frame costs about 0.2 s. Three lost enter frames put the acknowledged fourth at 3
    // × 0.2 = 0.6 s, hence 600–700 ms; two lost exit frames give 400–500 ms. The failing cases
    // allow 300 ms past their budget.
    const Case cases[] = {
        {kEnterCode, 3, true, 600, 700},
        {kExitCode, 2, true, 400, 500},
        {kEnterCode, -1, false, 30000, 30300},
        {kExitCode, -1, false, 10000, 10300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.code} << " lost " << c.lost);
        // A fresh rig per case keeps one case's tamper and lost count out of the next.
        Rig rig("QX5410N");
        ASSERT_TRUE(rig.identify());
        int seen = 0;
        // Returning true drops the frame and counts it in link->lost. Only frames with this case's
        // code are touched: the first c.lost of them are dropped, or all of them when c.lost is
        // -1.
        rig.link->tamper = [&](Bytes& frame) {
            if (!is_short_code(frame, c.code)) return false;
            return c.lost < 0 || seen++ < c.lost;
        };
        qx::test::LogCapture log;
        const uint64_t started = qx::platform::now_ms();

        // The entry's contents do not matter here; only the retry timing and the result are
        // checked.
        const qx::FileEntry entry;
        const bool ok = c.code == kEnterCode ? qx::enterSecureBootMode(rig.d, entry)
                                             : qx::exitSecureBootMode(rig.d, entry);

        const uint64_t elapsed = qx::platform::now_ms() - started;
        EXPECT_EQ(ok, c.ok);
        EXPECT_GE(elapsed, c.min_ms);
        EXPECT_LE(elapsed, c.max_ms);
        const char* name = c.code == kEnterCode ? "enterSecureBootMode" : "exitSecureBootMode";
        // The pass or fail line appears once in all, not once per attempt.
        EXPECT_EQ(log.count(std::string(name) + (c.ok ? " pass" : " fail")), 1);
        // The upper bounds come to 30300 / 200 + 1 = 152 dropped sends for enter and 10300 / 200 +
        // 1 = 52 for exit.
        if (c.lost < 0) {
            // One send every 0.2 s at most.
            EXPECT_LE(rig.link->lost, static_cast<int>(c.max_ms / 200) + 1);
            // The lower bound allows up to 0.21 s per send: at least 30000 / 210 = 142 drops for
            // enter and 10000 / 210 = 47 for exit.
            EXPECT_GE(rig.link->lost, static_cast<int>(c.min_ms / 210));
        }
    }
}

// A packed secure image (keep 0) is written between the mode commands.
TEST(SecureBootMode, PackedSecureImageDownloadThroughTheEngine) {
    Rig rig("QX5410N");
    // 0x2100 bytes span two full 4 KiB sectors and 0x100 bytes of a third.
    const Bytes image = pattern(0x2100, 5);
    qx::FileEntry& entry = rig.add_entry(0x20000, image);
    entry.keep = 0;
    entry.image_word1 = 0x51584456;
    entry.image_word2 = 0x00000002;
    // With this set and the entry's keep at 0, the download has to pass through secure-boot mode,
    // as the mode checks below require.
    rig.d.m_secure_images = 1;
    ASSERT_TRUE(rig.identify());
    qx::DownloadSettings settings = rig.settings();
    qx::test::LogCapture log;

    ASSERT_TRUE(qx::PrepareErase(rig.d, settings));
    EXPECT_TRUE(qx::WriteFiles(rig.d, settings, false));

    EXPECT_EQ(rig.flash(0x20000, image.size()), image);
    // One entry covers the whole three-sector image, and the chip is out of secure mode again
    // afterward.
    EXPECT_EQ(rig.chip.secure_boot().secure_mode_entries(), 1);
    EXPECT_FALSE(rig.chip.secure_boot().in_secure_mode());
    // Every flash write falls between the entry and the exit.
    const auto log_records = rig.chip.command_log();
    // Gives the index of the first matching record, or the log's size when none matches.
    const auto position = [&](auto predicate) {
        return std::find_if(log_records.begin(), log_records.end(), predicate) -
               log_records.begin();
    };
    const auto enter = position([](const auto& r) { return !r.long_form && r.code == kEnterCode; });
    // Both write codes, 0x06 and 0x07, count as flash writes.
    const auto first_write =
        position([](const auto& r) { return r.long_form && (r.code == 0x06 || r.code == 0x07); });
    const auto exit = position([](const auto& r) { return !r.long_form && r.code == kExitCode; });
    // Converts the reverse search to a forward index. With ten records and the last write at index
    // 7, the found iterator is 2 past rbegin, rend minus it is 8, and minus 1 gives 7. With no
    // write at all the result is -1.
    const auto last_write =
        log_records.rend() -
        std::find_if(
            log_records.rbegin(), log_records.rend(),
            [](const auto& r) { return r.long_form && (r.code == 0x06 || r.code == 0x07); }) -
        1;
    EXPECT_LT(enter, first_write);
    EXPECT_LT(last_write, exit);
    // position returns the size when nothing matches, so this proves the exit was actually sent;
    // without it the ordering check above could pass with no exit at all.
    ASSERT_LT(exit, static_cast<std::ptrdiff_t>(log_records.size()));
    EXPECT_EQ(le32(rig.chip.secure_boot().last_entry_payload(), 0), 0x51584456u);
}

TEST(WriteSectorsWithCrc, FiveThousandBytesMakeTwoSectors) {
    Rig rig("QX5410N");
    ASSERT_TRUE(rig.identify());
    // 0x3000 old bytes fill three sectors from 0x40000, so an untouched third sector can be told
    // apart from an erased one.
    const Bytes old = pattern(0x3000, 9);
    load_at(rig, 0x40000, old);
    const Bytes data = pattern(5000, 3);
    qx::test::LogCapture log;

    // 5000 bytes split into one full 4096-byte sector and 904 bytes in the second.
    EXPECT_TRUE(qx::WriteSectorsWithCrc(rig.d, 0x40000, data.data(), 5000, true));

    EXPECT_EQ(rig.flash(0x40000, 5000), data);
    // The rest of the second sector, 4096 - 904 = 3192 bytes, reads 0xFF: the whole sector was
    // erased though only 904 bytes of it carry data.
    EXPECT_EQ(rig.flash(0x40000 + 5000, 4096 - 904), Bytes(4096 - 904, 0xFF));
    // The third sector was neither erased nor written.
    EXPECT_EQ(rig.flash(0x42000, 0x1000), Bytes(old.begin() + 0x2000, old.end()));
    EXPECT_EQ(rig.command_records(kFlashEraseCode, true).size(), 2u);
    EXPECT_EQ(rig.command_records(kFlashWrite4KCode, true).size(), 2u);
    // Short-form 0x10 records are the CRC requests, one per sector.
    const auto crcs = rig.command_records(0x10, false);
    ASSERT_EQ(crcs.size(), 2u);
    // The second CRC covers 0x41000 up to 0x41000 + 903 inclusive, which are the 904 bytes written
    // there.
    EXPECT_EQ(le32(crcs[1].params, 0), 0x41000u);
    EXPECT_EQ(le32(crcs[1].params, 4), 0x41000u + 903);
    // The length is logged in hex, since 5000 is 0x1388; the count is 5000 / 4096 rounded up.
    EXPECT_EQ(log.count("length is 1388"), 1);
    EXPECT_EQ(log.count("total count is 2"), 1);
}

TEST(WriteSectorsWithCrc, NothingToWriteSendsNothing) {
    Rig rig("QX5410N");
    ASSERT_TRUE(rig.identify());
    const std::size_t before = rig.chip.command_log().size();
    // A zero length with a null pointer succeeds without any command reaching the chip.
    EXPECT_TRUE(qx::WriteSectorsWithCrc(rig.d, 0x40000, nullptr, 0, true));
    EXPECT_EQ(rig.chip.command_log().size(), before);
}

TEST(WriteSectorsWithCrc, ChangedDataFailsTheCrcCompare) {
    Rig rig("QX5410N");
    ASSERT_TRUE(rig.identify());
    // Flips one bit of byte 100 in each long 4K-write frame (over 4100 bytes, with the code at
    // byte 7) and returns false. The frame is therefore delivered changed, and the chip ends up
    // holding data whose CRC differs from the host's.
    rig.link->tamper = [](Bytes& frame) {
        if (frame.size() > 4100 && frame[7] == kFlashWrite4KCode) frame[100] ^= 0x01;
        return false;
    };
    const Bytes data = pattern(4096, 4);
    qx::test::LogCapture log;
    EXPECT_FALSE(qx::WriteSectorsWithCrc(rig.d, 0x40000, data.data(), 4096, true));
    EXPECT_EQ(log.count("Compare CRC fail"), 1);
}

// A BL2 image: version at 0x3004, half A spanning 0x1000 + 192 + 4 groups of 34 bytes.
struct Bl2Image {
    // 0x34000 bytes leave room for half B's code at 0x33000.
    Bytes bytes = pattern(0x34000, 7);
    // The version and half A's start and end go in as little-endian words at 0x3004, 76 and 80.
    Bl2Image(uint32_t version, uint32_t a_start = 0x1000, uint32_t a_end = 0x1000 + 192 + 136) {
        put(0x3004, version);
        put(76, a_start);
        put(80, a_end);
    }
    void put(std::size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
};
// This is the entry's load address; the upgraded code is read back from flash address 0.
constexpr uint32_t kBl2Load = 0x0;
// Past the 192-byte head, 136 bytes make 4 groups of 34, and each group yields 32 code bytes: 128
// bytes.
constexpr uint32_t kALength = 4 * 32;           // (136) / 34 * 32
// Half B counts all 328 bytes: 328 / 34 is 9 by integer division, so 9 × 32 = 288 bytes.
constexpr uint32_t kBLength = (328 / 34) * 32;  // (192 + 136) / 34 * 32

// Stores the version little-endian at 0x3004 of the chip's flash, the same offset where the image
// carries its own version.
void put_running_version(Rig& rig, uint32_t version) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8),
                              static_cast<uint8_t>(version >> 16),
                              static_cast<uint8_t>(version >> 24)};
    load_at(rig, 0x3004, Bytes(bytes, bytes + 4));
}

TEST(UpgradeBl2, TheSameOrANewerRunningVersionIsLeftAlone) {
    // A running version equal to the image's 0x0102, and a newer one, both skip the upgrade.
    for (const uint32_t running : {0x0102u, 0x0103u}) {
        SCOPED_TRACE(running);
        Rig rig("QX5630");
        ASSERT_TRUE(rig.identify());
        put_running_version(rig, running);
        const Bl2Image image(0x0102);
        qx::FileEntry entry;
        qx::test::LogCapture log;

        // A result of 0 means nothing was upgraded; the version is logged in hex without leading
        // zeros.
        EXPECT_EQ(qx::UpgradeBl2(rig.d, entry, image.bytes.data(), image.bytes.size(), true), 0);

        EXPECT_EQ(
            log.count(running == 0x0102 ? "current version is 0x102" : "current version is 0x103"),
            1);
        EXPECT_EQ(rig.chip.secure_boot().bl2_upgrades_started(), 0);
        EXPECT_TRUE(rig.command_records(kFlashWrite4KCode, true).empty());
    }
}

TEST(UpgradeBl2, WritesTheHalfTheLoaderNames) {
    struct Case {
        uint8_t flag;
        uint32_t running;
        uint32_t manifest_offset;
        uint32_t code_offset;
        uint32_t code_length;
        const char* half;
    };
    // Boot flag 2 selects half a and flag 1 selects half b, and each half has its own manifest and
    // code offsets in the image.
    const Case cases[] = {
        {2, 0x0101, 0x3000, 0x50C0, kALength, "a"},
        {1, 0xFFFFFFFF, 0x4000, 0x33000, kBLength, "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.half);
        qx::sim::ChipConfig config = secure_test::chip_config("QX5630");
        config.secure_boot.bl2_boot_flag = c.flag;
        Rig rig(config);
        ASSERT_TRUE(rig.identify());
        // A running 0xFFFFFFFF still lets the upgrade run, unlike the newer 0x0103 in the test
        // above.
        put_running_version(rig, c.running);
        const Bl2Image image(0x0102);
        qx::FileEntry entry;
        entry.file_startAddr = kBl2Load;
        qx::test::LogCapture log;

        EXPECT_EQ(qx::UpgradeBl2(rig.d, entry, image.bytes.data(), image.bytes.size(), true), 1);

        const Bytes manifest(image.bytes.begin() + c.manifest_offset,
                             image.bytes.begin() + c.manifest_offset + 4096);
        // The 4096-byte manifest lands at its own offset from the load address, while the code
        // goes to address 0.
        EXPECT_EQ(rig.flash(kBl2Load + c.manifest_offset, 4096), manifest);
        const Bytes code(image.bytes.begin() + c.code_offset,
                         image.bytes.begin() + c.code_offset + c.code_length);
        EXPECT_EQ(rig.flash(0, c.code_length), code);
        EXPECT_EQ(log.count(std::string("start write bl2 ") + c.half), 1);
        EXPECT_EQ(log.count("boot flag is " + std::to_string(c.flag)), 1);
        EXPECT_EQ(log.count("stop bl2 upgrade ok"), 1);
        // There is one mode entry and one stop for the whole upgrade.
        EXPECT_EQ(rig.chip.secure_boot().secure_mode_entries(), 1);
        EXPECT_EQ(rig.chip.secure_boot().bl2_upgrades_stopped(), 1);
    }
}

// Offsets read from the image must keep every read inside it.
TEST(UpgradeBl2, OffsetsOutsideTheImageAreRefusedBeforeTheChipIsAsked) {
    struct Case {
        const char* name;
        uint32_t a_start;
        uint32_t a_end;
        std::size_t length;
    };
    // Half B's code at 0x33000 needs 288 = 0x120 bytes, which runs past a 0x33100 length. A 0x3006
    // length ends inside the version word at 0x3004..0x3007. The image itself stays 0x34000 bytes;
    // only the length passed shrinks.
    const Case cases[] = {
        {"end before start", 0x2000, 0x1000, 0x34000},
        {"span under 192 bytes", 0x1000, 0x1000 + 191, 0x34000},
        {"half B past the end", 0x1000, 0x1000 + 192 + 136, 0x33100},
        {"huge span", 0x0, 0xFFFFFFF0, 0x34000},
        {"no version", 0x1000, 0x1000 + 192 + 136, 0x3006},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig("QX5630");
        ASSERT_TRUE(rig.identify());
        const Bl2Image image(0x0102, c.a_start, c.a_end);
        const std::size_t before = rig.chip.command_log().size();

        // Every case returns -4 and leaves the command log unchanged, so the refusal comes before
        // any frame is sent.
        EXPECT_EQ(qx::UpgradeBl2(rig.d, qx::FileEntry{}, image.bytes.data(), c.length, false), -4);
        EXPECT_EQ(rig.chip.command_log().size(), before);
    }
}

struct SafeLoaderRig : Rig {
    // The chip answers successive loader starts with the given states in order. The host's loader
    // file is 600 bytes of 0x5A.
    explicit SafeLoaderRig(std::vector<uint8_t> states) : Rig(config_with(std::move(states))) {
        d.m_sm_dl = write_file("loader", std::string(600, '\x5A'));
    }
    // This is static because it builds the base class's argument before the rig exists.
    static qx::sim::ChipConfig config_with(std::vector<uint8_t> states) {
        qx::sim::ChipConfig config = secure_test::chip_config("QX5760");
        config.secure_boot.start_states = std::move(states);
        return config;
    }
};

TEST(StartSecureCode, TheLoadersStartStateDecides) {
    struct Case {
        uint8_t state;
        int result;
        const char* message;
    };
    const Case cases[] = {
        {0x33, 1, "End StartSecureCode"},
        {0x22, qx::kSecureWriterRestart, "StartState is SECURE_WRITER_RESTART"},
        {0x44, 0, "StartSecureCode failed,33"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.state});
        SafeLoaderRig rig({c.state});
        rig.add_entry(0x10000, pattern(0x10000, 1));
        ASSERT_TRUE(rig.identify());
        qx::DownloadSettings settings = rig.settings();
        // Short-form 0x0F records are baud switches; counting those from identify first lets only
        // StartSecureCode's own switches be checked.
        const std::size_t baud_switches = rig.command_records(0x0F, false).size();
        qx::test::LogCapture log;

        // 0x33 lets the download start, 0x22 asks for a restart, and 0x44 fails.
        EXPECT_EQ(qx::StartSecureCode(rig.d, settings), c.result);

        EXPECT_EQ(log.count(c.message), 1);
        EXPECT_EQ(log.count("Begin StartSecureCode"), 1);
        EXPECT_EQ(log.count("EraseFlash ->pass"), 1);
        EXPECT_EQ(log.count("StartState isn`t SECURE_WRITER_DOWNLOAD"), c.state == 0x44 ? 1 : 0);
        // The loader ran once, whatever state it then reported.
        EXPECT_EQ(rig.chip.secure_boot().safe_loader_starts(), 1);
        // 600 bytes in pieces of 244 at consecutive addresses.
        const auto chunks = rig.command_records(0x21, false);
        ASSERT_EQ(chunks.size(), 3u);
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            // The 600 bytes go out as 244, 244 and 600 - 488 = 112 at 0x30020000, +244 and +488,
            // and each parameter block adds 4 address bytes.
            EXPECT_EQ(le32(chunks[i].params, 0), 0x30020000u + 244 * i);
            EXPECT_EQ(chunks[i].param_length, 4 + (i < 2 ? 244u : 112u));
        }
        // The loader takes the download at the working rate; a restart re-links at 115200.
        EXPECT_EQ(rig.command_records(0x0F, false).size() - baud_switches,
                  c.state == 0x33 ? 1u : 0u);
        // For 0x33 and 0x44 the link stays at m_baudrate.
        EXPECT_EQ(rig.d.m_uart.CurrentBaud(), c.state == 0x22 ? 115200 : rig.d.m_baudrate);
    }
}

// A lost chunk is sent again after a reconnection.
TEST(StartSecureCode, LostChunkIsSentAgainAfterAReconnect) {
    SafeLoaderRig rig({0x33});
    ASSERT_TRUE(rig.identify());
    // Reconnections reset the chip, whose UART runs at the working rate by now.
    rig.d.m_fast_link = 1;
    int chunks = 0;
    // Drops only the second chunk frame: ++chunks has passed 2 by the resend, so the resend gets
    // through.
    rig.link->tamper = [&](Bytes& frame) { return is_short_code(frame, 0x21) && ++chunks == 2; };
    qx::DownloadSettings settings = rig.settings();

    EXPECT_EQ(qx::StartSecureCode(rig.d, settings), 1);
    EXPECT_EQ(rig.link->lost, 1);
    // The chip records three chunks, because the dropped one never reached it and the resend did.
    EXPECT_EQ(rig.command_records(0x21, false).size(), 3u);
    EXPECT_EQ(rig.chip.secure_boot().safe_loader_starts(), 1);
}

// In the QX5760 download a restart request starts the sequence again from the loader.
TEST(StartSecureCode, RestartRequestRunsTheLoaderAgainInTheDownload) {
    // Two restarts and then a start mean the download has to run the loader three times.
    SafeLoaderRig rig({0x22, 0x22, 0x33});
    rig.add_entry(0x10000, pattern(0x10000, 1));
    ASSERT_TRUE(rig.identify());
    qx::test::LogCapture log;

    // Drives the whole QX5760 download rather than StartSecureCode alone.
    rig.d.m_chipset->do_Download_Start();

    EXPECT_EQ(rig.chip.secure_boot().safe_loader_starts(), 3);
    EXPECT_EQ(log.count("StartState is SECURE_WRITER_RESTART"), 2);
    // Each run logs its end, restarts included.
    EXPECT_EQ(log.count("End StartSecureCode"), 3);
}

// A loader that never starts: every attempt, a reconnection and every attempt again.
TEST(StartSecureCode, GivesUpWhenTheLoaderNeverStarts) {
    SafeLoaderRig rig({0x33});
    ASSERT_TRUE(rig.identify());
    rig.d.m_fast_link = 1;
    // Drops every short 0x25 frame, so the loader is never started.
    rig.link->tamper = [](Bytes& frame) { return is_short_code(frame, 0x25); };
    qx::DownloadSettings settings = rig.settings();
    qx::test::LogCapture log;

    EXPECT_EQ(qx::StartSecureCode(rig.d, settings), 0);

    EXPECT_EQ(log.count("StartSecureCode failed"), 1);
    EXPECT_EQ(log.count("End StartSecureCode"), 0);
    // There are m_retry_count attempts before the reconnection and as many after it, and every one
    // is dropped.
    EXPECT_EQ(rig.link->lost, 2 * rig.d.m_retry_count);
    EXPECT_EQ(rig.chip.secure_boot().safe_loader_starts(), 0);
}

}  // namespace
