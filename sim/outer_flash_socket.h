#pragma once
// The external QSPI flash a QX5630 board may carry. The request 0xBB 95 28 95 28 switches the
// loader's flash commands over to it until the chip boots again: taken by the loader, the
// switch is immediate; taken by the running firmware, the chip answers and reboots into the
// loader with the switch made.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flash_model.h"

namespace qx::sim {

// JEDEC capacity bytes the simulated external flash accepts (64 KiB .. 64 MiB).
constexpr uint32_t kOuterCapacityMin = 0x10;
constexpr uint32_t kOuterCapacityMax = 0x1A;

// false with a reason unless `mid` names a flash of 2^capacity bytes within the range above.
bool validate_outer_mid(uint32_t mid, std::string& error);

class OuterFlashSocket {
public:
    // mid 0 (or one validate_outer_mid refuses): the board has no external flash and the
    // request goes unanswered.
    OuterFlashSocket(uint32_t mid, const std::array<uint8_t, 16>& unique_id);

    bool present() const { return parked_ != nullptr; }
    // The loader's flash commands reach the external flash.
    bool active() const { return active_; }

    // The request as the loader takes it (command code and parameters).
    static bool is_request(uint8_t code, const uint8_t* params, std::size_t n);
    // The whole request frame ends the bytes the firmware has received.
    static bool ends_with_request(const std::string& received);
    // The reply after the short-form prefix: the echo of the request.
    static std::vector<uint8_t> reply();

    // `in_use` is the chip's flash pointer, the one its flash commands reach: the two flashes
    // swap places while the switch is made.
    void enter(std::unique_ptr<FlashModel>& in_use);
    // The firmware took the request: the switch is made when the chip has booted the loader.
    void enter_at_boot() { pending_ = true; }
    // Every boot ends the switch, except the one the firmware's request started.
    void booted(std::unique_ptr<FlashModel>& in_use);

    // The chip's own flash and the external one (null without one), whichever is in use.
    FlashModel& own(const std::unique_ptr<FlashModel>& in_use) const;
    FlashModel* outer(const std::unique_ptr<FlashModel>& in_use) const;

private:
    void leave(std::unique_ptr<FlashModel>& in_use);

    // The flash not in use: the external one until the switch, then the chip's own.
    std::unique_ptr<FlashModel> parked_;
    bool active_ = false;
    bool pending_ = false;
};

}  // namespace qx::sim
