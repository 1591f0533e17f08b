// Chip identification: identification values to chip kinds and family objects,
// against the simulated chip in virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/chip_identification.h"
#include "boot/chip_kind.h"
#include "bt/flash_common.h"
#include "chips/wifi_5270n.h"
#include "chips/wifi_5410.h"
#include "chips/wifi_5410n.h"
#include "chips/wifi_5630.h"
#include "chips/wifi_5760.h"
#include "chips/wifi_5850.h"
#include "chips/wifi_5920.h"
#include "ident_fixture.h"

namespace {

using ident_test::chip_config;
using ident_test::LogCapture;
using ident_test::SimChip;

// The short-frame command code of a register read; the tests count it to see how many probes ran.
constexpr uint8_t kReadReg = 0x03;

template <class Family>
bool is(const qx::CQX_WIFI_CHIPSET* chipset) {
    return dynamic_cast<const Family*>(chipset) != nullptr;
}

bool none(const qx::CQX_WIFI_CHIPSET* chipset) { return chipset == nullptr; }

// NormaliseChipId changes its argument in place and returns whether the result is a known id.
TEST(NormaliseChipId, KeepsFullValuesAndTakesTheUpperHalfOtherwise) {
    struct Case {
        uint32_t in;
        bool known;
        uint32_t out;
    };
    // Worked cases: 0x57600001 takes its upper half, 0x5760, which is known; 0x5410A0 also takes
    // its upper half, 0x54, which is not; 0 stays 0 and is unknown.
    const Case cases[] = {
        {0x5410C, true, 0x5410C},
        {0x5380A, true, 0x5380A},
        {0x5270A, true, 0x5270A},
        {0x4410, true, 0x4410},
        {0x57600001, true, 0x5760},
        {0x56900003, true, 0x5690},
        {0x44100000, true, 0x4410},
        {0x30000000, false, 0x3000},
        {0x12345678, false, 0x1234},
        {0x5410A0, false, 0x54},
        {0, false, 0},
    };
    for (const Case& c : cases) {
        uint32_t value = c.in;
        EXPECT_EQ(qx::NormaliseChipId(value), c.known) << std::hex << c.in;
        EXPECT_EQ(value, c.out) << std::hex << c.in;
    }
}

// family_is checks the family object that identification created; message is null for kinds
// without a family, which log no "Current Chip is" line.
struct KindCase {
    const char* sim_kind;
    qx::ChipKind kind;
    bool (*family_is)(const qx::CQX_WIFI_CHIPSET*);
    const char* message;
};

// Each chip the simulator plays answers at its own register; the first pass finds it.
TEST(ChipIdentification, EachChipGetsItsKindAndFamily) {
    const KindCase cases[] = {
        {"QX5410", qx::SOC_QX5410, is<qx::CQX_WIFI_5410>, "Current Chip is : QX5410"},
        {"QX5410A", qx::SOC_QX5410A, none, nullptr},
        {"QX5410N", qx::SOC_QX5410N, is<qx::CQX_WIFI_5410N>, "Current Chip is : QX5410N"},
        {"QX5380A", qx::SOC_QX5380A, none, nullptr},
        {"QX5270N", qx::SOC_QX5270N, is<qx::CQX_WIFI_5270N>, "Current Chip is : QX5270N"},
        {"QX5630", qx::SOC_QX5630, is<qx::CQX_WIFI_5630>, "Current Chip is : QX5630"},
        {"QX5760", qx::SOC_QX5760, is<qx::CQX_WIFI_5760>, "Current Chip is : QX5760"},
        {"QX5850", qx::SOC_QX5850, is<qx::CQX_WIFI_5850>, "Current Chip is : QX5850"},
        {"QX5920", qx::SOC_QX5920, is<qx::CQX_WIFI_5920>, "Current Chip is : QX5920"},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.sim_kind);
        LogCapture log;
        SimChip sim(chip_config(c.sim_kind));
        // The retry count set here must reach the family object, as the check below shows.
        sim.d.m_retry_count = 3;
        ASSERT_EQ(qx::identify_chip(sim.d, sim.record()), 1);
        EXPECT_EQ(sim.d.m_chip_kind, c.kind);
        EXPECT_TRUE(c.family_is(sim.d.m_chipset.get()));
        // The global current_chipset() must point at the same object the controller owns.
        EXPECT_EQ(qx::current_chipset(), sim.d.m_chipset.get());
        if (sim.d.m_chipset) {
            EXPECT_EQ(sim.d.m_chipset->m_retry_count, 3);
        }
        if (c.message) {
            EXPECT_EQ(log.count(c.message), 1);
        }
        EXPECT_EQ(log.text().find("Current Chip is") != std::string::npos, c.message != nullptr);
        EXPECT_EQ(log.count("GetChipId fail!"), 0);
        // One port open means the first pass found the chip without a reconnection.
        EXPECT_EQ(sim.port.opens(), 1) << "no reconnection";
    }
}

