// Progress and result codes passed to NotifyMPProgress, 12465..12503. They are
// not string ids: every other code passed there is a failure id of the program's
// string table (resources/string_table.h), shown with that id's text.
#pragma once

#include <cstdint>
#include <string>

#include "resources/string_table.h"

namespace qv::device {

enum MPStatusCode : std::uint32_t {
  kMPStatusFirst = 12465,
  // Final successes; the job engine picks the code from the action item.
  kMPSuccess = 12465,  // MP and update
  kMPSuccess2 = 12466,
  kMPSuccess3 = 12467,
  kMPEraseSuccess = 12487,  // MP with one of the first three scan levels
  kMPEraseNewEraseSuccess = 12501,
  kMPOtherActionSuccess = 12502,  // action items 4 and 5
  // Progress.
  kMPInitIStart = 12470,
  kMPInitIDone = 12471,
  kMPInitIIDone = 12472,
  kMPIspCisWritten = 12474,
  kMPFormatStart = 12483,
  kMPFormatDone = 12484,
  kMPCopyTestStart = 12489,
  kMPFormatStart2 = 12490,
  kMPIspCisWriting = 12494,
  kMPBadBlockScan = 12495,
  kMPInitialising = 12496,
  kMPQCPassed = 12497,
  kMPCapacityCheck = 12498,
  kMPSwitchToHighSpeed = 12500,
  kMPBuildingTables = 12503,
  kMPStatusLast = 12503,
};

// The failure id that is reported as a success.
inline constexpr std::uint32_t kRecoverySuccessCode = 63071;

constexpr bool IsMPStatusCode(std::uint32_t code) {
  return code >= kMPStatusFirst && code <= kMPStatusLast;
}

constexpr bool IsFinalSuccessCode(std::uint32_t code) {
  switch (code) {
    case kMPSuccess:
    case kMPSuccess2:
    case kMPSuccess3:
    case kMPEraseSuccess:
    case kMPEraseNewEraseSuccess:
    case kMPOtherActionSuccess:
      return true;
    default:
      return false;
  }
}

// The port text of a progress code in `language`: the code's string, the
// initialising and table-building texts at 0 %, the QC text. Empty for the final
// successes (their result text is built from the device information), for the
// codes without a text and for codes outside 12465..12503.
std::u16string MPStatusPortText(std::uint32_t code, resources::UiLanguage language);

}  // namespace qv::device
