// The root block writer on a simulated drive: where the root pages, the extra
// code and the share table land, what each page holds, the read-backs, the
// second walk of a failing location, the outcomes and the BC flag word.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "boot_reader.h"
#include "platform/debug_output.h"
#include "root_reader.h"
#include "root_rig.h"
#include "unified_bin_builder.h"

namespace dginit_k641::testing {
namespace {

namespace cdb = dginit_k641::cdb;
using Data = std::vector<std::uint8_t>;

Data Pattern(std::size_t n, std::uint8_t seed) {
  Data b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 253);
  return b;
}

// Four locations of the standard table at column 0 on the root rig (2 FS planes
// over one native plane, user pages 0-3, 8 page bits):
//   0: row 0x000000, FS block 0 plane 0, page 0 (a table page),
//   1: row 0x00F706, block 123 plane 1, page 6 (behind the table's last page),
//   2: row 0x007380, block 57 plane 1, page 0x80,
//   3: row 0x00FFC0, block 127 plane 1, page 0xC0.
// The extra code goes to page 1 of location 0's block (BootInfo 411-415) and,
// with bit 2 of the CIS option byte 64, also to page 2 of location 1's (406-410).
constexpr std::array<std::uint32_t, 4> kRows = {0x000000, 0x00F706, 0x007380, 0x00FFC0};
constexpr std::uint32_t kExtraRow = 0x000001;
constexpr std::uint32_t kSecondExtraRow = 0x00F702;
constexpr std::uint32_t kCodeBytes = 2048;  // the init boot retry code: bytes 2560-3071 stay zero

struct Write {
  std::uint32_t row, column, sectors;
  std::uint8_t flag, option;
};

struct RootBlockRig : RootTestRig {
  explicit RootBlockRig(std::size_t filled = 4) {
    std::filesystem::create_directories(folder.native() / "Bin");
    engine->m_pszBinPath = u"Bin\\";
    UseImage(u"MP_58201XYZ.bin");
    const qv::BootInfo b = Info();
    b.bFS_Card_Mode()[3] &= static_cast<std::uint8_t>(~0x20);
    b.bmIgnoreRB(0);
    std::uint8_t* raw = b.bytes().data();
    const Data extra = {0x00, 0xF7, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
    std::copy(extra.begin(), extra.end(), raw + 406);
    record->info->bCisOption64 = 0;
    std::copy(retry_code.begin(), retry_code.end(), record->boot->group0[qv::kBootEntryRetryCode]);
    std::copy(retry_table.begin(), retry_table.end(), record->boot->group0[qv::kBootEntryRetryTable]);
    Locate(filled);
  }
  // The container of the engine's image name, with the init boot retry code
  // (entry type 2) unless `code` is empty.
  void UseImage(const char16_t* name, const Data& code = Pattern(kCodeBytes, 0x44)) {
    engine->m_szMPBinFileName = name;
    std::vector<qv::tools::CodeEntrySpec> entries = {{"main", 5, Pattern(512, 0x01)}};
    if (!code.empty()) entries.push_back({"retry", 2, code});
    const qv::tools::Built bin = qv::tools::BuildCodeBin("MCODE", entries);
    ASSERT_TRUE(bin.ok()) << bin.error;
    const qv::tools::Built image = qv::tools::BuildContainer({{u"MCODE.BIN", bin.bytes}});
    ASSERT_TRUE(image.ok()) << image.error;
    std::ofstream out(folder.native() / "Bin" / platform::ToUtf8(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
  }
  void Locate(std::size_t filled) {
    for (std::size_t k = 0; k < 4; ++k)
      engine->m_stRootBlk[k] = k < filled ? engine->ChangeBlockType(kRows[k]) : _RootBlkStatus_K641{};
  }
  _stDll_Status_K641 Run() { return engine->WriteRootBlock(nullptr, boot.data()); }
  std::int32_t Flag() const {
    std::int32_t f = 0;
    std::memcpy(&f, record->flag_buffer.data(), sizeof f);
    return f;
  }
  void SetFlag(std::int32_t f) { std::memcpy(record->flag_buffer.data(), &f, sizeof f); }
  std::vector<Write> Writes(std::size_t from = 0) const {
    std::vector<Write> out;
    const auto all = host->Commands();
    for (std::size_t i = from; i < all.size(); ++i) {
      const auto& c = all[i].cdb;
      if (c.size() != 12 || c[1] != cdb::kWritePhysical) continue;
      out.push_back({std::uint32_t{c[4]} << 16 | std::uint32_t{c[5]} << 8 | c[6], std::uint32_t{c[9]} << 8 | c[10],
                     c[8], static_cast<std::uint8_t>((c[2] >> 3) & 1), c[7]});
    }
    return out;
  }
  RootBlockPage Root(std::size_t k) { return ReadRootBlockPage(*drive, AddressOf(engine->m_stRootBlk[k]), 1024); }
  std::uint32_t Pages(std::size_t k) { return ProgrammedPages(*drive, BlockOf(*drive, engine->m_stRootBlk[k])); }
  Data BootPart() const { return Data(boot.begin(), boot.begin() + 1024); }
  // The extra code by hand: the retry code's own bytes, the retry code at 1,024,
  // the table at 2,048, zeros past the code.
  Data ExpectedExtraCode() const {
    Data e(3072, 0);
    const Data code = Pattern(kCodeBytes, 0x44);
    std::copy(code.begin(), code.end(), e.begin());
    std::copy(retry_code.begin(), retry_code.end(), e.begin() + 1024);
    std::copy(retry_table.begin(), retry_table.end(), e.begin() + 2048);
    return e;
  }

  Data boot = Pattern(0x5C00, 0x11);
  Data retry_code = Pattern(1024, 0x31);
  Data retry_table = Pattern(512, 0x62);
};

// The share table at location `k`, decoded from the flash: its tag and the
// root page's bytes it carries (bytes 8-32 and 34-271; 33 is rebuilt).
void ShareTableLanded(RootBlockRig& rig, std::size_t k) {
  SCOPED_TRACE(::testing::Message() << "share table at " << k);
  const auto decoder = StoredTableDecoder::Load();
  ASSERT_NE(decoder, nullptr);
  const Data t = ReadRootShareTable(*rig.drive, *decoder, rig.engine->m_stRootBlk[k]);
  EXPECT_EQ(Data(t.begin(), t.begin() + 8), (Data{'V', 'U', 'D', 'A', '6', '4', '1', 0}));
  EXPECT_EQ(Data(t.begin() + 8, t.begin() + 33), Data(rig.boot.begin() + 8, rig.boot.begin() + 33));
  EXPECT_EQ(Data(t.begin() + 34, t.begin() + 272), Data(rig.boot.begin() + 34, rig.boot.begin() + 272));
}
// Makes every write of the share table at location `k` fail.
void FailShareTable(RootBlockRig& rig, std::size_t k) {
  rig.drive->AddFault(ReadFault(cdb::kWritePhysical, kRows[k], 0));
}

std::array<std::uint8_t, 16> Header(std::uint8_t tag) {
  std::array<std::uint8_t, 16> h{};
  h[0] = tag;
  return h;
}

TEST(DgInitRootBlockTest, RootPagesInTheFirstLocationsTheShareTableInTheLast) {
  struct Case {
    const char* name;
    std::size_t filled;
    bool n28;
    std::vector<std::size_t> roots;
    std::size_t share;
  };
  const std::vector<Case> cases = {
      {"four locations", 4, false, {0, 1, 2}, 3},
      {"three locations", 3, false, {0, 1}, 2},
      {"N28 flash: the first two only", 4, true, {0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootBlockRig rig(c.filled);
    if (c.n28) rig.UseImage(u"MP_58201DE1H.bin");
    // Blocks the writer leaves alone keep what they hold.
    const sim::PhysBlock untouched = BlockOf(*rig.drive, rig.engine->ChangeBlockType(kRows[3]));
    if (c.share < 3) {
      rig.drive->WithState([&](sim::DriveState& s) {
        s.nand.Program({untouched, 9}, 0, Data(512, 0x3C), Data(16, 0x3C));
      });
    }
    const _stDll_Status_K641 st = rig.Run();
    EXPECT_EQ(st.xResult, 1);
    EXPECT_EQ(st.bStep, STEP_WRITE_ROOT_BLOCK);
    for (std::size_t k = 0; k < 4; ++k) {
      const RootBlockPage page = rig.Root(k);
      const bool root = std::find(c.roots.begin(), c.roots.end(), k) != c.roots.end();
      EXPECT_EQ(page.programmed && page.header == RootPageHeader() && page.data == rig.BootPart(), root) << k;
    }
    if (c.share < 3) {
      EXPECT_EQ(ProgrammedPages(*rig.drive, untouched), 1u);
    }
    // Every page of a root location's table was written: the root page or
    // extra code or a dummy page; location 1's root page lies behind them.
    EXPECT_EQ(rig.Pages(0), 4u);
    if (c.roots.size() > 1) {
      EXPECT_EQ(rig.Pages(1), 5u);
    }
    ShareTableLanded(rig, c.share);
  }
}

TEST(DgInitRootBlockTest, TheRootPageAndTheExtraCodePageByteForByte) {
  struct Case {
    const char* name;
    const char16_t* image;
    std::uint8_t revision;
    std::uint32_t sectors, bytes;
  };
  const std::vector<Case> cases = {
      {"7 sectors", u"MP_58201XYZ.bin", 0x10, 7, 3072},
      {"V3 flash with revision 16: 3 sectors", u"MP_58201DE69.bin", 16, 3, 1024},
      {"V4 flash with revision 17", u"MP_58201DF6C.bin", 17, 3, 1024},
      {"V3 flash with revision 18", u"MP_58201DE69.bin", 18, 7, 3072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootBlockRig rig(2);
    rig.UseImage(c.image);
    rig.engine->m_bCtrlRevision = c.revision;
    ASSERT_EQ(rig.Run().xResult, 1);
    // The root page at its 5-cycle address: the tag, zeros, the boot data's first KB.
    const RootBlockPage root = rig.Root(0);
    EXPECT_EQ(root.header, RootPageHeader());
    EXPECT_EQ(root.data, rig.BootPart());
    const RootBlockPage extra = ReadRootBlockPage(*rig.drive, ExtraCodeAddress(rig.Info(), 1), 3072);
    EXPECT_EQ(extra.header, Header(0xF2));
    Data expected = rig.ExpectedExtraCode();
    std::fill(expected.begin() + c.bytes, expected.end(), 0xFF);  // not written
    EXPECT_EQ(extra.data, expected);
    std::vector<Write> at_extra;
    for (const Write& w : rig.Writes())
      if (w.row == kExtraRow) at_extra.push_back(w);
    ASSERT_EQ(at_extra.size(), 1u);
    EXPECT_EQ(at_extra[0].sectors, c.sectors);
  }
}

TEST(DgInitRootBlockTest, TheCommandsOfARootPageByHand) {
  RootBlockRig rig(2);
  ASSERT_EQ(rig.engine->WriteRootPage(rig.boot.data(), &rig.location, 0, 0, 0).xResult, 1);
  const auto commands = rig.host->Commands();
  ASSERT_GE(commands.size(), 2u);
  // Row 0x0B02 (block address 11, page 2) at column 0x800: mode 0xA0, option 0x17, 3 sectors.
  const auto& write = commands[commands.size() - 2];
  EXPECT_EQ(write.cdb, (Data{0xE0, 0x1A, 0xA0, 0x00, 0x00, 0x0B, 0x02, 0x17, 0x03, 0x08, 0x00, 0x01}));
  Data sent(1536, 0);
  const Data tag = {0xF0, 'V', 'X', 'K', '6', '4', '1'};
  std::copy(tag.begin(), tag.end(), sent.begin());
  std::copy(rig.boot.begin(), rig.boot.begin() + 1024, sent.begin() + 512);
  EXPECT_EQ(write.data, sent);
  EXPECT_EQ(commands.back().cdb, (Data{0xE0, 0x15, 0xA0, 0x00, 0x00, 0x0B, 0x02, 0x17, 0x03, 0x08, 0x00, 0x01}));
}

TEST(DgInitRootBlockTest, ThePageOptionByteByFlashType) {
  struct Case {
    std::uint8_t flash_type;
    bool hynix_3d;
    std::uint8_t option;
  };
  const Case cases[] = {
      {0x44, false, 0x37}, {0x41, false, 0x77}, {0x45, false, 0x17}, {0x40, false, 0x17}, {0x52, false, 0x77},
      {0x80, false, 0x77}, {0x10, false, 0x17}, {0x64, false, 0x17}, {0x10, true, 0x77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flash_type));
    RootBlockRig rig(2);
    const qv::BootInfo b = rig.Info();
    b.bFS_Card_Mode()[0] = c.flash_type;
    const Data hynix = {0xAD, 0x5A, 0x14, 0xF3, 0x00, 0x70};
    if (c.hynix_3d) std::copy(hynix.begin(), hynix.end(), b.bytes().data() + 1);
    EXPECT_EQ(rig.engine->RootPageOption(), c.option);
    rig.engine->WriteRootPage(rig.boot.data(), &rig.location, 0, 1, 0);
    ASSERT_FALSE(rig.Writes().empty());
    EXPECT_EQ(rig.Writes().back().option, c.option);
  }
}

TEST(DgInitRootBlockTest, WritingOneRootPage) {
  struct Case {
    const char* name;
    std::optional<sim::FaultRule> fault;
    int no_verify;
    _stDll_Status_K641 status;
    bool erased;
    std::uint64_t reads;
    const char16_t* trace;
  };
  const auto corrupt = [](std::uint32_t times) {
    return ReadFault(cdb::kReadPhysical, kRootRow, times, sim::FaultAction::kCorruptData);
  };
  const std::vector<Case> cases = {
      {"read back equal", std::nullopt, 0, {1, 16, 1}, false, 1, nullptr},
      {"not read back", std::nullopt, 1, {1, 16, 1}, false, 0, nullptr},
      {"equal on the read after the pause", corrupt(1), 0, {1, 16, 1}, false, 2, nullptr},
      {"the write fails", ReadFault(cdb::kWritePhysical, kRootRow, 1), 0, {0, 16, 18}, true, 0,
       u"[3]: [WriteRootPage] Physical Write Cmd Failed at Root Block Index 2!"},
      {"the read fails", ReadFault(cdb::kReadPhysical, kRootRow, 1), 0, {0, 16, 20}, true, 1,
       u"[3]: [WriteRootPage] Physical Read Cmd Failed at Root Block Index 2!\n"},
      {"differs twice", corrupt(2), 0, {0, 16, 10}, false, 2,
       u"[3]: [WriteRootPage] Data Compare Failed at Root Block Index 2!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootBlockRig rig(2);
    platform::DebugCapture capture;
    if (c.fault) rig.drive->AddFault(*c.fault);
    const std::uint32_t erases = rig.Erases();
    const auto before = rig.clock.Now();
    const std::uint64_t reads = rig.Op(cdb::kReadPhysical);
    const _stDll_Status_K641 st = rig.engine->WriteRootPage(rig.boot.data(), &rig.location, 2, c.no_verify, 0);
    EXPECT_EQ(st.xResult, c.status.xResult);
    EXPECT_EQ(st.bStep, c.status.bStep);
    if (st.xResult == 0) {
      EXPECT_EQ(st.bErrorCode, c.status.bErrorCode);
    }
    EXPECT_EQ(rig.Erases() - erases, c.erased ? 1u : 0u);
    EXPECT_EQ(rig.Op(cdb::kReadPhysical) - reads, c.reads);
    if (c.reads == 2) {
      EXPECT_GE(rig.clock.Now() - before, platform::Millis(1000));
    }
    if (c.trace != nullptr) {
      EXPECT_TRUE(capture.Contains(c.trace));
    }
  }
}

TEST(DgInitRootBlockTest, TheReadBackComparesTheDataKilobyteOnly) {
  struct Case {
    const char* name;
    std::uint8_t tag;
    std::size_t changed;  // data byte that differs; 1024: none
    std::optional<sim::FaultRule> fault;
    int no_erase;
    _stDll_Status_K641 status;
    bool erased;
  };
  const std::vector<Case> cases = {
      {"another tag, the same data", 0x12, 1024, std::nullopt, 0, {1, 17, 0}, false},
      {"its last data byte differs", 0xF0, 1023, std::nullopt, 0, {0, 17, 10}, true},
      {"differs, the block kept", 0xF0, 0, std::nullopt, 1, {0, 17, 10}, false},
      {"the read fails", 0xF0, 1024, ReadFault(cdb::kReadPhysical, kRootRow, 1), 1, {0, 17, 20}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootBlockRig rig(2);
    Data data = rig.BootPart();
    if (c.changed < 1024) data[c.changed] ^= 0x01;
    const sim::PhysPage page{kRootBlock, 2};
    rig.drive->WithState([&](sim::DriveState& s) {
      Data header(16, 0);
      header[0] = c.tag;
      ASSERT_EQ(s.nand.Program(page, 0x800, data, header), sim::NandResult::kOk);
    });
    if (c.fault) rig.drive->AddFault(*c.fault);
    const std::uint32_t erases = rig.Erases();
    const _stDll_Status_K641 st = rig.engine->ReadRootPageForVerify(rig.boot.data(), &rig.location, 1, c.no_erase);
    EXPECT_EQ(st.xResult, c.status.xResult);
    EXPECT_EQ(st.bStep, c.status.bStep);
    if (st.xResult == 0) {
      EXPECT_EQ(st.bErrorCode, c.status.bErrorCode);
    }
    EXPECT_EQ(rig.Erases() - erases, c.erased ? 1u : 0u);
  }
}

TEST(DgInitRootBlockTest, AFailingRootPageIsWalkedAgainWithoutDummyPages) {
  struct Case {
    const char* name;
    sim::FaultRule fault;
  };
  const std::vector<Case> cases = {
      {"its write fails in the walk", ReadFault(cdb::kWritePhysical, kRows[1], 1)},
      {"it differs after the walk", ReadFault(cdb::kReadPhysical, kRows[1], 2, sim::FaultAction::kCorruptData)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootBlockRig rig(3);
    rig.drive->AddFault(c.fault);
    const sim::PhysBlock block = BlockOf(*rig.drive, rig.engine->m_stRootBlk[1]);
    const std::uint32_t erases = rig.drive->WithState([&](sim::DriveState& s) { return s.nand.EraseCount(block); });
    EXPECT_EQ(rig.Run().xResult, 1);
    // Erased for the walk, after the failure (a failed write) and for the second walk.
    EXPECT_GE(rig.drive->WithState([&](sim::DriveState& s) { return s.nand.EraseCount(block); }) - erases, 2u);
    // The second walk writes the root page alone and reads it back at once.
    const auto commands = rig.host->Commands();
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < commands.size(); ++i)
      if (commands[i].cdb.size() == 12 && commands[i].cdb[5] == 0xF7) at.push_back(i);
    ASSERT_GE(at.size(), 2u);
    const auto& last_write = commands[at[at.size() - 2]];
    const auto& last_read = commands[at.back()];
    EXPECT_EQ(last_write.cdb[1], cdb::kWritePhysical);
    EXPECT_EQ(last_write.cdb[6], 0x06);
    EXPECT_EQ(last_read.cdb[1], cdb::kReadPhysical);
    EXPECT_EQ(last_read.cdb[6], 0x06);
    std::size_t erase_at = 0;
    for (std::size_t i = 0; i < commands.size(); ++i)
      if (commands[i].cdb[1] == cdb::kEraseFS && commands[i].cdb[4] == 123) erase_at = i;
    std::uint32_t writes = 0;
    for (std::size_t i = erase_at; i < commands.size(); ++i)
      if (commands[i].cdb.size() == 12 && commands[i].cdb[1] == cdb::kWritePhysical && commands[i].cdb[5] == 0xF7)
        ++writes;
    EXPECT_EQ(writes, 1u);  // the root page only
    const RootBlockPage page = rig.Root(1);
    EXPECT_EQ(page.data, rig.BootPart());
    EXPECT_EQ(rig.Pages(1), 1u);
  }
}

TEST(DgInitRootBlockTest, TheOutcomes) {
  struct Case {
    const char* name;
    std::function<void(RootBlockRig&)> arrange;
    _stDll_Status_K641 status;
  };
  const auto no_extra = [](RootBlockRig& r) { std::fill_n(r.Info().bytes().data() + 406, 10, 0xFF); };
  const auto all_writes_fail = [](RootBlockRig& r) { r.drive->AddFault(ReadFault(cdb::kWritePhysical, std::nullopt, 0)); };
  const std::vector<Case> cases = {
      {"root pages and an extra-code page", [](RootBlockRig&) {}, {1, 16, 0}},
      // The status is no longer that of the last page operation, which verified.
      {"no extra-code page anywhere", no_extra, {0, 16, 37}},
      {"no root page: one location, the share table's", [](RootBlockRig& r) { r.Locate(1); }, {0, 16, 37}},
      {"no location", [](RootBlockRig& r) { r.Locate(0); }, {0, 16, 37}},
      {"every page fails", all_writes_fail, {0, 16, 37}},
      {"every location skipped with the ignore-R/B bit",
       [&](RootBlockRig& r) {
         all_writes_fail(r);
         r.Info().bmIgnoreRB(1);
       },
       {0, 16, 41}},
      {"no init boot retry code", [](RootBlockRig& r) { r.UseImage(u"MP_58201XYZ.bin", Data{}); }, {0, 9, 45}},
      {"an init boot retry code past 3,072 bytes",
       [](RootBlockRig& r) { r.UseImage(u"MP_58201XYZ.bin", Pattern(3073, 0x44)); }, {0, 9, 45}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootBlockRig rig(3);
    platform::DebugCapture capture;
    c.arrange(rig);
    rig.engine->m_stStatus = {1, 1, 1};
    const _stDll_Status_K641 st = rig.Run();
    EXPECT_EQ(st.xResult, c.status.xResult);
    EXPECT_EQ(st.bStep, c.status.bStep);
    EXPECT_EQ(st.bErrorCode, c.status.bErrorCode);
    EXPECT_EQ(rig.engine->m_stStatus.bErrorCode, c.status.bErrorCode);
    if (c.status.bErrorCode == DG_LOAD_BIN_FILE_ERROR) {
      EXPECT_TRUE(capture.Contains(u"[3]: [WriteRootBlock] Load Init boot retry Code failed!\n"));
      EXPECT_TRUE(rig.Writes().empty());
    } else {
      EXPECT_TRUE(capture.Contains(u"[3]: [WriteRootBlock] load init boot retry code OK. Bin size=0x0800\n"));
    }
  }
}

TEST(DgInitRootBlockTest, AnExtraCodeFailureThatErasesTheBlockTakesTheRootPageWithIt) {
  // Location 0's extra-code page fails in both walks; its erase in the second
  // walk takes the root page written before it. The only other extra-code page
  // lies in the share table's block, so no root page is left on the drive.
  RootBlockRig rig(2);
  rig.record->info->bCisOption64 = 0x04;
  platform::DebugCapture capture;
  rig.drive->AddFault(ReadFault(cdb::kWritePhysical, kExtraRow, 2));
  const _stDll_Status_K641 st = rig.Run();
  EXPECT_TRUE(capture.Contains(
      u"[3]: [WriteRootBlock] Writr ExtraCode Fail Physical 5 address cycle: 0x00,0x00,0x01,0x00,0x00\n"));
  EXPECT_FALSE(rig.Root(0).programmed);
  EXPECT_EQ(st.xResult, 0);
  EXPECT_EQ(st.bStep, STEP_WRITE_ROOT_BLOCK);
  EXPECT_EQ(st.bErrorCode, DG_WRITE_ROOT_BLOCK_FAILED);
}

TEST(DgInitRootBlockTest, AnExtraCodePageThatFailsInTheSecondWalkOnly) {
  // The first write of the extra code fails: the second walk writes it again.
  RootBlockRig rig(3);
  rig.drive->AddFault(ReadFault(cdb::kWritePhysical, kExtraRow, 1));
  EXPECT_EQ(rig.Run().xResult, 1);
  EXPECT_EQ(rig.Root(0).data, rig.BootPart());
  EXPECT_EQ(ReadRootBlockPage(*rig.drive, {kExtraRow, 0}, 3072).data, rig.ExpectedExtraCode());
  EXPECT_EQ(rig.Pages(0), 2u);  // no dummy pages in the second walk
}

TEST(DgInitRootBlockTest, TheBCFlagWordDuringTheRunAndAfterEveryExit) {
  struct Case {
    const char* name;
    std::function<void(RootBlockRig&)> arrange;
    std::uint8_t error;
  };
  const std::vector<Case> cases = {
      {"success", [](RootBlockRig&) {}, 0},
      {"a stop", [](RootBlockRig& r) { r.host->StopAtProgressCall(2); }, DG_USER_STOP},
      {"no init boot retry code", [](RootBlockRig& r) { r.UseImage(u"MP_58201XYZ.bin", Data{}); }, DG_LOAD_BIN_FILE_ERROR},
      {"every page fails", [](RootBlockRig& r) { r.drive->AddFault(ReadFault(cdb::kWritePhysical, std::nullopt, 0)); },
       DG_WRITE_ROOT_BLOCK_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootBlockRig rig(3);
    rig.record->info->bCisOption64 = 0x04;  // both extra-code addresses
    rig.engine->bTurnOnBCDuringWriteRoot = 1;
    rig.SetFlag(5);
    c.arrange(rig);
    EXPECT_EQ(rig.Run().bErrorCode, c.error);
    EXPECT_EQ(rig.Flag(), 5);
    if (c.error != 0) continue;
    // Root and dummy pages carry the setting; the extra-code pages 0, then 1.
    std::vector<std::uint8_t> extra_flags;
    for (const Write& w : rig.Writes()) {
      if (w.row == kExtraRow || w.row == kSecondExtraRow)
        extra_flags.push_back(w.flag);
      else
        EXPECT_EQ(w.flag, 1) << std::hex << w.row;
    }
    EXPECT_EQ(extra_flags, (std::vector<std::uint8_t>{0, 1}));
  }
}

TEST(DgInitRootBlockTest, ProgressEveryThirtyPagesAndAStop) {
  RootBlockRig rig(2);
  const qv::BootInfo b = rig.Info();
  b.wUserPageNum(61);
  std::uint8_t* user = rig.record->boot->group0[qv::kBootEntryUserPage];
  for (std::uint8_t i = 0; i < 61; ++i) user[2 * i] = 0, user[2 * i + 1] = i;
  std::vector<float> fractions;
  std::vector<std::size_t> writes_before;
  rig.host->on_progress = [&](float f) {
    fractions.push_back(f);
    writes_before.push_back(rig.Writes().size());
  };
  ASSERT_EQ(rig.Run().xResult, 1);
  // Before pages 0, 30 and 60 of location 0's walk: each page one write.
  ASSERT_GE(writes_before.size(), 4u);
  EXPECT_EQ(std::vector<std::size_t>(writes_before.begin(), writes_before.begin() + 3),
            (std::vector<std::size_t>{0, 30, 60}));
  EXPECT_EQ(writes_before[3], 61u);  // location 1's walk
  for (float f : fractions) EXPECT_FLOAT_EQ(f, 0.95f);

  RootBlockRig stopped(2);
  stopped.host->StopAtProgressCall(2);
  stopped.SetFlag(3);
  const _stDll_Status_K641 st = stopped.Run();
  EXPECT_EQ(st.xResult, 0);
  EXPECT_EQ(st.bStep, STEP_WRITE_ROOT_BLOCK);
  EXPECT_EQ(st.bErrorCode, DG_USER_STOP);
  EXPECT_EQ(stopped.Flag(), 3);
  EXPECT_EQ(stopped.host->ProgressCalls(), 2u);
}

TEST(DgInitRootBlockTest, NoDummyPagesWithTheCardModeBit) {
  RootBlockRig rig(3);
  rig.Info().bFS_Card_Mode()[3] |= 0x20;
  ASSERT_EQ(rig.Run().xResult, 1);
  for (const Write& w : rig.Writes()) EXPECT_NE(w.sectors, 9u) << std::hex << w.row;
  EXPECT_EQ(rig.Pages(0), 2u);  // the root page and the extra code
  EXPECT_EQ(rig.Pages(1), 1u);
}

TEST(DgInitRootBlockTest, AFailedShareTableErasesTheLastFilledLocation) {
  RootBlockRig rig(3);
  // The empty fourth record still names a block with data in it.
  const sim::PhysBlock fourth = BlockOf(*rig.drive, rig.engine->ChangeBlockType(kRows[3]));
  rig.engine->m_stRootBlk[3] = rig.engine->ChangeBlockType(kRows[3]);
  rig.engine->m_stRootBlk[3].bQuality = kEccLevelLimit;
  rig.drive->WithState([&](sim::DriveState& s) { s.nand.Program({fourth, 9}, 0, Data(512, 0x3C), Data(16, 0x3C)); });
  platform::DebugCapture capture;
  FailShareTable(rig, 2);
  EXPECT_EQ(rig.Run().xResult, 1);
  EXPECT_TRUE(capture.Contains(u"[3]: [WriteRootBlock] Erase root share table block due to verification fail!\n"));
  EXPECT_EQ(rig.Pages(2), 0u);
  EXPECT_EQ(ProgrammedPages(*rig.drive, fourth), 1u);
}

TEST(DgInitRootBlockTest, APageThatHoldsNoShareTableFailsTheRootBlock) {
  // Pages of 4 sectors hold neither the ten sectors of the share table nor the
  // six of its short form: the root pages are written, the share table's
  // location is erased and the writer ends with its error.
  RootBlockRig rig(3);
  rig.Info().bSectorPerPage(4);
  platform::DebugCapture capture;
  const _stDll_Status_K641 s = rig.Run();
  EXPECT_EQ(s.xResult, 0);
  EXPECT_EQ(s.bStep, STEP_WRITE_ROOT_BLOCK);
  EXPECT_EQ(s.bErrorCode, DG_WRITE_ROOT_BLOCK_FAILED);
  EXPECT_TRUE(capture.Contains(u"[3]: [WriteRootBlock] Erase root share table block due to verification fail!\n"));
  EXPECT_EQ(rig.Pages(2), 0u);
  EXPECT_TRUE(rig.Root(0).programmed);
}

// Slot 9, the boot block and the root block of one engine on a clean drive,
// as Init-2 runs them: the drive's ROM then boots from what they wrote.
struct ProducedRig : RootBlockRig {
  ProducedRig() : RootBlockRig(0) {
    PrepareSlot9(*this);
    const qv::BootInfo b = Info();
    b.bFS_Card_Mode()[3] |= 0x02;                              // listed pages only, and the extra-code search
    b.TotalECCSectorNum(23);                                   // 16 + 7 KB in the two boot pages
    b.bBootDataBlkNum(1);                                      // of the first block of each chain
    b.wStrongPageNum(4);                                       // too few pages to store the sort-out
    std::fill_n(b.bytes().data() + 406, 10, 0xFF);             // the search finds the extra-code addresses
  }
  void Produce() {
    ASSERT_EQ(engine->DoAssignRootBootBlkUseInitCode(nullptr).xResult, 1);
    const Data data = Pattern(link::kBootDataBytes, 0x5A);
    std::copy(data.begin(), data.end(), table->bBootData);
    std::copy_n(engine->m_pstBoot, qv::kBootInfoBytes, table->bBootData);
    const _stDll_Status_K641 boot = engine->WriteBootBlock(table.get());
    ASSERT_EQ(boot.xResult, 1) << int{boot.bErrorCode};
    const _stDll_Status_K641 root = engine->WriteRootBlock(nullptr, table->bBootData);
    ASSERT_EQ(root.xResult, 1) << int{root.bErrorCode};
  }
  qv::ConstBootInfo Boot() const {
    return qv::ConstBootInfo(std::span<const std::uint8_t, qv::kBootInfoBytes>(engine->m_pstBoot, qv::kBootInfoBytes));
  }
  // The boot data the drive keeps, after it was overwritten with `seed`'s
  // pattern and the drive power-cycled.
  Data BootAfterPowerCycle(std::uint8_t seed) {
    drive->WithState([&](sim::DriveState& s) { s.boot_data = Pattern(s.boot_data.size(), seed); });
    drive->PowerCycle();
    return drive->WithState([](sim::DriveState& s) { return s.boot_data; });
  }
  void EraseChainCopy(int copy) {
    drive->WithState([&](sim::DriveState& s) {
      for (int k = 0; k < Boot().bBootDataBlkNum(); ++k)
        s.nand.Erase(BootFsPage(Boot(), BootChainEntry(Boot(), copy, k), 0).block);
    });
  }
  std::unique_ptr<_WorkingTbl_K641> table = std::make_unique<_WorkingTbl_K641>();
};

TEST(DgInitRootBlockTest, TheRomBootsTheBootDataTheEngineBuilt) {
  ProducedRig rig;
  rig.Produce();
  if (::testing::Test::HasFatalFailure()) return;
  const BootCopyRead copy0 = ReadBootCopy(*rig.drive, rig.Boot(), 0);
  const BootCopyRead copy1 = ReadBootCopy(*rig.drive, rig.Boot(), 1);
  ASSERT_EQ(copy0.data.size(), sim::kBootDataBytes);
  ASSERT_EQ(copy1.data.size(), sim::kBootDataBytes);
  // The root page carries the engine's 1,024 bytes ("VXK641"); the ROM boots
  // the boot pages' data, written with "BOOTDG".
  const Data root = rig.Root(0).data;
  EXPECT_EQ(root, Data(rig.table->bBootData, rig.table->bBootData + 1024));
  EXPECT_EQ(Data(copy0.data.begin() + 1024, copy0.data.end()),
            Data(rig.table->bBootData + 1024, rig.table->bBootData + sim::kBootDataBytes));
  const Data booted = rig.BootAfterPowerCycle(0x01);
  EXPECT_EQ(booted, copy0.data);
  EXPECT_EQ(Data(booted.begin() + 17, booted.begin() + 23), (Data{'B', 'O', 'O', 'T', 'D', 'G'}));

  // Copy 0 unreadable: the boot data comes from copy 1.
  rig.EraseChainCopy(0);
  EXPECT_EQ(rig.BootAfterPowerCycle(0x02), copy1.data);

  // No root page left: the drive keeps the boot data it had.
  std::vector<sim::PhysBlock> roots;
  for (const _RootBlkStatus_K641& r : rig.engine->m_stRootBlk)
    if (r.bQuality != kEccLevelLimit) roots.push_back(BlockOf(*rig.drive, r));
  ASSERT_EQ(roots.size(), kRootLocations);
  rig.drive->WithState([&](sim::DriveState& s) {
    for (const sim::PhysBlock& b : roots) s.nand.Erase(b);
  });
  EXPECT_EQ(rig.BootAfterPowerCycle(0x03), Pattern(sim::kBootDataBytes, 0x03));
}

TEST(DgInitRootBlockTest, DoRbDelayResetsTheFlashOnBit1) {
  for (const auto& [flags, resets] : {std::pair{2, 1u}, {1, 0u}, {3, 1u}, {0, 0u}}) {
    RootBlockRig rig(2);
    const std::uint64_t before = rig.Op(cdb::kResetFlash);
    const std::size_t commands = rig.host->Commands().size();
    rig.engine->DoRbDelay(flags, 7);
    EXPECT_EQ(rig.Op(cdb::kResetFlash) - before, resets) << flags;
    EXPECT_EQ(rig.host->Commands().size() - commands, resets) << flags;
  }
}

}  // namespace
}  // namespace dginit_k641::testing
