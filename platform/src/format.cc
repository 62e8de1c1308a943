/*
 * Expands printf-style formats into UTF-16 text from arguments that carry their own kind and
 * width. FormatArgs scans the format, copies plain characters, parses one Spec per conversion and
 * hands it to FormatOne with the next argument. FormatOne checks that the conversion letter suits
 * the argument's kind, then has the bare text built, which Pad brings to the field width as the
 * last step. An argument of an unsuited kind adds nothing to the output.
 */
#include "platform/format.h"

#include <cstdio>

#include "platform/text.h"

namespace platform {
namespace {

struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  // -1 means no precision was given, which differs from 0: "%.0d" of zero prints no digits.
  int precision = -1;
  char16_t conv = 0;
};

// The width is a minimum, so a longer body goes out uncut, and left alignment overrides the zero
// flag. With width 6 and the zero flag, "-42" has a fill of 3 and becomes "-00042".
void Pad(std::u16string& out, std::u16string body, const Spec& spec, bool numeric) {
  if (static_cast<int>(body.size()) >= spec.width) {
    out += body;
    return;
  }
  std::size_t fill = spec.width - body.size();
  if (spec.left) {
    out += body;
    out.append(fill, u' ');
  } else if (spec.zero && numeric) {
    // Zeros go after the sign or the 0x prefix.
    std::size_t lead = 0;
    if (!body.empty() && (body[0] == u'-' || body[0] == u'+' || body[0] == u' ')) lead = 1;
    if (body.size() >= lead + 2 && body[lead] == u'0' &&
        (body[lead + 1] == u'x' || body[lead + 1] == u'X'))
      lead += 2;
    out += body.substr(0, lead);
    out.append(fill, u'0');
    out += body.substr(lead);
  } else {
    out.append(fill, u' ');
    out += body;
  }
}

std::u16string Digits(std::uint64_t v, unsigned base, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::u16string s;
  // A do loop, so that 0 still gives one digit. For 26 in base 16 it inserts "a" (26 % 16), then
  // "1" in front, giving "1a".
  do {
    s.insert(s.begin(), static_cast<char16_t>(set[v % base]));
    v /= base;
  } while (v != 0);
  return s;
}

std::uint64_t AsUnsigned(const FormatArg& a) {
  if (a.kind == FormatArg::Kind::kUnsigned) return a.u;
  // A negative value printed unsigned shows its two's complement in its own width.
  std::uint64_t v = static_cast<std::uint64_t>(a.s);
  // A 2-byte -1 is held as 64 one bits; the mask 0xFFFF leaves 65535. Eight bytes skip the mask,
  // because a shift by 64 is undefined.
  if (a.bytes < 8) v &= (std::uint64_t{1} << (a.bytes * 8)) - 1;
  return v;
}

void FormatInteger(std::u16string& out, const Spec& spec, const FormatArg& a) {
  bool neg = false;
  std::uint64_t mag;
  unsigned base = 10;
  if (spec.conv == u'd' || spec.conv == u'i') {
    if (a.kind == FormatArg::Kind::kSigned) {
      neg = a.s < 0;
      // The negation is done unsigned, since the lowest 64-bit value has no positive signed
      // counterpart.
      mag = neg ? 0 - static_cast<std::uint64_t>(a.s) : static_cast<std::uint64_t>(a.s);
    } else {
      mag = a.u;
    }
  } else {
    mag = AsUnsigned(a);
    if (spec.conv == u'x' || spec.conv == u'X') base = 16;
    if (spec.conv == u'o') base = 8;
  }
  std::u16string body = Digits(mag, base, spec.conv == u'X');
  // Precision is the least number of digits and is applied before prefix and sign, so neither
  // counts towards it: "%.3d" of -5 gives "-005".
  if (spec.precision >= 0) {
    if (spec.precision == 0 && mag == 0) body.clear();
    while (static_cast<int>(body.size()) < spec.precision) body.insert(body.begin(), u'0');
  }
  if (spec.alt && base == 16 && mag != 0) body.insert(0, spec.conv == u'X' ? u"0X" : u"0x");
  // Runs after the precision step: zeros already in front serve as the octal mark, and a body
  // emptied by precision 0 still prints "0".
  if (spec.alt && base == 8 && (body.empty() || body[0] != u'0')) body.insert(body.begin(), u'0');
  if (neg) body.insert(body.begin(), u'-');
  else if (spec.plus && (spec.conv == u'd' || spec.conv == u'i')) body.insert(body.begin(), u'+');
  else if (spec.space && (spec.conv == u'd' || spec.conv == u'i')) body.insert(body.begin(), u' ');
  Spec s = spec;
  // A given precision turns zero fill off, so "%06.3d" of 5 is "005" after three blanks.
  if (spec.precision >= 0) s.zero = false;
  Pad(out, body, s, true);
}

void FormatDouble(std::u16string& out, const Spec& spec, double v) {
  // The C library gets only sign, form and precision; width, left alignment and zero fill are left
  // out here because Pad applies them.
  std::string fmt = "%";
  if (spec.plus) fmt += '+';
  if (spec.space) fmt += ' ';
  if (spec.alt) fmt += '#';
  if (spec.precision >= 0) fmt += "." + std::to_string(spec.precision);
  fmt += static_cast<char>(spec.conv);
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt.c_str(), v);
  std::u16string body;
  for (const char* c = buf; *c; ++c) body.push_back(static_cast<char16_t>(*c));
  Pad(out, body, spec, true);
}

