#pragma once
// Seeded, reproducible faults of a flaky link or device: the same seed and the
// same command sequence give the same faults.
#include <cstdint>
#include <string>

namespace qx::sim {

struct FaultConfig {
    uint64_t seed = 1;
    // Probabilities per reply (drop, corrupt, noise) and per programmed sector (flip).
    double drop = 0.0;     // the reply is never sent
    double corrupt = 0.0;  // one reply byte is changed
    double noise = 0.0;    // console text arrives before the reply
    double flip = 0.0;     // one programmed data bit is flipped
    // The device answers nothing after this many commands (0: never stops).
    uint64_t stop_after = 0;

    bool any() const { return drop > 0 || corrupt > 0 || noise > 0 || flip > 0 || stop_after > 0; }
};

// The syntax of parse_fault_list, for help texts.
extern const char* const kFaultListHelp;

// "seed=7,drop=0.01,corrupt=0.01,noise=0.01,flip=0.001,stop-after=500"; any subset,
// in any order. false (with `error` set) on an unknown key or a bad value.
bool parse_fault_list(const std::string& text, FaultConfig& out, std::string& error);

// splitmix64: small, fast and identical on every platform and library.
class SeededRandom {
public:
    explicit SeededRandom(uint64_t seed) : state_(seed) {}
    uint64_t next();
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    bool chance(double p) { return p > 0.0 && unit() < p; }
    // Uniform in [0, n) for n > 0.
    uint64_t below(uint64_t n) { return next() % n; }

private:
    uint64_t state_;
};

}  // namespace qx::sim
