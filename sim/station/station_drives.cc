/*
 * Turns the keys of one board-file section into a simulated drive. StationDriveFactory is the
 * entry for a board load and calls MakeStationDrive, which picks a flash, fills a DriveConfig from
 * the keys, creates the drive and then applies what needs a live drive: init codes, a produced
 * flash and the port tag. Key values reach all these steps as UTF-8 text through Key, and small
 * list parsers split the comma-separated ones. A step that refuses a key leaves its reason in an
 * error string, and the factory passes that reason on to the board.
 */
#include "station_drives.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "first_mp_pieces.h"
#include "platform/text.h"
#include "sim/controller_memory.h"
#include "sim/drive.h"
#include "sim/engine_images.h"
#include "sim/flash_file.h"
#include "sim/init_behaviour.h"
#include "sim/sort_fault_file.h"

namespace sim::station {
namespace {

// An absent key and a key with an empty value both give an empty string, so the callers treat
// either one as "use the default".
std::string Key(const BoardDrive& d, const char16_t* key) {
  std::optional<std::u16string> v = d.document->RawValue(d.section, key);
  return v ? platform::ToUtf8(*v) : std::string();
}

// Expands items into single blocks: "0:1:3-5,0:0:9" gives blocks 3, 4 and 5 of plane 1, then block
// 9 of plane 0. An item with fewer than three numbers adds nothing and raises no error.
std::vector<PhysBlock> Blocks(const std::string& list) {
  std::vector<PhysBlock> out;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find(',', at);
    std::string item = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    unsigned ce = 0, plane = 0, block = 0, last = 0;
    const int read = std::sscanf(item.c_str(), " %u:%u:%u-%u", &ce, &plane, &block, &last);
    // Three numbers mean a single block, so the run ends where it starts.
    if (read == 3) last = block;
    // The 0xFFFF bound keeps the block number within its 16-bit field and ends the loop even when
    // the run's last number is huge. A run written backwards, such as 5-3, adds nothing.
    for (unsigned b = block; read >= 3 && b <= last && b <= 0xFFFF; ++b)
      out.push_back({static_cast<std::uint8_t>(ce), static_cast<std::uint8_t>(plane), static_cast<std::uint16_t>(b)});
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// Position matters to the callers, so no item is dropped: an empty or unreadable one becomes 0 and
// the later ones keep their index. strtoul skips leading blanks, so "A0, 1f,FF" gives 0xA0, 0x1F,
// 0xFF. A comma at the very end adds no item.
std::vector<std::uint32_t> HexList(const std::string& list) {
  std::vector<std::uint32_t> out;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find(',', at);
    std::string item = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    out.push_back(static_cast<std::uint32_t>(std::strtoul(item.c_str(), nullptr, 16)));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

std::vector<std::uint8_t> AnsiBytes(const std::string& utf8) {
  const std::string ansi = platform::ToCodePage(platform::FromUtf8(utf8), platform::kAnsiCodePage);
  return std::vector<std::uint8_t>(ansi.begin(), ansi.end());
}

// The security firmware's keys. Without SecureLunWords the drive has no
// configured firmware (a produced drive runs the one of its PIA), but its
// cipher words still come from the keys: the PIA does not hold them.
void ReadSecureLun(const BoardDrive& d, SecureLunConfig& c) {
  // The fallback applies only to an absent or empty key; text that is no number reads as 0.
  auto number = [&](const char16_t* key, std::uint32_t fallback, int base) {
    const std::string v = Key(d, key);
    return v.empty() ? fallback : static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, base));
  };
  // The key byte, key words and addend are read ahead of the SecureLunWords check, because they
  // must reach the configuration even when the function returns there.
  c.key_byte = static_cast<std::uint8_t>(number(u"SecureKeyByte", 0, 16));
  const std::vector<std::uint32_t> k = HexList(Key(d, u"SecureKeyWords"));
  for (std::size_t i = 0; i < c.key_words.size() && i < k.size(); ++i) c.key_words[i] = k[i];
  c.key_addend = number(u"SecureKeyAddend", 0, 16);
  const std::string words = Key(d, u"SecureLunWords");
  if (words.empty()) return;
  c.present = true;
  const std::vector<std::uint32_t> w = HexList(words), a = HexList(Key(d, u"SecureLunAttributes"));
  // Lists shorter than the LUN count leave the remaining LUNs at the values the configuration
  // already had; extra items are ignored.
  for (int lun = 0; lun < kSecureLuns; ++lun) {
    if (lun < static_cast<int>(w.size())) c.lun_words[lun] = w[lun];
    if (lun < static_cast<int>(a.size())) c.lun_attributes[lun] = static_cast<std::uint8_t>(a[lun]);
  }
  c.retry_limit = static_cast<std::uint8_t>(number(u"SecureTryLimit", 5, 10));
  // Must follow the retry limit, which is its fallback: with SecureTryLimit=3 and no SecureTries
  // the drive starts with 3 tries left.
  c.tries_left = static_cast<std::uint8_t>(number(u"SecureTries", c.retry_limit, 10));
  c.unlocked = number(u"SecureUnlocked", 0, 10) != 0;
  const std::vector<std::uint8_t> hint = AnsiBytes(Key(d, u"SecureHint"));
  std::copy_n(hint.begin(), std::min(hint.size(), c.hint.size()), c.hint.begin());
  c.password = AnsiBytes(Key(d, u"SecurePassword"));
  // The limit counts bytes of the ANSI code page, so the cut comes after the conversion.
  if (c.password.size() > 16) c.password.resize(16);
}

// The names of a comma list, blanks trimmed.
std::vector<std::string> Names(const std::string& list) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // When no comma is left, `end` becomes the list's size and `at` one more than that, which ends
  // the loop. The `<=` lets an empty list through once, and its empty item is dropped below.
  while (at <= list.size()) {
    std::size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(at, end - at);
    // For an item of blanks alone the search gives npos and this erases everything; the next erase
    // then starts at 0 on an empty string, which is allowed.
    item.erase(0, item.find_first_not_of(' '));
    item.erase(item.find_last_not_of(' ') + 1);
    if (!item.empty()) out.push_back(item);
    at = end + 1;
  }
  return out;
}

// The faults of the section's "Sort." keys, as a fault profile of the flash.
bool ReadSortFaults(const BoardDrive& d, const FlashProfile& profile, SortFaults& out, std::string* error) {
  // Builds the text of a fault profile in memory so that ParseSortFaults can read it:
  // "Sort.RetryItems=4" becomes "RetryItems=4" under [Faults]. The flash profile goes along
  // because faults outside the flash are refused. Without any such key `out` stays as it was and
  // the result is true.
  std::string text = "[Faults]\r\n";
  bool any = false;
  for (const std::u16string& key : d.document->Keys(d.section)) {
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    if (key.rfind(u"Sort.", 0) != 0) continue;
    text += platform::ToUtf8(key.substr(5)) + "=" + Key(d, key.c_str()) + "\r\n";
    any = true;
  }
  if (!any) return true;
  std::optional<SortFaults> faults = ParseSortFaults(text, profile, error);
  if (!faults) return false;
  out = std::move(*faults);
  return true;
}

// The init codes of the bin set: its read-ID code runs and readies the flash;
// its init main does so and, when `takes_upload`, takes the boot data the host
// uploaded last, as the controller's main code does.
void RegisterBinSetCodes(Drive& drive, bool takes_upload) {
  // Reads exactly eight characters, so a tag constant must have at least that many. The code
  // images are recognised by these leading bytes.
  const auto tag = [](const char* text) { return std::vector<std::uint8_t>(text, text + 8); };
  const InitBehaviour ready = [](InitContext&) { return ExecOutcome::Ok(); };
  drive.RegisterInitBehaviour(InitCodeKind::kReadId, ExecMatch{{}, 0x9000, {}, tag(kBinSetReadIdTag)}, ready);
  drive.RegisterInitBehaviour(InitCodeKind::kInitMain, ExecMatch{{}, 0x9000, {}, tag(kBinSetInitMainTag)},
                              takes_upload ? behaviour::EchoUploadToBootData() : ready);
}

// The drive with another maker tag in its INQUIRY data: what a drive of another
// product line answers.
class TaggedInquiry : public ScsiTarget {
 public:
  TaggedInquiry(std::shared_ptr<Drive> drive, std::string tag) : drive_(std::move(drive)), tag_(std::move(tag)) {}
  ScsiReply Execute(std::span<const std::uint8_t> cdb, DataDirection direction,
                    std::span<std::uint8_t> data, std::uint32_t timeout_seconds) override {
    // The drive answers first and the tag is laid over its data afterwards; the other way round
    // the drive's own answer would replace it. Opcode 0x12 is INQUIRY, and a buffer under 45 bytes
    // does not reach the end of the tag field, so it is left alone. A tag shorter than five
    // characters replaces only the first bytes of the field.
    ScsiReply r = drive_->Execute(cdb, direction, data, timeout_seconds);
    if (!cdb.empty() && cdb[0] == 0x12 && data.size() >= 45)
      std::memcpy(data.data() + 40, tag_.data(), std::min<std::size_t>(tag_.size(), 5));
    return r;
  }
  void AttachHost(TargetHost* host) override { drive_->AttachHost(host); }
  std::optional<UsbIdentity> ReportedIdentity() override { return drive_->ReportedIdentity(); }
  std::optional<std::uint8_t> ReportedMaxSpeed() override { return drive_->ReportedMaxSpeed(); }

