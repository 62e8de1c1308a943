// CDGK641A: identifying the flash and selecting its card-mode bin among the
// unified bins of the bin folder (by the forced flash of the settings, by the
// drive's stored card-mode text, by the IDs read in ROM mode), the read-ID and
// init main codes of this path, and the part-code predicates.
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "device/card_mode_table.h"
#include "device/device_io.h"
#include "device/flash_geometry.h"
#include "device/image_match.h"
#include "device/port_commands.h"
#include "device/station_file.h"
#include "device/unified_bin.h"
#include "jobs/device_choice.h"
#include "jobs/dgk641a.h"
#include "jobs/port_globals.h"
#include "platform/format.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "utility/utility.h"

namespace qv::jobs {
namespace {

// Picks the card-mode bin for the connected flash and loads its table, on which the boot data and
// the part-code predicates then depend. IdentifyDGFlash chooses one of three rules, by forced
// setting, by stored card-mode text or by ROM IDs, and each of them goes through SearchDGBin and
// then LoadDGCardMode. The search leaves the file name in m_strBinFile and the S and M code names
// in members that later steps read, so identification has to come before LoadInitMain and the
// predicates.
constexpr char16_t kBinPrefix[] = u"58201D";
constexpr char16_t kSCodeTag[] = u"58201S";
constexpr char16_t kMCodeTag[] = u"58201M";
constexpr char16_t kOneCE[] = u"01";
constexpr int kMPTypeReMP = 2;
constexpr int kIdAttempts = 3;
constexpr std::uint8_t kMakerKeepsByte6 = 0xAD;
constexpr std::size_t kIdTextBytes = 8;
constexpr std::size_t kIdCompareBytes = 6;
constexpr std::uint64_t kMaxPlainInitMain = 0x4000;
constexpr int kSkipDGPlainInitMain = 0x08;

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Expects a character that IsHexDigit accepted. The tests rely on digits, capitals and small
// letters following each other in code order, so 'b' passes the second test and gives 11.
std::uint8_t HexValue(char16_t c) {
  if (c <= u'9') return static_cast<std::uint8_t>(c - u'0');
  if (c >= u'a') return static_cast<std::uint8_t>(c - u'a' + 10);
  return static_cast<std::uint8_t>(c - u'A' + 10);
}

// The underscores matter, because the text is later split at them again. An empty type still
// leaves the last underscore in place.
std::u16string CardModeName(std::u16string_view part, std::u16string_view id,
                            std::u16string_view ce, std::u16string_view type) {
  return platform::Format(u"%s_%s_%s_%s", part, id, ce, type);
}

}  // namespace

const std::array<std::u16string_view, kDgPartCodeCount> kDgPartCodes = {
    u"58201DD17", u"58201DE1B", u"58201DD18", u"58201DE47", u"58201DF49",
    u"58201DF6C", u"58201DE69", u"58201DE1E", u"58201DF1F", u"58201DF1G",
    u"58201DF77", u"58201DD15", u"58201DE1H"};

bool IsKnownDGPartFile(std::u16string_view name) {
  return std::any_of(kDgPartCodes.begin(), kDgPartCodes.end(),
                     [&](std::u16string_view code) { return name.find(code) != name.npos; });
}

// Reads at most six pairs, so the last two bytes stay 0. A pair with a wrong character leaves 0 in
// its own place without shifting the rest, and a single trailing character is ignored: "2CZZ4"
// gives 2C 00 and then zeros.
std::array<std::uint8_t, 8> ForcedFlashIdBytes(std::u16string_view text) {
  std::array<std::uint8_t, 8> id{};
  for (std::size_t i = 0; i < 6 && 2 * i + 1 < text.size(); ++i) {
    const char16_t hi = text[2 * i], lo = text[2 * i + 1];
    if (IsHexDigit(hi) && IsHexDigit(lo))
      id[i] = static_cast<std::uint8_t>(HexValue(hi) << 4 | HexValue(lo));
  }
  return id;
}

std::u16string CDGK641A::DgFilePath(std::u16string_view name) const {
  return m_strProgramFolder + Text(m_szBinFolder) + std::u16string(name);
}

// --- Identification -------------------------------------------------------------------

int CDGK641A::IdentifyDGFlash() {
  ReadFlashID();
  ReadDGFlashIDPage();
  // A forced flash is final: if its bin is not found, the drive's own text and IDs are not tried.
  if (m_pSettings->FlashSetting.ForceFlash != 0) return SelectDGBinBySetting();
  if (IsRunningSwapCode() == 1) return SelectDGBinInSwapCode();
  if (LoadReadFlashIDBin() == 0) return SelectDGBinInROM();
  const device::DeviceIo io = Io();
  for (auto variant : {device::FlashIdVariant::k1, device::FlashIdVariant::k2,
                       device::FlashIdVariant::k3}) {
    for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
      device::ReadFlashIDVariant(io, variant, false, m_IDPage);
      // Copied before the selection runs, since SelectDGBinInROM may zero bytes 6 and 7 of
      // m_IDPage; this copy keeps them as read.
      m_DgIdPage = m_IDPage;
      const int found =
          IsRunningSwapCode() == 1 ? SelectDGBinInSwapCode() : SelectDGBinInROM();
      if (found == 1) return 1;
    }
  }
  return 0;
}

