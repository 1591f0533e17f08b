// Loading image files into the file list and the image slots: plain binaries
// and packed images whose 32-byte header lists up to 65,535 entries.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "boot/crc32.h"
#include "controller/download.h"

namespace qx {

namespace {

// The first 8 bytes decide a file's kind; a file that matches no tag loads as one plain binary.
constexpr std::size_t kTagSize = 8;
constexpr std::size_t kHeaderSize = 32;
// A big-endian 16-bit count at byte 18 of the header; the table follows the header directly, 32
// bytes per entry.
constexpr std::size_t kEntryCountAt = 18;
constexpr std::size_t kEntrySize = 32;
constexpr uint64_t kMaxImageLength = ImageBuffer::kCapacity;
// Non-OTP lengths round up to 256 bytes, e.g. 1000 becomes 1024, and the CRC covers the padded
// length.
constexpr uint64_t kLengthGranule = 256;
constexpr uint64_t kErasedGranule = 64 * 1024;

// Where an entry keeps its numbers (byte offsets inside the 32-byte entry).
struct EntryLayout {
    std::size_t length_at;
    std::size_t offset_at;
    std::size_t start_at;
    // Header words, keep bytes (28, 29) and the OTP byte (31) are present.
    bool has_flags;
};

// Length, offset and start sit at bytes 0, 4 and 8; with no flags, every entry keeps its sectors
// and none is OTP.
constexpr EntryLayout kTovarLayout{
    .length_at = 0, .offset_at = 4, .start_at = 8, .has_flags = false};
// Header words at 0 and 4, start at 8, offset at 12, length at 16.
constexpr EntryLayout kSecureLayout{
    .length_at = 16, .offset_at = 12, .start_at = 8, .has_flags = true};

// Stage is copied into each slot entry, and the two image flags set the Download's secure and blx
// markers once a load succeeds.
struct PackedKind {
    const char* tag;
    EntryLayout layout;
    uint32_t stage = 0;
    bool secure_images = false;
    bool blx_image = false;
    // The last entry is the external-flash image; the others are plain slot entries.
    bool external_flash = false;
};

// Tried in order; each tag is compared over exactly 8 bytes, without its terminator.
const PackedKind kPackedKinds[] = {
    {.tag = "tovar...", .layout = kTovarLayout},
    {.tag = "QXDLV10.", .layout = kSecureLayout, .stage = 1, .secure_images = true},
    {.tag = "BL1DLV10", .layout = kSecureLayout},
    {.tag = "RAZAZE10", .layout = kSecureLayout, .secure_images = true, .blx_image = true},
    {.tag = "QSPI_DL.", .layout = kSecureLayout, .external_flash = true},
};

struct PackedEntry {
    uint32_t word1 = 0;
    uint32_t word2 = 0;
    uint32_t start = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    bool keep = true;
    bool otp = false;
};

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint64_t round_up(uint64_t n, uint64_t granule) {
    // Example: n = 300 with granule 256 gives (300 + 255) / 256 * 256 = 512; an exact multiple
    // stays as it is.
    return (n + granule - 1) / granule * granule;
}

// Erasing only up to the next 64 KiB boundary keeps the rest of the 16 MiB slot
// untouched, and so not resident, while everything an image can cover reads 0xFF.
std::size_t erased_extent(uint64_t n) {
    // Example: a 100,000-byte image erases 131,072 bytes, two 64 KiB granules; the result never
    // exceeds 16 MiB.
    return static_cast<std::size_t>(std::min(round_up(n, kErasedGranule), kMaxImageLength));
}

// Random access to the image file, so that data go straight into the slots.
class ImageFile {
  public:
    explicit ImageFile(const std::string& path) : stream_(path, std::ios::binary) {
        // On an open or size failure size_ stays 0 and is_open() is false, so load_image gives up.
        if (!stream_) return;
        stream_.seekg(0, std::ios::end);
        const std::streamoff end = stream_.tellg();
        if (end < 0) {
            stream_.close();
            return;
        }
        size_ = static_cast<uint64_t>(end);
    }

    bool is_open() const { return stream_.is_open(); }
    uint64_t size() const { return size_; }

