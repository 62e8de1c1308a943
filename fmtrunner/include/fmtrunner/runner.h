// The NTFS format runner: quick-formats the volume behind one drive root with
// the system's NTFS formatter and reports the outcome in its exit code.
//
// Command line: fmtrunner root [label words...]. The root is a drive letter, a
// colon and a backslash ("E:\"); the label words are joined with single spaces.
// The drive's volume is what its root maps to (platform/paths.h: the entry
// "drive_<letter>" under the drive root), a block device or an image file.
// A block device is formatted only when it is a unit of a maker's USB drive
// (platform/linux/maker_unit.h), checked on the canonical target just before the
// formatter starts; anything else is refused with a line that says why.
// Exit code 1: formatted; 0: failed.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/linux/maker_unit.h"

namespace fmtrunner {

inline constexpr std::size_t kMaxLabelBytes = 63;
inline constexpr std::size_t kMaxRootChars = 10;
inline constexpr platform::Millis kFormatterTimeout{10 * 60 * 1000};

// The label of argv[2..], joined by single spaces; a label over 63 bytes is cut
// there at a whole UTF-8 character.
std::string JoinLabel(const std::vector<std::string>& argv);

// The letter of a root "X:\" (also "X:" or "X:/"), upper case; nullopt for
// anything else.
std::optional<char> ParseRoot(std::string_view root);

// The block device or image file behind drive `letter`, symbolic links
// followed; nullopt when there is none.
std::optional<std::filesystem::path> VolumeTarget(char letter);

// The system formatter: the first of /usr/sbin/mkntfs and /sbin/mkntfs.
std::optional<std::filesystem::path> FindFormatter();

// The formatter's arguments for a quick NTFS format of `target` with `label`
// (the label one argument of its own; none when empty).
std::vector<std::string> FormatterArguments(const std::filesystem::path& target,
                                            std::string_view label);

struct Environment {
  std::optional<std::filesystem::path> formatter;  // none: the formatter is missing
  platform::Clock* clock = nullptr;
  platform::Millis timeout = kFormatterTimeout;
  // The check a block device must pass; none: only image files are formatted.
  const platform::linuxdev::MakerUnitCheck* units = nullptr;
};

// Why `target` (a canonical block device or image file) must not be formatted;
// nothing when it may. An image file may; a block device only when it passes
// `units` (without them, none may).
std::optional<std::string> RefusalOf(const std::filesystem::path& target,
                                     const platform::linuxdev::MakerUnitCheck* units);

// The whole program: writes its console lines to `out` and returns the exit
// code. Success only when the formatter ran to its end and reported success.
int RunFmtRunner(const std::vector<std::string>& argv, std::ostream& out, const Environment& env);

}  // namespace fmtrunner
