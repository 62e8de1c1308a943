/*
 * Sorts a numeric status code into a kind of report and builds the matching port text.
 * ClassifyProgressCode tests single codes and short lists first and the wide failure ranges last,
 * and the caller then picks the text function for the kind it got. SetMainText and PackedText move
 * text into and out of packed message records by copying bytes. No state is kept between calls.
 */
#include "device/progress_report.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "device/mp_status_code.h"
#include "platform/format.h"
#include "shared/show_msg_to_port.h"

namespace qv::device {
namespace {

// Both ends belong to the range. The gaps matter: 61128, 62514, 62561 and 62574, for instance, are
// left out because they have kinds of their own.
struct CodeRange {
  std::uint32_t first;
  std::uint32_t last;
};

// The failure codes shown with their bad-block numbers.
constexpr CodeRange kFailureRanges[] = {
    {61102, 61127}, {61129, 61130}, {61135, 61136}, {62504, 62513}, {62515, 62560},
    {62562, 62568}, {62570, 62573}, {62575, 62582}, {62585, 62585}, {62588, 62599},
    {62601, 62601}, {62603, 62614}, {62616, 62616}, {62618, 62622}, {62625, 62629},
    {62701, 62703}, {63000, 63001}, {63034, 63034}, {63036, 63037}, {63040, 63042},
    {63046, 63061}, {63064, 63064}, {63068, 63068}, {63073, 63073}, {63076, 63078},
};

// Searched linearly by OneOf, so the order of the entries is free.
constexpr std::uint32_t kProgressCodes[] = {12470, 12471, 12472, 12474, 12483, 12484, 12489,
                                            12490, 12494, 12495, 12498, 12500, 12496, 12503};
constexpr std::uint32_t kPlainTimedCodes[] = {62561, 62574, 63035};
constexpr std::uint32_t kPlainWaitingCodes[] = {63043, 63044, 63045, 63070, 63072};

template <std::size_t N>
bool OneOf(const std::uint32_t (&codes)[N], std::uint32_t code) {
  return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

bool InFailureRanges(std::uint32_t code) {
  return std::any_of(std::begin(kFailureRanges), std::end(kFailureRanges),
                     [code](const CodeRange& r) { return code >= r.first && code <= r.last; });
}

}  // namespace

// The first match wins, so a code added to two groups takes the earlier kind. 62552 matches no
// list and falls into the range 62515 to 62560, giving kFailure; a code in a gap that no test
// claims ends as kOther.
ProgressKind ClassifyProgressCode(std::uint32_t code) {
  if (IsFinalSuccessCode(code)) return ProgressKind::kFinalSuccess;
  if (OneOf(kProgressCodes, code)) return ProgressKind::kProgress;
  if (code == kMPQCPassed) return ProgressKind::kQCSuccess;
  if (code == kNoFlashCode) return ProgressKind::kNoFlash;
  if (code == 62514) return ProgressKind::kUserStops;
  if (OneOf(kPlainTimedCodes, code)) return ProgressKind::kPlainTimedFail;
  if (OneOf(kPlainWaitingCodes, code)) return ProgressKind::kPlainWaitingFail;
  if (code == kRecoverySuccessCode) return ProgressKind::kRecoverySuccess;
  if (InFailureRanges(code)) return ProgressKind::kFailure;
  return ProgressKind::kOther;
}

std::u16string NoFlashText(std::uint32_t code, std::u16string_view text,
                           std::span<const std::uint8_t> id_page) {
  // Zero-filled, so a short ID page still prints seven bytes: EC D7 alone reads
  // "EC,D7,00,00,00,00,00".
  std::array<std::uint8_t, 7> id{};
  std::copy_n(id_page.begin(), std::min<std::size_t>(id_page.size(), id.size()), id.begin());
  return platform::Format(u"%d: %s\r\n %02X,%02X,%02X,%02X,%02X,%02X,%02X", code, text, id[0],
                          id[1], id[2], id[3], id[4], id[5], id[6]);
}

// The bad-block numbers are the fixed text 0/0, not measured values.
std::u16string UserStopsText(std::uint32_t code, std::u16string_view text,
                             std::u16string_view mp_time) {
  return platform::Format(u"%d: %s\r\nTime: %s Bad Blocks: 0/0", code, text, mp_time);
}

// With `qc` set, the code and both block numbers are ignored.
std::u16string FailureText(std::uint32_t code, std::u16string_view text, bool qc, int bad_blocks,
                           int blocks) {
  if (qc) return platform::Format(u"%s\r\n", text);
  const char16_t* format = code == kBadBlocksOnOneLineCode ? u"%d: %s Bad Blocks: %d/%d"
                                                           : u"%d: %s\r\nBad Blocks: %d/%d";
  return platform::Format(format, code, text, bad_blocks, blocks);
}

void SetMainText(_stShowMsgToPort& record, std::u16string_view text) {
  // The field is not aligned in the packed record: bytes are copied.
  char16_t units[kMainTextUnits] = {};
  // One unit is held back for the terminator. The whole zeroed array is then written, so nothing
  // of a longer earlier text stays in the record.
  std::copy_n(text.begin(), std::min(text.size(), kMainTextUnits - 1), units);
  std::memcpy(reinterpret_cast<unsigned char*>(&record) + offsetof(_stShowMsgToPort, MainText),
              units, sizeof units);
}

std::u16string PackedText(const void* field, std::size_t units) {
  std::u16string text(units, u'\0');
  std::memcpy(text.data(), field, units * sizeof(char16_t));
  // Without a 0 unit find returns npos, and the minimum keeps the full `units` length.
  text.resize(std::min(text.find(u'\0'), units));
  return text;
}

// 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds: "01:02:05".
std::u16string FormatElapsedMPTime(std::int64_t seconds) {
  const std::int64_t s = std::max<std::int64_t>(seconds, 0);
  return platform::Format(u"%02d:%02d:%02d", s / 3600, (s / 60) % 60, s % 60);
}

}  // namespace qv::device
