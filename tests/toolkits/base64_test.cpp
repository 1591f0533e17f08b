/*
 * Checks decode_base64 against a table of texts. Each case gives either the decoded bytes or a
 * rejection; the bytes are only compared when the text is accepted. Accepted inputs include padded
 * and unpadded tails and the standard '+' and '/' characters. Inputs are rejected for a lone final
 * character, too much padding, '=' in mid-text, the URL-safe '-' and '_', and any whitespace,
 * including a trailing newline.
 */
#include <gtest/gtest.h>

#include "toolkits/base64.h"

namespace qx {
namespace {

struct Base64Case {
    const char* text;
    bool accepted;
    std::vector<uint8_t> bytes;
};

// Lets gtest print a case by its quoted text, so a failure names the input.
void PrintTo(const Base64Case& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class Base64 : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64, DecodesStandardAlphabetOnly) {
    std::vector<uint8_t> bytes;
    // The return value must match accepted for every case. On rejection the contents of bytes are
    // left unchecked.
    ASSERT_EQ(decode_base64(GetParam().text, bytes), GetParam().accepted);
    if (GetParam().accepted) {
        EXPECT_EQ(bytes, GetParam().bytes);
    }
}

// Worked case: "+/+/" is the values 62, 63, 62, 63, whose bits 111110 111111 111110 111111 regroup
// into FB FF BF. "TWE" and "TQ" decode like their padded forms, while "T" and "TWFuT" leave a
// single character, which holds too few bits for one byte.
INSTANTIATE_TEST_SUITE_P(
    Text, Base64,
    ::testing::Values(Base64Case{"", true, {}}, Base64Case{"TWFu", true, {'M', 'a', 'n'}},
                      Base64Case{"TWE=", true, {'M', 'a'}}, Base64Case{"TQ==", true, {'M'}},
                      Base64Case{"TWE", true, {'M', 'a'}}, Base64Case{"TQ", true, {'M'}},
                      Base64Case{"+/+/", true, {0xFB, 0xFF, 0xBF}}, Base64Case{"T", false, {}},
                      Base64Case{"TWFuT", false, {}}, Base64Case{"TWE==", false, {}},
                      Base64Case{"TQ===", false, {}}, Base64Case{"T=Fu", false, {}},
                      Base64Case{"TW-u", false, {}}, Base64Case{"TW_u", false, {}},
                      Base64Case{"TW u", false, {}}, Base64Case{"TWFu\n", false, {}}));

}  // namespace
}  // namespace qx
