/*
 * Builds a complete unified bin in memory from the flash's ID text, CE count, size code, planes,
 * pages per block and card mode, then writes it to disk. A sample card-mode table is patched at
 * fixed offsets, and the card-mode and CIS bins take their names from the same tokens, so both
 * name the same flash. The first piece that fails to build ends the work with its error text
 * before the image file is opened, which leaves an older image as it was.
 */
#include "first_mp_container.h"

#include <fstream>
#include <system_error>

#include "card_mode_table_fixture.h"
#include "init_code_fixture.h"
#include "unified_bin_builder.h"

namespace sim::station {

using qv::device::testing::PutName;
using qv::device::testing::SampleTable;
using qv::device::testing::TableBytes;
namespace tools = qv::tools;

// The card-mode tokens of the flash's table and CIS options.
std::u16string FlashTokens(const Flash& f) {
  // The count is one digit: a ce_count of 2 gives "_02", and one above 9 would give a character
  // that is no digit.
  return u"PN_" + f.id_text + u"_0" + std::u16string(1, char16_t(u'0' + f.profile.ce_count)) +
         u"_TG";
}

// The unified bin fitted to `f`, written to `path`; an error text, empty when
// written.
std::string WriteFirstMPContainer(const Flash& f, const std::filesystem::path& path) {
  TableBytes table = SampleTable();
  table.Set(522, {static_cast<std::uint8_t>(f.size_code << 4)});
  // 0x98 has its low three bits clear for the planes: 2 gives 0x9A, while 8 would vanish into a
  // bit already set.
  table.Set(521, {static_cast<std::uint8_t>(0x98 | f.profile.planes)});
  table.Set(527, {0x00});  // pages per block from bytes 52-53
  table.Le16(11267, static_cast<std::uint16_t>(f.profile.pages_per_block));
  // These names match the FW and INITCODE bins put in the container below; rename both sides
  // together.
  PutName(table, 627, u"FW");
  PutName(table, 1147, u"INITCODE");
  table.Le32(1740, 1).Le32(1744, 2);  // one zone ...
  table.Set(7924, {0});               // ... without gap blocks
  tools::Built card = tools::BuildNamedBin(u"CARDMODE_" + FlashTokens(f), table.Body());
  if (!card.ok()) return card.error;
  std::vector<std::uint8_t> option(64 + 1 + 64, 0);
  option[10] = 2;     // two CIS copies per block
  option[13] = 0x80;  // ... counted by byte 10
  option[18] = 5;
  option[64] = 2;     // voltage not checked
  tools::Built cis = tools::BuildNamedBin(u"CISOPTION_" + FlashTokens(f), option);
  if (!cis.ok()) return cis.error;
  tools::Built code = tools::BuildCodeBin("CODE", {{"I1", 0, kFirstMPInitI},
                                                   {"I2", 1, kFirstMPInitII},
                                                   {"ENTRY", 12, kFirstMPEntry},
                                                   {"INIT0", 11, kFirstMPInit0},
                                                   {"MAIN", 5, kFirstMPInitMain}});
  if (!code.ok()) return code.error;
  // The entry type is the card mode less one: mode 1 gives type 0, and a mode of 0 would wrap to
  // 255.
  tools::Built fw = tools::BuildCodeBin(
      "CODE", {{"SWAP", static_cast<std::uint8_t>(f.card_mode - 1), kFirstMPSwap}});
  if (!fw.ok()) return fw.error;
  tools::Built container = tools::BuildContainer({{u"INIT", tools::BuildTextBin(u"UNIFIEDBIN").bytes},
                                                  {u"CARDMODE_PN", card.bytes},
                                                  {u"CISOPTION_PN", cis.bytes},
                                                  {u"INITCODE", code.bytes},
                                                  {u"FW", fw.bytes}});
  if (!container.ok()) return container.error;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(container.bytes.data()),
            static_cast<std::streamsize>(container.bytes.size()));
  return out ? std::string() : "cannot write " + path.string();
}

}  // namespace sim::station