 private:
  std::shared_ptr<Drive> drive_;
  std::string tag_;
};

// The largest flash file read: far more than a board's produced drive holds.
constexpr std::uintmax_t kMaxFlashFileBytes = 256u << 20;

// The flash of an earlier production from the file `name` beside the board
// file, put into the drive's blank flash, then the drive powered on anew so
// that it boots from it. False, with `why`, when the name or the file is
// refused.
bool LoadProducedFlash(const BoardDrive& d, const std::string& name, Drive& drive, std::string& why) {
  namespace fs = std::filesystem;
  const fs::path file(name);
  // The colon is refused along with the separators because "C:name" would also lead out of the
  // board's folder.
  if (name.find_first_of("/\\:") != std::string::npos || name == "." || name == "..") {
    why = "ProducedFlash=" + name + ": a file name beside the board file, without a folder";
    return false;
  }
  const fs::path path = fs::path(d.folder) / file;
  std::error_code ec;
  // The size is checked before the buffer is allocated, so an oversized file costs no memory.
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kMaxFlashFileBytes) {
    why = "ProducedFlash=" + name + ": " + (ec ? "cannot be read" : "too large for a flash file");
    return false;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    why = "ProducedFlash=" + name + ": cannot be read";
    return false;
  }
  std::string error;
  const bool taken = drive.WithState([&](DriveState& s) {
    std::vector<std::uint8_t> boot;
    // The file is decoded into a separate flash of the drive's own profile, defects included.
    // Until every check has passed the drive's state is untouched, so a refused file leaves no
    // half-loaded flash.
    sim::Nand flash(s.nand.profile());
    if (!LoadFlashFile(bytes, flash, boot, &error)) return false;
    if (!boot.empty() && boot.size() != s.boot_data.size()) {
      error = "the flash file's boot area is not of this controller";
      return false;
    }
    s.nand = std::move(flash);
    // A file without boot data leaves the drive's present boot area in place.
    if (!boot.empty()) {
      s.boot_data = std::move(boot);
      s.boot_data_from_host = false;
    }
    return true;
  });
  if (!taken) {
    why = "ProducedFlash=" + name + ": " + error;
    return false;
  }
  // The drive was created on a blank flash, so its mode still reflects that until it starts again.
  drive.PowerCycle();
  return true;
}

}  // namespace

