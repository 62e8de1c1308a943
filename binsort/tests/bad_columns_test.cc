// The CE/plane group map and the bad-column information on a simulated drive: entry
// lists of small synthetic pages, the bytes the controller receives, the packed form,
// the header and the dump files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "binsort/bad_columns.h"
#include "binsort/device.h"
#include "binsort/setup.h"
#include "binsort_sim_host.h"
#include "platform/fake_clock.h"
#include "platform/paths.h"
#include "test_util.h"

namespace binsort {
// Entry kinds by their dump names in failure messages.
void PrintTo(BcKind k, std::ostream* os) {
  static const char* const kNames[] = {"BadColumn", "BC_RANGE_S", "BC_RANGE_E", "SectorIdx"};
  *os << kNames[static_cast<int>(k) & 3];
}
}  // namespace binsort

namespace {

using binsort::BcKind;
using binsort::sThrd;
using binsort_test::SimHost;
using Bytes = std::vector<std::uint8_t>;
using Entries = std::vector<std::pair<BcKind, std::uint16_t>>;
namespace fs = std::filesystem;

constexpr BcKind SI = BcKind::kSectorIdx;
constexpr BcKind BC = BcKind::kBadColumn;
constexpr BcKind RS = BcKind::kRangeStart;
constexpr BcKind RE = BcKind::kRangeEnd;
constexpr std::uint16_t kSlotMap = 0x0E80;  // variable area 0x0E00 + 0x80

struct Rig {
  Rig() {
    drive = binsort_test::StartSortingDrive();
    host = std::make_unique<SimHost>(drive.get(), 0);
    clock.SetAutoAdvance(true);
    fs::create_directories(dir / "host" / "log" / "Port01");
    binsort::RunEnv env;
    env.clock = &clock;
    env.host_folder = platform::WindowsPath(dir / "host") + u"\\";
    t = binsort::NewContext(env, SimHost::ProgressCallback, SimHost::CommandCallback);
    t->handle = host->user();
    t->bVxChip = 6;
    binsort::S_SetControllerAddressMap(*t, false);
    t->bMaxCE = 1;
    t->bMaxPlane = 1;
    t->bMaxK = 2;
    t->wPageSize = 2200;
    t->bVxEccIdx = 0;  // parity 28: frames of 1052 columns, 1060 for frame 0
    t->bFrameExtra = 8;
    t->opt.bBclBytes = 1;
  }

  // Group slot g of `mask` with its bad columns.
  void Group(std::size_t g, std::uint16_t mask, const std::vector<std::uint16_t>& bad = {}) {
    t->bBCTGroup[g] = mask;
    t->pbyBCTBitmap[g].assign((t->wPageSize + 7) / 8, 0);
    for (std::uint16_t c : bad) t->pbyBCTBitmap[g][c / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
  }
  // The frame row of a CE/plane slot (as the per-plane step leaves it).
  void Row(std::size_t slot, const std::vector<std::uint16_t>& starts) {
    std::memset(t->pbyPlaneFrameRow[slot], 0, 64);
    for (std::size_t k = 0; k < starts.size(); ++k) binsort::S_PutBE16(t->pbyPlaneFrameRow[slot] + 2 * k, starts[k]);
  }
  void Settings(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) bytes += std::string{c, '\0'};
    fs::create_directories(dir / "host" / "Configuration");
    platform_test::WriteBytes(dir / "host" / "Configuration" / "DIDero.ini", bytes);
  }

  Bytes Memory(std::uint16_t address, std::size_t n) {
    return drive->WithState([&](sim::DriveState& s) { return s.memory.Bytes(2, address, n); });
  }
  sim::SortingFirmwareState Firmware() {
    return drive->WithState([](sim::DriveState& s) { return s.sorting; });
  }
  Bytes Header(std::size_t n = 32) {
    Bytes h = Firmware().bad_columns.header;
    h.resize(n);
    return h;
  }
  std::string Dump(const std::string& name) {
    return platform_test::ReadBytes(dir / "host" / "log" / "Port01" / name);
  }
  // Whether any memory write went to `address`.
  bool WroteTo(std::uint16_t address) {
    for (const auto& c : host->Commands())
      if (c.cdb[1] == 0xEE && c.cdb[2] == 0x11 && binsort::S_GetBE16(&c.cdb[3]) == address) return true;
    return false;
  }

