// The texts and colours that show a finished drive on its board port, and the
// failure message of a job step. Pure builders over the settings and what the
// device information says of the drive; no I/O.
#pragma once

#include <cstdint>
#include <string>

#include "resources/string_table.h"

struct _stCapacitySetting;
struct _stDIDeroSetting;
struct _stDevInfo;
struct _stShowMsgToPort;

namespace qv::jobs {

// What the result text shows of one drive.
struct ResultFacts {
  bool toggle = false;              // DDR (toggle) flash interface
  int bin = 0;                      // 1-based; 0 none
  int sort_mode = -1;               // 0 block, 1 page, 2 sector
  int planes_used = 0;
  int plane_capability = 0;
  std::uint16_t bad_blocks = 0;
  std::uint16_t total_blocks = 0;
  std::uint64_t capacity_sectors = 0;
  std::u16string serial;
  std::u16string elapsed;           // elapsed-time text of the job
  std::int32_t bin_color = 0;
  std::u16string sub_text_override;  // replaces the sub text when not empty
  // The engine-driven form: "(DDR)"/"(SDR)", the planes and the SLC mark or
  // the sort mode on the first line, speed first above one plane, and the
  // two background selects.
  bool engine_form = false;
  bool slc = false;
  std::int32_t sub_background = 0;
  std::int32_t main_background = 0;
};

// The [Capacity] text and colour of a sort mode (0 block, 1 page, 2 sector);
// empty and 0 for another mode.
std::u16string SortModeText(const _stCapacitySetting& capacity, int mode);
std::int32_t SortModeColor(const _stCapacitySetting& capacity, int mode);

// The facts of a device information record. The record has no sub-text
// override: that stays empty.
ResultFacts ResultFactsOf(const _stDevInfo& info);
// The same in the engine-driven form, with the record's SLC flag and display switches.
ResultFacts EngineResultFactsOf(const _stDevInfo& info);

// Fills port, colours, texts, layout flags and status code of `out` for the
// final status `code` (other fields are left as they are).
void BuildResultRecord(std::uint32_t code, int port, const _stDIDeroSetting& settings,
                       const ResultFacts& facts, resources::UiLanguage language,
                       _stShowMsgToPort& out);

inline constexpr std::size_t kFailureMessageChars = 127;

// The message of a failed step: the string of `code`, at most 127 characters.
// A code without a text still gives a message (the generic failure text with
// the code), so that the failure is always reported on its port.
std::u16string FailureMessage(std::uint32_t code, resources::UiLanguage language);

}  // namespace qv::jobs