// Makes up to 2 * 3 * 3 = 18 reads and stops at the first one that selects a bin. The result is a
// CE count on every path, so it does not tell the caller whether a bin was selected.
std::uint8_t CDGK641A::DGIdentifyRetry() {
  IsRunningSwapCode();  // asked first; the answer is not used
  if (LoadReadFlashIDBin() != 1)
    return static_cast<std::uint8_t>(device::CountCEsWithFirstID(m_IDPage));
  const device::DeviceIo io = Io();
  for (bool second : {false, true}) {
    for (auto variant : {device::FlashIdVariant::k1, device::FlashIdVariant::k2,
                         device::FlashIdVariant::k3}) {
      for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
        device::ReadFlashIDVariant(io, variant, second, m_IDPage);
        // Counted on the page as it was read, before the selection below changes ID bytes in it.
        const int count = device::CountCEsWithFirstID(m_IDPage);
        if (SelectDGBinInROM() == 1) return static_cast<std::uint8_t>(count);
      }
    }
  }
  return static_cast<std::uint8_t>(device::CountCEsWithFirstID(m_IDPage));
}

std::uint8_t CDGK641A::ReadDGFlashIDPage() {
  // A port outside the board returns 0 and leaves the page as it was.
  if (m_nPort < 0 || m_nPort >= kBoardPorts) return 0;
  return device::UstorGetFlashID(m_clock, m_DgIdPage, m_nPort, false,
                                 static_cast<std::uint32_t>(m_nScsiTimeout)) != 0
             ? 1
             : 0;
}

// --- The common search and the loading of its entry ----------------------------------

int CDGK641A::FindSMCodeBins(std::span<const unified_bin::BinName> names) {
  SetText(m_szSCodeName, u"");
  SetText(m_szMCodeName, u"");
  bool s_seen = false, m_seen = false;
  // Ends once both tags were seen. Until then a later name with the same tag replaces the earlier
  // one: S1, S2, M1, S3 gives S2 and M1.
  for (std::size_t i = 0; i < std::min(names.size(), kDgListedBins) && !(s_seen && m_seen); ++i) {
    const char16_t* text = names[i].Text;
    // The search for the terminator is bounded, so a name that fills its whole field is still read
    // correctly.
    const std::u16string name(
        text, std::find(text, text + std::min(kDgBinNameTakenChars, unified_bin::kBinNameChars),
                        u'\0'));
    if (name.find(kSCodeTag) != name.npos) {
      SetText(m_szSCodeName, name);
      s_seen = true;
    }
    if (name.find(kMCodeTag) != name.npos) {
      SetText(m_szMCodeName, name);
      m_seen = true;
    }
  }
  return s_seen && m_seen ? 1 : 0;
}

