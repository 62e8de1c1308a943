// The private-profile layer on any file content:
// - what a parse writes back parses to the same lines: a second write gives the
//   same bytes, and every key of every section reads the same value;
// - a value written under a name is read back (after a write-out and a parse too),
//   and no other key of the file changes;
// - a read string value fits the capacity it was given, and a decimal number reads
//   as itself.
//
// Input: capacity byte, name selector byte, value length byte, the value's units
// (16-bit), then the file content.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_target.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace {

using platform::ProfileDocument;

using Values = std::map<std::pair<std::u16string, std::u16string>, std::optional<std::u16string>>;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string Trimmed(std::u16string s) {
  while (!s.empty() && IsBlank(s.back())) s.pop_back();
  std::size_t lead = 0;
  while (lead < s.size() && IsBlank(s[lead])) ++lead;
  return s.substr(lead);
}

// Section names of the header lines, in file order, as the reader finds them: a
// line whose first non-blank is '[', up to ']' or the line end, blanks trimmed.
std::vector<std::u16string> SectionNames(const std::string& bytes) {
  const bool utf16 = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
  const std::u16string text = utf16 ? platform::FromUtf16LeBytes(std::string_view(bytes).substr(2))
                                    : platform::FromCodePage(bytes, platform::kAnsiCodePage);
  std::vector<std::u16string> names;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of(u"\r\n", start);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string line = Trimmed(text.substr(start, end - start));
    if (!line.empty() && line.front() == u'[') names.push_back(Trimmed(line.substr(1, line.find(u']') - 1)));
    start = end + 1;
  }
  return names;
}

// Every (section, key) pair of `doc` that the names reach, with its raw value.
Values AllValues(const ProfileDocument& doc, const std::vector<std::u16string>& sections) {
  Values out;
  for (const auto& s : sections)
    for (const auto& k : doc.Keys(s)) out[{s, k}] = doc.RawValue(s, k);
  return out;
}

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// A value the file can hold in its encoding: no line end, and in an ANSI file
// printable ASCII only.
std::u16string StorableValue(qv_fuzz::FuzzInput& in, bool utf16) {
  std::u16string v;
  for (int n = in.Byte() % 40; n > 0; --n) {
    char16_t c = static_cast<char16_t>(in.U16());
    if (!utf16) c = static_cast<char16_t>(0x20 + c % 0x5F);
    if (c == u'\r' || c == u'\n' || (c >= 0xD800 && c <= 0xDFFF)) c = u'x';
    v.push_back(c);
  }
  return v;
}

}  // namespace

QV_FUZZ_TARGET(profile_document) {
  qv_fuzz::FuzzInput in(data, size);
  const std::size_t capacity = in.Byte();
  const std::uint8_t selector = in.Byte();
  const auto value_bytes = in.Bytes(1 + 2 * 40);
  const auto content = in.Rest();
  const std::string bytes(content.begin(), content.end());

  const ProfileDocument doc = ProfileDocument::Parse(bytes);
  const std::string once = doc.Serialize();
  const ProfileDocument again = ProfileDocument::Parse(once);
  QV_FUZZ_CHECK(again.Serialize() == once);
  QV_FUZZ_CHECK(again.encoding() == doc.encoding());

  // A byte the ANSI code page does not define reads as U+FFFD and is written back
  // as '?': such a file keeps its lines but not those bytes.
  if (doc.encoding() == platform::ProfileEncoding::kAnsi &&
      platform::FromCodePage(bytes, platform::kAnsiCodePage).find(u'\uFFFD') != std::u16string::npos)
    return 0;
  std::vector<std::u16string> sections = SectionNames(bytes);
  sections.push_back(u"Fuzz");  // one name that may be missing
  const Values before = AllValues(doc, sections);
  QV_FUZZ_CHECK(AllValues(again, sections) == before);
  for (const auto& [name, raw] : before) {
    QV_FUZZ_CHECK(raw.has_value());
    const std::u16string text = platform::ProfileStringValue(raw, u"", capacity);
    QV_FUZZ_CHECK(capacity == 0 ? text.empty() : text.size() < capacity);
    (void)platform::ProfileIntValue(raw, 0);
  }
  // A number written in decimal, blanks around it, reads as itself.
  const std::int32_t number = static_cast<std::int32_t>(selector * 0x01010101u ^ (capacity << 7));
  const std::string digits = "  " + std::to_string(number) + "\t";
  QV_FUZZ_CHECK(platform::ProfileIntValue(std::u16string(digits.begin(), digits.end()), 0) == number);

  // A write under a name taken from the file (or a new one) reads back.
  std::pair<std::u16string, std::u16string> target{u"Fuzz", u"Key"};
  if (!before.empty() && selector != 0) {
    auto it = before.begin();
    std::advance(it, selector % before.size());
    target = it->first;
  }
  if (target.second.empty() || target.first.empty()) return 0;  // no name to write under
  qv_fuzz::FuzzInput values(value_bytes.data(), value_bytes.size());
  const std::u16string value = StorableValue(values, doc.encoding() == platform::ProfileEncoding::kUtf16Le);
  ProfileDocument written = doc;
  written.Set(target.first, target.second, value);
  QV_FUZZ_CHECK(written.RawValue(target.first, target.second) == Trimmed(value));
  const ProfileDocument reread = ProfileDocument::Parse(written.Serialize());
  QV_FUZZ_CHECK(reread.RawValue(target.first, target.second) == Trimmed(value));
  // The changed document reads as its text read afresh.
  QV_FUZZ_CHECK(AllValues(written, sections) == AllValues(reread, sections));
  for (const auto& [name, raw] : before) {
    if (SameIgnoringCase(name.first, target.first) && SameIgnoringCase(name.second, target.second))
      continue;
    QV_FUZZ_CHECK(reread.RawValue(name.first, name.second) == raw);
  }
  return 0;
}
