#pragma once
// The parsed eFuse/OTP description and the chip's register parameters.
// Its fields arrive with the security provisioning; runs carry it already.

namespace qx {

struct UserOperateConfig {};

}  // namespace qx
