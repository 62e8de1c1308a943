// printf-style formatting of UTF-16 text, type-checked at run time.
//
// The station's trace lines and settings values are given as printf formats
// ("[%d][INFO][DoMPJobs].", "%02X", "%.2f", "%I64u"). Format() takes the same
// formats with C++ arguments: integers of any width, floating point, UTF-16 and
// UTF-8 strings, and pointers. A conversion without a matching argument, or an
// argument of the wrong kind, prints nothing for that conversion; it never reads
// memory it was not given. Supported: flags "-+ #0", width, precision, '*' is not
// supported; length modifiers h hh l ll I64 I32 z j t L are accepted and ignored
// (the argument's own type decides); conversions d i u o x X c s S f F e E g G p %.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform {

struct FormatArg {
  enum class Kind { kSigned, kUnsigned, kDouble, kText16, kText8, kPointer };
  Kind kind;
  std::int64_t s = 0;
  std::uint64_t u = 0;
  double d = 0;
  std::u16string_view t16;
  std::string_view t8;
  const void* p = nullptr;
  unsigned bytes = 8;  // width of an integer argument, for %u/%x of negatives

  template <typename T>
  static FormatArg Of(const T& v) {
    FormatArg a{};
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, bool>) {
      a.kind = Kind::kSigned; a.s = v ? 1 : 0; a.bytes = 4;
    } else if constexpr (std::is_same_v<D, char16_t>) {
      a.kind = Kind::kUnsigned; a.u = v; a.bytes = 2;
    } else if constexpr (std::is_enum_v<D>) {
      a = Of(static_cast<std::underlying_type_t<D>>(v));
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
      a.kind = Kind::kSigned; a.s = v; a.bytes = sizeof(D);
    } else if constexpr (std::is_integral_v<D>) {
      a.kind = Kind::kUnsigned; a.u = v; a.bytes = sizeof(D);
    } else if constexpr (std::is_floating_point_v<D>) {
      a.kind = Kind::kDouble; a.d = static_cast<double>(v);
    } else if constexpr (std::is_convertible_v<const T&, std::u16string_view>) {
      a.kind = Kind::kText16; a.t16 = std::u16string_view(v);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      a.kind = Kind::kText8; a.t8 = std::string_view(v);
    } else if constexpr (std::is_pointer_v<D>) {
      a.kind = Kind::kPointer; a.p = static_cast<const void*>(v);
    } else {
      static_assert(sizeof(T) == 0, "unsupported format argument");
    }
    return a;
  }
};

std::u16string FormatArgs(std::u16string_view format, const std::vector<FormatArg>& args);

template <typename... Args>
std::u16string Format(std::u16string_view format, const Args&... args) {
  return FormatArgs(format, std::vector<FormatArg>{FormatArg::Of(args)...});
}

}  // namespace platform
