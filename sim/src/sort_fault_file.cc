#include "sim/sort_fault_file.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "platform/profile.h"

namespace sim {

namespace {

constexpr std::u16string_view kSection = u"Faults";

std::string Narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

std::vector<std::string> Items(const std::string& value) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : value) {
    if (c == ' ' || c == ',' || c == '\t') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

bool Number(std::string_view s, std::uint32_t& out, std::uint32_t max) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && out <= max;
}

// A hexadecimal number written with its 0x prefix.
bool HexNumber(std::string_view s, std::uint32_t& out, std::uint32_t max) {
  if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
  const auto [end, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), out, 16);
  return ec == std::errc() && end == s.data() + s.size() && out <= max;
}

// Splits at the first `sep`; the tail is empty when it is missing.
std::pair<std::string_view, std::string_view> Cut(std::string_view s, char sep) {
  const std::size_t at = s.find(sep);
  if (at == std::string_view::npos) return {s, {}};
  return {s.substr(0, at), s.substr(at + 1)};
}

class Reader {
 public:
  Reader(const FlashProfile& p, std::string* error) : p_(p), error_(error) {}

  bool Block(std::string_view s, std::uint32_t& out) {
    std::uint32_t v[4];
    for (int i = 0; i < 4; ++i) {
      auto [head, tail] = i < 3 ? Cut(s, '.') : std::pair{s, std::string_view{}};
      if (!Number(head, v[i], 0xFFFF)) return Fail("bad block address");
      s = tail;
    }
    SortBlockAddress a{static_cast<std::uint8_t>(std::min<std::uint32_t>(v[0], 255)),
                       static_cast<std::uint8_t>(std::min<std::uint32_t>(v[1], 255)),
                       static_cast<std::uint8_t>(std::min<std::uint32_t>(v[2], 255)), static_cast<std::uint16_t>(v[3])};
    if (v[0] > 255 || v[1] > 255 || v[2] > 255 || !SortBlockNumber(p_, a, out)) return Fail("block outside the flash");
    return true;
  }

  bool Byte(std::string_view s, std::uint8_t& out) {
    std::uint32_t v = 0;
    if (!Number(s, v, 255)) return Fail("bad number");
    out = static_cast<std::uint8_t>(v);
    return true;
  }

  bool Page(std::string_view s, std::uint32_t& block, std::uint16_t& page) {
    auto [b, pg] = Cut(s, '@');
    std::uint32_t v = 0;
    if (!Block(b, block)) return false;
    if (!Number(pg, v, 0xFFFF)) return Fail("bad page");
    page = static_cast<std::uint16_t>(v);
    return true;
  }

  bool Fail(const std::string& what) {
    if (error_) *error_ = what;
    return false;
  }

 private:
  const FlashProfile& p_;
  std::string* error_;
};

}  // namespace

