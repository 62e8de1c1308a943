// NTFS format of a LUN through the format runner program, and the copy of the
// LUN's copy folder onto the new volume. Runs on the port's worker thread;
// several ports may run it at once, each on its own drive letter.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace qv::jobs {

// Longest wait for one run of the format runner; it ends the formatter itself
// after ten minutes.
inline constexpr platform::Millis kFmtRunnerTimeout{15 * 60 * 1000};
inline constexpr platform::Millis kFmtRunnerRetryPause{1000};
inline constexpr int kFmtRunnerTries = 3;

struct NtfsFormatRun {
  int port = 0;
  std::filesystem::path runner;          // the format runner program
  std::filesystem::path working_folder;  // the program folder
  platform::Clock* clock = nullptr;
  platform::Millis timeout = kFmtRunnerTimeout;  // per run
  std::function<bool()> stopped;                 // the job's stop flag
};

// The runner's arguments: the root "X:\" and, when not empty, the label as one
// argument of its own.
std::vector<std::string> FmtRunnerArguments(char16_t letter, std::u16string_view label);

// Formats drive `letter` with `label`, up to three runs of the runner (1 s
// apart after a run that reported failure), then copies `copy_folder` (when it
// exists) onto the volume root. 1 or the copy's result when done; 0 when every
// run failed, a run did not end in time, or `letter` is no drive letter; -1
// when the stop flag was seen (the runner is then stopped).
int NTFSFormat(const NtfsFormatRun& run, std::u16string_view label, char16_t letter,
               std::u16string_view copy_folder);

// Copies the files and folders below `source` into `target` (Windows-style
// paths; `target` ends with a backslash), sub-folders first created. 1 when all
// were copied (or `source` is no folder), 0 when a file copy failed, -1 when
// `stopped` said so before an entry. Symbolic links to folders are not
// followed. When the target's drive letter leads to a block device or an
// image file (a volume no file system has mounted), the copy goes into the NTFS
// volume there through the NTFS volume writer ("QVNtfs.dll"); 0 as well when
// that is missing, the volume cannot be opened or not written back.
int CopyFolderToVolume(const std::function<bool()>& stopped, std::u16string_view source,
                       std::u16string_view target);

}  // namespace qv::jobs
