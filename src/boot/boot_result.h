#pragma once
// Results of every boot-loader command.

namespace qx {

constexpr int kBootOk = 1;
// No complete reply within the time-out.
constexpr int kBootTimeout = -1;
// A complete reply whose fixed bytes or echoed arguments differ.
constexpr int kBootMismatch = -2;

}  // namespace qx