std::optional<SortFaults> ParseSortFaults(std::string_view bytes, const FlashProfile& profile, std::string* error) {
  const platform::ProfileDocument doc = platform::ProfileDocument::Parse(bytes);
  auto value = [&doc](std::u16string_view key) {
    return Narrow(platform::ProfileStringValue(doc.RawValue(kSection, key), u"", 4096));
  };
  auto integer = [&doc](std::u16string_view key, std::uint8_t def) {
    const std::int32_t v = platform::ProfileIntValue(doc.RawValue(kSection, key), def);
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
  };
  Reader r(profile, error);
  SortFaults f;
  f.slc_base = integer(u"SlcBase", f.slc_base);
  f.native_base = integer(u"NativeBase", f.native_base);
  f.frame_spread = integer(u"FrameSpread", f.frame_spread);
  f.reprogram_bits = integer(u"ReprogramBits", f.reprogram_bits);
  std::uint32_t b = 0;
  std::uint16_t page = 0;
  for (const std::string& s : Items(value(u"FactoryBad"))) {
    if (!r.Block(s, b)) return std::nullopt;
    f.factory_bad.insert(b);
  }
  for (const std::string& s : Items(value(u"NoErase"))) {
    if (!r.Block(s, b)) return std::nullopt;
    f.no_erase.insert(b);
  }
  for (const std::string& s : Items(value(u"FirstPageNotBlank"))) {
    if (!r.Block(s, b)) return std::nullopt;
    f.first_page_not_blank.insert(b);
  }
  // Block:code entries of ready/busy codes.
  auto codes = [&](std::u16string_view key, std::map<std::uint32_t, std::uint8_t>& out) {
    for (const std::string& s : Items(value(key))) {
      auto [blk, code] = Cut(s, ':');
      std::uint8_t c = 0;
      if (!r.Block(blk, b) || !r.Byte(code, c)) return false;
      if (c > readybusy::kLong) return r.Fail("ready/busy code not 0..3");
      out[b] = c;
    }
    return true;
  };
  if (!codes(u"ReadyBusy", f.ready_busy)) return std::nullopt;
  for (const std::string& s : Items(value(u"HighDie"))) {
    auto [ce, die] = Cut(s, '.');
    std::uint8_t c = 0, d = 0;
    if (!r.Byte(ce, c) || !r.Byte(die, d)) return std::nullopt;
    if (c >= profile.ce_count || d >= profile.dies_per_ce) return r.Fail("die outside the flash"), std::nullopt;
    f.high_dies.insert({c, d});
  }
  for (const std::string& s : Items(value(u"BaseErrors"))) {
    auto [blk, bits] = Cut(s, ':');
    auto [slc, native] = Cut(bits, '/');
    std::uint8_t a = 0, n = 0;
    if (!r.Block(blk, b) || !r.Byte(slc, a) || !r.Byte(native, n)) return std::nullopt;
    f.base_errors[b] = {a, n};
  }
  for (const std::string& s : Items(value(u"WeakPage"))) {
    auto [where, bits] = Cut(s, ':');
    std::uint8_t extra = 0;
    if (!r.Page(where, b, page) || !r.Byte(bits, extra)) return std::nullopt;
    f.weak_pages[{b, page}] = extra;
  }
  for (const std::string& s : Items(value(u"Uncorrectable"))) {
    if (!r.Page(s, b, page)) return std::nullopt;
    f.uncorrectable_pages.insert({b, page});
  }
  f.retry_items = integer(u"RetryItems", f.retry_items);
  // Read-retry counts: no-retry/item 0/item 1/..
  auto retry_counts = [&r](std::string_view counts, SortRetryPage& rp) {
    auto [first, rest] = Cut(counts, '/');
    if (!r.Byte(first, rp.no_retry)) return false;
    while (!rest.empty()) {
      auto [one, tail] = Cut(rest, '/');
      std::uint8_t n = 0;
      if (!r.Byte(one, n)) return false;
      rp.items.push_back(n);
      rest = tail;
    }
    return true;
  };
  for (const std::string& s : Items(value(u"RetryPage"))) {
    auto [where, counts] = Cut(s, ':');
    if (!r.Page(where, b, page) || counts.empty()) return r.Fail("bad read-retry page"), std::nullopt;
    if (!retry_counts(counts, f.retry_pages[{b, page}])) return std::nullopt;
  }
  for (const std::string& s : Items(value(u"Disturb"))) {
    auto [from, to] = Cut(s, '>');
    if (!r.Block(from, b) || to.empty()) return r.Fail("bad disturb entry"), std::nullopt;
    std::vector<std::uint32_t>& victims = f.disturb[b];
    while (!to.empty()) {
      auto [one, rest] = Cut(to, '/');
      std::uint32_t v = 0;
      if (!r.Block(one, v)) return std::nullopt;
      victims.push_back(v);
      to = rest;
    }
  }
  if (!codes(u"SlcReadyBusy", f.slc_ready_busy)) return std::nullopt;
  const std::pair<std::u16string_view, std::set<std::uint32_t>*> block_sets[] = {
      {u"EraseStatusFail", &f.erase_status_fail},
      {u"ProgramStatusFail", &f.program_status_fail},
      {u"TwoPlaneFail", &f.two_plane_fail},
      {u"SlcCache", &f.slc_cache_blocks},
  };
  for (const auto& [key, set] : block_sets)
    for (const std::string& s : Items(value(key))) {
      if (!r.Block(s, b)) return std::nullopt;
      set->insert(b);
    }
  for (const std::string& s : Items(value(u"SectorIndex"))) {
    if (!r.Page(s, b, page)) return std::nullopt;
    f.sector_index_pages.insert({b, page});
  }
  for (const std::string& s : Items(value(u"MultiProgram"))) {
    auto [where, bits] = Cut(s, ':');
    if (!r.Page(where, b, page) || bits.empty()) return r.Fail("bad multi-program entry"), std::nullopt;
    std::vector<std::uint8_t>& errors = f.multi_program_pages[{b, page}];
    while (!bits.empty()) {
      auto [one, rest] = Cut(bits, '/');
      std::uint8_t v = 0;
      if (!r.Byte(one, v)) return std::nullopt;
      errors.push_back(v);
      bits = rest;
    }
  }
  // Word lines: block@word line, weak ones with their bits, retry ones with their counts.
  std::uint16_t wl = 0;
  for (const std::string& s : Items(value(u"WeakWordLine"))) {
    auto [where, bits] = Cut(s, ':');
    std::uint8_t extra = 0;
    if (!r.Page(where, b, wl) || !r.Byte(bits, extra)) return std::nullopt;
    f.weak_word_lines[{b, wl}] = extra;
  }
  for (const std::string& s : Items(value(u"FailingWordLine"))) {
    if (!r.Page(s, b, wl)) return std::nullopt;
    f.failing_word_lines.insert({b, wl});
  }
  for (const std::string& s : Items(value(u"RetryWordLine"))) {
    auto [where, counts] = Cut(s, ':');
    if (!r.Page(where, b, wl) || counts.empty()) return r.Fail("bad read-retry word line"), std::nullopt;
    if (!retry_counts(counts, f.retry_word_lines[{b, wl}])) return std::nullopt;
  }
  // Failed reads: op:CE.die.plane.block@page (0x23, 0x24, 0x33) or 0x10:address, each
  // with +n for the reads of it that pass first.
  for (const std::string& s : Items(value(u"FailedRead"))) {
    auto [op, rest] = Cut(s, ':');
    auto [where, passed] = Cut(rest, '+');
    SortFaults::FailedRead fr;
    std::uint32_t v = 0;
    if (!HexNumber(op, v, 0xFF)) return r.Fail("bad failed-read operation"), std::nullopt;
    fr.op = static_cast<std::uint8_t>(v);
    if (fr.op == 0x10) {
      if (!HexNumber(where, v, 0xFFFF)) return r.Fail("bad failed-read address"), std::nullopt;
      fr.address = static_cast<std::uint16_t>(v);
    } else if (!r.Page(where, fr.block, fr.page)) {
      return std::nullopt;
    }
    if (!passed.empty() && !Number(passed, fr.skip, 0xFFFFFF)) return r.Fail("bad failed-read count"), std::nullopt;
    f.failed_reads.push_back(fr);
  }
  f.program_ms = static_cast<std::uint16_t>(
      std::clamp(platform::ProfileIntValue(doc.RawValue(kSection, u"ProgramTime"), 0), 0, 0xFFFF));
  // Bad columns: CE.plane:column[/bits[/share]], bad planes CE.plane.
  auto ce_plane = [&](std::string_view where, std::uint8_t& ce, std::uint8_t& plane) {
    auto [c, pl] = Cut(where, '.');
    if (!r.Byte(c, ce) || !r.Byte(pl, plane)) return false;
    if (ce >= profile.ce_count || plane >= profile.planes) return r.Fail("plane outside the flash");
    return true;
  };
  for (const std::string& s : Items(value(u"BadColumn"))) {
    auto [where, rest] = Cut(s, ':');
    auto [col, more] = Cut(rest, '/');
    auto [bits, share] = Cut(more, '/');
    SortBadColumn c;
    std::uint32_t v = 0;
    if (!ce_plane(where, c.ce, c.plane)) return std::nullopt;
    if (!Number(col, v, 0x7FFF)) return r.Fail("bad column"), std::nullopt;
    c.column = static_cast<std::uint16_t>(v);
    if (!bits.empty() && !r.Byte(bits, c.bits)) return std::nullopt;
    if (!share.empty() && (!r.Byte(share, c.share) || c.share > 100)) return r.Fail("share not 0..100"), std::nullopt;
    f.columns.columns.push_back(c);
  }
  for (const std::string& s : Items(value(u"BadPlane"))) {
    std::uint8_t ce = 0, plane = 0;
    if (!ce_plane(s, ce, plane)) return std::nullopt;
    f.columns.bad_planes.insert({ce, plane});
  }
  f.columns.noise_per_million = static_cast<std::uint32_t>(
      std::max(0, platform::ProfileIntValue(doc.RawValue(kSection, u"ColumnNoise"), 0)));
  f.columns.seed = static_cast<std::uint32_t>(platform::ProfileIntValue(doc.RawValue(kSection, u"ColumnSeed"), 1));
  const std::string problem = ValidateSortFaults(profile, f);
  if (!problem.empty()) return r.Fail(problem), std::nullopt;
  return f;
}

std::optional<SortFaults> LoadSortFaults(std::u16string_view path, const FlashProfile& profile, std::string* error) {
  const std::optional<std::string> bytes = platform::ReadProfileBytes(path);
  if (!bytes) {
    if (error) *error = "cannot read the fault profile";
    return std::nullopt;
  }
  return ParseSortFaults(*bytes, profile, error);
}

}  // namespace sim
