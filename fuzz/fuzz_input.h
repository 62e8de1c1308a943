// Reads the parts of one fuzz input in order: fixed-size values first, then the
// rest as a blob. Reads past the end give zeros, so every input has a meaning.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qv_fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t remaining() const { return size_ - pos_; }

  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  // Little-endian.
  std::uint32_t U16() { return Byte() | static_cast<std::uint32_t>(Byte()) << 8; }
  std::uint32_t U32() { return U16() | U16() << 16; }

  // Up to `n` bytes (fewer at the end of the input).
  std::span<const std::uint8_t> Bytes(std::size_t n) {
    n = std::min(n, remaining());
    const std::span<const std::uint8_t> out(data_ + pos_, n);
    pos_ += n;
    return out;
  }

  // Exactly out.size() bytes; those past the end of the input are zero.
  void Fill(std::span<std::uint8_t> out) {
    const auto got = Bytes(out.size());
    std::fill(std::copy(got.begin(), got.end(), out.begin()), out.end(), std::uint8_t{0});
  }

  std::span<const std::uint8_t> Rest() { return Bytes(remaining()); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace qv_fuzz