// Takes the first file that has an entry for this ID and CE text, carries a known part code and
// lists both an S and an M code bin. The found argument is written only on success.
bool CDGK641A::SearchDGBin(std::u16string_view id_text, std::u16string_view ce_text,
                           DgMatch& found) {
  m_strBinFile = kBinPrefix;
  for (const std::u16string& name : device::ListMatchingFiles(DgFilePath(u"58201D*"))) {
    const std::u16string path = DgFilePath(name);
    // Declared inside the loop so that nothing from a rejected file carries over to the next one.
    CardModeMatch entry;
    std::uint8_t kind = 0;
    if (device::GetCardModePartNo(&kind, &entry.offset, path, static_cast<std::uint8_t>(m_nPort),
                                  &entry.part_no, id_text, ce_text, std::nullopt, &entry.size,
                                  &entry.token_text) != 1)
      continue;
    if (!IsKnownDGPartFile(name)) continue;
    // Set before the code bins are checked, so the name stands for a selected file only when the
    // search returns true.
    m_strBinFile = name;
    std::vector<unified_bin::BinName> names(kDgListedBins, unified_bin::BinName{});
    if (device::GetTotalBinNameInUnifiedBin(path, names) != 1 || FindSMCodeBins(names) != 1)
      continue;
    found.path = path;
    found.entry = std::move(entry);
    return true;
  }
  return false;
}

// Uses m_nCardMode as it stands, so a caller that needs mode 1 must set it first. A table that
// could not be read is not installed.
bool CDGK641A::LoadDGCardMode(const DgMatch& found) {
  auto table = std::make_unique<device::CardModeTable>();
  // A table the boot information cannot be built from is not selected.
  return ReadCardModeTable(found.path, found.entry, *table) && InstallCardModeTable(*table, m_nCardMode);
}

// --- The three selection rules ----------------------------------------------------------

int CDGK641A::SelectDGBinBySetting() {
  if (m_nMPType == kMPTypeReMP) return 0;
  // Turning the setting into bytes and back gives it the same text form as an ID read from the
  // drive.
  const std::u16string id_text = device::FlashIdText(
      ForcedFlashIdBytes(platform::FieldText(m_pSettings->FlashSetting.FlashID)));
  DgMatch found;
  if (!SearchDGBin(id_text, kOneCE, found) || !LoadDGCardMode(found)) return 0;
  // The texts are set only after the table loaded; a failed forced selection returns before
  // touching them.
  m_strCardModeText = CardModeName(found.entry.part_no, id_text, kOneCE, u"");
  m_strPartNoText = found.entry.part_no;
  return 1;
}

int CDGK641A::SelectDGBinInSwapCode() {
  // Only a card-mode text that ends inside its field, in four tokens: the rest
  // of the record is not part of it.
  std::array<std::u16string, 4> tokens;
  if (CardModeTokensOfRecord(tokens)) {
    m_strCardModeText = CardModeName(tokens[0], tokens[1], tokens[2], tokens[3]);
    m_strPartNoText = tokens[0];
    SetCardModePartNo(m_strCardModeText);
    DgMatch found;
    // The ID alone is not enough: the first matching file must also carry the stored part number.
    // If it differs, no further file is tried.
    if (SearchDGBin(tokens[1], tokens[2], found) && found.entry.part_no == tokens[0]) {
      m_nCardMode = 1;
      if (LoadDGCardMode(found)) return 1;
    }
  }
  // The texts were set before the search, so a failure has to clear them again.
  ClearCardModeTexts();
  return 0;
}

int CDGK641A::SelectDGBinInROM() {
  std::array<std::uint8_t, kIdTextBytes> id;
  std::copy_n(m_IDPage.begin(), id.size(), id.begin());
  id[7] = 0;
  // Byte 6 counts only for maker byte 0xAD. With any other maker an ID that differs just there
  // yields the same search text.
  if (id[0] != kMakerKeepsByte6) id[6] = 0;
  // Written back so that later readers of m_IDPage see the same ID that was searched for.
  std::copy(id.begin(), id.end(), m_IDPage.begin());
  const std::u16string id_text = device::FlashIdText(id);
  DgMatch found;
  if (SearchDGBin(id_text, kOneCE, found)) {
    std::u16string type;
    // Tokens count from 1, so the fourth is the type that ends the card-mode text.
    utility::GetTokenString(found.entry.token_text, u'_', 4, &type);
    m_strCardModeText = CardModeName(found.entry.part_no, id_text, kOneCE, type);
    m_strPartNoText = found.entry.part_no;
    SetCardModePartNo(m_strCardModeText);
    m_nCardMode = 1;
    if (LoadDGCardMode(found)) return 1;
  }
  ClearCardModeTexts();
  return 0;
}

