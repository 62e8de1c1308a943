// The builder's manifest and command line.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/text.h"
#include "shared/unified_bin.h"
#include "unified_bin_builder.h"

namespace qv::tools {
namespace {

namespace fs = std::filesystem;

bool ReadFile(const fs::path& path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Runs of blanks count as one separator, so a file name with a blank in it splits into two fields
// and its line fails the field count.
std::vector<std::string> Fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// Text after the first `skip` fields of the line, leading blanks removed.
std::string RestOfLine(const std::string& line, std::size_t skip) {
  std::size_t at = 0;
  // Each pass steps over blanks and then over one field. On a line with too few fields the
  // position becomes npos and stays there, which ends in an empty result.
  for (std::size_t i = 0; i < skip; ++i) {
    at = line.find_first_not_of(" \t", at);
    at = line.find_first_of(" \t", at);
  }
  at = line.find_first_not_of(" \t", at);
  return at == std::string::npos ? std::string() : line.substr(at);
}

// Base 0 lets the prefix choose the base, so "12", "0x0C" and "014" all give 12. Text after the
// number is refused, as is 256.
bool ParseType(const std::string& text, std::uint8_t* type) {
  unsigned value = 0;
  std::size_t used = 0;
  try {
    value = static_cast<unsigned>(std::stoul(text, &used, 0));
  } catch (...) {
    return false;
  }
  if (used != text.size() || value > 255) return false;
  *type = static_cast<std::uint8_t>(value);
  return true;
}

// Collects bins while the lines are read; a code bin is built when it is complete.
class ManifestReader {
 public:
  explicit ManifestReader(fs::path base) : base_(std::move(base)) {}

  // Takes one manifest line and returns an error text, empty when the line is fine or blank. The
  // entry, set and pages lines work on the bin still open, so they must be handled before
  // FinishPending; a line of another kind closes that bin first.
  std::string Line(const std::string& raw) {
    // The cut is made at the first '#' wherever it stands, so neither a file name nor the text of
    // a text bin can hold one.
    std::string line = raw.substr(0, raw.find('#'));
    // RestOfLine does not treat a carriage return as a blank, so without this a text bin from a
    // CRLF manifest would end in one.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f = Fields(line);
    if (f.empty()) return {};
    if (f[0] == "entry") return Entry(f);
    if (f[0] == "set") return Set(f);
    if (f[0] == "pages") return Pages(f);
    // An error in building the open bin shows up here, under the number of the line that closes it
    // and not of the line that began it.
    if (std::string error = FinishPending(); !error.empty()) return error;
    if (f[0] == "code" && f.size() == 3) {
      code_ = Code{platform::FromUtf8(f[1]), f[2], {}};
      return {};
    }
    if ((f[0] == "cardmode" || f[0] == "cisoption" || f[0] == "raw") && f.size() == 3) {
      Bytes body;
      if (!ReadFile(base_ / f[2], &body)) return "cannot read " + f[2];
      const std::u16string name = platform::FromUtf8(f[1]);
      // A raw bin goes in as the file is, with no name put before its bytes, and is closed at
      // once, so set and pages cannot change it.
      if (f[0] == "raw") return Add(name, {std::move(body), {}});
      named_ = Named{name, std::move(body)};
      return {};
    }
    if (f[0] == "text" && f.size() >= 3)
      return Add(platform::FromUtf8(f[1]), BuildTextBin(platform::FromUtf8(RestOfLine(line, 2))));
    return "unknown line: " + line;
  }

  // The code bin or named bin still open, built.
  std::string FinishPending() {
    // At most one of named_ and code_ is held, since Line calls this before it opens another. The
    // reset is needed because a moved-from optional still counts as filled, and the bin would be
    // added again.
    if (named_) {
      Named named = std::move(*named_);
      named_.reset();
      return Add(named.name, BuildNamedBin(named.name, named.body));
    }
    if (!code_) return {};
    Code code = std::move(*code_);
    code_.reset();
    return Add(code.bin_name, BuildCodeBin(code.header_name, code.entries));
  }

  std::vector<ContainerBin> TakeBins() { return std::move(bins_); }

 private:
  struct Code {
    std::u16string bin_name;
    std::string header_name;
    std::vector<CodeEntrySpec> entries;
  };

  // "set <offset> <hex byte>...": bytes of the last named bin replaced, the
  // offset counted from the bin's start (its name included), as the offsets of
  // a card-mode table are; a body too short for them grows with 0xFF.
  std::string Set(const std::vector<std::string>& f) {
    std::size_t at = 0;
    if (!named_ || f.size() < 3 || !ParseOffset(f[1], &at)) return "bad set line";
    Bytes bytes;
    // All bytes are parsed before Put is called, so a bad one leaves the body unchanged.
    for (std::size_t i = 2; i < f.size(); ++i) {
      unsigned value = 0;
      if (!ParseHexByte(f[i], &value)) return "bad set line";
      bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return Put(at, bytes);
  }

  // "pages <offset> <first> <last> <step>": a list of page numbers (big-endian
  // 16-bit words, first to last by step) ended by FFFF, put as "set" puts bytes.
  std::string Pages(const std::vector<std::string>& f) {
    std::size_t at = 0, first = 0, last = 0, step = 0;
    // A step of 0 would never end the loop, and a last page below 0xFFFF keeps the page numbers
    // apart from the end mark.
    if (!named_ || f.size() != 5 || !ParseOffset(f[1], &at) || !ParseOffset(f[2], &first) ||
        !ParseOffset(f[3], &last) || !ParseOffset(f[4], &step) || step == 0 || first > last || last >= 0xFFFF)
      return "bad pages line";
    Bytes bytes;
    // The last page is listed only when the step lands on it: 1 7 2 and 1 8 2 both give 1, 3, 5,
    // 7.
    for (std::size_t page = first; page <= last; page += step) {
      bytes.push_back(static_cast<std::uint8_t>(page >> 8));
      bytes.push_back(static_cast<std::uint8_t>(page));
    }
    bytes.push_back(0xFF);
    bytes.push_back(0xFF);
    return Put(at, bytes);
  }

  // The body is stored without its name, so the name's size is taken off the offset: with a
  // 520-byte name, offset 600 is body byte 80. Callers must have checked that a named bin is open.
  std::string Put(std::size_t at, const Bytes& bytes) {
    constexpr std::size_t kName = sizeof(unified_bin::BinName);
    if (at < kName || at + bytes.size() > unified_bin::kCardModeBinMaxBytes) return "offset outside the bin";
    Bytes& body = named_->body;
    const std::size_t from = at - kName;
    if (body.size() < from + bytes.size()) body.resize(from + bytes.size(), 0xFF);
    std::copy(bytes.begin(), bytes.end(), body.begin() + static_cast<std::ptrdiff_t>(from));
    return {};
  }

  // Decimal only: "0x208" stops at the x and is refused. *out may be changed even when the result
  // is false.
  static bool ParseOffset(const std::string& text, std::size_t* out) {
    std::size_t used = 0;
    try {
      *out = static_cast<std::size_t>(std::stoul(text, &used, 10));
    } catch (...) {
      return false;
    }
    return used == text.size();
  }

  static bool ParseHexByte(const std::string& text, unsigned* out) {
    std::size_t used = 0;
    try {
      *out = static_cast<unsigned>(std::stoul(text, &used, 16));
    } catch (...) {
      return false;
    }
    return used == text.size() && text.size() <= 2;
  }

  std::string Entry(const std::vector<std::string>& f) {
    if (!code_ || named_) return "entry outside a code bin";
    CodeEntrySpec spec;
    if (f.size() != 4 || !ParseType(f[2], &spec.type)) return "bad entry line";
    // Fields never yields an empty field, so "-" stands for an entry without a name.
    spec.name = f[1] == "-" ? std::string() : f[1];
    if (!ReadFile(base_ / f[3], &spec.data)) return "cannot read " + f[3];
    code_->entries.push_back(std::move(spec));
    return {};
  }

  std::string Add(std::u16string name, Built built) {
    if (!built.ok()) return built.error;
    bins_.push_back({std::move(name), std::move(built.bytes)});
    return {};
  }

  struct Named {
    std::u16string name;
    Bytes body;
  };

  fs::path base_;
  std::optional<Code> code_;
  std::optional<Named> named_;
  std::vector<ContainerBin> bins_;
};

// The bytes go to a ".part" file in the same folder, which is then renamed to the path, so an
// interrupted write does not leave a half-written file under the final name.
bool WriteWhole(const fs::path& path, const Bytes& bytes) {
  fs::path temp = path;
  temp += ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a disk that fills up at the last moment is still seen by the
    // check below.
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) fs::remove(temp, ec);
  return !ec;
}

}  // namespace

ParsedManifest ParseManifest(std::string_view text, const fs::path& base_dir) {
  ManifestReader reader(base_dir);
  std::istringstream in{std::string(text)};
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (std::string error = reader.Line(line); !error.empty())
      return {{}, "line " + std::to_string(number) + ": " + error};
  }
  // The last bin has no later line to close it, so it is built here, and its error carries no line
  // number. TakeBins must come after this or that bin would be lost.
  if (std::string error = reader.FinishPending(); !error.empty()) return {{}, error};
  return {reader.TakeBins(), {}};
}

// Returns 2 for a wrong argument count, 1 for a failed read, parse, build or write, and 0 when
// done; *err is set only on failure. The output is touched last, and file names in the manifest
// are taken from the manifest's folder, not the working directory.
int RunUnifiedBinBuilder(std::span<const std::string> args, std::string* err) {
  if (args.size() != 2) {
    *err = "usage: qv_unified_bin_builder MANIFEST OUTPUT\n";
    return 2;
  }
  const fs::path manifest_path = args[0];
  Bytes manifest;
  if (!ReadFile(manifest_path, &manifest)) {
    *err = "cannot read " + args[0] + "\n";
    return 1;
  }
  ParsedManifest parsed = ParseManifest(
      std::string_view(reinterpret_cast<const char*>(manifest.data()), manifest.size()),
      manifest_path.parent_path());
  if (!parsed.error.empty()) {
    *err = args[0] + ": " + parsed.error + "\n";
    return 1;
  }
  Built container = BuildContainer(parsed.bins);
  if (!container.ok()) {
    *err = container.error + "\n";
    return 1;
  }
  if (!WriteWhole(args[1], container.bytes)) {
    *err = "cannot write " + args[1] + "\n";
    return 1;
  }
  return 0;
}

}  // namespace qv::tools
