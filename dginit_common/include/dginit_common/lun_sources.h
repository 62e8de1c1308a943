// The checks both generations run before the host copies files onto the LUNs:
// where a LUN source of the settings lies, how many bytes it brings, and which
// sources a LUN mode copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dginit_common::lun_sources {

// The kinds of source a LUN is checked for.
inline constexpr int kFolder = 0;
inline constexpr int kImage = 1;

// Where a LUN source of the settings lies: a full path ("X:...", "\..." or
// "/...") as it is, a relative one under `program_folder` (which ends with a
// separator).
std::u16string SourcePath(std::u16string_view program_folder, std::u16string_view setting);

// The bytes of a regular file opened read-only; none when it cannot be opened.
std::optional<std::uint64_t> ImageBytes(std::u16string_view path);

// How a folder source is summed.
enum class FolderSum {
  kTopLevel,   // the regular files directly in it, no links; one that cannot be listed counts 0
  kWholeTree,  // every file below it (shared/folder_bytes.h); one that cannot be listed has none
};
std::optional<std::uint64_t> FolderBytes(std::u16string_view path, FolderSum sum);

// Whether `bytes`, counted in whole KB (truncated), fit `limit_kb`.
constexpr bool FitsKB(std::uint64_t bytes, std::uint64_t limit_kb) { return bytes / 1024 <= limit_kb; }

// Runs, for LUN mode `mode`, check(unit, kind) for every source the mode copies
// (each one, also after a failure) and returns 1 when all give 1; a mode of no
// sources gives 1.
//   0: unit 0 folder            1: unit 0 image
//   2, 3: folders of 0 and 1    4, 5: image of 0, folder of 1
//   6: folders of 0, 1 and 2    7: image of 0, folders of 1 and 2
template <class Check>
int CheckModeSources(std::int32_t mode, Check&& check) {
  struct Source {
    int unit, kind;
  };
  static constexpr Source kModes[8][3] = {
      {{0, kFolder}},
      {{0, kImage}},
      {{0, kFolder}, {1, kFolder}},
      {{0, kFolder}, {1, kFolder}},
      {{0, kImage}, {1, kFolder}},
      {{0, kImage}, {1, kFolder}},
      {{0, kFolder}, {1, kFolder}, {2, kFolder}},
      {{0, kImage}, {1, kFolder}, {2, kFolder}},
  };
  static constexpr int kCounts[8] = {1, 1, 2, 2, 2, 2, 3, 3};
  if (mode < 0 || mode > 7) return 1;
  bool all = true;
  for (int i = 0; i < kCounts[mode]; ++i)
    if (check(kModes[mode][i].unit, kModes[mode][i].kind) != 1) all = false;
  return all ? 1 : 0;
}

}  // namespace dginit_common::lun_sources