// --- The init codes of this path ---------------------------------------------------------

int CDGK641A::LoadReadFlashIDBin() { return RunReadIdFile(DgFilePath(u"InitReadID.bin")); }

int CDGK641A::LoadInitMain() {
  // With the bit clear, the M code of the selected bin is run and a bin must have been selected;
  // with it set, the separate InitMain.bin is run instead.
  if ((m_pSettings->DIDeroOption.SkipDGFlag & kSkipDGPlainInitMain) == 0) {
    const std::u16string m_code = MCodeName();
    if (m_code.empty()) return 0;
    return RunInitMainWithRetryCode(DgFilePath(m_strBinFile), m_code);
  }
  device::StationFile file;
  if (file.Open(DgFilePath(u"InitMain.bin")) != device::StationFile::OpenResult::kOk) return 0;
  const std::uint64_t size = file.size();
  // Checked before the buffer is allocated: an empty file or one above 16384 bytes is refused.
  if (size < 1 || size > kMaxPlainInitMain) return 0;
  std::vector<std::uint8_t> image(size);
  if (!file.ReadAt(0, image.data(), image.size())) return 0;
  return RunImageAt9000(image);
}

// --- Part-code predicates ----------------------------------------------------------------

int CDGK641A::PartCodeWithCell(int cell, std::u16string_view code) const {
  // The low three bits of byte 32 must agree as well as the file name, so both boot data and bin
  // name must be current.
  if ((m_BootData[32] & 0x07) != cell) return 0;
  return m_strBinFile.find(code) != m_strBinFile.npos ? 1 : 0;
}

int CDGK641A::IsPartCodeDD18() const {
  // Also asks for a high nibble of 1: 0x12 passes, 0x22 does not.
  if ((m_BootData[32] >> 4) != 1) return 0;
  return PartCodeWithCell(2, u"58201DD18");
}
int CDGK641A::IsPartCodeDE1B() const { return PartCodeWithCell(2, u"58201DE1B"); }
int CDGK641A::IsPartCodeDE1E() const { return PartCodeWithCell(2, u"58201DE1E"); }
int CDGK641A::IsPartCodeDF1F() const { return PartCodeWithCell(2, u"58201DF1F"); }
int CDGK641A::IsPartCodeDF1G() const { return PartCodeWithCell(2, u"58201DF1G"); }
int CDGK641A::IsPartCodeDE69() const { return PartCodeWithCell(1, u"58201DE69"); }
int CDGK641A::IsPartCodeDF6C() const { return PartCodeWithCell(1, u"58201DF6C"); }
int CDGK641A::IsPartCodeDF77() const { return PartCodeWithCell(0, u"58201DF77"); }

int CDGK641A::IsMicronFlashDG() const {
  if ((m_BootData[32] & 0x07) != 2) return 0;
  // The bin name can settle it alone; otherwise the answer for the port decides.
  if (PartCodeWithCell(2, u"58201DE1H") == 1) return 1;
  return IsMicronFlashOnPort(static_cast<std::uint8_t>(m_nPort));
}

int CDGK641A::IsSameIDOnOtherCE() const {
  const auto ce0 = m_DgIdPage.begin();
  // Compares the first six ID bytes of CE 1 and CE 2 with those of CE 0; one match is enough, and
  // differences in later bytes do not count.
  for (std::size_t ce : {1u, 2u})
    if (std::equal(ce0, ce0 + kIdCompareBytes, ce0 + ce * device::kIdEntryBytes)) return 1;
  return 0;
}

}  // namespace qv::jobs
