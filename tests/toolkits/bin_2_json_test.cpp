/*
 * Runs the binary-to-JSON conversion of a config container and its round trip back through the
 * JSON-to-binary conversion. The ContainerTest fixture supplies write_file, run_bin_2_json and
 * run_json_2_bin, the stamped output names (kStamp) and the directory listing. As the byte tables
 * show, a container is an 8-byte header (a little-endian magic, then four version bytes) followed
 * by elements. Each element is a 2-byte little-endian length that covers a 2-byte type plus the
 * payload, so payload_length is length − 2. Any trailing bytes are fill.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "toolkits/config_container.h"
#include "toolkits/container_fixture.h"
#include "toolkits/container_json.h"

namespace qx::test {
namespace {

// The name run_bin_2_json gives c.bin: the ".bin" is replaced by "_<stamp>.json".
const std::string kOutput = std::string("c_") + kStamp + ".json";

TEST_F(ContainerTest, DescribesAContainerLineByLine) {
    // 8 + 7 + 4 + 6 + 3 = 28 bytes, which the JSON reports as max_size. The header bytes 0D 0C 0B
    // 0A read as magic 0x0a0b0c0d, and versions 1, 2, 3, 254. The first element has length 5: type
    // 0x0102 = 258 and payload A1 B0 00. The last element's two zero bytes print as data "0", the
    // same as the empty payload.
    write_file("c.bin", Bytes{0x0D, 0x0C, 0x0B, 0x0A, 0x01, 0x02, 0x03, 0xFE,  // header
                              0x05, 0x00, 0x02, 0x01, 0xA1, 0xB0, 0x00,        // type 258
                              0x02, 0x00, 0x05, 0x00,                          // empty payload
                              0x04, 0x00, 0x09, 0x00, 0x00, 0x00,              // zeros
                              0xFF, 0xFF, 0xFF});
    // The second argument becomes config_format "3". Without it, the next test shows format "2".
    const Printed printed = run_bin_2_json("c.bin", "03");
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(printed.out,
              "json path : " + path(kOutput) + "\r\nbin path : " + path("c.bin") + "\r\n");
    const std::string element_258 =
        "        {\n"
        "            \"enable\": \"true\",\n"
        "            \"type\": \"258\",\n"
        "            \"payload_length\": \"3\",\n"
        "            \"payload\": {\n"
        "                \"data\": \"a1b0\",\n"
        "                \"format\": \"hexadecimal_string\"\n"
        "            }\n"
        "        },\n";
    const std::string element_5 =
        "        {\n"
        "            \"enable\": \"true\",\n"
        "            \"type\": \"5\",\n"
        "            \"payload_length\": \"0\",\n"
        "            \"payload\": {\n"
        "                \"data\": \"0\",\n"
        "                \"format\": \"hexadecimal_string\"\n"
        "            }\n"
        "        },\n";
    const std::string element_9 =
        "        {\n"
        "            \"enable\": \"true\",\n"
        "            \"type\": \"9\",\n"
        "            \"payload_length\": \"2\",\n"
        "            \"payload\": {\n"
        "                \"data\": \"0\",\n"
        "                \"format\": \"hexadecimal_string\"\n"
        "            }\n"
        "        }\n";
    // Elements are listed in file order. The three trailing FF bytes produce no element.
    EXPECT_EQ(read_text(kOutput),
              "{\n"
              "    \"config_format\": \"3\",\n"
              "    \"max_size\": \"28\",\n"
              "    \"magic\": \"0x0a0b0c0d\",\n"
              "    \"major_version\": \"1\",\n"
              "    \"minor_version\": \"2\",\n"
              "    \"minimum_version\": \"3\",\n"
              "    \"patch_version\": \"254\",\n"
              "    \"element_array\": [\n" +
                  element_258 + element_5 + element_9 +
                  "    ]\n"
                  "}\n");
}

TEST_F(ContainerTest, HeaderOnlyContainerHasAnEmptyArray) {
    // A bare header with magic 1 and no elements. The empty array still prints a blank line
    // between its brackets.
    write_file("c.bin", Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(run_bin_2_json("c.bin").err, "");
    EXPECT_EQ(read_text(kOutput),
              "{\n"
              "    \"config_format\": \"2\",\n"
              "    \"max_size\": \"8\",\n"
              "    \"magic\": \"0x00000001\",\n"
              "    \"major_version\": \"0\",\n"
              "    \"minor_version\": \"0\",\n"
              "    \"minimum_version\": \"0\",\n"
              "    \"patch_version\": \"0\",\n"
              "    \"element_array\": [\n"
              "\n    ]\n"
              "}\n");
}

// Trailing zero bytes are dropped from the data text; a B0 byte keeps its zero digit so that
// the way back restores it.
TEST_F(ContainerTest, RoundTripRestoresEveryByte) {
    // The container is built to max_size 64 from five elements, one of them disabled and one given
    // as base64. The round trip must reproduce all 64 bytes, fill included.
    const Bytes original = build(container_json(
        "64", {element_json("true", "1", "3", "a1b0"), element_json("false", "2", "2", "ffff"),
               element_json("true", "3", "4", "AQID", "base64"),
               element_json("true", "4", "2", "0000"), element_json("true", "5", "1", "b")}));
    ASSERT_EQ(original.size(), 64u);
    // build writes cfg_<stamp>.bin; the rename gives the conversion a plain input name.
    std::filesystem::rename(path(std::string("cfg_") + kStamp + ".bin"), path("c.bin"));

    ASSERT_EQ(run_bin_2_json("c.bin").err, "");
    EXPECT_NE(read_text(kOutput).find("\"data\": \"a1b0\""), std::string::npos);
    ASSERT_EQ(run_json_2_bin(kOutput).err, "");
    // Each conversion appends another stamp, so the rebuilt binary is c_<stamp>_<stamp>.bin.
    EXPECT_EQ(read_bytes(std::string("c_") + kStamp + "_" + kStamp + ".bin"), original);
}

TEST_F(ContainerTest, OddFillByteIsStillTheFill) {
    const Bytes original = build(container_json("17", {element_json("true", "1", "1", "42")}));
    // A 14-byte file leaves a single byte after the element. It must be read as fill, unlike the
    // lone 0x00 refused in StrayLastByte.
    ASSERT_EQ(original.size(), 17u);  // 8 + 5 + four fill bytes; 9 would leave one
    write_file("c.bin", Bytes(original.begin(), original.begin() + 14));
    EXPECT_EQ(run_bin_2_json("c.bin").err, "");
    EXPECT_NE(read_text(kOutput).find("\"data\": \"42\""), std::string::npos);
}

TEST_F(ContainerTest, ExampleDescriptionConvertsBothWays) {
    std::filesystem::copy_file(std::string(QX_TEST_SOURCE_DIR) + "/../examples/config_example.json",
                               path("example.json"));
    ASSERT_EQ(run_json_2_bin("example.json").err, "");
    const std::string bin = std::string("example_") + kStamp + ".bin";
    const Bytes container = read_bytes(bin);
    // The example description must build a 256-byte container.
    ASSERT_EQ(container.size(), 256u);
    const Bytes start(container.begin(), container.begin() + 12);
    // The 8-byte header, then the first element's length 18 and type 1, little-endian.
    EXPECT_EQ(start, (Bytes{0x46, 0x43, 0x58, 0x51, 1, 2, 0, 3, 18, 0, 1, 0}));

    ASSERT_EQ(run_bin_2_json(bin).err, "");
    const std::string json = std::string("example_") + kStamp + "_" + kStamp + ".json";
    ASSERT_EQ(run_json_2_bin(json).err, "");
    // Binary → JSON → binary must give back the first container byte for byte; each step adds one
    // stamp to the name.
    EXPECT_EQ(read_bytes(std::string("example_") + kStamp + "_" + kStamp + "_" + kStamp + ".bin"),
              container);
}

struct NameCase {
    const char* input;
    const char* input_extension;
    const char* output_extension;
    const char* expected;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.input;
}

class OutputNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(OutputNames, ReplaceTheLastExtensionOfTheFileName) {
    const NameCase& c = GetParam();
    // Only the last occurrence of the input extension inside the file name is replaced, and any
    // text after it is kept, as in "a.json.txt". A name without it, including one whose extension
    // appears only in a directory part (split at '/' or '\\'), gets "_<stamp>" plus the output
    // extension appended.
    EXPECT_EQ(converted_path(c.input, c.input_extension, "20240102030405", c.output_extension),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Container, OutputNames,
    ::testing::Values(NameCase{"a.json", ".json", ".bin", "a_20240102030405.bin"},
                      NameCase{"dir/a.json", ".json", ".bin", "dir/a_20240102030405.bin"},
                      NameCase{"a.json.json", ".json", ".bin", "a.json_20240102030405.bin"},
                      NameCase{"a.json.txt", ".json", ".bin", "a_20240102030405.bin.txt"},
                      NameCase{"cfg", ".json", ".bin", "cfg_20240102030405.bin"},
                      NameCase{"x.json/cfg", ".json", ".bin", "x.json/cfg_20240102030405.bin"},
                      NameCase{"x.bin\\cfg", ".bin", ".json", "x.bin\\cfg_20240102030405.json"},
                      NameCase{"c.bin", ".bin", ".json", "c_20240102030405.json"},
                      NameCase{"c.json", ".bin", ".json", "c.json_20240102030405.json"}));

TEST_F(ContainerTest, NamesWithoutTheExtensionGetOneAppended) {
    // A container description with max_size 0 and no elements, in a file without a ".json" name.
    write_file("cfg", container_json("0", {}));
    EXPECT_EQ(run_json_2_bin("cfg").err, "");
    const std::string bin = std::string("cfg_") + kStamp + ".bin";
    write_file("blob", read_bytes(bin));
    const Printed printed = run_bin_2_json("blob");
    const std::string json = std::string("blob_") + kStamp + ".json";
    EXPECT_EQ(printed.out, "json path : " + path(json) + "\r\nbin path : " + path("blob") + "\r\n");
    // Exactly the two inputs and two outputs exist; neither conversion leaves any other file.
    EXPECT_EQ(file_names(), (std::set<std::string>{"cfg", bin, "blob", json}));
}

struct BinaryRefusal {
    const char* name;
    Bytes content;
    const char* version;
    std::string message;
};

void PrintTo(const BinaryRefusal& c, std::ostream* os) {
    *os << c.name;
}

class BinaryRefusals : public ContainerTest, public ::testing::WithParamInterface<BinaryRefusal> {};

// Every refusal prints one line to stderr, nothing to stdout, and creates no file beside the
// input.
TEST_P(BinaryRefusals, ReportOneLineAndWriteNothing) {
    write_file("c.bin", GetParam().content);
    const Printed printed = run_bin_2_json("c.bin", GetParam().version);
    EXPECT_EQ(printed.err, GetParam().message);
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(file_names(), std::set<std::string>{"c.bin"});
}

// Magic 0x04030201 with versions 1, 0, 0, 0; no elements.
const Bytes kHeader = {0x01, 0x02, 0x03, 0x04, 0x01, 0x00, 0x00, 0x00};

Bytes header_and(const Bytes& body) {
    Bytes bytes = kHeader;
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// Offsets count from the file start. In SecondElementPastTheEnd the first element (length 3) takes
// 2 + 3 bytes, so the next starts at 8 + 5 = 13. In StrayLastByte one byte cannot hold a 2-byte
// length. The version must be decimal and at most 4294967295, so 4294967296 (2^32) is refused.
INSTANTIATE_TEST_SUITE_P(
    Container, BinaryRefusals,
    ::testing::Values(
        BinaryRefusal{"ShorterThanTheHeader", Bytes(7, 0), "2",
                      "Error in binary file: shorter than its 8-byte header\n"},
        BinaryRefusal{"LengthBelowTwo", header_and({0x01, 0x00, 0x05, 0x00}), "2",
                      "Error in binary file: element at offset 8 has length 1, below 2\n"},
        BinaryRefusal{"LengthPastTheEnd", header_and({0x0A, 0x00, 0x05, 0x00, 0x01, 0x02}), "2",
                      "Error in binary file: element at offset 8 (length 10) runs past the end "
                      "of the file\n"},
        BinaryRefusal{"SecondElementPastTheEnd",
                      header_and({0x03, 0x00, 0x01, 0x00, 0xAA, 0x05, 0x00}), "2",
                      "Error in binary file: element at offset 13 (length 5) runs past the end "
                      "of the file\n"},
        BinaryRefusal{"StrayLastByte", header_and({0x00}), "2",
                      "Error in binary file: element at offset 8 runs past the end of the "
                      "file\n"},
        BinaryRefusal{"VersionNotDecimal", kHeader, "2a",
                      "Error: version \"2a\" is not a decimal number up to 4294967295\n"},
        BinaryRefusal{"VersionAbove32Bits", kHeader, "4294967296",
                      "Error: version \"4294967296\" is not a decimal number up to "
                      "4294967295\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContainerTest, MissingBinaryFileIsReported) {
    EXPECT_EQ(run_bin_2_json("missing.bin").err, "Error opening binary file\n");
    // A missing input leaves the directory empty.
    EXPECT_TRUE(file_names().empty());
}

}  // namespace
}  // namespace qx::test
