// Flash identification: the MID and its retries, the unique id, the chips without
// a flash part, the TH parts read twice and the repair of the 0x1370CD part.
#include <gtest/gtest.h>

#include <string>

#include "boot/boot_intf.h"
#include "boot/chip_identification.h"
#include "ident_fixture.h"

namespace {

using ident_test::Bytes;
using ident_test::chip_config;
using ident_test::is_mid_request;
using ident_test::is_unique_id_request;
using ident_test::LogCapture;
using ident_test::SimChip;

// 5A 00 00 34: the probe that tells the TH parts apart.
bool is_part_probe(const Bytes& frame) {
    return frame.size() > 8 && frame[7] == 0x0E && frame[8] == 0x5A;
}

// Loses the first `n` frames that `match` recognises.
auto lose_first(int n, bool (*match)(const Bytes&)) {
    auto seen = std::make_shared<int>(0);
    return [=](const Bytes& frame) { return match(frame) && (*seen)++ < n; };
}

TEST(FlashIdentification, ReadsTheMidAndLogsTheUniqueId) {
    struct Case {
        int debug;
        bool on_console;
    };
    for (const Case c : {Case{1, false}, Case{2, true}, Case{3, false}}) {
        SCOPED_TRACE(c.debug);
        LogCapture log;
        SimChip sim(chip_config("QX5410N", 0x1540C8));
        sim.d.m_debug = c.debug;
        testing::internal::CaptureStdout();
        const int result = qx::identify_flash(sim.d, sim.record());
        const std::string console = testing::internal::GetCapturedStdout();
        ASSERT_EQ(result, 1);
        EXPECT_EQ(sim.d.m_flash_mid, 0x1540C8u);
        ASSERT_NE(sim.d.m_flash_info, nullptr);
        EXPECT_STREQ(sim.d.m_flash_info->part, "GD25Q16B");
        EXPECT_EQ(log.count("rxf-uid : 51 58 53 49 4d 00 01 02 03 04 05 06 07 08 09 0a "), 1);
        EXPECT_EQ(log.count("Got FLashMID: 0x1540c8\n"), 1);
        EXPECT_EQ(console.find("Got FLashMID") != std::string::npos, c.on_console);
        EXPECT_EQ(console.find("rxf-uid"), std::string::npos);
        EXPECT_EQ(sim.port.opens(), 1);
    }
}

TEST(FlashIdentification, ChipWithoutFlashPartSendsNoFlashCommand) {
    SimChip sim(chip_config("GENERIC", 0x5851FF));
    qx::DownloadSettings record = sim.record();
    record.bt_nomid = true;
    ASSERT_EQ(qx::identify_flash(sim.d, record), 1);
    EXPECT_EQ(sim.d.m_flash_mid, qx::kNoFlashPartMid);
    ASSERT_NE(sim.d.m_flash_info, nullptr);
    EXPECT_STREQ(sim.d.m_flash_info->part, "QX2350");
    EXPECT_EQ(sim.long_commands(), 0);
    EXPECT_TRUE(sim.chip.command_log().empty());
}

// Six MID requests are allowed before the recovery passes reconnect and read again.
TEST(FlashIdentification, MidRequestsAreRetried) {
    struct Case {
        int lost;
        int retry_count;
        int result;
        int opens;  // 1: no reconnection
        int got_mid_lines;
        int fail_lines;
    };
    const Case cases[] = {
        {0, 5, 1, 1, 1, 0},   {5, 5, 1, 1, 1, 0},
        {6, 5, 1, 2, 2, 0},    // the read after the reconnection answers
        {100, 2, 0, 3, 0, 1},  // never answers: every pass reconnects, the last gives up
        {100, 0, 0, 1, 0, 1},  // no recovery pass: the table has no MID 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lost << " lost, retry count " << c.retry_count);
        LogCapture log;
        SimChip sim(chip_config("QX5410N", 0x1540C8));
        sim.d.m_retry_count = c.retry_count;
        // The recovery's probe for a TH part is lost too: no scratch test runs.
        sim.link->tamper = [lose_mid = lose_first(c.lost, is_mid_request)](const Bytes& frame) {
            return is_part_probe(frame) || lose_mid(frame);
        };
        EXPECT_EQ(qx::identify_flash(sim.d, sim.record()), c.result);
        EXPECT_EQ(sim.port.opens(), c.opens);
        EXPECT_EQ(log.count("Got FLashMID: 0x1540c8\n"), c.got_mid_lines);
        EXPECT_EQ(log.count("GetFlashMid fail!"), c.fail_lines);
        if (c.result == 1) {
            EXPECT_EQ(sim.d.m_flash_mid, 0x1540C8u);
        }
    }
}

// A MID whose unique-id read failed is kept when the table knows it, but the TH
// parts among them are read again after a reconnection.
TEST(FlashIdentification, FailedUniqueIdRead) {
    struct Case {
        uint32_t mid;
        int opens;
    };
    for (const Case c : {Case{0x1540C8, 1}, Case{0x1360CD, 2}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mid);
        qx::sim::ChipConfig config = chip_config("QX5410N", c.mid);
        // Its scratch test has run: the recovery has nothing to do.
        config.th25q.scratch_flag = 0x555555;
        SimChip sim(config);
        sim.link->tamper = lose_first(100, is_unique_id_request);
        ASSERT_EQ(qx::identify_flash(sim.d, sim.record()), 1);
        EXPECT_EQ(sim.d.m_flash_mid, c.mid);
        EXPECT_EQ(sim.port.opens(), c.opens);
    }
}

TEST(FlashIdentification, RepairsThePartAnswering0x1370CD) {
    qx::sim::ChipConfig config = chip_config("QX5410N", 0x1360CD);
    config.th25q.unrepaired_mid = true;
    SimChip sim(config);
    qx::CBootIntf boot(&sim.d.m_uart);
    uint32_t mid = 0;
    ASSERT_EQ(boot.FlashGetMID(mid), qx::kBootOk);
    ASSERT_EQ(mid, 0x1370CDu);

    ASSERT_EQ(qx::identify_flash(sim.d, sim.record()), 1);
    EXPECT_EQ(sim.d.m_flash_mid, 0x1360CDu);
    EXPECT_STREQ(sim.d.m_flash_info->part, "TH25D_40HB");
    ASSERT_EQ(boot.FlashGetMID(mid), qx::kBootOk);
    EXPECT_EQ(mid, 0x1360CDu) << "repaired for good";
}

bool is_test_mode_entry(const Bytes& frame) {
    return frame.size() > 8 && frame[7] == 0x0E && frame[8] == 0x33;
}

TEST(FlashIdentification, FailedRepairEndsIdentification) {
    LogCapture log;
    qx::sim::ChipConfig config = chip_config("QX5410N", 0x1360CD);
    config.th25q.unrepaired_mid = true;
    SimChip sim(config);
    sim.link->tamper = lose_first(1000, is_test_mode_entry);
    EXPECT_EQ(qx::identify_flash(sim.d, sim.record()), 0);
    EXPECT_EQ(log.count("Fix tsingteng flash mid fail!"), 1);
}

}  // namespace