  platform_test::TempDir dir;
  platform::FakeClock clock;
  std::unique_ptr<sim::Drive> drive;
  std::unique_ptr<SimHost> host;
  std::unique_ptr<sThrd> t;
};

Entries Decode(const std::uint8_t* image, std::size_t first, std::size_t count) {
  Entries e;
  for (std::size_t i = first; i < first + count; ++i)
    e.emplace_back(binsort::S_BCEntryKind(image, i), binsort::S_BCEntryColumn(image, i));
  return e;
}

std::uint16_t BE(const std::uint8_t* p) { return binsort::S_GetBE16(p); }

// One group on one CE and plane of a page of 2,200 columns with two frames.
TEST(BadColumnGroupMap, EntryListsOfOneGroup) {
  struct Case {
    const char* name;
    std::uint8_t column_bytes;
    bool ed3;
    bool variant;
    std::vector<std::uint16_t> bad;
    std::vector<std::uint16_t> starts;
    std::uint16_t page;
    Entries want;
    std::uint16_t range_mask;
  };
  const Case cases[] = {
      // Frame 0 holds 1,060 good columns plus the 5 bad ones.
      {"two neighbours are two bad columns, three a range", 1, false, false, {100, 101, 500, 501, 502},
       {0, 1065}, 2200, {{SI, 0}, {BC, 100}, {BC, 101}, {RS, 500}, {RE, 502}, {SI, 1065}}, 0},
      // Pairs: two neighbouring pairs are two entries, three pairs one range to the odd column.
      {"two-byte columns", 2, false, false, {100, 101, 102, 103, 500, 501, 502, 503, 504, 505}, {0, 1070}, 2200,
       {{SI, 0}, {BC, 100}, {BC, 102}, {RS, 500}, {RE, 505}, {SI, 1070}}, 0},
      {"a bad frame start", 1, false, false, {1060}, {0, 1060}, 2200, {{SI, 0}, {SI, 1060}, {BC, 1060}}, 0},
      {"a bad first frame start on two-byte columns", 2, false, false, {0, 1}, {0, 1062}, 2200,
       {{SI, 0}, {BC, 0}, {SI, 1062}}, 0},
      // ED3: 40 columns left after frame 0, 48 after the last frame.
      {"ED3 gaps in another frame and in the last", 1, true, false, {}, {0, 1100}, 2200,
       {{SI, 0}, {SI, 1060}, {RS, 1060}, {RE, 1099}, {RS, 2152}, {RE, 2198}}, 0x0001},
      // ED3: one column after frame 0, two after the last frame.
      {"ED3 gaps of one and two columns", 1, true, false, {}, {0, 1061}, 2115,
       {{SI, 0}, {BC, 1060}, {SI, 1061}, {BC, 2113}}, 0},
      {"ED3 first frame not at column 0", 1, true, false, {}, {3, 1063}, 2200,
       {{SI, 0}, {RS, 0}, {RE, 2}, {SI, 1063}, {RS, 2115}, {RE, 2198}}, 0x0001},
      {"ED3 two-byte columns end the last range at the last column", 2, true, false, {}, {0, 1100}, 2200,
       {{SI, 0}, {SI, 1060}, {RS, 1060}, {RE, 1099}, {RS, 2152}, {RE, 2199}}, 0x0001},
      {"ED3 last frame ends at the page end", 1, true, false, {}, {0, 1060}, 2112, {{SI, 0}, {SI, 1060}}, 0},
      // The variant's frames are 1,028 + parity = 1,056 columns each.
      {"variant frame size", 1, true, true, {}, {0, 1100}, 2200,
       {{SI, 0}, {SI, 1056}, {RS, 1056}, {RE, 1099}, {RS, 2156}, {RE, 2198}}, 0x0001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.t->wPageSize = c.page;
    r.t->opt.bBclBytes = c.column_bytes;
    r.t->bInit4Variant = c.variant;
    r.Settings("[DIDero]\r\nEnable_Sector_Index=1\r\n");  // the unpacked form for two-byte columns too
    r.Group(0, 0x0101, c.bad);
    r.Row(0, c.starts);
    binsort::CePlaneGroupMap(*r.t, 2, c.ed3, true);
    EXPECT_EQ(Decode(r.t->pbyBCData, 0, c.want.size() + 1),
              [&] { Entries w = c.want; w.emplace_back(BC, 0); return w; }());
    const Bytes sent = r.Memory(0x4000, binsort::kBcDataBytes);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), r.t->pbyBCData));
    EXPECT_EQ(BE(r.t->wBCGroupCount), c.want.size());
    const Bytes h = r.Header();
    EXPECT_EQ(BE(&h[5]), c.range_mask);
  }
}

