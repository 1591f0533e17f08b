/*
 * Loads test images into the controller's file list and reads or rewrites short-form WriteReg
 * frames for link tampers. load_file appends each image at the next slot by passing the list's
 * current size. A WriteReg frame is 13 bytes: a five-byte header, then the little-endian address
 * at byte 5 and the value at byte 9.
 */
#include "efuse_bench.h"

namespace security_efuse_test {

namespace {

constexpr std::size_t kWriteRegFrame = 13;
constexpr std::size_t kAddressAt = 5;
constexpr std::size_t kValueAt = 9;

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

void Bench::load_file(const Bytes& image, uint32_t start, bool otp) {
    qx::FileEntry entry;
    entry.file_startAddr = start;
    entry.otp_image = otp ? 1 : 0;
    int slot = static_cast<int>(d.m_file_list.size());
    d.load_image(add_file("security_efuse_", image, ".bin"), &slot, entry);
}

bool write_reg_frame(const Bytes& frame, uint32_t& address, uint32_t& value) {
    // Checking the size first keeps the fixed-offset reads inside the frame.
    if (frame.size() != kWriteRegFrame || frame[0] != 0x01 || frame[1] != 0xE0 ||
        frame[2] != 0xFC || frame[3] != 0x09 || frame[4] != 0x01)
        return false;
    address = le32(frame.data() + kAddressAt);
    value = le32(frame.data() + kValueAt);
    return true;
}

void set_write_reg_value(Bytes& frame, uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i)
        frame[kValueAt + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace security_efuse_test