// Values a chip may hold in the first register probed (0x44010004).
TEST(ChipIdentification, RegisterValuesToKinds) {
    struct Case {
        uint32_t value;
        qx::ChipKind kind;
    };
    // 0x44100002 maps to QX5760 and 0x56900001 to QX5630, so the register value decides the kind,
    // not the name of the simulated chip.
    const Case cases[] = {
        {0x57600001, qx::SOC_QX5760}, {0x44100002, qx::SOC_QX5760},  {0x56900001, qx::SOC_QX5630},
        {0x56300000, qx::SOC_QX5630}, {0x58500007, qx::SOC_QX5850},  {0x59200001, qx::SOC_QX5920},
        {0x54100001, qx::SOC_QX5410}, {0x0005410C, qx::SOC_QX5410N},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.value);
        SimChip sim(chip_config("QX5410N"));
        sim.chip.set_register(0x44010004, c.value);
        ASSERT_EQ(qx::identify_chip(sim.d, sim.record()), 1);
        EXPECT_EQ(sim.d.m_chip_kind, c.kind);
        // A single register read shows that the first probe of the pass settled the kind.
        EXPECT_EQ(sim.short_commands(kReadReg), 1) << "the first register answered";
    }
}

// A chip answering 0x30000000 everywhere passes no probe; after the passes the
// normalised 0x3000 still selects the generic family.
TEST(ChipIdentification, GenericChipIsTakenAfterAllPasses) {
    LogCapture log;
    SimChip sim(chip_config("GENERIC"));
    sim.d.m_retry_count = 2;
    // The counts show three register reads per pass: a retry count of 2 gives 6 reads, and each
    // failed pass reconnects, so the port opens three times.
    ASSERT_EQ(qx::identify_chip(sim.d, sim.record({0x11000})), 1);
    EXPECT_EQ(sim.d.m_chip_kind, qx::SOC_GENERIC);
    EXPECT_TRUE(is<qx::CQX_FLASH_COMMON>(sim.d.m_chipset.get()));
    EXPECT_EQ(log.count("Current Chip is : Generic Chip"), 1);
    EXPECT_EQ(log.count("GetChipId fail!"), 1);
    EXPECT_EQ(sim.short_commands(kReadReg), 6);
    EXPECT_EQ(sim.port.opens(), 3) << "one reconnection per failed pass";
}

