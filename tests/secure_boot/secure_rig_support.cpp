/*
 * Builds each rig's chip configuration through qx::test::chip_config with kBenchMid and zeroes
 * d.m_stop for every rig.
 */
#include "secure_rig.h"

namespace secure_test {

qx::sim::ChipConfig chip_config(const char* kind) {
    return qx::test::chip_config(kind, qx::test::kBenchMid, false);
}

Rig::Rig(qx::sim::ChipConfig config) : SimBench(std::move(config)) { d.m_stop = 0; }

}  // namespace secure_test
