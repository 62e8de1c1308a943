#include "station_drives.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "first_mp_pieces.h"
#include "platform/text.h"
#include "sim/controller_memory.h"
#include "sim/drive.h"

namespace sim::station {
namespace {

std::string Key(const BoardDrive& d, const char16_t* key) {
  std::optional<std::u16string> v = d.document->RawValue(d.section, key);
  return v ? platform::ToUtf8(*v) : std::string();
}

std::vector<PhysBlock> Blocks(const std::string& list) {
  std::vector<PhysBlock> out;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find(',', at);
    std::string item = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    unsigned ce = 0, plane = 0, block = 0;
    if (std::sscanf(item.c_str(), " %u:%u:%u", &ce, &plane, &block) == 3)
      out.push_back({static_cast<std::uint8_t>(ce), static_cast<std::uint8_t>(plane),
                     static_cast<std::uint16_t>(block)});
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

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

// The security firmware's keys; none of them: a drive without it.
void ReadSecureLun(const BoardDrive& d, SecureLunConfig& c) {
  const std::string words = Key(d, u"SecureLunWords");
  if (words.empty()) return;
  c.present = true;
  const std::vector<std::uint32_t> w = HexList(words), a = HexList(Key(d, u"SecureLunAttributes"));
  for (int lun = 0; lun < kSecureLuns; ++lun) {
    if (lun < static_cast<int>(w.size())) c.lun_words[lun] = w[lun];
    if (lun < static_cast<int>(a.size())) c.lun_attributes[lun] = static_cast<std::uint8_t>(a[lun]);
  }
  auto number = [&](const char16_t* key, std::uint32_t fallback, int base) {
    const std::string v = Key(d, key);
    return v.empty() ? fallback : static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, base));
  };
  c.key_byte = static_cast<std::uint8_t>(number(u"SecureKeyByte", 0, 16));
  c.retry_limit = static_cast<std::uint8_t>(number(u"SecureTryLimit", 5, 10));
  c.tries_left = static_cast<std::uint8_t>(number(u"SecureTries", c.retry_limit, 10));
  c.unlocked = number(u"SecureUnlocked", 0, 10) != 0;
  const std::vector<std::uint8_t> hint = AnsiBytes(Key(d, u"SecureHint"));
  std::copy_n(hint.begin(), std::min(hint.size(), c.hint.size()), c.hint.begin());
  c.password = AnsiBytes(Key(d, u"SecurePassword"));
  if (c.password.size() > 16) c.password.resize(16);
  const std::vector<std::uint32_t> k = HexList(Key(d, u"SecureKeyWords"));
  for (std::size_t i = 0; i < c.key_words.size() && i < k.size(); ++i) c.key_words[i] = k[i];
  c.key_addend = number(u"SecureKeyAddend", 0, 16);
}

// The drive with another maker tag in its INQUIRY data: what a drive of another
// product line answers.
class TaggedInquiry : public ScsiTarget {
 public:
  TaggedInquiry(std::shared_ptr<Drive> drive, std::string tag) : drive_(std::move(drive)), tag_(std::move(tag)) {}
  ScsiReply Execute(std::span<const std::uint8_t> cdb, DataDirection direction,
                    std::span<std::uint8_t> data, std::uint32_t timeout_seconds) override {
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

}  // namespace

std::string BoardFlashName(const platform::ProfileDocument& board) {
  std::optional<std::u16string> v = board.RawValue(u"Station", u"Flash");
  return v && !v->empty() ? platform::ToUtf8(*v) : std::string("station_board");
}

sim::TargetFactory StationDriveFactory(DriveConfigHook adjust) {
  return [adjust](const BoardDrive& d) -> std::shared_ptr<ScsiTarget> {
    Flash flash;
    std::string name = Key(d, u"Flash");
    if (name.empty()) name = BoardFlashName(*d.document);
    if (!FlashByName(name, &flash)) return nullptr;
    for (const PhysBlock& b : Blocks(Key(d, u"FactoryBad"))) flash.profile.defects.factory_bad.push_back(b);
    for (const PhysBlock& b : Blocks(Key(d, u"GrownBad")))
      flash.profile.defects.grown_bad.push_back({b, 1});
    DriveConfig config = BlankDriveConfig(flash);
    ReadSecureLun(d, config.secure);
    if (adjust) adjust(d, config);
    std::shared_ptr<Drive> drive = Drive::Create(std::move(config));
    if (!drive) return nullptr;
    std::string codes = Key(d, u"InitCodes");
    if (codes.empty() || codes == "FirstMP") RegisterFirstMPInitCodes(*drive);
    std::string tag = Key(d, u"PortTag");
    if (!tag.empty()) {
      std::vector<std::uint8_t> bytes(mem::kPortTagSize, 0);
      std::memcpy(bytes.data(), tag.data(), std::min<std::size_t>(tag.size(), bytes.size()));
      drive->WithState([&](DriveState& s) { return s.memory.Write(2, mem::kPortTag, bytes); });
    }
    std::string inquiry = Key(d, u"InquiryTag");
    if (!inquiry.empty() && inquiry != "VXNT1") return std::make_shared<TaggedInquiry>(drive, inquiry);
    return drive;
  };
}

}  // namespace sim::station
