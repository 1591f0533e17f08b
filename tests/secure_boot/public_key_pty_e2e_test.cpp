// The real program through a pseudo-terminal: a QX5920 download with --publicKey writes
// the key before the image, a key of 15 words is refused before the flash is touched; a
// QX5760 download with a key file writes its keys, burns its eFuse image and enables
// secure boot after the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/loader_e2e_fixture.h"

namespace {

using qx::test::Bytes;
using qx::test::contains;

// Flash offset where both tests expect their image, matching the "-s 11000" argument.
constexpr std::size_t kImageStart = 0x11000;

class PublicKeyPtyEndToEnd : public qx::test::LoaderE2e {};
class SecureBootPtyEndToEnd : public qx::test::LoaderE2e {};

// Joins the decimal text of 0x5920A0 + i with commas; count decides how many words the key holds.
std::string key_words(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(0x5920A0 + i);
    return text;
}

// Byte i is i*step+start truncated to eight bits, so each test's image has its own pattern.
Bytes counting_image(std::size_t length, uint8_t step, uint8_t start) {
    Bytes image(length);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * step + start);
    return image;
}

TEST_F(PublicKeyPtyEndToEnd, KeyWrittenThenImageOrRefusedBeforeTheFlash) {
    struct Case {
        int words;
        int exit_code;
        const char* console_line;
        bool image_written;
    };
    // A full 16-word key gives exit code 1 and a written image. With 15 words the run exits 0 and
    // the flash at kImageStart must not match the image.
    const Case cases[] = {
        {16, 1, "Write PublicKey OK", true},
        {15, 0, "public_Key holds 15 words, it must hold 16!", false},
    };
    const Bytes image = counting_image(0x3000, 13, 5);
    write_file("app.bin", image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        const qx::test::Outcome run =
            run_on_sim({}, {"--qx5920-lock", "0"}, "download",
                       "-i " + path("app.bin") + " -s 11000 -b 2000000 --secureboot --publicKey " +
                           key_words(c.words),
                       {.kind = "QX5920"});

        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_TRUE(contains(run.console, c.console_line)) << run.console;
        EXPECT_TRUE(contains(run.console, "0x802740 value : 0x0"));
        // Guards std::equal against reading past the end of a flash dump shorter than the image's
        // end.
        ASSERT_GE(run.flash.size(), kImageStart + image.size());
        EXPECT_EQ(std::equal(image.begin(), image.end(), run.flash.begin() + kImageStart),
                  c.image_written);
    }
}

// Every section the QX5760 provisioning reads, with "\r\n" endings; the OTA values are
// four-character words.
constexpr const char* kQx5760KeyFile =
    "[efuse_cfg]\r\ncoef1=04030201\r\nUID=1122334455667788\r\nraw=04\r\ndisJtag=1\r\n"
    "[security_boot]\r\nsecurity_boot=1\r\nsecurity_boot_log=1\r\n"
    "[public_key]\r\nboot_key0=A1\r\nboot_key1=A2\r\n"
    "[app_public_key]\r\nboot_app_key0=B1\r\n"
    "[aes_key]\r\naes_key0=10\r\naes_key1=11\r\naes_key2=12\r\naes_key3=13\r\n"
    "aes_key4=14\r\naes_key5=15\r\naes_key6=16\r\naes_key7=17\r\n"
    "[chip_model]\r\nchipmodel=5760\r\n[OTA_key]\r\nOTA_key0=abcd\r\n[OTA_IV]\r\nOTA_IV0=ijkl\r\n";

TEST_F(SecureBootPtyEndToEnd, Qx5760KeyFileKeysEfuseAndSecureBoot) {
    const Bytes image = counting_image(0x2000, 7, 3);
    write_file("app.bin", image);
    const std::string key_file = kQx5760KeyFile;
    write_file("keys.ini", Bytes(key_file.begin(), key_file.end()));

    // --secure-state-out makes the simulator write its eFuse bytes, key registers and counters to
    // state.txt, which is compared in full below.
    const qx::test::Outcome run =
        run_on_sim({}, {"--secure-state-out", path("state.txt")}, "download",
                   "-i " + path("app.bin") + " -s 11000 -b 2000000 --efuse --otp --efuse-file " +
                       path("keys.ini"),
                   {.kind = "QX5760"});

    EXPECT_EQ(run.exit_code, 1);
    for (const char* line : {"Write OTP Key OK", "Write EFuse OK", "enable efuse : 1"})
        EXPECT_TRUE(contains(run.console, line)) << line << "\n" << run.console;
    ASSERT_GE(run.flash.size(), kImageStart + image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), run.flash.begin() + kImageStart));
    // raw 0x04, with secure boot (bit 0) and its log (bit 1) burnt after the image.
    EXPECT_EQ(read_text("state.txt"),
              "efuse 0102030400000000000000000000000088776655443322110000000000000780\n"
              "key 4b005000 000000a1\nkey 4b005004 000000a2\nkey 4b0048b0 000000b1\n"
              "key 4b0057e0 00000013\nkey 4b0057e4 00000012\nkey 4b0057e8 00000011\n"
              "key 4b0057ec 00000010\nkey 4b0057f0 00000017\nkey 4b0057f4 00000016\n"
              "key 4b0057f8 00000015\nkey 4b0057fc 00000014\n"
              "key 4b004800 00005760\nkey 4b004810 64636261\nkey 4b004838 6c6b6a69\n"
              "secure_mode_entries 0\nsafe_loader_starts 0\nrefused_key_writes 0\n");
}

}  // namespace
