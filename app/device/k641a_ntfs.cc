// CK641A: NTFS format of a LUN through the format runner program.
#include "device/k641a.h"
#include "jobs/ntfs_format.h"
#include "jobs/port_globals.h"
#include "platform/paths.h"

namespace qv::device {
namespace {

// The runner program beside the station's own ("FmtRunner.exe").
constexpr const char* kFmtRunnerProgram = "fmtrunner";

}  // namespace

int CK641A::NTFSFormat(std::u16string_view label, char16_t letter,
                       std::u16string_view copy_folder) {
  jobs::NtfsFormatRun run;
  run.port = m_nPort;
  run.runner = platform::ProgramFolderNative() / kFmtRunnerProgram;
  run.working_folder = platform::ProgramFolderNative();
  run.clock = &m_clock;
  run.stopped = [this] { return m_nStopFlag.load() != 0 || jobs::IsPortAborted(m_nPort); };
  return jobs::NTFSFormat(run, label, letter, copy_folder);
}

int CK641A::CopyFolderToVolume(std::u16string_view source, std::u16string_view target) {
  return jobs::CopyFolderToVolume([this] { return m_nStopFlag.load() != 0; }, source, target);
}

}  // namespace qv::device
