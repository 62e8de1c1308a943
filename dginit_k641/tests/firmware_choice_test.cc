/*
 * Checks decisions the engine takes from its own members, the flash geometry and file names: the
 * tool folder flag, the flash defect mode, the swap code index, the special firmware rules and the
 * search for a special firmware file. The table tests build a new engine per case and set its
 * members directly. Other inputs go into the boot record, which belongs to the rig and outlives
 * the engines. A case must therefore write each record field it depends on, or it would see the
 * value left by the case before.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine_fixture.h"

namespace {

using dginit_k641::testing::EngineRig;

TEST(DgInitFirmwareTest, ToolBinFolderByItsSixteenCharacters) {
  EngineRig rig;
  const std::vector<std::pair<const char16_t*, int>> cases = {
      {u"C:\\QV520_FW_VER\\", 1}, {u"C:\\QV520_FW_VER\\Bin\\", 1}, {u"C:\\QV520_FW_VER", 0},
      {u"c:\\qv520_fw_ver\\", 0}, {u"Bin\\", 0},                   {nullptr, 0}};
  for (const auto& [folder, expected] : cases) {
    auto engine = rig.Make();
    engine->m_pszBinPath = folder;
    EXPECT_EQ(engine->DoCheckYDIDeroBinFolder(), expected) << (folder ? platform::ToUtf8(folder) : "null");
    // The call also stores its answer in this member, which FirmwareFilePath depends on.
    EXPECT_EQ(engine->m_bIsYDIDero, expected);
  }
}

// Unequal sectors outweigh unequal pages: 30 against 32 sectors is mode 2 even with 250 of 256
// pages, and short pages give mode 1 only when the sectors agree. With ext_int 2 the same geometry
// gives 0.
struct GeometryCase {
  std::uint8_t ext_int;
  std::uint8_t sectors_per_page, sectors_per_plane;
  std::uint16_t user_pages, pages_per_block;
  int defect_mode;
};

TEST(DgInitFirmwareTest, FlashDefectModeOfEitherGroup) {
  const std::vector<GeometryCase> cases = {
      {1, 32, 32, 256, 256, 0}, {1, 30, 32, 256, 256, 2}, {1, 30, 32, 250, 256, 2},
      {1, 32, 32, 250, 256, 1}, {2, 30, 32, 250, 256, 0}};
  EngineRig rig;
  for (int group : {0, 1}) {
    // Although const, b is a view on the rig's record, so its setters change what the engine
    // reads. Each pass writes one group only, so an engine reading the wrong group would miss the
    // expected modes.
    const qv::BootInfo b = group == 0 ? rig.record->boot->Group0Info() : rig.record->boot->Group1Info();
    for (const auto& c : cases) {
      auto engine = rig.Make();
      engine->m_bVXExtIntMode = c.ext_int;
      b.bSectorPerPage(c.sectors_per_page);
      b.bFS_SectorPerPlane(c.sectors_per_plane);
      b.wUserPageNum(c.user_pages);
      b.wPagePerBlock(c.pages_per_block);
      EXPECT_EQ(engine->DoCheckFlashDefectMode(group), c.defect_mode) << group;
    }
  }
}

struct IndexCase {
  const char16_t* file;
  std::uint8_t ext_int;
  bool mixed;
  bool same_sectors, same_pages;
  std::array<std::uint8_t, 3> by_plane;  // P = 4, 2, 1
};

TEST(DgInitFirmwareTest, SwapCodeIndexByFlashAndLayout) {
  const std::vector<IndexCase> cases = {
      {u"MP_58201DE1H.bin", 2, false, true, true, {0, 0, 0}},
      {u"MP.bin", 2, false, true, true, {7, 4, 1}},
      {u"MP.bin", 2, true, true, true, {0, 0, 0}},
      {u"MP.bin", 1, true, true, true, {27, 26, 25}},
      {u"MP.bin", 1, false, true, true, {6, 3, 0}},
      {u"MP.bin", 1, false, true, false, {24, 23, 22}},
      {u"MP.bin", 1, false, false, false, {0, 0, 0}},  // defect mode 2
      {u"MP.bin", 3, false, true, true, {0, 0, 0}},
  };
  EngineRig rig;
  const qv::BootInfo b = rig.record->boot->Group0Info();
  for (const auto& c : cases) {
    const std::array<std::uint8_t, 3> planes = {4, 2, 1};
    for (std::size_t i = 0; i < planes.size(); ++i) {
      SCOPED_TRACE(testing::Message() << platform::ToUtf8(c.file) << " ext-int " << int{c.ext_int} << " mixed "
                                      << c.mixed << " P " << int{planes[i]});
      auto engine = rig.Make(c.file);
      engine->m_bVXExtIntMode = c.ext_int;
      // Bit 0x08 marks the mixed layout. It selects 27, 26, 25 with ext_int 1 but gives 0 with
      // ext_int 2.
      b.bVX_Card_Mode()[0] = c.mixed ? 0x08 : 0x00;
      b.VXPlane(planes[i]);
      b.bSectorPerPage(32);
      b.bFS_SectorPerPlane(c.same_sectors ? 32 : 16);
      b.wPagePerBlock(256);
      // 252 of 256 pages is defect mode 1, which moves the index for ext_int 1 from 6, 3, 0 to 24,
      // 23, 22.
      b.wUserPageNum(c.same_pages ? 256 : 252);
      EXPECT_EQ(engine->DoGetSCodeIndex(), c.by_plane[i]);
    }
  }
}

struct SpecialCase {
  const char16_t* file;
  std::uint8_t ce, ext_int, revision;
  int swap_rsv_ok, diff_plane;
  std::uint8_t bin;
  int expected;
};

// Each file name has its own conditions, and most rows change one input of a passing row.
// 58201DF1F passes with 2 or 4 CEs, 58201DF1G with 2 but not 4, and both fail on bin 3 or 4
// respectively. The rows with differing planes turn on the bin instead: bin 6 is refused for
// 58201DE1B but accepted for 58201DF49.
TEST(DgInitFirmwareTest, SpecialFirmwareRules) {
  const std::vector<SpecialCase> cases = {
      {u"58201DF1F", 2, 1, 15, 1, 0, 1, 1},  {u"58201DF1F", 4, 1, 15, 1, 0, 1, 1},
      {u"58201DF1F", 3, 1, 15, 1, 0, 1, 0},  {u"58201DF1F", 2, 1, 16, 1, 0, 1, 0},
      {u"58201DF1F", 4, 2, 15, 1, 0, 1, 0},  {u"58201DF1F", 2, 1, 15, 1, 0, 3, 0},
      {u"58201DF1G", 2, 1, 15, 1, 0, 1, 1},  {u"58201DF1G", 4, 1, 15, 1, 0, 1, 0},
      {u"58201DF1G", 2, 1, 15, 0, 0, 1, 0},  {u"58201DF1G", 2, 1, 15, 1, 0, 4, 0},
      {u"58201DE1B", 1, 1, 16, 0, 1, 1, 1},  {u"58201DE1B", 1, 1, 16, 0, 1, 6, 0},
      {u"58201DE1B", 1, 1, 16, 0, 1, 9, 0},  {u"58201DE1B", 1, 1, 16, 0, 0, 1, 0},
      {u"58201DF49", 1, 1, 16, 0, 1, 6, 1},  {u"58201DE47", 1, 1, 16, 0, 1, 9, 1},
      {u"58201DE47", 1, 1, 16, 0, 0, 1, 0},  {u"58201DE69", 2, 1, 15, 1, 1, 1, 0},
  };
  EngineRig rig;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << platform::ToUtf8(c.file) << " CEs " << int{c.ce} << " bin " << int{c.bin});
    auto engine = rig.Make(c.file);
    engine->m_bCENum = c.ce;
    engine->m_bVXExtIntMode = c.ext_int;
    engine->m_bCtrlRevision = c.revision;
    engine->m_xSwapCodeRsvOK = c.swap_rsv_ok;
    engine->m_xDiffVXPlane = c.diff_plane;
    rig.record->boot->Group0Info().bOnePassBinName(c.bin);
    EXPECT_EQ(engine->LoadSpecialFW(), c.expected);
  }
}

TEST(DgInitFirmwareTest, SpecialFirmwareFileOfAnyVersion) {
  EngineRig rig;
  auto engine = rig.Make();
  const auto bin = rig.folder.native() / "Bin";
  std::filesystem::create_directories(bin / "IMB16AB1P2M_0002.bin");  // a folder, not a file
  for (const char* name : {"IMB16AB1P2M_0005.bin", "IMB16AB1P2M_0003.bin", "IMB16AB1P2X_0001.bin", "other.bin"})
    std::ofstream(bin / name) << "x";
  const std::u16string folder = rig.folder.windows() + u"Bin\\";
  // The version asked for, 0001, does not exist. Of 0005 and 0003 the lower one is expected,
  // whatever order the folder lists them in, and the folder named 0002 must be passed over.
  EXPECT_EQ(engine->FindSPFW(folder + u"IMB16AB1P2M_0001.bin"), folder + u"IMB16AB1P2M_0003.bin");
  // The version asked for is no lower limit, since 0009 finds 0001. Case is ignored, and the
  // result carries the spelling on disk.
  EXPECT_EQ(engine->FindSPFW(folder + u"imb16ab1p2x_0009.bin"), folder + u"IMB16AB1P2X_0001.bin");
  EXPECT_EQ(engine->FindSPFW(folder + u"IMB27AI2P1W_0001.bin"), u"");
  EXPECT_EQ(engine->FindSPFW(folder + u"other.bin"), folder + u"other.bin");
  EXPECT_EQ(engine->FindSPFW(rig.folder.windows() + u"Missing\\IMB16AB1P2M_0001.bin"), u"");
}

}  // namespace