// The first case as bytes: the image, the slot maps and the header the firmware keeps.
TEST(BadColumnGroupMap, TheControllerReceivesTheBytes) {
  Rig r;
  r.Group(0, 0x0101, {100, 101, 500, 501, 502});
  r.Row(0, {0, 1065});
  binsort::CePlaneGroupMap(*r.t, 2, false, true);

  Bytes image(binsort::kBcDataBytes, 0);
  const Bytes entries = {0x00, 0x00, 0x64, 0x00, 0x65, 0x00, 0xF4, 0x81, 0xF6, 0x81, 0x29, 0x04};
  std::copy(entries.begin(), entries.end(), image.begin());
  image[2048] = 0x31;  // S flags of entries 0, 4 and 5
  EXPECT_EQ(r.Memory(0x4000, binsort::kBcDataBytes), image);
  EXPECT_EQ(r.Memory(kSlotMap, 16), Bytes(16, 0));
  EXPECT_TRUE(r.WroteTo(kSlotMap));
  EXPECT_TRUE(r.WroteTo(0x622));

  Bytes header(32, 0);
  header[0] = 1;  // manual list
  header[2] = 1;
  header[4] = 1;  // one-byte columns
  EXPECT_EQ(r.Header(), header);
  EXPECT_EQ(r.Firmware().bad_columns.header.size(), 1024u);  // two sectors on K641
  EXPECT_EQ(r.Firmware().correction_strength, 16);           // ECC index 0

  binsort::sBCGroupOfs ofs{};
  ofs.group[0] = {0, 6};
  std::uint8_t ofs_bytes[32];
  binsort::S_BCOffsetBytes(ofs, ofs_bytes);
  Bytes want_ofs(32, 0);
  want_ofs[2] = 6;
  EXPECT_EQ(Bytes(ofs_bytes, ofs_bytes + 32), want_ofs);
}

// An ED3 page whose frames leave columns: the open range of the last frame in the header.
TEST(BadColumnGroupMap, Ed3GapsAsBytes) {
  Rig r;
  r.Group(0, 0x0101);
  r.Row(0, {0, 1100});
  binsort::CePlaneGroupMap(*r.t, 2, true, true);
  Bytes image(binsort::kBcDataBytes, 0);
  // SectorIdx 0, SectorIdx 1060, BC_RANGE_S 1060, BC_RANGE_E 1099, BC_RANGE_S 2152, BC_RANGE_E 2198.
  const Bytes entries = {0x00, 0x00, 0x24, 0x04, 0x24, 0x84, 0x4B, 0x84, 0x68, 0x88, 0x96, 0x88};
  std::copy(entries.begin(), entries.end(), image.begin());
  image[2048] = 0x2B;  // entries 0, 1, 3 and 5
  EXPECT_EQ(r.Memory(0x4000, binsort::kBcDataBytes), image);
  Bytes header(32, 0);
  header[0] = 1;
  header[2] = 1;
  header[4] = 1;
  header[6] = 0x01;  // range mask: slot 0
  EXPECT_EQ(r.Header(), header);
}

// Two groups (one CE, two planes) of two-byte columns.
struct TwoGroups : Rig {
  TwoGroups() {
    t->bMaxPlane = 2;
    t->opt.bBclBytes = 2;
    t->log_att = 2;
    Group(0, 0x0101, {100, 101, 102, 103, 500, 501, 502, 503, 504, 505});
    Group(1, 0x0102, {300, 301});
    Row(0, {0, 1070});
    Row(1, {0, 1062});
  }
};

