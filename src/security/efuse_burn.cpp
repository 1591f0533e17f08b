// The eFuse image burn of a download: the image from the key file or --efuse-key, burnt
// by the QX5920 eFuse writer or by the eFuse pass of the chips whose controller is known.
#include "boot/chip_kind.h"
#include "controller/download.h"
#include "platform/clock.h"
#include "security/efuse.h"
#include "security/efuse_image.h"
#include "security/provisioning.h"
#include "security/register_bits.h"

namespace qx {

namespace {

// The chips burnt by the eFuse pass, with their eFuse controller.
struct EfusePass {
    ChipKind chip;
    uint32_t ctrl_reg;
    uint32_t enable_reg;
    // Bit of enable_reg that is raised for the whole pass and lowered after it.
    int enable_bit;
    // Bytes the pass reads; image bytes at or beyond this count must be zero.
    int byte_count;
};
// Looked up by chip kind; QX5920 is absent and is burnt by its own writer below.
constexpr EfusePass kEfusePasses[] = {
    {.chip = SOC_QX5410N,
     .ctrl_reg = 0x00800074,
     .enable_reg = 0x00800008,
     .enable_bit = 31,
     .byte_count = 32},
    {.chip = SOC_QX5630,
     .ctrl_reg = 0x44880010,
     .enable_reg = 0x44880010,
     .enable_bit = 31,
     .byte_count = 4},
    {.chip = SOC_QX5760,
     .ctrl_reg = 0x44880000,
     .enable_reg = 0x44880000,
     .enable_bit = 31,
     .byte_count = 32},
};

// The QX5920 eFuse writer's controller.
constexpr uint32_t kWriterCtrl = 0x800074;
constexpr uint32_t kWriterEnableReg = 0x800008;
// The writer's access bit: bit 23 of the register in which QX5410N's pass uses bit 31.
constexpr int kWriterEnableBit = 23;
constexpr uint32_t kProgram = 0x2;
constexpr uint32_t kStart = 0x1;
// Six index bits, so indexes 0 to 63 fit in the program word.
constexpr uint32_t kIndexMask = 0x3F;
constexpr uint32_t kPollMs = 10;
constexpr uint64_t kBusyLimitMs = 1000;
constexpr int kRepeats = 10;

constexpr int kEnableReadFailed = -1;
constexpr int kWriteFailed = -2;
constexpr int kStartFailed = -3;
constexpr int kBusy = -5;
constexpr int kPollFailed = -6;
constexpr int kByteReadFailed = -7;
constexpr int kStillDiffers = -8;

// Null for any chip outside the table.
const EfusePass* efuse_pass_of(ChipKind chip) {
    for (const EfusePass& pass : kEfusePasses)
        if (pass.chip == chip) return &pass;
    return nullptr;
}

// Polls the start bit every 10 ms: 1 once it drops, kBusy after more than 1000 ms, kPollFailed
// when the read fails.
int wait_ready(Download& d) {
    const uint64_t started = platform::now_ms();
    for (;;) {
        uint32_t value = 0;
        if (d.ReadRegister(kWriterCtrl, value) != 1) return kPollFailed;
        if ((value & kStart) == 0) return 1;
        if (platform::now_ms() - started > kBusyLimitMs) return kBusy;
        platform::sleep_ms(kPollMs);
    }
}

// One byte: current OR image byte, burnt and read back, repeated while they differ.
int burn_writer_byte(Download& d, int index, uint8_t bits) {
    // repeat runs from 0 to kRepeats, so there are up to 11 attempts; each re-reads the byte, so
    // bits that a partial burn set are kept.
    for (int repeat = 0; repeat <= kRepeats; ++repeat) {
        uint8_t current = 0;
        if (read_efuse_byte(d, kWriterCtrl, index, current) != 1) return kByteReadFailed;
        // Fuse bits can only be set, so the target is an OR; e.g. current 0x05 and bits 0x12 want
        // 0x17.
        const auto wanted = static_cast<uint8_t>(current | bits);
        // Value in bits 16-23, index in bits 8-13 and the program command in bit 1, with no
        // access-enable bit.
        const uint32_t word = (uint32_t{wanted} << 16) |
                              ((static_cast<uint32_t>(index) & kIndexMask) << 8) | kProgram;
        if (d.WriteRegister(kWriterCtrl, word) != 1) return kWriteFailed;
        // The word is written once without and then with the start bit, which begins the burn.
        if (d.WriteRegister(kWriterCtrl, word | kStart) != 1) return kStartFailed;
        const int ready = wait_ready(d);
        if (ready != 1) return ready;
        uint8_t read_back = 0;
        if (read_efuse_byte(d, kWriterCtrl, index, read_back) != 1) return kByteReadFailed;
        if (read_back == wanted) return 1;
    }
    return kStillDiffers;
}

// Zero image bytes are skipped, since ORing zero changes nothing.
int write_efuse_qx5920(Download& d, const EfuseImage& image) {
    int ret = change_register_bit(d, kWriterEnableReg, kWriterEnableBit, true, kEnableReadFailed,
                                  kWriteFailed);
    if (ret != 1) return ret;
    for (std::size_t i = 0; i < image.size() && ret == 1; ++i) {
        if (image[i] != 0) ret = burn_writer_byte(d, static_cast<int>(i), image[i]);
    }
    // Lowered after a failure too, so that the fuses do not stay writable.
    const int lowered = change_register_bit(d, kWriterEnableReg, kWriterEnableBit, false,
                                            kEnableReadFailed, kWriteFailed);
    // A burn failure wins over the lowering status; on success, a failed lowering is what gets
    // reported.
    return ret == 1 ? lowered : ret;
}

int write_efuse_pass(Download& d, const EfusePass& pass, const EfuseImage& image) {
    EfuseByteMap map;
    for (std::size_t i = 0; i < image.size(); ++i) {
        if (image[i] == 0) continue;
        // The whole image is refused with 0 before anything is burnt.
        if (static_cast<int>(i) >= pass.byte_count) {
            d.log(kLogWarning, "eFuse image byte %zu is beyond the chip's %d eFuse bytes\n", i,
                  pass.byte_count);
            return 0;
        }
        map[static_cast<int>(i)] =
            EfuseByteRequest{.mode = "write", .flag = "true", .value = image[i]};
    }
    // first is 0, so values[i - first] in the pass is image[i]; bytes without a map entry are only
    // read.
    return write_efuse_bytes(d, pass.ctrl_reg, pass.enable_reg, pass.enable_bit, 0, pass.byte_count,
                             image.data(), map);
}

}  // namespace

int write_efuse(Download& d, DownloadSettings& settings) {
    EfuseImage image{};
    // The settings' file wins over the download's file; the --efuse-key words are used only when
    // both are empty.
    const std::string& path = settings.efuse_file.empty() ? d.m_efuse_file : settings.efuse_file;
    int ret = 0;
    if (!path.empty()) {
        ret = ReadEfuseConfig(d, path, image);
    } else if (!d.m_efuse_key.empty()) {
        ret = efuse_image_from_words(d, d.m_efuse_key, image);
    } else {
        d.log(kLogWarning, "no eFuse image: neither --efuse-file nor --efuse-key is given\n");
    }
    // With no source, ret stays 0, which is returned after the warning.
    if (ret != 1) return ret;
    if (d.m_chip_kind == SOC_QX5920) return write_efuse_qx5920(d, image);
    if (const EfusePass* pass = efuse_pass_of(d.m_chip_kind))
        return write_efuse_pass(d, *pass, image);
    // Fuses are never burnt through a guessed controller.
    d.log(kLogWarning, "no eFuse writer is known for this chip\n");
    return 0;
}

}  // namespace qx