// Unknown values: an image at 0x11000 means a QX5410, anything else a QX5410N.
TEST(ChipIdentification, UnknownChipFollowsTheFileList) {
    struct Case {
        int retry_count;
        std::vector<uint32_t> starts;
        qx::ChipKind kind;
        int register_reads;
    };
    // With a retry count of 0 or -1 no register is read and only the file list decides: any entry
    // at 0x11000 gives QX5410; otherwise, an empty list included, QX5410N. With a retry count of
    // 1, one pass of three reads runs first.
    const Case cases[] = {
        {0, {0x0, 0x11000}, qx::SOC_QX5410, 0}, {0, {0x0, 0x10000}, qx::SOC_QX5410N, 0},
        {-1, {}, qx::SOC_QX5410N, 0},           {1, {0x11000}, qx::SOC_QX5410, 3},
        {1, {0x12000}, qx::SOC_QX5410N, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "retry " << c.retry_count << " kind " << int{c.kind});
        LogCapture log;
        // Nothing the chip answers is a known value.
        SimChip sim(chip_config("QX5410N"));
        // 0x12340000 normalises to 0x1234, which NormaliseChipId does not know.
        sim.chip.set_register(0x00800000, 0x12340000);
        sim.d.m_retry_count = c.retry_count;
        ASSERT_EQ(qx::identify_chip(sim.d, sim.record(c.starts)), 1);
        EXPECT_EQ(sim.d.m_chip_kind, c.kind);
        EXPECT_EQ(sim.short_commands(kReadReg), c.register_reads);
        // The failure line appears only when at least one probing pass has run.
        EXPECT_EQ(log.count("GetChipId fail!"), c.retry_count > 0 ? 1 : 0);
    }
}

// m_all_chip skips every probe: no register is read and the generic family is used at once.
TEST(ChipIdentification, AllChipsFlagGoesStraightToTheGenericFamily) {
    SimChip sim(chip_config("QX5760"));
    sim.d.m_all_chip = 1;
    ASSERT_EQ(qx::identify_chip(sim.d, sim.record()), 1);
    EXPECT_EQ(sim.d.m_chip_kind, qx::SOC_GENERIC);
    EXPECT_TRUE(is<qx::CQX_FLASH_COMMON>(sim.d.m_chipset.get()));
    EXPECT_EQ(sim.short_commands(kReadReg), 0);
}

TEST(ChipIdentification, LostBusEndsIdentification) {
    qx::sim::ChipConfig config = chip_config("QX5410N");
    config.faults.stop_after = 1;
    SimChip sim(config);
    // With the stop_after fault set, identification returns 0 and leaves the controller without a
    // family.
    EXPECT_EQ(qx::identify_chip(sim.d, sim.record()), 0);
    EXPECT_EQ(sim.d.m_chipset, nullptr);
}

// A family from an earlier identification never serves a chip without one.
TEST(ChipIdentification, NewIdentificationReplacesTheFamily) {
    SimChip sim(chip_config("QX5410A"));
    sim.d.m_all_chip = 1;
    // The first run with m_all_chip leaves a generic family behind, so the second run shows that
    // it is cleared.
    ASSERT_EQ(qx::identify_chip(sim.d, sim.record()), 1);
    ASSERT_NE(sim.d.m_chipset, nullptr);
    sim.d.m_all_chip = 0;
    ASSERT_EQ(qx::identify_chip(sim.d, sim.record()), 1);
    EXPECT_EQ(sim.d.m_chip_kind, qx::SOC_QX5410A);
    EXPECT_EQ(sim.d.m_chipset, nullptr);
    // The global pointer is cleared along with the controller's own family.
    EXPECT_EQ(qx::current_chipset(), nullptr);
}

// The reserved operation does nothing and fails; the family knows its controller. (Download,
// read and erase are tested in their own folders.)
TEST(ChipFamilies, ReservedOperationFailsAndTheFamilyKnowsItsController) {
    SimChip sim(chip_config("QX5630"));
    ASSERT_EQ(qx::identify_chip(sim.d, sim.record()), 1);
    // The static_cast below holds only because this chip was identified as a QX5630.
    qx::CQX_WIFI_CHIPSET& family = *sim.d.m_chipset;
    EXPECT_FALSE(family.do_Reserved());
    EXPECT_EQ(static_cast<qx::CQX_WIFI_5630&>(family).m_download, &sim.d);
    // m_download and m_controller must both lead back to the controller that created the family.
    EXPECT_EQ(family.m_controller, &sim.d);
}

}  // namespace
