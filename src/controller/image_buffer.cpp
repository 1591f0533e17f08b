/*
 * Owns one reserved block and tracks how much of its front has been filled with 0xFF, so later
 * loads write only the bytes they still need.
 */
#include "controller/image_buffer.h"

#include <algorithm>
#include <cstring>

#include "platform/process.h"

namespace qx {

ImageBuffer::ImageBuffer(std::size_t capacity)
    : data_(static_cast<uint8_t*>(platform::reserve_zeroed(capacity))),
      capacity_(data_ ? capacity : 0) {}

ImageBuffer::~ImageBuffer() {
    platform::release_reserved(data_, capacity_);
}

void ImageBuffer::reset_erased(std::size_t n) {
    n = std::min(n, capacity_);
    if (n) std::memset(data_, 0xFF, n);
    erased_ = n;
}

void ImageBuffer::ensure_erased(std::size_t n) {
    n = std::min(n, capacity_);
    if (n <= erased_) return;
    std::memset(data_ + erased_, 0xFF, n - erased_);
    erased_ = n;
}

}  // namespace qx
