// ByteCursor: reads little-endian fields from a byte span, front to back, never past its end.
// A read past the end yields 0 and marks the cursor failed; callers check ok() once after a
// group of reads instead of after every field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pst {

class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> bytes, std::size_t offset = 0)
      : bytes_(bytes), offset_(offset), ok_(offset <= bytes.size()) {}

  bool ok() const { return ok_; }
  std::size_t offset() const { return offset_; }
  std::size_t remaining() const { return ok_ ? bytes_.size() - offset_ : 0; }

  std::uint8_t u8() { return static_cast<std::uint8_t>(le(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(le(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(le(4)); }
  std::uint64_t u64() { return le(8); }
  // A little-endian number of width bytes (1 to 8): block ids and byte indexes take the
  // form's width.
  std::uint64_t uint(std::size_t width) { return le(width); }

  void skip(std::size_t n) {
    if (!ok_ || n > bytes_.size() - offset_) {
      ok_ = false;
      return;
    }
    offset_ += n;
  }
  std::span<const std::uint8_t> bytes(std::size_t n) {
    if (!ok_ || n > bytes_.size() - offset_) {
      ok_ = false;
      return {};
    }
    auto out = bytes_.subspan(offset_, n);
    offset_ += n;
    return out;
  }

 private:
  std::uint64_t le(std::size_t width) {
    if (!ok_ || width > bytes_.size() - offset_) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{bytes_[offset_ + i]} << (8 * i);
    offset_ += width;
    return v;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t offset_;
  bool ok_;
};

// A little-endian number at a fixed offset of a buffer the caller has already sized.
inline std::uint64_t load_le(std::span<const std::uint8_t> bytes, std::size_t offset,
                             std::size_t width) {
  ByteCursor c(bytes, offset);
  return c.uint(width);
}

}  // namespace pst
