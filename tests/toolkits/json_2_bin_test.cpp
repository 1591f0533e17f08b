/*
 * Checks json_2_bin byte for byte. BuildCases turns JSON descriptions into exact containers: an
 * 8-byte header, then for each element a little-endian length word, a type word and the payload,
 * then 0xFF fill. Refusals checks that bad input prints exactly one error line to stderr, nothing
 * to stdout, and leaves cfg.json alone in the directory. Both suites name their cases after the
 * struct's name field.
 */
#include <gtest/gtest.h>

#include "toolkits/container_fixture.h"
#include "toolkits/container_json.h"

namespace qx::test {
namespace {

// This header matches only container_json's default magic; the case with another magic spells all
// its bytes out instead.
Bytes with_header(const Bytes& body) {
    static const Bytes kHeader = {0x44, 0x33, 0x22, 0x11, 0x01, 0x02, 0x03, 0x04};
    Bytes bytes;
    bytes.reserve(kHeader.size() + body.size());
    bytes.insert(bytes.end(), kHeader.begin(), kHeader.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// Replaces only the first match. A missing `from` fails the test and returns the text unchanged,
// so a typo cannot silently test the unmodified description.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

struct BuildCase {
    const char* name;
    std::string json;
    Bytes expected;
};

// Lets gtest print a failing case by its name rather than as raw struct bytes.
void PrintTo(const BuildCase& c, std::ostream* os) {
    *os << c.name;
}

class BuildCases : public ContainerTest, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(BuildCases, WritesTheExpectedContainer) {
    EXPECT_EQ(build(GetParam().json), GetParam().expected);
}

// Type 7 with length 4 and data a1b2 builds 06 00 07 00 A1 B2 00 00, the 8 element bytes several
// cases reuse.
const std::string kA1B2 = element_json("true", "7", "4", "a1b2");

// The length word counts the type word plus the payload: payload_length 4 gives 0x0006. Short data
// is zero-filled and long data is cut, for hex and Base64 alike. In the disabled case the "false"
// and "TRUE" elements leave no bytes, and the first one's bad type, length and format raise no
// error, while "is true" is built, with type 258 written 02 01. With kA1B2 the content reaches 16
// bytes, so max_size 20 adds four 0xFF, 16 adds none and 10 truncates nothing. A '#' starts a
// comment that runs to the end of the line, even after quotes and brackets.
INSTANTIATE_TEST_SUITE_P(
    Container, BuildCases,
    ::testing::Values(
        BuildCase{"ShortDataIsZeroFilled", container_json("0", {kA1B2}),
                  with_header({0x06, 0x00, 0x07, 0x00, 0xA1, 0xB2, 0x00, 0x00})},
        BuildCase{"LongDataIsCutToTheLength",
                  container_json("0", {element_json("true", "7", "2", "a1b2c3")}),
                  with_header({0x04, 0x00, 0x07, 0x00, 0xA1, 0xB2})},
        BuildCase{"LoneLastDigitCarriesNoByte",
                  container_json("0", {element_json("true", "7", "3", "a1b")}),
                  with_header({0x05, 0x00, 0x07, 0x00, 0xA1, 0x00, 0x00})},
        BuildCase{"UpperCaseHex", container_json("0", {element_json("true", "7", "2", "A1bF")}),
                  with_header({0x04, 0x00, 0x07, 0x00, 0xA1, 0xBF})},
        BuildCase{"EmptyPayload", container_json("0", {element_json("true", "7", "0", "")}),
                  with_header({0x02, 0x00, 0x07, 0x00})},
        BuildCase{"DisabledElementsLeaveNoBytes",
                  container_json("0", {element_json("false", "x", "y", "zz", "none"),
                                       element_json("TRUE", "7", "1", "11"),
                                       element_json("is true", "258", "1", "ff")}),
                  with_header({0x03, 0x00, 0x02, 0x01, 0xFF})},
        BuildCase{"ElementsBackToBack",
                  container_json("0", {kA1B2, element_json("true", "9", "1", "5a")}),
                  with_header({0x06, 0x00, 0x07, 0x00, 0xA1, 0xB2, 0x00, 0x00, 0x03, 0x00, 0x09,
                               0x00, 0x5A})},
        BuildCase{"Base64Padded",
                  container_json("0", {element_json("true", "7", "4", "obI=", "base64")}),
                  with_header({0x06, 0x00, 0x07, 0x00, 0xA1, 0xB2, 0x00, 0x00})},
        BuildCase{"Base64CutToTheLength",
                  container_json("0", {element_json("true", "7", "2", "obIA", "base64")}),
                  with_header({0x04, 0x00, 0x07, 0x00, 0xA1, 0xB2})},
        BuildCase{"Base64Unpadded",
                  container_json("0", {element_json("true", "7", "2", "obI", "base64")}),
                  with_header({0x04, 0x00, 0x07, 0x00, 0xA1, 0xB2})},
        BuildCase{
            "FilledUpToMaxSize", container_json("20", {kA1B2}),
            with_header({0x06, 0x00, 0x07, 0x00, 0xA1, 0xB2, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})},
        BuildCase{"NoFillWhenElementsEndAtMaxSize", container_json("16", {kA1B2}),
                  with_header({0x06, 0x00, 0x07, 0x00, 0xA1, 0xB2, 0x00, 0x00})},
        BuildCase{"LargerThanMaxSizeIsKeptWhole", container_json("10", {kA1B2}),
                  with_header({0x06, 0x00, 0x07, 0x00, 0xA1, 0xB2, 0x00, 0x00})},
        BuildCase{"MagicWithoutPrefixAndLargestType",
                  container_json("0", {element_json("true", "65535", "0", "")}, "DEADbeef"),
                  {0xEF, 0xBE, 0xAD, 0xDE, 0x01, 0x02, 0x03, 0x04, 0x02, 0x00, 0xFF, 0xFF}},
        BuildCase{"CommentsAreDropped",
                  "# container for the test board\n" +
                      replaced(container_json("0", {kA1B2}), "\"max_size\": \"0\",",
                               "\"max_size\": \"12\", # twelve \"bytes\"\n  # {[\""),
                  with_header({0x06, 0x00, 0x07, 0x00, 0xA1, 0xB2, 0x00, 0x00})}),
    [](const auto& info) { return std::string(info.param.name); });

// A payload of 65532 plus the 2-byte type word gives a length word of 65534, written FE FF; 65533
// would reach 0xFFFF and is refused in Refusals.
TEST_F(ContainerTest, LargestPayloadKeepsItsLengthWordBelowTheEndMarker) {
    const Bytes bytes = build(container_json("0", {element_json("true", "1", "65532", "")}));
    // 8 header bytes, 4 for the length and type words, then the payload zero-filled from empty
    // data.
    ASSERT_EQ(bytes.size(), 8u + 4u + 65532u);
    EXPECT_EQ(bytes[8], 0xFE);
    EXPECT_EQ(bytes[9], 0xFF);
}

TEST_F(ContainerTest, PrintsBothPathsAfterWriting) {
    write_file("cfg.json", container_json("0", {kA1B2}));
    const Printed printed = run_json_2_bin("cfg.json");
    const std::string output = std::string("cfg_") + kStamp + ".bin";
    // The captured lines end in "\r\n" and carry the full paths the fixture builds, output name
    // included.
    EXPECT_EQ(printed.out,
              "json path : " + path("cfg.json") + "\r\nbin path : " + path(output) + "\r\n");
    // The conversion leaves the JSON in place and adds exactly one file.
    EXPECT_EQ(file_names(), (std::set<std::string>{"cfg.json", output}));
}

struct RefusalCase {
    const char* name;
    std::string json;
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class Refusals : public ContainerTest, public ::testing::WithParamInterface<RefusalCase> {};

// Refused input must print nothing to stdout, so the two path lines appear only after a successful
// write.
TEST_P(Refusals, ReportOneLineAndWriteNothing) {
    write_file("cfg.json", GetParam().json);
    const Printed printed = run_json_2_bin("cfg.json");
    EXPECT_EQ(printed.err, GetParam().message);
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(file_names(), std::set<std::string>{"cfg.json"});
}

// Each replaced() case changes a single spot in this valid description, so the error names exactly
// that spot.
const std::string kGood = container_json("0", {kA1B2});

// The added element sits at index 1, which is why these messages say element_array[1].
std::string with_element(const std::string& element) {
    return container_json("0", {kA1B2, element});
}

// Each element alone is in range, but 257 of them need 257 × 65536 = 16,842,752 bytes, above the
// 16,777,216 limit.
std::string many_large_elements() {
    std::vector<std::string> elements(257, element_json("true", "1", "65532", ""));
    return container_json("0", elements);
}

// Each message is one line ending in "\n" and quotes the value as given. Only a bare "0x" counts
// as not hexadecimal, while nine hex digits exceed 32 bits. A huge max_size is reported as above
// the limit rather than as overflowing. Data past payload_length is still checked. The JSON escape
// in "1\\n2" becomes a newline, which the message prints as '?'. A '#' inside a data string cuts
// the line and breaks the JSON. Only the first of 257 oversized elements' total triggers the size
// error.
INSTANTIATE_TEST_SUITE_P(
    Container, Refusals,
    ::testing::Values(
        RefusalCase{"MalformedJson", "{\"max_size\": ", "Error parsing JSON\n"},
        RefusalCase{"HashInsideDataCutsTheLine",
                    container_json("0", {element_json("true", "7", "2", "a1#b2")}),
                    "Error parsing JSON\n"},
        RefusalCase{"TopLevelNotAnObject", "[1, 2]\n",
                    "Error in JSON: the description is not an object\n"},
        RefusalCase{"MissingMagic", replaced(kGood, "\"magic\"", "\"magik\""),
                    "Error in JSON: magic is missing\n"},
        RefusalCase{"MagicNotHex", replaced(kGood, "0x11223344", "0x1122z344"),
                    "Error in JSON: magic \"0x1122z344\" is not a hexadecimal number\n"},
        RefusalCase{"MagicOnlyPrefix", replaced(kGood, "0x11223344", "0x"),
                    "Error in JSON: magic \"0x\" is not a hexadecimal number\n"},
        RefusalCase{"MagicAbove32Bits", replaced(kGood, "0x11223344", "0x112233445"),
                    "Error in JSON: magic \"0x112233445\" is above 0xffffffff\n"},
        RefusalCase{"MaxSizeNotDecimal",
                    replaced(kGood, "\"max_size\": \"0\"", "\"max_size\": \"0x100\""),
                    "Error in JSON: max_size \"0x100\" is not a decimal number\n"},
        RefusalCase{
            "MaxSizeHuge",
            replaced(kGood, "\"max_size\": \"0\"", "\"max_size\": \"99999999999999999999999\""),
            "Error in JSON: max_size \"99999999999999999999999\" is above 16777216\n"},
        RefusalCase{"VersionAbove255",
                    replaced(kGood, "\"minor_version\": \"2\"", "\"minor_version\": \"256\""),
                    "Error in JSON: minor_version \"256\" is above 255\n"},
        RefusalCase{"VersionNotAString",
                    replaced(kGood, "\"patch_version\": \"4\"", "\"patch_version\": 4"),
                    "Error in JSON: patch_version is not a string\n"},
        RefusalCase{
            "ElementArrayNotAnArray",
            replaced(kGood, "\"element_array\": [", "\"element_array\": \"none\", \"rest\": ["),
            "Error in JSON: element_array is not an array\n"},
        RefusalCase{"ElementNotAnObject", container_json("0", {kA1B2, "\"true\""}),
                    "Error in JSON: element_array[1] is not an object\n"},
        RefusalCase{"TypeNotAString",
                    replaced(with_element(element_json("true", "7", "2", "a1b2")),
                             "\"type\": \"7\",\n            \"payload_length\": \"2\"",
                             "\"type\": 7,\n            \"payload_length\": \"2\""),
                    "Error in JSON: element_array[1].type is not a string\n"},
        RefusalCase{"TypeAbove16Bits", with_element(element_json("true", "65536", "2", "a1b2")),
                    "Error in JSON: element_array[1].type \"65536\" is above 65535\n"},
        RefusalCase{"PayloadLengthNegative", with_element(element_json("true", "7", "-1", "")),
                    "Error in JSON: element_array[1].payload_length \"-1\" is not a decimal "
                    "number\n"},
        RefusalCase{"PayloadLengthWithBlank", with_element(element_json("true", "7", " 2", "")),
                    "Error in JSON: element_array[1].payload_length \" 2\" is not a decimal "
                    "number\n"},
        RefusalCase{"PayloadLengthMeetsTheEndMarker",
                    with_element(element_json("true", "7", "65533", "")),
                    "Error in JSON: element_array[1].payload_length \"65533\" is above 65532\n"},
        RefusalCase{"HexPairNotHex", with_element(element_json("true", "7", "2", "a1zz")),
                    "Error in JSON: element_array[1].payload.data \"a1zz\" is not hexadecimal\n"},
        RefusalCase{"HexBeyondTheLengthNotHex",
                    with_element(element_json("true", "7", "1", "a1b2 ")),
                    "Error in JSON: element_array[1].payload.data \"a1b2 \" is not "
                    "hexadecimal\n"},
        RefusalCase{"Base64OutsideAlphabet",
                    with_element(element_json("true", "7", "2", "ob-A", "base64")),
                    "Error in JSON: element_array[1].payload.data \"ob-A\" is not Base64\n"},
        RefusalCase{"Base64PaddingInside",
                    with_element(element_json("true", "7", "2", "ob=A", "base64")),
                    "Error in JSON: element_array[1].payload.data \"ob=A\" is not Base64\n"},
        RefusalCase{"UnknownFormat", with_element(element_json("true", "7", "2", "a1b2", "raw")),
                    "Error in JSON: element_array[1].payload.format \"raw\" is neither "
                    "\"hexadecimal_string\" nor \"base64\"\n"},
        RefusalCase{"MissingPayload",
                    container_json("0", {"{\"enable\": \"true\", \"type\": \"1\", "
                                         "\"payload_length\": \"0\"}"}),
                    "Error in JSON: element_array[0].payload is missing\n"},
        RefusalCase{"ControlCharactersMasked", with_element(element_json("true", "7", "1\\n2", "")),
                    "Error in JSON: element_array[1].payload_length \"1?2\" is not a decimal "
                    "number\n"},
        RefusalCase{"ElementsAboveTheSizeLimit", many_large_elements(),
                    "Error in JSON: the elements grow above 16777216 bytes\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// No cfg.json is written here, so the directory must stay completely empty.
TEST_F(ContainerTest, UnreadableJsonFileIsReported) {
    const Printed printed = run_json_2_bin("missing.json");
    EXPECT_EQ(printed.err, "Error opening JSON file\n");
    EXPECT_TRUE(file_names().empty());
}

}  // namespace
}  // namespace qx::test