TEST(BadColumnGroupMap, PackedFormForTwoByteColumns) {
  TwoGroups r;
  r.Settings("[Other]\r\nIMPBC=1\r\n");
  binsort::CePlaneGroupMap(*r.t, 2, false, true);

  // The context keeps the unpacked form and its tables.
  EXPECT_EQ(Decode(r.t->pbyBCData, 0, 9), (Entries{{SI, 0}, {BC, 100}, {BC, 102}, {RS, 500}, {RE, 505}, {SI, 1070},
                                                   {SI, 0}, {BC, 300}, {SI, 1062}}));
  EXPECT_EQ(Bytes(r.t->wBCGroupStart, r.t->wBCGroupStart + 16), (Bytes{0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(r.t->wBCGroupCount, r.t->wBCGroupCount + 16), (Bytes{0, 6, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // The controller gets the packed form: no frame starts, a terminator after each
  // group, and the second group's count holds one entry more.
  Bytes image(binsort::kBcDataBytes, 0);
  const Bytes entries = {0x64, 0x00, 0x66, 0x00, 0xF4, 0x81, 0xF9, 0x81, 0xFF, 0xFF, 0x2C, 0x01, 0xFF, 0xFF};
  std::copy(entries.begin(), entries.end(), image.begin());
  image[2048] = 0x08;  // the range end
  EXPECT_EQ(r.Memory(0x4000, binsort::kBcDataBytes), image);
  EXPECT_EQ(r.Dump("BC_DATA.bin"), std::string(image.begin(), image.end()));
  const Bytes ofs = {0, 0, 4, 0, 5, 0, 2, 0};
  Bytes want_ofs(32, 0);
  std::copy(ofs.begin(), ofs.end(), want_ofs.begin());
  EXPECT_EQ(r.Dump("BC_Offset.bin"), std::string(want_ofs.begin(), want_ofs.end()));

  Bytes header(32, 0);
  header[0] = 1;
  header[2] = 1;
  header[3] = 1;  // one group after the first
  header[4] = 2;
  header[16] = 5;  // its packed start, little-endian
  EXPECT_EQ(r.Header(), header);
  Bytes map(16, 0);
  map[1] = 1;
  EXPECT_EQ(r.Memory(kSlotMap, 16), map);
  EXPECT_EQ(r.Memory(0x622, 16), map);

  EXPECT_EQ(r.Dump("BC_P0.bin"), std::string("\x64\x00\x66\x00", 4));
  EXPECT_EQ(r.Dump("BC_P1.bin"), std::string("\x2C\x01", 2));
}

TEST(BadColumnGroupMap, SectorIndexSettingSendsTheUnpackedForm) {
  TwoGroups r;
  r.Settings("[DIDero]\r\nEnable_Sector_Index=1\r\n");
  binsort::CePlaneGroupMap(*r.t, 2, false, true);
  const Bytes sent = r.Memory(0x4000, binsort::kBcDataBytes);
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), r.t->pbyBCData));
  EXPECT_EQ(Decode(sent.data(), 6, 3), (Entries{{SI, 0}, {BC, 300}, {SI, 1062}}));
  EXPECT_EQ(r.Header()[16], 6);  // the unpacked start of the second group
  EXPECT_FALSE(fs::exists(r.dir / "host" / "log" / "Port01" / "BC_P0.bin"));
}

TEST(BadColumnGroupMap, InfoTextOfTwoGroups) {
  TwoGroups r;
  binsort::CePlaneGroupMap(*r.t, 2, false, true);
  std::string want =
      "==============================\n"
      "[CePlaneGroupMap]: 0x101\n"
      "==============================\n"
      "SectorIdx 0000\n"
      "                BadColumn 0064\n"
      "                BadColumn 0066\n"
      "                                BC_RANGE_S 01F4\n"
      "                                BC_RANGE_E 01F9\n"
      "SectorIdx 042E\n"
      "\n"
      "==============================\n"
      "[CePlaneGroupMap]: 0x102\n"
      "==============================\n"
      "SectorIdx 0000\n"
      "                BadColumn 012C\n"
      "SectorIdx 0426\n";
  // The rest of the cleared table reads as column 0.
  for (int e = 9; e < 1024; ++e) want += "                BadColumn 0000\n";
  EXPECT_EQ(r.Dump("_bBCLInfo.txt"), want);
}

TEST(BadColumnGroupMap, NoDumpsWithoutLogAtt) {
  TwoGroups r;
  r.t->log_att = 0;
  r.Settings("[Other]\r\nIMPBC=1\r\n");
  binsort::CePlaneGroupMap(*r.t, 2, false, true);
  EXPECT_TRUE(fs::is_empty(r.dir / "host" / "log" / "Port01"));
}

// The per-plane step: the selected frames into the row, the map for the last slot.
TEST(BadColumnPlaneFrames, SelectsFramesAndBuildsAtTheLastSlot) {
  Rig r;
  r.t->bMaxK = 3;
  r.t->bMaxPlane = 2;
  r.Group(0, 0x0101);
  r.Group(1, 0x0102);
  for (std::size_t slot = 0; slot < 2; ++slot) binsort::S_FrameStartTable(0, r.t->wFrameStart[slot]);
  binsort::S_PutBE16(r.t->data + 100, 0xABCD);  // the command buffer is cleared first

  EXPECT_EQ(binsort::S_SetPlaneFrames(*r.t, 0x0005, 0, 0), 2);  // frames 0 and 2
  EXPECT_EQ(Bytes(r.t->pbyPlaneFrameRow[0], r.t->pbyPlaneFrameRow[0] + 8), (Bytes{0x00, 0x00, 0x08, 0x40, 0, 0, 0, 0}));
  EXPECT_EQ(r.Firmware().bad_columns.headers, 0u);  // not the last slot yet
  EXPECT_EQ(r.t->data[100], 0);

  EXPECT_EQ(binsort::S_SetPlaneFrames(*r.t, 0xFFFF, 0, 1), 3);
  EXPECT_EQ(r.Firmware().bad_columns.headers, 1u);
  EXPECT_EQ(r.Header()[0], 1);
}

TEST(BadColumnPlaneFrames, DisabledManualListSendsModeZeroWithoutGroupMap) {
  Rig r;
  r.t->bFlashType = 2;  // ED3, but the disabled list walks without gaps
  r.t->bVxEccIdx = 3;
  r.t->opt.xDisableManualBCL = 1;
  r.Group(0, 0x0101);
  binsort::S_PutBE16(r.t->wFrameStart[0], 0);
  binsort::S_PutBE16(r.t->wFrameStart[0] + 2, 1102);  // 8 + 1024 + 70
  r.t->wPageSize = 2300;
  binsort::S_SetPlaneFrames(*r.t, 0xFFFF, 0, 0);
  Bytes header(32, 0);
  header[1] = 3;
  EXPECT_EQ(r.Header(), header);
  EXPECT_EQ(r.Firmware().correction_strength, 40);  // the ECC bits of index 3
  EXPECT_FALSE(r.WroteTo(kSlotMap));
  EXPECT_FALSE(r.WroteTo(0x622));
  EXPECT_TRUE(r.WroteTo(0x4000));
  EXPECT_EQ(Decode(r.t->pbyBCData, 0, 2), (Entries{{SI, 0}, {SI, 1102}}));
  EXPECT_EQ(BE(r.t->wBCGroupCount), 2);  // the context tables still describe the data
}

TEST(BadColumnPlaneFrames, VariantWritesNoSecondMap) {
  Rig r;
  r.t->bInit4Variant = 1;
  binsort::S_SetControllerAddressMap(*r.t, true);
  r.Group(0, 0x0101);
  r.Row(0, {0, 1056});
  binsort::CePlaneGroupMap(*r.t, 2, false, true);
  EXPECT_TRUE(r.WroteTo(0x1080));
  EXPECT_FALSE(r.WroteTo(0x622));
}

// The plain form every sort pass starts from: one group per CE and plane, default
// frame starts, no bad column.
void PlainPass(Rig& r, std::uint8_t ces, std::uint8_t planes) {
  r.t->bMaxCE = ces;
  r.t->bMaxPlane = planes;
  for (std::uint8_t i = 0; i < ces; ++i)
    for (std::uint8_t j = 0; j < planes; ++j) {
      r.Group(j + 4u * i, static_cast<std::uint16_t>((0x100u << i) + (1u << j)));
      binsort::S_FrameStartTable(0, r.t->wFrameStart[j + 4u * i]);
    }
  for (std::uint8_t i = 0; i < ces; ++i)
    for (std::uint8_t j = 0; j < planes; ++j) binsort::S_SetPlaneFrames(*r.t, 0xFFFF, i, j);
}

TEST(BadColumnPlainForm, OneCeTwoPlanes) {
  Rig r;
  PlainPass(r, 1, 2);

  Bytes image(binsort::kBcDataBytes, 0);
  const Bytes entries = {0x00, 0x00, 0x24, 0x04, 0x00, 0x00, 0x24, 0x04};
  std::copy(entries.begin(), entries.end(), image.begin());
  image[2048] = 0x0F;
  EXPECT_EQ(r.Memory(0x4000, binsort::kBcDataBytes), image);
  Bytes map(16, 0);
  map[1] = 1;
  EXPECT_EQ(r.Memory(kSlotMap, 16), map);
  EXPECT_EQ(r.Memory(0x622, 16), map);
  Bytes header(32, 0);
  header[0] = 1;
  header[2] = 1;
  header[3] = 1;
  header[4] = 1;
  header[16] = 2;
  EXPECT_EQ(r.Header(), header);
  EXPECT_EQ(Bytes(r.t->wBCGroupStart, r.t->wBCGroupStart + 4), (Bytes{0, 0, 0, 2}));
  EXPECT_EQ(Bytes(r.t->wBCGroupCount, r.t->wBCGroupCount + 4), (Bytes{0, 2, 0, 2}));
}

TEST(BadColumnPlainForm, TwoCesFourPlanesPacked) {
  Rig r;
  r.t->opt.bBclBytes = 2;
  PlainPass(r, 2, 4);

  // Only frame starts: the packed form is eight terminators.
  Bytes image(binsort::kBcDataBytes, 0);
  std::fill(image.begin(), image.begin() + 16, 0xFF);
  EXPECT_EQ(r.Memory(0x4000, binsort::kBcDataBytes), image);
  const Bytes map = {0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(r.Memory(kSlotMap, 16), map);
  EXPECT_EQ(r.Memory(0x622, 16), map);
  const Bytes header = {1, 0, 1, 7, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0, 0};
  EXPECT_EQ(r.Header(), header);
  // The context describes the unpacked data: two frame starts per group.
  for (std::size_t g = 0; g < 8; ++g) {
    EXPECT_EQ(BE(r.t->wBCGroupStart + 2 * g), 2 * g);
    EXPECT_EQ(BE(r.t->wBCGroupCount + 2 * g), 2);
  }
  EXPECT_EQ(Decode(r.t->pbyBCData, 14, 2), (Entries{{SI, 0}, {SI, 1060}}));
}

// Four CEs of four planes: the offsets and the header describe the first eight groups.
TEST(BadColumnPlainForm, GroupsBeyondEightHaveNoEntries) {
  Rig r;
  PlainPass(r, 4, 4);
  EXPECT_EQ(Decode(r.t->pbyBCData, 14, 3), (Entries{{SI, 0}, {SI, 1060}, {BC, 0}}));
  EXPECT_EQ(r.Header()[3], 7);
  Bytes map(16);
  for (std::size_t s = 0; s < 16; ++s) map[s] = static_cast<std::uint8_t>(s);
  EXPECT_EQ(Bytes(r.t->bBCSlotGroup, r.t->bBCSlotGroup + 16), map);
}

TEST(BadColumnData, FilledWithFFWhenTheRunStarts) {
  Rig r;
  EXPECT_EQ(Bytes(r.t->pbyBCData, r.t->pbyBCData + binsort::kBcDataBytes), Bytes(binsort::kBcDataBytes, 0xFF));
}

TEST(BadColumnData, EntriesBeyondTheTableAreNotWritten) {
  Rig r;
  r.t->wPageSize = 4000;
  r.t->bMaxK = 1;
  std::vector<std::uint16_t> bad;
  for (std::uint16_t c = 1; c < 3200; c += 2) bad.push_back(c);  // 1,600 single bad columns
  r.Group(0, 0x0101, bad);
  r.Row(0, {0});
  binsort::CePlaneGroupMap(*r.t, 1, false, true);
  EXPECT_EQ(BE(r.t->wBCGroupCount), binsort::kBcEntries);
  EXPECT_EQ(binsort::S_BCEntryColumn(r.t->pbyBCData, 1023), 2 * 1022 + 1);
  EXPECT_EQ(r.t->pbyBCData[2175], 0);  // S flags of the last entries: plain bad columns
}

}  // namespace