    bool read_at(uint64_t offset, uint8_t* out, uint64_t n) {
        // Checked without adding offset and n, so large values cannot wrap; a range ending exactly
        // at the file end passes.
        if (offset > size_ || n > size_ - offset) return false;
        if (n == 0) return true;
        // Clears eof or fail left by an earlier read, which would otherwise make seekg and read do
        // nothing.
        stream_.clear();
        stream_.seekg(static_cast<std::streamoff>(offset));
        stream_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
        return stream_.gcount() == static_cast<std::streamsize>(n);
    }

  private:
    std::ifstream stream_;
    uint64_t size_ = 0;
};

const PackedKind* find_packed_kind(ImageFile& file) {
    uint8_t tag[kTagSize];
    if (!file.read_at(0, tag, kTagSize)) return nullptr;
    for (const PackedKind& kind : kPackedKinds) {
        if (std::memcmp(tag, kind.tag, kTagSize) == 0) return &kind;
    }
    return nullptr;
}

PackedEntry parse_entry(const uint8_t* raw, const EntryLayout& layout) {
    PackedEntry entry;
    entry.length = be32(raw + layout.length_at);
    entry.offset = be32(raw + layout.offset_at);
    entry.start = be32(raw + layout.start_at);
    if (layout.has_flags) {
        entry.word1 = be32(raw);
        entry.word2 = be32(raw + 4);
        // Keep holds only when bytes 28 and 29 are both zero; any nonzero byte 31 marks an OTP
        // image.
        entry.keep = raw[28] == 0 && raw[29] == 0;
        entry.otp = raw[31] != 0;
    }
    return entry;
}

// The header is untrusted: every entry must lie inside the file and fit one slot.
bool read_packed_entries(ImageFile& file, const PackedKind& kind,
                         std::vector<PackedEntry>& entries) {
    uint8_t header[kHeaderSize];
    if (!file.read_at(0, header, kHeaderSize)) return false;
    // At most 65,535 entries, so the table read below is at most 2,097,120 bytes.
    const std::size_t count = be16(header + kEntryCountAt);
    // An external-flash package needs its last entry, which also stops entries.size() - 1 in
    // load_image from wrapping.
    if (kind.external_flash && count == 0) return false;
    std::vector<uint8_t> table(count * kEntrySize);
    // The whole table must lie inside the file; a count of zero reads nothing and succeeds with an
    // empty list.
    if (!file.read_at(kHeaderSize, table.data(), table.size())) return false;
    entries.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const PackedEntry entry = parse_entry(table.data() + i * kEntrySize, kind.layout);
        if (entry.length > kMaxImageLength) return false;
        if (uint64_t{entry.offset} + entry.length > file.size()) return false;
        entries.push_back(entry);
    }
    return true;
}

// Copies a checked entry's data into a slot that reads as erased flash around it.
bool copy_into(ImageFile& file, const PackedEntry& packed, ImageBuffer& buffer) {
    buffer.reset_erased(erased_extent(packed.length));
    // Only packed.length bytes are read; the 0xFF bytes after them become the padding that the
    // rounded length and its CRC cover.
    return file.read_at(packed.offset, buffer.data(), packed.length);
}

FileEntry slot_entry(const PackedKind& kind, const PackedEntry& packed, const ImageBuffer& buffer,
                     const std::string& path) {
    FileEntry entry;
    entry.file_path = path;
    entry.file_startAddr = packed.start;
    // Internal-flash entries of an external-flash package leave keep, stage, OTP, header words and
    // CRC at their defaults.
    if (kind.external_flash) {
        // The internal-flash images of a QSPI package are taken as they are.
        entry.file_length = packed.length;
        return entry;
    }
    entry.keep = packed.keep ? 1 : 0;
    entry.stage = kind.stage;
    entry.otp_image = packed.otp ? 1 : 0;
    entry.image_word1 = packed.word1;
    entry.image_word2 = packed.word2;
    // Example: a 1000-byte non-OTP image gets file_length 1024, while an OTP image stays at 1000.
    entry.file_length =
        static_cast<uint32_t>(packed.otp ? packed.length : round_up(packed.length, kLengthGranule));
    entry.file_crc = crc32_jam(buffer.data(), entry.file_length);
    return entry;
}

int load_plain_image(Download& download, ImageFile& file, const std::string& path,
                     ImageBuffer& buffer, const FileEntry& entry_template) {
    const uint64_t size = file.size();
    if (size > kMaxImageLength) {
        download.log(
            kLogInfo, "max size of a valid bin is : %d M, but the current bin size is : %.1f M",
            static_cast<int>(kMaxImageLength >> 20), static_cast<double>(size / 1024) / 1024.0);
        return 0;
    }
    FileEntry entry = entry_template;
    // A template length of zero takes the file size; a nonzero one is used as given, even when it
    // differs from the file.
    uint64_t length = entry.file_length ? entry.file_length : size;
    if (!entry.otp_image) length = round_up(length, kLengthGranule);
    // A requested length beyond the slot would take the CRC past the buffer.
    if (length > kMaxImageLength) return 0;
    // Erasing to the larger of file size and padded length keeps both the read and the CRC inside
    // the slot's prepared bytes; e.g. a 5,000-byte file padded to 5,120 erases 65,536 bytes.
    buffer.reset_erased(erased_extent(std::max(size, length)));
    if (!file.read_at(0, buffer.data(), size)) return 0;
    entry.file_length = static_cast<uint32_t>(length);
    entry.file_crc = crc32_jam(buffer.data(), entry.file_length);
    entry.file_path = path;
    download.m_file_list.push_back(entry);
    return 1;
}

}  // namespace

