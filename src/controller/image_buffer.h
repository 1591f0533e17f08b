#pragma once
// A 16 MiB image or work buffer. The memory is reserved up front but a page
// only becomes resident when the program touches it, so a small image costs
// little even though every slot can hold a whole flash.
#include <cstddef>
#include <cstdint>

namespace qx {

class ImageBuffer {
public:
    static constexpr std::size_t kCapacity = 16u * 1024u * 1024u;

    explicit ImageBuffer(std::size_t capacity = kCapacity);
    ~ImageBuffer();
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }
    bool valid() const { return data_ != nullptr; }

    // Reads as erased flash (0xFF) over [0, n): the area a loaded image may
    // occupy. Bytes beyond the erased extent have not been touched.
    void reset_erased(std::size_t n);
    // Grows the erased area to at least n bytes without touching what is already there.
    void ensure_erased(std::size_t n);
    std::size_t erased_extent() const { return erased_; }

private:
    uint8_t* data_;
    std::size_t capacity_;
    std::size_t erased_ = 0;
};

}  // namespace qx