std::string BoardFlashName(const platform::ProfileDocument& board) {
  std::optional<std::u16string> v = board.RawValue(u"Station", u"Flash");
  return v && !v->empty() ? platform::ToUtf8(*v) : std::string("station_board");
}

std::shared_ptr<Drive> MakeStationDrive(const BoardDrive& d, const DriveConfigHook& adjust, std::string* error) {
  std::string ignored;
  // Lets the steps below write their reason without testing for a null `error` each time.
  std::string& why = error ? *error : ignored;
  Flash flash;
  std::string name = Key(d, u"Flash");
  // The section's own Flash key wins over the board-wide one in [Station].
  if (name.empty()) name = BoardFlashName(*d.document);
  if (!FlashByName(name, &flash)) {
    why = "unknown flash " + name;
    return nullptr;
  }
  // Added to the defects the named flash already has: "two_ces_one_plane" keeps its bad block 9 on
  // CE 1. Defects go in before the configuration is built, since that copies the profile.
  for (const PhysBlock& b : Blocks(Key(d, u"FactoryBad"))) flash.profile.defects.factory_bad.push_back(b);
  for (const PhysBlock& b : Blocks(Key(d, u"GrownBad")))
    flash.profile.defects.grown_bad.push_back({b, 1});
  DriveConfig config = BlankDriveConfig(flash);
  const std::vector<std::uint32_t> cell = HexList(Key(d, u"CellFlags"));
  for (std::size_t i = 0; i < cell.size() && i < config.cell_flags.size(); ++i)
    config.cell_flags[i] = static_cast<std::uint8_t>(cell[i]);
  const std::string swap_tag = Key(d, u"SwapCodeTag");
  if (!swap_tag.empty()) {
    // Short tags are filled up with zero bytes and longer ones cut to five.
    std::array<std::uint8_t, 5> tag{};
    std::memcpy(tag.data(), swap_tag.data(), std::min<std::size_t>(swap_tag.size(), tag.size()));
    config.swap_code_maker_tag = tag;
  }
  const std::string user = Key(d, u"UserSectors");
  if (!user.empty()) config.user_sectors = static_cast<std::uint32_t>(std::strtoul(user.c_str(), nullptr, 10));
  if (!ReadSortFaults(d, config.profile, config.sort_faults, &why)) return nullptr;
  ReadSecureLun(d, config.secure);
  // Runs after all configuration keys are read, so the hook sees their values and has the last
  // word before the drive is created.
  if (adjust) adjust(d, config);
  std::shared_ptr<Drive> drive = Drive::Create(std::move(config));
  if (!drive) {
    why = "the drive cannot be made";
    return nullptr;
  }
  const std::string codes = Key(d, u"InitCodes");
  // Several sets can be registered on one drive, in the order listed. An unknown name abandons the
  // drive already made.
  for (const std::string& code : Names(codes.empty() ? std::string("FirstMP") : codes)) {
    if (code == "FirstMP") RegisterFirstMPInitCodes(*drive);
    else if (code == "BinSet" || code == "BinSetKeepingBoot") RegisterBinSetCodes(*drive, code == "BinSet");
    else if (code == "EngineImages") RegisterEngineImages(drive->Behaviours());
    else {
      why = "unknown init codes " + code;
      return nullptr;
    }
  }
  const std::string produced = Key(d, u"ProducedFlash");
  if (!produced.empty() && !LoadProducedFlash(d, produced, *drive, why)) return nullptr;
  std::string tag = Key(d, u"PortTag");
  if (!tag.empty()) {
    // The whole field is written, with zeros after a short text. This comes after the power cycle
    // of a produced flash, so that restart cannot disturb the tag.
    std::vector<std::uint8_t> bytes(mem::kPortTagSize, 0);
    std::memcpy(bytes.data(), tag.data(), std::min<std::size_t>(tag.size(), bytes.size()));
    drive->WithState([&](DriveState& s) { return s.memory.Write(2, mem::kPortTag, bytes); });
  }
  return drive;
}

sim::TargetFactory StationDriveFactory(DriveConfigHook adjust) {
  // The hook is captured by value, so the factory does not depend on the caller's copy staying
  // alive.
  return [adjust](const BoardDrive& d) -> std::shared_ptr<ScsiTarget> {
    std::string error;
    std::shared_ptr<Drive> drive = MakeStationDrive(d, adjust, &error);
    if (!drive) {
      if (d.refusal) *d.refusal = platform::FromUtf8(error);
      return nullptr;
    }
    std::string inquiry = Key(d, u"InquiryTag");
    // The wrapper shares ownership of the drive, which keeps it alive after the local pointer is
    // gone.
    if (!inquiry.empty() && inquiry != "VXNT1") return std::make_shared<TaggedInquiry>(drive, inquiry);
    return drive;
  };
}

}  // namespace sim::station
