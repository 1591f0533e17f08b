/*
 * Bench builds its simulated chip from a chip kind through the shared chip_config with the bench
 * MID, and fills the download list through the image loader or straight through add_image.
 */
#include <gtest/gtest.h>

#include "family_bench.h"

namespace families_test {

qx::sim::ChipConfig chip_config(const char* kind, bool start_protected) {
    return qx::test::chip_config(kind, qx::test::kBenchMid, start_protected);
}

Bench::Bench(const char* kind, bool start_protected) : Bench(chip_config(kind, start_protected)) {}

void Bench::load_file(const Bytes& image, uint32_t start) {
    qx::FileEntry entry;
    entry.file_startAddr = start;
    // ASSERT_EQ inside a void helper only returns from this helper on failure; the calling test
    // goes on and fails later on its own checks.
    ASSERT_EQ(d.load_image(add_file("families_image_", image, ".bin"), nullptr, entry), 1);
}

void Bench::add_entry(uint32_t start, uint32_t length, uint8_t fill) {
    add_image(start, Bytes(length, fill), "app");
}

}  // namespace families_test
