// The QX5630 eFuse bits and OTP words named on the command line. The whole text is
// checked before the first bit is burnt: a typo must not leave a half-provisioned chip.
#include <algorithm>
#include <charconv>
#include <string_view>

#include "app/log.h"
#include "app/value_parsing.h"
#include "controller/download.h"
#include "security/efuse.h"
#include "security/provisioning.h"
#include "security/qx5630_security.h"

namespace qx {

namespace {

constexpr int kMaxEfuseIndex = 0x3F;  // the controller takes six index bits
// Bit numbers 0..7 select one bit of the eFuse byte.
constexpr int kMaxEfuseBit = 7;
constexpr int kProvisioningOk = 1;
constexpr int kProvisioningFailed = 0;

// Always returns at least one part: empty text gives one empty part, and "a,,b" gives "a", "" and
// "b". A stray separator therefore reaches the parsers as an empty item and is refused there.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// The whole text as a hexadecimal number (optional "0x").
bool parse_hex(std::string_view text, uint32_t& value) {
    text = without_hex_prefix(text);
    if (text.empty()) return false;
    // In base 16, from_chars refuses a sign and any value above 32 bits, and the end check refuses
    // trailing text such as "1g".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc() && end == text.data() + text.size();
}

// At least one byte.
bool parse_data_bytes(std::string_view text, std::vector<uint8_t>& bytes) {
    // Text that is empty after an optional "0x" is refused before parse_hex_bytes sees it.
    return !without_hex_prefix(text).empty() && parse_hex_bytes(text, bytes);
}

// An item reads data@address-length, all three in hexadecimal, split at the first '@';
// "11223344@4b100400-4" asks for 4 bytes at 0x4B100400. The data may hold more bytes than the
// length asks for, and the extra bytes are never written.
bool parse_otp_item(std::string_view item, OtpWriteRequest& request) {
    const auto at = item.find('@');
    if (at == std::string_view::npos) return false;
    const std::vector<std::string_view> place = split(item.substr(at + 1), '-');
    if (place.size() != 2 || !parse_hex(place[0], request.address) ||
        !parse_hex(place[1], request.length) || !parse_data_bytes(item.substr(0, at), request.data))
        return false;
    // Every word the item writes must be an OTP word.
    return request.length != 0 && request.length <= kOtpRequestMaxLength &&
           request.data.size() >= request.length && request.data.size() <= kOtpRequestMaxLength &&
           otp_words_exist(request.address, request.length);
}

}  // namespace

// Takes comma-separated index-bit pairs in hexadecimal: "a-7,3f-0" gives index 10 bit 7 and index
// 63 bit 0. The first bad item fails the whole text, so a partly valid text yields no requests to
// burn.
bool parse_efuse_requests(const std::string& text, std::vector<EfuseBitRequest>& requests) {
    requests.clear();
    for (const std::string_view item : split(text, ',')) {
        const std::vector<std::string_view> pair = split(item, '-');
        uint32_t index = 0;
        uint32_t bit = 0;
        if (pair.size() != 2 || !parse_hex(pair[0], index) || !parse_hex(pair[1], bit) ||
            index > kMaxEfuseIndex || bit > kMaxEfuseBit)
            return false;
        requests.push_back({.index = static_cast<int>(index), .bit = static_cast<int>(bit)});
    }
    return !requests.empty();
}

bool parse_otp_requests(const std::string& text, std::vector<OtpWriteRequest>& requests) {
    requests.clear();
    for (const std::string_view item : split(text, ',')) {
        OtpWriteRequest request;
        if (!parse_otp_item(item, request)) return false;
        requests.push_back(std::move(request));
    }
    return !requests.empty();
}

int write_efuse_from_command_line(Download& d, DownloadSettings& settings) {
    std::vector<EfuseBitRequest> requests;
    if (!parse_efuse_requests(settings.write_efuse, requests)) {
        d.log(kLogWarning, "parse efuse info from commanline failed");
        return kProvisioningFailed;
    }
    // A failing byte stops the loop, but bits burnt by earlier requests stay burnt.
    for (const EfuseBitRequest& request : requests) {
        // Each request burns a single bit, so bit 5 gives the mask 0x20.
        const auto bits = static_cast<uint8_t>(1u << request.bit);
        if (EfuseWriteByte(d, kQx5630EfuseCtrl, kQx5630EfuseCtrl, kQx5630EfuseEnableBit,
                           request.index, bits) != 1) {
            d.log(kLogWarning, "write efuse info from commanline failed");
            return kProvisioningFailed;
        }
    }
    return kProvisioningOk;
}

int write_otp_from_command_line(Download& d, DownloadSettings& settings) {
    std::vector<OtpWriteRequest> requests;
    if (!parse_otp_requests(settings.write_otp, requests)) {
        d.log(kLogWarning, "parse OTP info from commanline failed");
        return kProvisioningFailed;
    }
    // Each request is its own OtpWrite, with its own power-on and power-off around it.
    for (const OtpWriteRequest& request : requests) {
        // The data sit in a zeroed 4 KiB buffer, as many bytes as the length asks for.
        std::vector<uint8_t> buffer(kOtpRequestMaxLength, 0);
        // The parse guarantees that the data hold at least length bytes and that length is at most
        // the buffer size, so the copy stays in bounds.
        std::copy_n(request.data.begin(), request.length, buffer.begin());
        if (!OtpWrite(d, request.address, buffer.data(), request.length, settings)) {
            d.log(kLogWarning, "write OTP info from commanline failed");
            return kProvisioningFailed;
        }
    }
    return kProvisioningOk;
}

}  // namespace qx
