// Test support of the byte-record views (shared/record_view.h): every element of
// a view's field lists as a getter and setter with the bytes and bits it owns, and
// the two checks over them: writing back a field's own value changes no byte, and
// changing a field changes its own bytes and bits only.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace qv::testing {

// One element of a field: `bytes` at `offset`, of which `mask` bits (one-byte fields).
template <class View>
struct ViewElement {
  std::string name;
  std::size_t offset;
  std::size_t bytes;
  std::uint8_t mask;
  std::uint32_t width_mask;  // values the element holds
  std::function<std::uint32_t(const View&)> get;
  std::function<void(const View&, std::uint32_t)> set;
};

// X-macro entries that append to `all`, a std::vector<ViewElement<View>>, with
// `View` the view class in scope.
#define QV_TEST_ELEMENT_U8(name, off)                                                            \
  all.push_back({#name, off, 1, 0xFF, 0xFF, [](const View& b) { return std::uint32_t{b.name()}; }, \
                 [](const View& b, std::uint32_t v) { b.name(static_cast<std::uint8_t>(v)); }});
#define QV_TEST_ELEMENT_W16(name, off)                                                              \
  all.push_back({#name, off, 2, 0xFF, 0xFFFF, [](const View& b) { return std::uint32_t{b.name()}; }, \
                 [](const View& b, std::uint32_t v) { b.name(static_cast<std::uint16_t>(v)); }});
#define QV_TEST_ELEMENT_W32(name, off)                                                  \
  all.push_back({#name, off, 4, 0xFF, 0xFFFFFFFF, [](const View& b) { return b.name(); }, \
                 [](const View& b, std::uint32_t v) { b.name(v); }});
#define QV_TEST_ELEMENT_ARRAY(name, off, n)                                                       \
  for (std::size_t i = 0; i < n; ++i)                                                             \
    all.push_back({#name "[" + std::to_string(i) + "]", off + 2 * i, 2, 0xFF, 0xFFFF,            \
                   [i](const View& b) { return std::uint32_t{b.name(i)}; },                      \
                   [i](const View& b, std::uint32_t v) { b.name(i, static_cast<std::uint16_t>(v)); }});
#define QV_TEST_ELEMENT_BYTES(name, off, n)                                                 \
  for (std::size_t i = 0; i < n; ++i)                                                       \
    all.push_back({#name "[" + std::to_string(i) + "]", off + i, 1, 0xFF, 0xFF,            \
                   [i](const View& b) { return std::uint32_t{b.name()[i]}; },              \
                   [i](const View& b, std::uint32_t v) { b.name()[i] = static_cast<std::uint8_t>(v); }});
#define QV_TEST_ELEMENT_BITS(name, off, bit, width)                                                          \
  all.push_back({#name, off, 1, static_cast<std::uint8_t>(((1u << (width)) - 1) << (bit)), (1u << (width)) - 1, \
                 [](const View& b) { return std::uint32_t{b.name()}; },                                       \
                 [](const View& b, std::uint32_t v) { b.name(static_cast<std::uint8_t>(v)); }});

template <std::size_t kBytes>
std::array<std::uint8_t, kBytes> RandomRecord(std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::array<std::uint8_t, kBytes> r{};
  for (auto& b : r) b = static_cast<std::uint8_t>(gen());
  return r;
}

template <class View, std::size_t kBytes>
void ExpectWritingCurrentValuesChangesNoByte(const std::vector<ViewElement<View>>& elements) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    const std::array<std::uint8_t, kBytes> original = RandomRecord<kBytes>(seed);
    std::array<std::uint8_t, kBytes> raw = original;
    const View b(raw);
    for (const auto& e : elements) e.set(b, e.get(b));
    EXPECT_EQ(raw, original) << "seed " << seed;
  }
}

template <class View, std::size_t kBytes>
void ExpectEachFieldChangesOnlyItsOwnBits(const std::vector<ViewElement<View>>& elements) {
  const std::array<std::uint8_t, kBytes> original = RandomRecord<kBytes>(7);
  for (const auto& e : elements) {
    SCOPED_TRACE(e.name);
    std::array<std::uint8_t, kBytes> raw = original;
    const View b(raw);
    const std::uint32_t changed = (e.get(b) ^ 0x5A5A5A5Bu) & e.width_mask;
    e.set(b, changed);
    EXPECT_EQ(e.get(b), changed);
    bool any = false;
    for (std::size_t i = 0; i < kBytes; ++i) {
      const std::uint8_t diff = raw[i] ^ original[i];
      const bool own = i >= e.offset && i < e.offset + e.bytes;
      if (diff) any = true;
      if (!own) ASSERT_EQ(diff, 0) << "byte " << i;
      else ASSERT_EQ(diff & ~e.mask, 0) << "bits outside the field in byte " << i;
    }
    EXPECT_TRUE(any);
  }
}

}  // namespace qv::testing
