// What a progress or result code shows on its port: the kind of report, the
// texts of the failure forms and the colours. Pure functions; the device
// object gathers the device information and sends the messages.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "resources/string_table.h"

struct _stShowMsgToPort;

namespace qv::device {

inline constexpr std::int32_t kPortColorRed = 255;
inline constexpr std::int32_t kPortColorGreen = 0xBF00;
inline constexpr std::uint32_t kNoFlashCode = 61128;
inline constexpr std::uint32_t kBadBlocksOnOneLineCode = 62552;

enum class ProgressKind {
  kFinalSuccess,      // result text from the device information, success count
  kProgress,          // the code's port text, no count
  kQCSuccess,         // result text replaced by the QC text, success count with time-out
  kNoFlash,           // code, text and the first seven ID bytes; fail count with time-out
  kUserStops,         // code, text and the MP time; fail count with time-out
  kPlainTimedFail,    // the text alone, red; fail count with time-out
  kPlainWaitingFail,  // the text alone, red; fail count without time-out
  kRecoverySuccess,   // the text alone, green; success count carrying the code
  kFailure,           // code, text and bad blocks; fail count with time-out
  kOther,             // nothing but the empty record
};

ProgressKind ClassifyProgressCode(std::uint32_t code);

// Port texts of the failure forms, `text` being the code's string-table text.
std::u16string NoFlashText(std::uint32_t code, std::u16string_view text,
                           std::span<const std::uint8_t> id_page);
std::u16string UserStopsText(std::uint32_t code, std::u16string_view text,
                             std::u16string_view mp_time);
// With QC (`qc`) only the text and a line break; else the bad-block numbers,
// on the text's own line for 62552.
std::u16string FailureText(std::uint32_t code, std::u16string_view text, bool qc,
                           int bad_blocks, int blocks);

inline constexpr std::size_t kMainTextUnits = 260;

// Puts `text`, cut to the field (259 characters and the terminator), into the
// record's main text.
void SetMainText(_stShowMsgToPort& record, std::u16string_view text);
// A text field of `units` UTF-16 units at `field` (a packed record's field,
// not aligned), up to its first 0 unit.
std::u16string PackedText(const void* field, std::size_t units);

// Elapsed time since the job started as "%02d:%02d:%02d": hours counted past
// 24 (a job of 25 h 3 min 4 s reads "25:03:04"); a negative span reads as 0.
std::u16string FormatElapsedMPTime(std::int64_t seconds);

}  // namespace qv::device
