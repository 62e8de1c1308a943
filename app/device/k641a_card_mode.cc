// CK641A: selecting the card-mode table of a drive from the device's container
// (by the forced flash, by the drive's stored card-mode text, by the flash ID
// the drive reports), loading it and building the boot information from it;
// the drive's capacity by its table.
#include <algorithm>
#include <mutex>
#include <cstring>

#include "device/k641a.h"
#include "device/stored_mp_record.h"
#include "device/unified_bin.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "settings/settings_table.h"
#include "utility/utility.h"

namespace qv::device {
namespace {

// Finds the card-mode table that fits a drive's flash and, where asked, makes it the object's
// current table. The search is keyed by the forced-flash settings, by the text stored on the drive
// or by the flash ID, and each way goes from lookup to reading the table out of the container. The
// finding methods then install it, replacing the table and m_BootData together, while the
// GetCardModeTableBy variants only copy it out. m_IDPage is shared state: the container path, the
// lookups by ID and the installation read it, and the forced ways overwrite it.
constexpr int kForcedCECap = 4;
constexpr std::size_t kIdEntriesWritten = 8;
// `FlashID` of the settings as the flash page stores an entry's ID: 12 digits.
constexpr std::size_t kStoredFlashIdChars = 12;

// A fixed text field of the settings, up to its first 0 unit or its width.
using platform::FieldText;

bool ValidCardMode(int card_mode) { return card_mode >= 1 && card_mode <= 15; }

std::u16string JoinTokens(std::u16string_view a, std::u16string_view b, std::u16string_view c,
                          std::u16string_view d) {
  std::u16string text(a);
  for (auto part : {b, c, d}) (text += u'_') += part;
  return text;
}

std::u16string TokenOf(std::u16string_view text, int index) {
  std::u16string token;
  utility::GetTokenString(text, u'_', index, &token);
  return token;
}

// Hex pairs of `text` into `out` from its start, as far as the text goes; each
// pair read as "%X" reads it (its leading hex digits).
void ParseHexId(std::u16string_view text, std::span<std::uint8_t> out) {
  // "12AB" sets 0x12 and 0xAB and leaves the later bytes as they were, so callers zero the array
  // first. An odd last digit becomes a byte of its own.
  for (std::size_t i = 0; i < out.size() && 2 * i < text.size(); ++i)
    out[i] = static_cast<std::uint8_t>(settings::LeadingHex(text.substr(2 * i, 2)));
}

}  // namespace

std::u16string CK641A::ContainerPath() const {
  const auto& option = m_pSettings->DIDeroOption;
  // The path depends on a byte of the ID page, so the page must be in place before any lookup or
  // table read.
  return DeviceContainerPath(FieldText(option.MPBinFileName), FieldText(option.MPBinFileName_BA),
                             m_IDPage[kIdPageTypeByte]);
}

bool CK641A::LookupCardMode(std::u16string_view flash_id, std::optional<std::u16string_view> ce,
                            std::optional<std::u16string_view> flash_type,
                            CardModeMatch& match, FlashIdMatch id_match) const {
  // The search fills this, but nothing here needs it.
  std::uint8_t kind = 0;
  return GetCardModePartNo(&kind, &match.offset, ContainerPath(),
                           static_cast<std::uint8_t>(m_nPort), &match.part_no, flash_id, ce,
                           flash_type, &match.size, &match.token_text, id_match) == 1;
}

bool CK641A::LookupForcedCardMode(std::array<std::uint8_t, 8>& id, std::u16string_view ce,
                                  std::u16string_view flash_type, CardModeMatch& match) const {
  const std::u16string id_text = FlashIdText(id);
  if (LookupCardMode(id_text, ce, flash_type, match)) return true;
  // A 12-digit setting fills six ID bytes and leaves the last two at zero, so a search for the
  // whole ID can miss an entry with real values there. Only then is the search repeated with the
  // first 12 characters alone.
  if (FieldText(m_pSettings->FlashSetting.FlashID).size() != kStoredFlashIdChars ||
      !LookupCardMode(std::u16string_view(id_text).substr(0, kStoredFlashIdChars), ce, flash_type, match,
                      FlashIdMatch::kLeading))
    return false;
  // The second token of the matched entry is its full flash ID. It replaces the caller's id, so an
  // ID page written earlier from the short one is stale and must be written again.
  ParseHexId(TokenOf(match.token_text, 2), id);
  return true;
}

void CK641A::WriteForcedIdPage(const std::array<std::uint8_t, 8>& id, int ces) {
  // Eight entries are rewritten whatever the count. With ces = 2, entries 0 and 1 carry the ID
  // padded with zeros and entries 2 to 7 become 0xFF; a count above 8 has no further effect.
  for (std::size_t entry = 0; entry < kIdEntriesWritten; ++entry) {
    auto* at = m_IDPage.data() + entry * kIdEntryBytes;
    if (static_cast<int>(entry) < ces) {
      std::copy(id.begin(), id.end(), at);
      std::fill_n(at + id.size(), kIdEntryBytes - id.size(), 0);
    } else {
      std::fill_n(at, kIdEntryBytes, 0xFF);
    }
  }
}

bool CK641A::ReadCardModeTable(const CardModeMatch& match, CardModeTable& out) const {
  return ReadCardModeTable(ContainerPath(), match, out);
}

bool CK641A::ReadCardModeTable(std::u16string_view path, const CardModeMatch& match,
                               CardModeTable& out) const {
  auto* bytes = reinterpret_cast<std::uint8_t*>(&out);
  // The fill comes first so that an entry shorter than the table leaves 0xFF in the tail instead
  // of old contents. A longer one is cut at the table size.
  std::memset(bytes, 0xFF, sizeof out);
  const std::size_t length = std::min<std::size_t>(match.size, kCardModeTableBytes);
  return ReadBinFile(static_cast<std::uint8_t>(m_nPort), path, match.offset, {bytes, length}) ==
         1;
}

bool CK641A::InstallCardModeTable(CardModeTable& table, int card_mode) {
  // Normalizing changes the caller's table in place and comes before parsing, so the boot
  // information and the stored copy derive from the same values.
  NormalizeLoadedTable(table);
  BootInfoSource source;
  source.card_mode = card_mode;
  // The ID and page type are taken from m_IDPage at this moment; the forced ways must have written
  // their page by now.
  std::copy_n(m_IDPage.begin(), source.flash_id.size(), source.flash_id.begin());
  GetCEBitmap(&source.ce_bitmap);
  source.id_page_type = m_IDPage[kIdPageTypeByte];
  std::array<std::uint8_t, kBootInfoBytes> boot;
  // A table the boot information cannot be built from changes nothing.
  if (ParseCardModeTable(table, source, boot) != 1) return false;
  *m_pCardModeTable = table;
  m_BootData = boot;
  return true;
}

void CK641A::SetCardModePartNo(std::u16string_view text) {
  // Every port's worker writes the one settings record's field: last writer
  // wins, one at a time.
  static std::mutex field_mutex;
  std::lock_guard<std::mutex> lock(field_mutex);
  auto& field = m_pSettings->DIDeroOption.CardModePartNo;
  // Clearing the whole field removes the tail of a longer earlier text, and copying at most size -
  // 1 units keeps the final 0.
  std::fill(std::begin(field), std::end(field), u'\0');
  std::copy_n(text.begin(), std::min(text.size(), std::size(field) - 1), field);
}

void CK641A::ClearCardModeTexts() {
  m_strCardModeText.clear();
  m_strPartNoText.clear();
}

bool CK641A::CardModeTokensOfRecord(std::array<std::u16string, 4>& tokens) {
  std::array<std::uint8_t, kMPRecordBytes> record;
  record.fill(0);
  if (ReadStoredMPRecord(record) != 1) return false;
  // Only a card-mode text the station writes: noise never reaches the settings.
  const std::optional<std::u16string> text = ValidRecordCardModeText(record);
  if (!text) return false;
  const std::u16string& card_mode = *text;
  // All four parts must be present: part number, flash ID, CE text and flash type, in this order.
  // On failure the array may be partly filled.
  for (int i = 0; i < 4; ++i)
    if (utility::GetTokenString(card_mode, u'_', i + 1, &tokens[i]) != 1) return false;
  return true;
}

bool CK641A::FindRecordCardMode(const std::array<std::u16string, 4>& tokens,
                                CardModeMatch& match) const {
  // The part number is not a search key. It is compared afterwards, so an entry for another part
  // with the same ID, CE and type is refused.
  return LookupCardMode(tokens[1], std::u16string_view(tokens[2]),
                        std::u16string_view(tokens[3]), match) &&
         match.part_no == tokens[0];
}

int CK641A::FindCardModeBin(int card_mode) {
  std::array<std::u16string, 4> tokens;
  CardModeMatch match;
  auto table = std::make_unique<CardModeTable>();
  if (ValidCardMode(card_mode) && CardModeTokensOfRecord(tokens)) {
    // The texts are set before the container is searched. If the search, the read or the
    // installation then fails, the two member texts are cleared again, but the settings field
    // keeps the record's text.
    m_strCardModeText = JoinTokens(tokens[0], tokens[1], tokens[2], tokens[3]);
    m_strPartNoText = tokens[0];
    SetCardModePartNo(m_strCardModeText);
    if (FindRecordCardMode(tokens, match) && ReadCardModeTable(match, *table) &&
        InstallCardModeTable(*table, card_mode))
      return 1;
  }
  ClearCardModeTexts();
  return 0;
}

int CK641A::FindCardModeBinByFlashID(int card_mode) {
  CardModeMatch match;
  auto table = std::make_unique<CardModeTable>();
  if (ValidCardMode(card_mode)) {
    const std::u16string id_text = FlashIdText(m_IDPage);
    const std::u16string ce_text = CeText(CountCEsWithFirstID(m_IDPage));
    // No flash type is known here, so the search runs without one and the type in the text comes
    // from the fourth token of the entry found. Unlike in FindCardModeBin, the texts change only
    // after the table is installed.
    if (LookupCardMode(id_text, std::u16string_view(ce_text), std::nullopt, match) &&
        ReadCardModeTable(match, *table) && InstallCardModeTable(*table, card_mode)) {
      m_strCardModeText =
          JoinTokens(match.part_no, id_text, ce_text, TokenOf(match.token_text, 4));
      m_strPartNoText = match.part_no;
      SetCardModePartNo(m_strCardModeText);
      return 1;
    }
  }
  ClearCardModeTexts();
  return 0;
}

int CK641A::GetCardModePartNoText(int card_mode) {
  if (!ValidCardMode(card_mode)) return 0;
  const auto& flash = m_pSettings->FlashSetting;
  std::array<std::uint8_t, 8> id{};
  ParseHexId(FieldText(flash.FlashID), id);
  const int ces = ForcedCECount(flash.CENum, flash.FlashNum);
  // The forced page replaces what the drive reported, and it stays replaced when the lookup below
  // fails.
  WriteForcedIdPage(id, ces);
  const std::u16string ce_text = CeText(ces);
  const std::u16string type_text = FlashTypeText(flash.FlashInterface);
  CardModeMatch match;
  auto table = std::make_unique<CardModeTable>();
  if (!LookupForcedCardMode(id, ce_text, type_text, match)) return 0;
  // A bin found by the first digits: the drive carries its whole ID.
  WriteForcedIdPage(id, ces);
  // A failure returns without clearing the card-mode texts, so those from an earlier call remain.
  if (!ReadCardModeTable(match, *table) || !InstallCardModeTable(*table, card_mode)) return 0;
  m_strCardModeText = JoinTokens(match.part_no, FlashIdText(id), ce_text, type_text);
  m_strPartNoText = match.part_no;
  return 1;
}

int CK641A::GetCardModeTableBySetting(CardModeTable* out) {
  const auto& flash = m_pSettings->FlashSetting;
  // The count is capped at 4 here, unlike in GetCardModePartNoText: a forced count of 8 writes
  // four entries and searches with the CE text for 4.
  const int ces = std::min(ForcedCECount(flash.CENum, flash.FlashNum), kForcedCECap);
  std::array<std::uint8_t, 8> id{};
  ParseHexId(FieldText(flash.FlashID), id);
  WriteForcedIdPage(id, ces);
  CardModeMatch match;
  // The ID can fit an entry of another part, so the name found must also equal the forced flash
  // name.
  if (!LookupForcedCardMode(id, CeText(ces), FlashTypeText(flash.FlashInterface), match) ||
      match.part_no != FieldText(flash.ForceFlashName))
    return 0;
  WriteForcedIdPage(id, ces);
  auto table = std::make_unique<CardModeTable>();
  if (!ReadCardModeTable(match, *table)) return 0;
  if (out) *out = *table;
  return 1;
}

int CK641A::GetCardModeTableByMPRecord(CardModeTable* out) {
  std::array<std::u16string, 4> tokens;
  if (!CardModeTokensOfRecord(tokens)) return 0;
  // Only the part number goes into the settings field here, where FindCardModeBin writes the whole
  // joined text.
  SetCardModePartNo(tokens[0]);
  CardModeMatch match;
  auto table = std::make_unique<CardModeTable>();
  if (!FindRecordCardMode(tokens, match) || !ReadCardModeTable(match, *table)) return 0;
  if (out) *out = *table;
  return 1;
}

int CK641A::GetCardModeTableByFlashID(CardModeTable* out) {
  CardModeMatch match;
  auto table = std::make_unique<CardModeTable>();
  const std::u16string ce_text = CeText(CountCEsWithFirstID(m_IDPage));
  if (!LookupCardMode(FlashIdText(m_IDPage), std::u16string_view(ce_text), std::nullopt, match) ||
      !ReadCardModeTable(match, *table))
    return 0;
  if (out) *out = *table;
  return 1;
}

int CK641A::GetCardModeCapacity(std::uint64_t* out) {
  // Refreshes m_IDPage first, because both the search by ID and the CE count below depend on it.
  ReadFlashID();
  const auto& flash = m_pSettings->FlashSetting;
  const bool forced = flash.ForceFlash == 1;
  auto table = std::make_unique<CardModeTable>();
  // A forced flash wins over everything. Otherwise a drive running its swap code is identified by
  // its stored record, and any other by its flash ID.
  const int found = forced                ? GetCardModeTableBySetting(table.get())
                    : IsRunningSwapCode() ? GetCardModeTableByMPRecord(table.get())
                                          : GetCardModeTableByFlashID(table.get());
  if (!found) return 0;
  // A null out turns the call into a plain test of whether a table can be found.
  if (!out) return 1;
  // Repeats the cap of GetCardModeTableBySetting, so the capacity counts the same CEs that the
  // table was searched with.
  const int ces = forced ? std::min(ForcedCECount(flash.CENum, flash.FlashNum), kForcedCECap)
                         : CountCEsWithFirstID(m_IDPage);
  *out = CardModeCapacitySectors(*table, ces);
  return 1;
}

}  // namespace qv::device