int Download::load_image(const std::string& path, int* slot_counter,
                         const FileEntry& entry_template) {
    ImageFile file(path);
    if (!file.is_open()) return 0;
    // Without a counter, images go to slots from 0 and no count is reported back.
    const int first_slot = slot_counter ? *slot_counter : 0;
    if (first_slot < 0) return 0;
    // Yields the buffer i places after the first slot, or null when that index is past the list,
    // is empty or has no reserved memory.
    auto slot = [&](std::size_t i) -> ImageBuffer* {
        const std::size_t index = static_cast<std::size_t>(first_slot) + i;
        if (index >= m_image_buffers.size()) return nullptr;
        ImageBuffer* buffer = m_image_buffers[index].get();
        return buffer && buffer->valid() ? buffer : nullptr;
    };

    const PackedKind* kind = find_packed_kind(file);
    if (!kind) {
        // A plain image fills one slot and leaves the slot counter and image markers unchanged.
        ImageBuffer* buffer = slot(0);
        if (!buffer) return 0;
        return load_plain_image(*this, file, path, *buffer, entry_template);
    }

    // Everything is checked before a slot or the file list changes.
    std::vector<PackedEntry> entries;
    if (!read_packed_entries(file, *kind, entries)) return 0;
    // In an external-flash package the last entry goes to the outer buffer, not to a slot.
    const std::size_t slot_count = kind->external_flash ? entries.size() - 1 : entries.size();
    std::vector<ImageBuffer*> buffers(slot_count);
    for (std::size_t i = 0; i < slot_count; ++i) {
        if (!(buffers[i] = slot(i))) return 0;
    }
    ImageBuffer* outer = kind->external_flash ? m_settings.outer_buffer.get() : nullptr;
    if (kind->external_flash && !(outer && outer->valid())) return 0;

    const std::size_t list_size = m_file_list.size();
    for (std::size_t i = 0; i < slot_count; ++i) {
        if (!copy_into(file, entries[i], *buffers[i])) {
            // Drops the entries this call appended, restoring the file list; slot data already
            // copied stay overwritten.
            m_file_list.resize(list_size);
            return 0;
        }
        m_file_list.push_back(slot_entry(*kind, entries[i], *buffers[i], path));
    }

    if (outer) {
        const PackedEntry& packed = entries.back();
        if (!copy_into(file, packed, *outer)) {
            m_file_list.resize(list_size);
            return 0;
        }
        // Reset first so fields from an earlier external image do not carry over.
        m_settings.outer_entry = FileEntry{};
        m_settings.outer_entry.file_path = path;
        m_settings.outer_entry.file_startAddr = packed.start;
        m_settings.outer_entry.file_length = packed.length;
        m_settings.qspi_image = true;
        // Returns before the image markers and the slot counter are updated.
        return 1;
    }

    if (kind->secure_images) m_secure_images = 1;
    if (kind->blx_image) m_blx_image = 1;
    // The counter moves past every entry, e.g. three entries loaded from slot 2 leave it at 5.
    if (slot_counter) *slot_counter += static_cast<int>(entries.size());
    return 1;
}

}  // namespace qx
