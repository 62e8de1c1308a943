// The rules of the partition page, without a toolkit: what each partition type
// enables and resets, where a type change and the slider's ready notice put the
// thumbs, the ratio captions, which LUN controls each format option leaves
// usable, the checks of a collect, and the file count of a copy folder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::dialogs {

inline constexpr int kPartitionTypeCount = 8;

// 0..7 are the types; anything else is a value the page cannot show.
bool IsValidPartitionType(int type);
// A type outside 0..7 is enabled and laid out as type 0.
int EffectivePartitionType(int type);
bool IsCdRomType(int type);    // 1, 4, 5, 7
bool HasSecurityLun(int type); // 3, 5, 6, 7

// The 19 LUN controls that the format option table sets, in its column order:
// LUN 0 label, path, choose, clear, file system, HDD, read-only; LUN 1 the same
// seven; LUN 2 label, path, choose, clear, file system.
inline constexpr int kLunControlCount = 19;
inline constexpr std::array<int, kLunControlCount> kLunControlIds = {
    3115, 3120, 3122, 3158, 3123, 3124, 3125, 3116, 3121, 3126,
    3159, 3127, 3128, 3129, 3117, 3130, 3131, 3160, 3132};
using LunEnables = std::array<bool, kLunControlCount>;

// The LUN controls after the format options: lock is the "Update Information"
// flag, no_format the "Do NOT FS Format" box.
LunEnables FormatOptionEnables(bool lock, bool no_format, int type);
// The LUN controls after a type change: the unlocked, formatting row of the new
// type, with the read-only LUN 0 path box left enabled for the CD-ROM types.
LunEnables TypeChangeEnables(int type);

// What a type does besides enabling (`ApplyPartitionType`).
struct PartitionTypeEffects {
  bool security_items = false;   // 1320, 6093, 6537, 6534 enabled
  bool invisible_letter = false; // 6133 enabled; when false `SecurityMode` is cleared
  bool clear_hdd = false;        // HDD types of LUN 0 and 1 cleared
  bool lun0_fs_reset = false;    // file system selections := index 0
  bool lun1_fs_reset = false;
  bool lun2_fs_reset = false;
};
PartitionTypeEffects PartitionTypeRule(int type);

// Thumbs and ratios a type change sets.
struct TypeThumbs {
  int low = 100;
  int high = 100;
  bool low_enabled = false;
  bool high_enabled = false;
  int ratio0 = 100;
  int ratio1 = 0;
  int ratio2 = 0;
};
TypeThumbs TypeChangeThumbs(int type);
// Thumbs the slider's ready notice places from the page's ratios.
TypeThumbs ReadyThumbs(int type, int ratio0, int ratio1);
// The high thumb for stored ratios: LUN 0 + LUN 1, saturated to int so ratios
// read from a settings file cannot overflow (the slider clamps it anyway).
int HighThumbOf(int ratio0, int ratio1);

// The three ratio captions ("Lun0 = ISO file+20%" for types 4, 5 and 7).
std::array<std::u16string, 3> LunRatioCaptions(int type, int ratio0, int ratio1, int ratio2);

// The ratios the thumbs give: LUN 0 = low, LUN 1 = high - low, LUN 2 = 100 - high.
std::array<int, 3> RatiosFromThumbs(int low, int high);

// What a collect checks, as the page holds it.
struct PartitionCollectInput {
  int type = 0;
  int ratio0 = 0, ratio1 = 0, ratio2 = 0;
  bool security_mode = false;
  bool password_empty = true;
  bool retry_editable = false;  // the "Retry times" box can be used
  std::u16string retry_times;
  bool hidden_area = false;
  int hidden_size_mb = 0;
  std::u16string hidden_file;  // Windows-style path, empty for none
  std::u16string cd_image;     // the LUN 0 path box for the CD-ROM types
};
// The first refusal: a fixed English text, or a string-table id.
struct PartitionRefusal {
  std::u16string text;
  int string_id = 0;
};
std::optional<PartitionRefusal> CheckPartitionCollect(const PartitionCollectInput& in);
// "Retry times" holds a number of tries: digits only (empty: the drive's default).
bool IsRetryTimesText(std::u16string_view text);

// Size of a regular file (links followed) that opens for reading; nothing when
// it is missing or does not open. Windows-style path.
std::optional<std::uint64_t> OpenedFileSize(std::u16string_view path);

// Files below a folder (Windows-style path), in every sub-folder; folders do not
// count, a link to a file counts as a file, a link to a folder is not followed
// (so a link loop ends). 0 for a folder that cannot be listed.
std::uint64_t CountFolderFiles(std::u16string_view folder);

}  // namespace qv::dialogs
