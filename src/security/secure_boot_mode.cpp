// Secure-boot ("cbus") mode around the packed secure images: the loader checks the
// entry's header words and load address before it takes the image.
#include <array>

#include "boot/boot_intf.h"
#include "boot/crc32.h"
#include "chips/flash_engine.h"
#include "controller/download.h"
#include "platform/clock.h"
#include "security/secure_boot_commands.h"

namespace qx {

namespace {

constexpr uint32_t kRetryPauseMs = 100;
constexpr uint64_t kEnterBudgetMs = 30000;
constexpr uint64_t kExitBudgetMs = 10000;

// Repeats the command every 100 ms until the loader acknowledges it or the budget passes.
bool acknowledged_within(Download& d, const BootCommand& command, std::span<const uint8_t> params,
                         uint64_t budget_ms) {
    CBootIntf boot(&d.m_uart);
    const uint64_t started = platform::now_ms();
    for (;;) {
        CBootIntf::Exchange exchange{.params = params};
        if (boot.Run(command, exchange) == kBootOk) return true;
        if (platform::now_ms() - started >= budget_ms) return false;
        platform::sleep_ms(kRetryPauseMs);
    }
}

}  // namespace

bool enterSecureBootMode(Download& d, const FileEntry& entry) {
    std::array<uint8_t, 16> payload{};
    put_le32(payload.data(), entry.image_word1);
    put_le32(payload.data() + 4, entry.image_word2);
    put_le32(payload.data() + 8, entry.file_startAddr);
    put_le32(payload.data() + 12, crc32_jam(payload.data(), 12));
    if (acknowledged_within(d, secure_boot_commands::kEnterSecureBootMode, payload,
                            kEnterBudgetMs)) {
        d.log(kLogInfo, "enterSecureBootMode pass");
        return true;
    }
    d.log(kLogInfo, "enterSecureBootMode fail");
    return false;
}

bool exitSecureBootMode(Download& d, const FileEntry&) {
    if (acknowledged_within(d, secure_boot_commands::kExitSecureBootMode, {}, kExitBudgetMs)) {
        d.log(kLogInfo, "exitSecureBootMode pass");
        return true;
    }
    d.log(kLogInfo, "exitSecureBootMode fail");
    return false;
}

}  // namespace qx
