/*
 * Builds the byte images of the BLE, MESH, custom-information and CRC configuration records and
 * writes them into flash. Each write_config_info_* function returns true without writing when its
 * configuration turns the record off. Otherwise it builds the record and hands it to
 * write_info_2_flash. That function checks the range against the identified part's size, then
 * either writes directly with a read-back check or runs a read, erase, patch and write cycle over
 * every touched sector using the family's sector steps. All four writers here pass direct = false,
 * so they always take the sector path.
 */
#include "bt/bt_records.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "boot/boot_intf.h"
#include "bt/flash_common.h"
#include "controller/download.h"

namespace qx {

namespace {

// BLE record layout.
constexpr std::size_t kBleAddress = 0;
// The address fills bytes 0..5, so the two marker bytes sit at 6 and 7.
constexpr std::size_t kBleMarker = 6;
// The BT name area runs from 8 up to its length byte at 40. put_text writes the text's size into
// that length byte.
constexpr std::size_t kBleBtName = 8;
constexpr std::size_t kBleBtNameLength = 40;
// The BT pin area runs from 42 to 47, with its length byte at 48. The LE name runs from 50 to 69,
// with its length at 70. The LE pin runs from 72 to 77, with its length at 78.
constexpr std::size_t kBleBtPairMode = 41;
constexpr std::size_t kBleBtPin = 42;
constexpr std::size_t kBleBtPinLength = 48;
constexpr std::size_t kBleLeSameAddress = 49;
constexpr std::size_t kBleLeName = 50;
constexpr std::size_t kBleLeNameLength = 70;
constexpr std::size_t kBleLePairMode = 71;
constexpr std::size_t kBleLePin = 72;
constexpr std::size_t kBleLePinLength = 78;
// The three UUID fields start 16 bytes apart (79, 95, 111). The advertising interval takes 127 and
// 128, and the last byte (buck, 132) makes the 133 bytes of kBleRecordBytes.
constexpr std::size_t kBleServiceUuid = 79;
constexpr std::size_t kBleNotifyUuid = 95;
constexpr std::size_t kBleWriteUuid = 111;
constexpr std::size_t kBleAdvertisingInterval = 127;
constexpr std::size_t kBleRfPower = 129;
constexpr std::size_t kBleFrequencyOffset = 130;
constexpr std::size_t kBleVoltages = 131;
constexpr std::size_t kBleBuck = 132;
constexpr std::array<uint8_t, 2> kBleMarkerBytes = {0x34, 0x33};

// MESH record layout.
constexpr std::size_t kMeshBufferBytes = 256;
// build_mesh_record starts from a buffer filled with this byte, so any field that is left unset
// stays at the erased-flash value.
constexpr uint8_t kMeshBlank = 0xFF;
constexpr std::size_t kMeshPidBytes = 4;
// The MESH name always starts at 128, whatever the variant. Everything between the variant's own
// length and 128 is written as blank bytes when the name is on.
constexpr std::size_t kMeshName = 128;
// The field offsets of one MESH variant. length is the record's size when no name is appended.
struct MeshLayout {
    std::size_t pid;  // kNoField when the variant has none
    std::size_t mac;
    std::size_t secret;
    std::size_t cid;
    std::size_t length;
};
// This marks a field the variant does not have; build_mesh_record skips any such field.
constexpr std::size_t kNoField = SIZE_MAX;
// Indexed by variant 1 to 3.
constexpr std::array<MeshLayout, 3> kMeshLayouts = {{
    {.pid = kNoField, .mac = 0, .secret = kNoField, .cid = kNoField, .length = 6},
    {.pid = 0, .mac = 4, .secret = 10, .cid = kNoField, .length = 26},
    {.pid = 0, .mac = 4, .secret = 10, .cid = 26, .length = 28},
}};

// Each FlashWrite and each read-back chunk in write_direct gets up to three tries, whatever the
// family's retry count is.
constexpr int kDirectAttempts = 3;

// Copies the text's bytes to offset and stores its size, cast to one byte, at length_offset. For
// example, "abc" fills offset..offset+2 and the length byte becomes 3. Bytes past the text keep
// their earlier value, which is zero in a fresh BleRecord.
template <typename Record>
void put_text(Record& record, std::size_t offset, std::size_t length_offset,
              const std::string& text) {
    std::memcpy(record.data() + offset, text.data(), text.size());
    record[length_offset] = static_cast<uint8_t>(text.size());
}

// `bytes` (text order) at `offset`, reversed unless `text_order`; left as it is when
// `bytes` does not fill the field.
void put_ordered(std::vector<uint8_t>& record, std::size_t offset, std::size_t field,
                 const std::vector<uint8_t>& bytes, bool text_order) {
    // Only the first `field` bytes are used. A shorter input leaves the blank bytes in place
    // instead of half-filling the field.
    if (bytes.size() < field) return;
    if (text_order) {
        std::copy_n(bytes.begin(), field, record.begin() + static_cast<long>(offset));
    } else {
        // Reversed order: with bytes {1,2,3,4} and field 4, the record gets 4,3,2,1.
        std::reverse_copy(bytes.begin(), bytes.begin() + static_cast<long>(field),
                          record.begin() + static_cast<long>(offset));
    }
}

// The PID comes either from hex bytes, placed through put_ordered, or from the decimal value,
// written low byte first.
void put_mesh_pid(std::vector<uint8_t>& record, std::size_t offset, const MeshConfig& config) {
    if (config.pid_hex) {
        // Fewer than four bytes leave 0xFFFFFFFF.
        put_ordered(record, offset, kMeshPidBytes, config.pid_bytes, config.pid_reverse);
        return;
    }
    // An empty PID text leaves the four blank bytes.
    if (config.pid.empty()) return;
    for (std::size_t i = 0; i < kMeshPidBytes; ++i) {
        // Low byte first: a pid_decimal of 0x01020304 is stored as 04 03 02 01.
        record[offset + i] = static_cast<uint8_t>(config.pid_decimal >> (8 * i));
    }
}

// A negative retry count counts as zero, so there is always at least one attempt. For example,
// m_retry_count 2 gives 3 attempts.
int attempts_of(const CQX_FLASH_COMMON& family) { return std::max(family.m_retry_count, 0) + 1; }

// Writes without any erase, then reads the range back in chunks and compares it byte by byte with
// `data`.
bool write_direct(CQX_FLASH_COMMON& family, const uint8_t* data, uint32_t address,
                  uint32_t length) {
    Download& d = *family.m_download;
    // The read-back buffer holds kDirectWriteMax bytes, so a longer write is refused before
    // anything is sent.
    if (length > kDirectWriteMax) {
        d.log(kLogWarning, "Error,direct write of 0x%x bytes is over 0x%x.\n", length,
              kDirectWriteMax);
        return false;
    }
    CBootIntf boot(&d.m_uart);
    bool written = false;
    for (int attempt = 0; attempt < kDirectAttempts && !written; ++attempt) {
        written = boot.FlashWrite(address, data, static_cast<int>(length)) == kBootOk;
    }
    if (!written) {
        d.log(kLogWarning, "Write flash @0x%08x fail.\n", address);
        return false;
    }
    std::array<uint8_t, kDirectWriteMax> back{};
    for (uint32_t done = 0; done < length;) {
        // Each chunk is the rest of the range or kFlashReadMaxBytes, whichever is smaller. It is
        // read straight into its place in `back`.
        const uint32_t part = std::min<uint32_t>(length - done, kFlashReadMaxBytes);
        bool read = false;
        for (int attempt = 0; attempt < kDirectAttempts && !read; ++attempt) {
            read = boot.FlashRead(address + done, back.data() + done, static_cast<int>(part)) ==
                   kBootOk;
        }
        if (!read) {
            d.log(kLogWarning, "Read flash @0x%08x fail.\n", address + done);
            return false;
        }
        done += part;
    }
    // Only the `length` bytes that were written are compared. The first mismatch logs its address
    // and both bytes.
    for (uint32_t i = 0; i < length; ++i) {
        if (back[i] != data[i]) {
            d.log(kLogWarning, "Verify flash @0x%08x fail: wrote 0x%02x, read 0x%02x.\n",
                  address + i, data[i], back[i]);
            return false;
        }
    }
    return true;
}

// Read, erase, patch and write back each sector the data touches.
bool write_sectors(CQX_FLASH_COMMON& family, int mode, const uint8_t* data, uint32_t address,
                   uint32_t length) {
    // The sector steps take retries, not attempts, so this is max(m_retry_count, 0).
    const int retries = attempts_of(family) - 1;
    std::vector<uint8_t> sector(kBtSectorSize);
    for (uint32_t done = 0; done < length;) {
        const uint32_t at = address + done;
        // Example: address 0x1F80 with length 0x100. The first pass gets base 0x1000 and part
        // min(0x100, 0x2000 - 0x1F80) = 0x80. The second pass starts at 0x2000 with part 0x80.
        const uint32_t base = at - at % kBtSectorSize;
        const uint32_t part = std::min(length - done, base + kBtSectorSize - at);
        // Stop is checked before each sector, so any sectors finished earlier stay written.
        if (family.stop_requested()) return false;
        // The sector is read before the erase so that bytes outside the record survive the erase.
        if (!family.read_sector(base, sector.data(), retries)) return false;
        if (!family.erase_sector(mode, base, retries)) return false;
        // The record's bytes are patched over the copy at their offset inside the sector.
        std::memcpy(sector.data() + (at - base), data + done, part);
        // The sector is erased now: a failed write must not lose its other bytes.
        if (!family.write_sector(sector.data(), base) &&
            !family.rewrite_sector(mode, sector.data(), base, retries)) {
            return false;
        }
        done += part;
    }
    return true;
}

}  // namespace

// The record is value-initialised, so bytes that no field reaches, such as the tails of names and
// pins, are zero.
BleRecord build_ble_record(const BleConfig& config) {
    BleRecord record{};
    // The six address bytes are stored low byte first: 0x112233445566 becomes 66 55 44 33 22 11.
    for (std::size_t i = 0; i < 6; ++i) {
        record[kBleAddress + i] = static_cast<uint8_t>(config.bt_address >> (8 * i));
    }
    std::copy(kBleMarkerBytes.begin(), kBleMarkerBytes.end(), record.begin() + kBleMarker);
    put_text(record, kBleBtName, kBleBtNameLength, config.bt_name);
    record[kBleBtPairMode] = config.bt_pair_mode;
    put_text(record, kBleBtPin, kBleBtPinLength, config.bt_pair_pin);
    record[kBleLeSameAddress] = config.le_address_same_as_bt ? 1 : 0;
    put_text(record, kBleLeName, kBleLeNameLength, config.le_name);
    record[kBleLePairMode] = config.le_pair_mode;
    put_text(record, kBleLePin, kBleLePinLength, config.le_pair_pin);
    std::copy(config.service_uuid.begin(), config.service_uuid.end(),
              record.begin() + kBleServiceUuid);
    std::copy(config.notify_uuid.begin(), config.notify_uuid.end(),
              record.begin() + kBleNotifyUuid);
    std::copy(config.write_uuid.begin(), config.write_uuid.end(), record.begin() + kBleWriteUuid);
    // The advertising interval is stored as two bytes, low byte first.
    record[kBleAdvertisingInterval] = static_cast<uint8_t>(config.advertising_interval);
    record[kBleAdvertisingInterval + 1] = static_cast<uint8_t>(config.advertising_interval >> 8);
    record[kBleRfPower] = config.rf_power;
    record[kBleFrequencyOffset] = config.frequency_offset;
    // The digital voltage goes in the low nibble and the analog voltage in the high nibble. For
    // example, digital 3 and analog 5 give 0x53.
    record[kBleVoltages] = static_cast<uint8_t>((config.digital_voltage & 0x0F) |
                                                ((config.analog_voltage & 0x0F) << 4));
    record[kBleBuck] = config.buck ? 1 : 0;
    return record;
}

// The variant `enable` picks the layout. PID, MAC, secret and CID are placed where that layout has
// them, then the buffer is cut to the record's length.
std::vector<uint8_t> build_mesh_record(const MeshConfig& config) {
    // Any variant outside 1..3 gives an empty record, which write_config_info_mesh treats as
    // nothing to write.
    if (config.enable < 1 || config.enable > kMeshLayouts.size()) return {};
    const MeshLayout& layout = kMeshLayouts[config.enable - 1];
    std::vector<uint8_t> record(kMeshBufferBytes, kMeshBlank);
    if (layout.pid != kNoField) put_mesh_pid(record, layout.pid, config);
    put_ordered(record, layout.mac, kMeshMacBytes, config.mac, config.mac_reverse);
    if (layout.secret != kNoField) {
        put_ordered(record, layout.secret, kMeshSecretBytes, config.secret, config.secret_reverse);
    }
    // The CID is always placed in text order; no reverse flag applies to it.
    if (layout.cid != kNoField) put_ordered(record, layout.cid, kMeshCidBytes, config.cid, true);
    std::size_t length = layout.length;
    if (config.name_enable) {
        std::copy(config.name.begin(), config.name.end(), record.begin() + kMeshName);
        // With the name on, the record runs to the end of the name, so a name "ab" makes the
        // length 130.
        length = kMeshName + config.name.size();
    }
    // This cuts the 256-byte working buffer down to the bytes that will be written.
    record.resize(length);
    return record;
}

std::vector<uint8_t> build_custom_info_record(const CustomInfoEntry& entry) {
    std::vector<uint8_t> record = entry.value;
    // If reverse is false the bytes are flipped: a value {1,2,3} is written as {3,2,1}.
    if (!entry.reverse) std::reverse(record.begin(), record.end());
    return record;
}

bool write_info_2_flash(CQX_FLASH_COMMON& family, int mode, const uint8_t* data, uint32_t address,
                        uint32_t length, bool direct) {
    Download& d = *family.m_download;
    d.log(kLogFileOnly, ">>write_info_2_flash\n");
    // The end is computed in 64 bits so the sum cannot wrap. For example, 0xFFFFFF00 + 0x200 gives
    // 0x100000100, which fails the size check instead of passing it.
    const uint64_t end = uint64_t{address} + length;
    const uint32_t size = family.flash_size();
    // A size of 0 means the part's MID is not in the flash table, so no range can be checked.
    if (size == 0 || end > size) {
        d.log(kLogWarning, "Error,record @0x%08x length 0x%x is over flash size.\n", address,
              length);
        return false;
    }
    // A zero length passes once the range check is done, and nothing is written.
    if (length == 0) return true;
    return direct ? write_direct(family, data, address, length)
                  : write_sectors(family, mode, data, address, length);
}

bool write_config_info_ble(CQX_FLASH_COMMON& family, int mode, const BleConfig& config) {
    family.m_download->log(kLogFileOnly, ">>write_config_info_ble\n");
    if (!config.enable) return true;
    const BleRecord record = build_ble_record(config);
    return write_info_2_flash(family, mode, record.data(), config.basic_address, kBleRecordBytes,
                              false);
}

bool write_config_info_mesh(CQX_FLASH_COMMON& family, int mode, const MeshConfig& config) {
    const std::vector<uint8_t> record = build_mesh_record(config);
    // An empty record means the variant is not in 1..3, which counts as nothing to write.
    if (record.empty()) return true;
    return write_info_2_flash(family, mode, record.data(), config.basic_address,
                              static_cast<uint32_t>(record.size()), false);
}

bool write_config_info_custom(CQX_FLASH_COMMON& family, int mode, const CustomInfoConfig& config) {
    // Entries are written in order. The first failure stops the loop, and any entries already
    // written stay in flash.
    if (config.enable == 0) return true;
    for (const CustomInfoEntry& entry : config.entries) {
        const std::vector<uint8_t> record = build_custom_info_record(entry);
        if (!write_info_2_flash(family, mode, record.data(), entry.basic_address,
                                static_cast<uint32_t>(record.size()), false)) {
            return false;
        }
    }
    return true;
}

bool write_config_info_crc(CQX_FLASH_COMMON& family, int mode, const CrcConfig& config) {
    if (!config.enable) return true;
    // The four bytes go through the sector path like every other record, so the rest of their
    // sector is read and written back around them.
    return write_info_2_flash(family, mode, kCrcRecord.data(), config.basic_address,
                              static_cast<uint32_t>(kCrcRecord.size()), false);
}

}  // namespace qx