void FormatOne(std::u16string& out, const Spec& spec, const FormatArg& a) {
  using K = FormatArg::Kind;
  switch (spec.conv) {
    case u'd': case u'i': case u'u': case u'x': case u'X': case u'o':
      if (a.kind == K::kSigned || a.kind == K::kUnsigned) FormatInteger(out, spec, a);
      return;
    case u'c': case u'C':
      if (a.kind == K::kSigned || a.kind == K::kUnsigned)
        Pad(out, std::u16string(1, static_cast<char16_t>(AsUnsigned(a))), spec, false);
      return;
    case u'f': case u'F': case u'e': case u'E': case u'g': case u'G':
      if (a.kind == K::kDouble) FormatDouble(out, spec, a.d);
      return;
    case u's': case u'S': {
      std::u16string body;
      if (a.kind == K::kText16) body = std::u16string(a.t16);
      else if (a.kind == K::kText8) body = FromUtf8(a.t8);
      else if (a.kind == K::kPointer && a.p == nullptr) body = u"(null)";
      else return;
      if (spec.precision >= 0 && static_cast<int>(body.size()) > spec.precision)
        body.resize(spec.precision);
      Pad(out, body, spec, false);
      return;
    }
    case u'p':
      if (a.kind == K::kPointer)
        Pad(out, Digits(reinterpret_cast<std::uintptr_t>(a.p), 16, true), spec, false);
      return;
    default:
      return;
  }
}

}  // namespace

std::u16string FormatArgs(std::u16string_view f, const std::vector<FormatArg>& args) {
  std::u16string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != u'%') {
      out.push_back(f[i]);
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == u'%') {
      out.push_back(u'%');
      ++i;
      continue;
    }
    Spec spec;
    std::size_t j = i + 1;
    for (; j < f.size(); ++j) {
      char16_t c = f[j];
      if (c == u'-') spec.left = true;
      else if (c == u'+') spec.plus = true;
      else if (c == u' ') spec.space = true;
      else if (c == u'#') spec.alt = true;
      else if (c == u'0') spec.zero = true;
      else break;
    }
    while (j < f.size() && f[j] >= u'0' && f[j] <= u'9') spec.width = spec.width * 10 + (f[j++] - u'0');
    if (j < f.size() && f[j] == u'.') {
      spec.precision = 0;
      ++j;
      while (j < f.size() && f[j] >= u'0' && f[j] <= u'9')
        spec.precision = spec.precision * 10 + (f[j++] - u'0');
    }
    // Length modifiers: the argument's own type decides, so they are skipped.
    while (j < f.size()) {
      if (f.substr(j, 3) == u"I64" || f.substr(j, 3) == u"I32") j += 3;
      else if (f[j] == u'h' || f[j] == u'l' || f[j] == u'z' || f[j] == u'j' || f[j] == u't' ||
               f[j] == u'L' || f[j] == u'I' || f[j] == u'w')
        ++j;
      else break;
    }
    // The format ended inside a conversion: the unfinished part is dropped and the text so far is
    // returned.
    if (j >= f.size()) break;
    spec.conv = f[j];
    if (next < args.size()) FormatOne(out, spec, args[next]);
    // Counts even when FormatOne wrote nothing, so later conversions keep their own arguments.
    ++next;
    i = j;
  }
  return out;
}

}  // namespace platform
