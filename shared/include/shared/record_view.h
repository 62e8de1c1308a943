// The accessor makers of the byte-record views (a flash group's boot information
// of either controller generation): a view class over `p_` (a byte pointer, const
// in a read-only view) with a `bool kConst` template parameter turns each entry of
// a field list into a getter of the field's name and, in a writable view, a setter
// of the same name taking the value last. Every access goes byte by byte, so
// fields at odd offsets are never read unaligned, and bytes without a field are
// never touched.
//
// Field lists are X-macros:
//   QV_VIEW_U8_ACCESS(name, offset)
//   QV_VIEW_BE16_ACCESS / QV_VIEW_BE32_ACCESS / QV_VIEW_LE16_ACCESS(name, offset)
//   QV_VIEW_BE16_ARRAY_ACCESS / QV_VIEW_LE16_ARRAY_ACCESS(name, offset, count): the
//     index first, and name##Count
//   QV_VIEW_BYTES_ACCESS(name, offset, length): a span
//   QV_VIEW_BITS_ACCESS(name, offset, first bit, width)
//   QV_VIEW_OFFSET2 / 3 / 4: the offsets as constants, for a namespace of names
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "shared/byte_order.h"

#define QV_VIEW_U8_ACCESS(name, off)            \
  std::uint8_t name() const { return p_[off]; } \
  void name(std::uint8_t v) const               \
    requires(!kConst)                           \
  {                                             \
    p_[off] = v;                                \
  }
#define QV_VIEW_WORD_ACCESS(name, off, T, get, put) \
  T name() const { return ::qv::get(p_ + (off)); }  \
  void name(T v) const                              \
    requires(!kConst)                               \
  {                                                 \
    ::qv::put(p_ + (off), v);                       \
  }
#define QV_VIEW_BE16_ACCESS(name, off) QV_VIEW_WORD_ACCESS(name, off, std::uint16_t, Be16, PutBe16)
#define QV_VIEW_BE32_ACCESS(name, off) QV_VIEW_WORD_ACCESS(name, off, std::uint32_t, Be32, PutBe32)
#define QV_VIEW_LE16_ACCESS(name, off) QV_VIEW_WORD_ACCESS(name, off, std::uint16_t, Le16, PutLe16)
#define QV_VIEW_ARRAY_ACCESS(name, off, n, get, put)                                 \
  static constexpr std::size_t name##Count = n;                                      \
  std::uint16_t name(std::size_t i) const { return ::qv::get(p_ + (off) + 2 * i); } \
  void name(std::size_t i, std::uint16_t v) const                                    \
    requires(!kConst)                                                                \
  {                                                                                  \
    ::qv::put(p_ + (off) + 2 * i, v);                                                \
  }
#define QV_VIEW_BE16_ARRAY_ACCESS(name, off, n) QV_VIEW_ARRAY_ACCESS(name, off, n, Be16, PutBe16)
#define QV_VIEW_LE16_ARRAY_ACCESS(name, off, n) QV_VIEW_ARRAY_ACCESS(name, off, n, Le16, PutLe16)
#define QV_VIEW_BYTES_ACCESS(name, off, n) \
  std::span<Byte, n> name() const { return std::span<Byte, n>(p_ + (off), n); }
#define QV_VIEW_BITS_ACCESS(name, off, bit, width)                                                          \
  std::uint8_t name() const { return static_cast<std::uint8_t>((p_[off] >> (bit)) & ((1u << (width)) - 1)); } \
  void name(std::uint8_t v) const                                                                           \
    requires(!kConst)                                                                                       \
  {                                                                                                         \
    constexpr unsigned mask = ((1u << (width)) - 1) << (bit);                                               \
    p_[off] = static_cast<std::uint8_t>((p_[off] & ~mask) | ((unsigned{v} << (bit)) & mask));               \
  }

#define QV_VIEW_OFFSET2(name, off) inline constexpr std::size_t name = off;
#define QV_VIEW_OFFSET3(name, off, n) inline constexpr std::size_t name = off;
#define QV_VIEW_OFFSET4(name, off, bit, width) inline constexpr std::size_t name = off;
