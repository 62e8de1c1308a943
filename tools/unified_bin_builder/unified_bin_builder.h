// Builds unified image containers (format: shared/unified_bin.h) from their
// parts: code bins with typed entries, card-mode and CIS-option bins that start
// with their own name, container-text bins and raw bins. Used to make test
// fixtures and the images of the demo board.
//
// Every builder checks the limits of the format (names, counts, 16-bit unit
// fields, 32-bit offsets) and returns an error text instead of a container that
// would not read back. Pure functions; no I/O except where a file is named.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::tools {

using Bytes = std::vector<std::uint8_t>;

// Result of a build step: the bytes, or a non-empty error text.
struct Built {
  Bytes bytes;
  std::string error;
  bool ok() const { return error.empty(); }
};

struct CodeEntrySpec {
  std::string name;  // ASCII, at most 16 bytes; empty: an unused entry
  std::uint8_t type = 0;
  Bytes data;  // stored padded with 0xFF to whole 1,024-byte units
};

// A code bin: its 32-byte header, the entry table and the entries' data in table
// order, each entry starting where the one before ends.
Built BuildCodeBin(std::string_view name, const std::vector<CodeEntrySpec>& entries);

// A bin that begins with its 520-byte UTF-16 name, followed by `body`: the form
// of card-mode ("CARDMODE_...", at most 11,292 bytes in all) and CIS-option
// ("CISOPTION_...") bins.
Built BuildNamedBin(std::u16string_view inner_name, std::span<const std::uint8_t> body);

// A container-text bin: `text` (beginning "UNIFIEDBIN") as UTF-16 with a 0 unit.
Built BuildTextBin(std::u16string_view text);

struct ContainerBin {
  std::u16string name;  // name-table entry, at most 259 units
  Bytes content;
};

// The whole container: header, name table, size table, then the bins.
Built BuildContainer(const std::vector<ContainerBin>& bins);

// The bins a manifest describes. Manifest lines (UTF-8; '#' starts a comment;
// fields separated by blanks; files relative to `base_dir`):
//   code <bin name> <header name>        starts a code bin
//   entry <entry name or -> <type> <file>   adds an entry to the last code bin
//   cardmode <name> <file>               named bin: the name, then the file
//   cisoption <name> <file>
//   set <offset> <hex byte>...           bytes of the named bin above changed, at a
//                                        decimal offset from the bin's start (the
//                                        name counts, as in a card-mode table)
//   pages <offset> <first> <last> <step> there a list of big-endian page numbers
//                                        ended by FFFF
//   text <bin name> <text...>            container-text bin, rest of the line
//   raw <bin name> <file>                the file as the whole bin
struct ParsedManifest {
  std::vector<ContainerBin> bins;
  std::string error;
};
ParsedManifest ParseManifest(std::string_view text, const std::filesystem::path& base_dir);

// The command line: builder MANIFEST OUTPUT. Writes OUTPUT whole or not at all.
// Returns the process exit code; messages go to `err`.
int RunUnifiedBinBuilder(std::span<const std::string> args, std::string* err);

}  // namespace qv::tools
