/*
 * Parses the fault options into a FaultConfig and supplies the generator that draws the faults.
 * parse_fault_list reads comma-separated key=value items through parse_probability and
 * parse_count. SeededRandom::next steps a 64-bit state by a fixed amount and mixes it, so a given
 * seed always yields the same sequence.
 */
#include "fault_injection.h"

#include <cerrno>
#include <cstdlib>

namespace qx::sim {

const char* const kFaultListHelp =
    "comma-separated key=value list, any subset: seed=N (random seed, default 1), "
    "drop=P (a reply is lost), corrupt=P (one reply byte is changed), noise=P (console text "
    "arrives before a reply), flip=P (one bit of a programmed sector is flipped), "
    "stop-after=N (the device answers nothing after N commands); P is a probability 0..1, "
    "e.g. seed=7,drop=0.01,corrupt=0.01,noise=0.01,flip=0.001,stop-after=500";

namespace {

bool parse_probability(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be a number. The negated range test also rejects NaN, since every
    // comparison with NaN is false.
    if (errno != 0 || *end != '\0' || !(value >= 0.0 && value <= 1.0)) return false;
    out = value;
    return true;
}

bool parse_count(const std::string& text, uint64_t& out) {
    // strtoull would accept a minus sign and negate the value, so a leading '-' is refused first.
    // Base 0 takes decimal, 0x hexadecimal or leading-0 octal.
    if (text.empty() || text[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0') return false;
    out = value;
    return true;
}

}  // namespace

bool parse_fault_list(const std::string& text, FaultConfig& out, std::string& error) {
    // Changes go to a copy, so out is left untouched when any item fails. Keys missing from the
    // text keep out's values, and a repeated key takes its last value.
    FaultConfig result = out;
    std::size_t pos = 0;
    // Empty text has no items and succeeds. A trailing comma yields an empty item, which fails for
    // lacking '='.
    while (pos <= text.size() && !text.empty()) {
        const std::size_t comma = text.find(',', pos);
        const std::string item =
            text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) {
            error = "fault item without '=': \"" + item + "\"";
            return false;
        }
        const std::string key = item.substr(0, eq);
        const std::string value = item.substr(eq + 1);
        bool ok = false;
        if (key == "seed") {
            ok = parse_count(value, result.seed);
        } else if (key == "drop") {
            ok = parse_probability(value, result.drop);
        } else if (key == "corrupt") {
            ok = parse_probability(value, result.corrupt);
        } else if (key == "noise") {
            ok = parse_probability(value, result.noise);
        } else if (key == "flip") {
            ok = parse_probability(value, result.flip);
        } else if (key == "stop-after") {
            ok = parse_count(value, result.stop_after);
        } else {
            error = "unknown fault \"" + key + "\"";
            return false;
        }
        if (!ok) {
            error = "bad value for " + key + ": \"" + value + "\"";
            return false;
        }
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    out = result;
    return true;
}

uint64_t SeededRandom::next() {
    // The state advances by a fixed constant on each call, and the output is an xor-shift and
    // multiply mix of it.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace qx::sim
