// The set-up of a run on a simulated drive: ECC tables, the input initialisation,
// the flash model tables with their controller writes, the quirk flags and the start
// of init-4 with its handshake and read-retry set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "binsort/aux_cmds.h"
#include "binsort/device.h"
#include "binsort/page_lists.h"
#include "binsort/settings_log.h"
#include "binsort/setup.h"
#include "binsort_sim_host.h"
#include "platform/fake_clock.h"
#include "platform/handles.h"
#include "platform/paths.h"
#include "test_util.h"

namespace {

using binsort::sThrd;
using binsort_test::LoggedCommand;
using binsort_test::SimHost;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Base of the control bytes under the default firmware options. Tests add a byte's offset to it,
// so control byte 183 is looked for at 0x0E00 + 0xB7 = 0x0EB7. A test that sets another var_base
// has to count from that base instead.
constexpr std::uint16_t kVar = 0x0E00;

// One controller memory write as Writes decodes it from a logged command: the target address and
// the bytes that went with it.
struct MemWrite {
  std::uint16_t address;
  Bytes bytes;
};

// A complete run set-up in memory: simulated drive, host that logs commands, clock, context, input
// structure and the caller's SortOut buffer. The constructor fills in a Micron ED3 default. A test
// then changes in, so or the files, calls Init, may adjust the context t, and starts init-4.
struct Rig {
  // With with_drive false the drive pointer stays null and the host runs without a drive.
  // Firmware, RetrySet and SetFeatureSent dereference the drive, so they must not be called on
  // such a rig.
  explicit Rig(sim::SortingFirmwareOptions options = {}, bool with_drive = true) {
    if (with_drive) drive = binsort_test::StartSortingDrive(options);
    host = std::make_unique<SimHost>(drive.get(), 0);
    clock.SetAutoAdvance(true);
    fs::create_directories(dir / "host");
    binsort::RunEnv env;
    // The environment is a local, but the clock it points to is a member, so the pointer stays
    // good after the constructor returns.
    env.clock = &clock;
    env.seed = 7;
    env.host_folder = platform::WindowsPath(dir / "host") + u"\\";
    t = binsort::NewContext(env, SimHost::ProgressCallback, SimHost::CommandCallback);
    // The buffer gets its full size here, before the handle is made from its address. Resizing it
    // later could move the bytes away from under the handle and from the context's sort_out
    // pointer.
    so.assign(sortout::kCallerBytes, 0);
    so_handle = platform::ScopedHandle(so.data(), kSortOutHandleKind);
    in = _stSortInput{0, 0, host->user(), 6, 0x2C, 3, 2, 32, 2304, 32, 18336, 0x09, 3, 5, 0, 0, 1, 1, 0, 1, {}};
    // Gives the values 2 to 19. Together with bFreqLevel 1 this makes the run 1, 2, ..., 19, so a
    // missing or shifted timing byte shows up in the checks.
    for (int i = 0; i < 18; ++i) in.bTiming[i] = static_cast<std::uint8_t>(2 + i);
    in.hSortOut = so_handle.get();
    const std::uint8_t id[6] = {0x2C, 0x84, 0x64, 0x3C, 0xA5, 0x00};
    std::memcpy(so.data() + sortout::kFlashId, id, 6);
    so[sortout::kPlanes] = 2;
    so[sortout::kCellMode] = 1;
    // 768 SLC pages with the 2304 pages given above is the B16 row of the Micron table, so a rig
    // left as it is gets set up as that model.
    SlcPages(768);
  }

  // The SortOut buffer holds the count big-endian: 768 is stored as 0x03, 0x00.
  void SlcPages(std::uint16_t n) { binsort::S_PutBE16(so.data() + sortout::kSlcPages, n); }
  // Gives a writable byte of the new-parameter block inside the SortOut buffer. Set such bytes
  // before Init; after it, the same accessor shows what the set-up wrote back to the caller.
  std::uint8_t& Para(std::size_t offset) { return so[sortout::kNewPara + offset]; }

  // The settings file as the station keeps it: UTF-16LE with a byte-order mark.
  void Settings(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    // The braces build a two-character string, the character and a zero high byte, so 'A' becomes
    // 41 00. Parentheses would select the count constructor and give a run of zeros. This encoding
    // holds for ASCII text.
    for (char c : ascii) bytes += std::string{c, '\0'};
    fs::create_directories(dir / "host" / "Configuration");
    platform_test::WriteBytes(dir / "host" / "Configuration" / "DIDero.ini", bytes);
  }

  // A retry file of ten sets; every byte of set s is 0x10 + s.
  void RetryFile() {
    std::string bytes;
    // The fill value identifies the set: set 8 is filled with 0x18, and RetrySet subtracts 0x10
    // from what the controller received to get 8 back.
    for (int s = 0; s < 10; ++s) bytes += std::string(binsort::kRetrySetBytes, static_cast<char>(0x10 + s));
    platform_test::WriteBytes(dir / "host" / "retry.bin", bytes);
    // Copies the nine characters without a terminator. The name ends correctly because the
    // constructor filled the buffer with zeros, so a longer name must not have been put there
    // before.
    std::memcpy(so.data() + sortout::kRetryFileName, "retry.bin", 9);
  }

  // Runs the input set-up. Whatever it is to read from in, so or the settings file must be in
  // place before this call; values a test forces into the context go in afterwards.
  void Init() { binsort::S_InitializeInput1(*t, in); }

  // Writes of controller memory (E0 EE 11), in order.
  std::vector<MemWrite> Writes() const {
    // Rebuilds the writes from the host's command log, so a ClearLog beforehand limits the result
    // to what was sent since then.
    std::vector<MemWrite> out;
    for (const LoggedCommand& c : host->Commands()) {
      if (c.cdb[0] != 0xE0 || c.cdb[1] != 0xEE || c.cdb[2] != 0x11) continue;
      // Address and length are big-endian pairs in the command block: bytes 5 and 6 of 0x00, 0x13
      // mean 19 bytes. The copy below takes the smaller of this length and the data logged, so it
      // cannot run past the end of data_out.
      const std::size_t n = static_cast<std::size_t>((c.cdb[5] << 8) | c.cdb[6]);
      out.push_back({static_cast<std::uint16_t>((c.cdb[3] << 8) | c.cdb[4]),
                     Bytes(c.data_out.begin(), c.data_out.begin() + static_cast<std::ptrdiff_t>(std::min(n, c.data_out.size())))});
    }
    return out;
  }
  // Gives the first byte of the last write that starts at this address, or nothing if there was
  // none. The difference matters to the model tables, where writing 0 and not writing at all are
  // separate results. A longer write that merely covers the address is not found.
  std::optional<std::uint8_t> WriteTo(std::uint16_t address) const {
    std::optional<std::uint8_t> v;
    for (const MemWrite& w : Writes())
      if (w.address == address && !w.bytes.empty()) v = w.bytes[0];
    return v;
  }
  // Returns a copy of the firmware state taken through WithState, so the caller holds a snapshot
  // that later commands do not change.
  sim::SortingFirmwareState Firmware() const {
    return drive->WithState([](sim::DriveState& s) { return s.sorting; });
  }
  // The first byte of the retry set the controller got (0x10 + set), or none.
  std::optional<int> RetrySet() const {
    // Takes one snapshot and works on that, so the emptiness test and the byte read refer to the
    // same table.
    const sim::SortingFirmwareState fw = Firmware();
    if (fw.retry_table.empty()) return std::nullopt;
    return fw.retry_table[0] - 0x10;
  }
  // Looks for a NAND command that matches in six bytes, zeros included; a command with the same
  // opcode and other arguments does not count.
  bool SetFeatureSent() const {
    for (const auto& c : Firmware().nand_commands)
      if (c == std::array<std::uint8_t, 6>{0xEF, 0xF5, 0x02, 0, 0, 0}) return true;
    return false;
  }
  // Reads the log as raw bytes. Tests that use it close the log first, so that what was written is
  // in the file.
  std::string Log() const { return platform_test::ReadBytes(dir / "host" / "log" / "Port01" / "slog.txt"); }

  // Members are destroyed in the reverse of this order, which the pointers between them rely on:
  // the handle goes before its buffer, the context before the clock, and the host before the
  // drive. Keep that in mind when adding or moving one.
  platform_test::TempDir dir;
  platform::FakeClock clock;
  std::unique_ptr<sim::Drive> drive;
  std::unique_ptr<SimHost> host;
  std::unique_ptr<sThrd> t;
  Bytes so;
  platform::ScopedHandle so_handle;
  _stSortInput in{};
};

// Frame 0 starts at 0, and a later frame n at n * (1024 + ECC bytes) + 8. The ECC bytes are 14/8
// of the correctable bits: 16 bits give 28, 40 give 70 and 72 give 126. Index 3, frame 2 is
// therefore 2 * 1094 + 8 = 2196, or 0x0894 in the big-endian table.
TEST(SortEccTables, FrameStartsWeakerIndexAndSpareBytes) {
  EXPECT_EQ(binsort::S_FrameStart(0, 0), 0);
  EXPECT_EQ(binsort::S_FrameStart(0, 1), 1024 + 28 + 8);
  EXPECT_EQ(binsort::S_FrameStart(9, 15), 15 * (1024 + 126) + 8);
  std::uint8_t table[32];
  binsort::S_FrameStartTable(3, table);
  EXPECT_EQ(Bytes(table, table + 6), (Bytes{0x00, 0x00, 0x04, 0x4E, 0x08, 0x94}));  // 0, 1102, 2196
  // Index 10 is past the ten ECC levels and gives 0 instead of an offset.
  EXPECT_EQ(binsort::S_FrameStart(10, 3), 0);

  auto t = binsort::NewContext(binsort::RunEnv{}, nullptr, nullptr);
  // Rank order 0, 1, 2, 8, 3, 4, 5, 6, 7, 9.
  const std::uint8_t weaker[10] = {0xFF, 0, 1, 8, 3, 4, 5, 6, 2, 7};
  // The indexes are not in order of strength: index 8 is 36 bits, between 28 bits at index 2 and
  // 40 bits at index 3. The step down from 3 therefore goes to 8, and from 8 to 2. Index 0 is the
  // weakest and answers 0xFF, as does an index outside the table.
  for (std::uint8_t i = 0; i < 10; ++i) EXPECT_EQ(binsort::S_NextWeakerEcc(*t, i), weaker[i]) << int(i);
  EXPECT_EQ(binsort::S_NextWeakerEcc(*t, 10), 0xFF);

  t->wPageSize = 18336;
  t->bMaxKOrg = 16;
  t->bFrameExtra = 8;
  t->bSPGA = 1;
  // With SPGA a frame counts as 1028 bytes plus ECC and 2 bytes come off at the end: 18336 - 17568
  // - 2 = 766. Without it a frame counts as 1024 and 8 bytes come off: 18336 - 17504 - 8 = 824.
  EXPECT_EQ(binsort::S_SpareBytes(*t, 3), 18336 - 16 * (1028 + 70) - 2);
  t->bSPGA = 0;
  EXPECT_EQ(binsort::S_SpareBytes(*t, 3), 18336 - 16 * (1024 + 70) - 8);
  // At 126 ECC bytes the 16 frames need 18400 bytes, more than the page has. The result would be
  // -72 and is held at 0, so it does not wrap in an unsigned type.
  EXPECT_EQ(binsort::S_SpareBytes(*t, 9), 0);  // negative
  // A value the calculation would not give, so the next check can tell an untouched result from a
  // written one.
  std::uint16_t r = 77;
  binsort::S_SpareBytesSPGA(*t, r, 3);
  EXPECT_EQ(r, 77);  // without SPGA the result is left
  t->bSPGA = 1;
  binsort::S_SpareBytesSPGA(*t, r, 3);
  EXPECT_EQ(r, 18336 - 16 * (1028 + 70) - 2);
}

// Sets values in the SortOut buffer that differ from the defaults, or lie outside the accepted
// range, and then checks where they arrive in the context. Fields not set here show the defaults.
TEST(SortInitializeInput, CopiesTheInputAndReadsTheControllerAndTheSortOut) {
  Rig s;
  s.so[sortout::kBootFlags23] = 0x02;
  s.so[sortout::kEd3Model] = 0x09;
  s.so[sortout::kFlashParams] = 0x5A;
  s.Para(0x13) = 2;
  s.Para(0x14) = 0x00, s.Para(0x15) = 0x10;  // 16 blocks per die
  s.Para(0x16) = 0x00, s.Para(0x17) = 0x0F;
  s.so[sortout::kGivenBadBitmap + 1] = 0x81;
  s.Para(0x01) = 9;   // above 8: 0
  s.Para(0x0E) = 1;   // below 2: 3
  s.Init();
  const sThrd& t = *s.t;
  EXPECT_EQ(t.sort_out, s.so.data());
  EXPECT_EQ(t.bMaxZone, 1);
  EXPECT_EQ(t.bMaxCE, 1);             // the firmware's geometry block
  EXPECT_EQ(t.wMaxBlockPerCE, 32);
  EXPECT_EQ(t.bFrameExtra, 8);        // FMC byte 39 bit 0
  EXPECT_EQ(t.bMaxKOrg, 16);
  EXPECT_EQ(t.bEccBase, 40);
  EXPECT_EQ(t.bVxEccIdxOrg, 3);
  EXPECT_EQ(t.bExitState, -1);
  EXPECT_EQ(t.bSortScanType, 0x09);
  EXPECT_EQ(t.bPattern, 2);           // ED3
  EXPECT_EQ(t.bMaxPlane, 2);
  EXPECT_EQ(t.bBootFlag23, 1);
  EXPECT_EQ(t.bCellMode, 1);
  EXPECT_EQ(t.opt.bBclBytes, 2);      // Force2 defaults to 1
  EXPECT_EQ(t.bEd3Model, 0x09);
  EXPECT_EQ(t.wSlcPages, 768);
  EXPECT_EQ(t.flash_id[6], 0x5A);
  EXPECT_EQ(t.bDiesPerCE, 2);
  EXPECT_EQ(t.wBlkPerDie, 16);
  EXPECT_EQ(t.wValidBlkPerDie, 15);
  EXPECT_EQ(t.known_bad[1], 0x81);
  EXPECT_EQ(t.opt.xDummyOff, 1);      // forced for ED3
  EXPECT_EQ(t.opt.bSortClkSetting, 0);
  EXPECT_EQ(t.opt.bMaxWriteCnt, 3);
  EXPECT_EQ(t.opt.xGetEraseStatusFail, 1);
  // For one CE of 32 blocks, 4 bytes come to one bit a block and 8 bytes to two bits a block.
  EXPECT_EQ(t.block_map.size(), 4u);
  EXPECT_EQ(t.block_state.size(), 8u);
  EXPECT_EQ(t.page_state[72959], 0xFF);
  EXPECT_EQ(t.timing[0], 1);
  EXPECT_EQ(t.timing[18], 19);
  EXPECT_EQ(binsort::ListCount(t.list_default), 2304);
  // Entry n of the list sits at byte 2 * n, big-endian. The default list runs from page 0 to 2303,
  // so its last entry holds the last page number.
  EXPECT_EQ(binsort::S_GetBE16(t.list_default + 2 * 2303), 2303);

  // One die per CE when the valid blocks per die are all blocks.
  Rig whole;
  whole.Para(0x16) = 0x00, whole.Para(0x17) = 32;
  // Four dies are asked for, so the single die expected below shows that the block counts
  // overruled this value.
  whole.Para(0x13) = 4;
  whole.Init();
  EXPECT_EQ(whole.t->bDiesPerCE, 1);
  EXPECT_EQ(whole.t->wMaxBlockPerCE, 32);
}

// One row of the Micron table: the geometry that selects the model, then what the set-up is
// expected to store, write to the controller and send to the flash.
struct MicronCase {
  const char* name;
  std::uint16_t slc, pages, page_size;
  std::uint8_t sectors;
  std::uint8_t code;
  std::optional<std::uint8_t> family;  // byte written to control byte 183
  bool set_feature;
  std::uint8_t source, inter;
  int retry_set;
};

TEST(SortFlashModels, MicronRows) {
  // The two 512/1536 rows differ just in page size. Both end with code 2, but at 18344 bytes the
  // control byte is written, the set-feature command is sent and bInterBlkCnt becomes 1. The last
  // row matches no model and shows the defaults: code 0, no write, retry set 2.
  const MicronCase cases[] = {
      {"M26", 1152, 1152, 18336, 32, 0x81, 0, true, 0, 0, 8},
      {"B37R then code 2", 512, 1536, 18344, 32, 0x02, 1, true, 3, 1, 7},
      {"code 2 alone", 512, 1536, 18336, 32, 0x02, std::nullopt, false, 3, 3, 7},
      {"N28", 1152, 4608, 18336, 32, 0x80, 3, true, 4, 1, 8},
      {"768 pages, 8 frames", 256, 768, 9000, 16, 0x01, std::nullopt, false, 3, 3, 4},
      {"B05A", 256, 1024, 18336, 32, 0x04, 0, false, 3, 3, 7},
      {"B16", 768, 2304, 18336, 32, 0x08, 1, true, 3, 3, 7},
      {"N18", 768, 3072, 18336, 32, 0x10, 0, true, 4, 1, 8},
      {"B27A", 1728, 5184, 18336, 32, 0x20, 1, true, 3, 1, 8},
      {"B27B", 1152, 3456, 18336, 32, 0x40, 2, true, 3, 1, 8},
      {"no row", 1024, 1024, 18336, 32, 0x00, std::nullopt, false, 3, 3, 2},
  };
  for (const MicronCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig s;
    s.RetryFile();
    s.SlcPages(c.slc);
    s.in.wMaxPage = c.pages;
    s.in.wPageSize = c.page_size;
    s.in.bMaxSector = c.sectors;
    s.Init();
    EXPECT_EQ(s.t->bMicronModel, c.code);
    EXPECT_EQ(s.WriteTo(kVar + 183), c.family);
    EXPECT_EQ(s.SetFeatureSent(), c.set_feature);
    EXPECT_EQ(s.t->bSrcBlkCnt, c.source);
    EXPECT_EQ(s.t->bInterBlkCnt, c.inter);
    EXPECT_EQ(s.t->xKnownEd3Model, c.code != 0);
    // The retry set reaches the controller during init-4, not during Init, so the start has to
    // succeed before RetrySet can be checked.
    ASSERT_TRUE(binsort::S_StartInit4(*s.t));
    EXPECT_EQ(s.RetrySet(), c.retry_set);
  }
}

TEST(SortFlashModels, HynixNineBToshibaAndSamsungRows) {
  // The code kept in the context and the byte written to the controller have separate fields
  // because they can differ: Hynix with 288 SLC pages keeps 4 and writes 1. The Toshiba and
  // SanDisk rows keep a code and write nothing.
  struct Case {
    const char* name;
    std::uint8_t maker, model_byte;
    std::uint16_t slc, pages, blocks;
    std::uint8_t sectors;
    std::uint8_t code;
    std::optional<std::uint8_t> written;  // control byte 183
    std::uint8_t source, inter, address;
    bool samsung;
    int retry_set;
  } cases[] = {
      {"hynix 288", 0xAD, 7, 288, 576, 32, 32, 4, 1, 2, 2, 0, false, 5},
      {"hynix 384 1152", 0xAD, 7, 384, 1152, 32, 32, 0x11, 0x11, 3, 3, 0, false, 5},
      {"hynix 384 1536", 0xAD, 7, 384, 1536, 32, 32, 0x12, 0x12, 4, 1, 0, false, 5},
      {"hynix 384 other pages", 0xAD, 7, 384, 768, 32, 32, 0, 0, 3, 3, 0, false, 2},
      {"hynix 384 16 sectors", 0xAD, 7, 384, 1152, 32, 16, 8, 8, 3, 3, 0, false, 5},
      {"hynix 512", 0xAD, 7, 512, 1536, 32, 32, 0x20, 0x20, 3, 3, 0, false, 5},
      {"hynix 576", 0xAD, 7, 576, 1728, 32, 32, 0x10, 0x10, 3, 3, 0, false, 5},
      {"hynix other model byte", 0xAD, 6, 288, 576, 32, 32, 0, std::nullopt, 3, 3, 0, false, 2},
      {"9b 1152", 0x9B, 0, 384, 1152, 32, 32, 4, 4, 3, 3, 0, false, 5},
      {"9b other", 0x9B, 0, 384, 768, 32, 32, 0, std::nullopt, 3, 3, 0, false, 2},
      {"toshiba 576", 0x98, 0, 192, 576, 32, 32, 1, std::nullopt, 3, 3, 0x23, false, 5},
      {"sandisk 768", 0x45, 0, 256, 768, 32, 32, 2, std::nullopt, 3, 3, 0x23, false, 5},
      {"toshiba 1152 of 1980 blocks", 0x98, 0, 384, 1152, 1980, 32, 2, std::nullopt, 3, 3, 0x36, false, 5},
      {"toshiba 1152", 0x98, 0, 384, 1152, 2000, 32, 2, std::nullopt, 3, 3, 0x23, false, 5},
      {"toshiba other", 0x98, 0, 384, 1024, 32, 32, 0, std::nullopt, 3, 3, 0, false, 2},
      {"samsung 256", 0xEC, 7, 256, 768, 32, 32, 0, std::nullopt, 3, 3, 0, true, 9},
      {"samsung other model byte", 0xEC, 6, 256, 768, 32, 32, 0, std::nullopt, 3, 3, 0, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig s;
    s.RetryFile();
    s.in.bVender = c.maker;
    // The maker goes into both the input and the flash ID, so the two places the set-up can read
    // it from agree.
    s.so[sortout::kFlashId] = c.maker;
    s.so[sortout::kEd3Model] = c.model_byte;
    s.SlcPages(c.slc);
    s.in.wMaxPage = c.pages;
    // The block count matters for one pair of rows: 384/1152 Toshiba gets address 0x36 with 1980
    // blocks and 0x23 with 2000.
    s.in.wMaxBlock = c.blocks;
    s.in.bMaxSector = c.sectors;
    s.Init();
    EXPECT_EQ(s.t->bFlashGenCode, c.code);
    EXPECT_EQ(s.WriteTo(kVar + 183), c.written);
    EXPECT_EQ(s.t->bSrcBlkCnt, c.source);
    EXPECT_EQ(s.t->bInterBlkCnt, c.inter);
    EXPECT_EQ(s.t->byAddress, c.address);
    EXPECT_EQ(s.t->bSamsung256, c.samsung);
    EXPECT_FALSE(s.SetFeatureSent());
    ASSERT_TRUE(binsort::S_StartInit4(*s.t));
    EXPECT_EQ(s.RetrySet(), c.retry_set);
  }
}

TEST(SortFlashModels, AddressSettingReplacesTheToshibaAddressAndIsLogged) {
  Rig s;
  // The address is read as hexadecimal: 21 becomes 0x21. This geometry would otherwise get 0x23,
  // as the table test shows, so the result can be told from the default.
  s.Settings("[Other]\r\nFTADDR=21\r\nLogAtt=0x82\r\n");
  s.in.bVender = 0x98;
  s.SlcPages(192);
  s.in.wMaxPage = 576;
  // The log has to be open before Init for the address line to get into it, and is closed again
  // before the file is read.
  ASSERT_TRUE(binsort::S_OpenLog(*s.t));
  s.Init();
  binsort::S_CloseLog(*s.t);
  EXPECT_EQ(s.t->byAddress, 0x21);
  EXPECT_NE(s.Log().find("Addr:21"), std::string::npos);
}

TEST(SortCheckFlashModel, QuirkFlagsByFlashId) {
  // The fields before f1 are the state going in; f1, f2, dummy and skip_b6 are what has to come
  // out. Several IDs appear twice with one input changed, which shows what a flag depends on: for
  // the EC D7 row, bit 0x80 of f1 is set when dummy was not already off.
  struct Case {
    const char* name;
    std::array<std::uint8_t, 6> id;
    bool ed3, slow, given, dummy_before;
    std::uint8_t f1, f2;
    bool dummy, skip_b6;
  } cases[] = {
      {"final erase skipped", {0x2C, 0x68, 0x20, 0xAB, 0xAD, 0x00}, false, false, false, false, 0x02, 0x10, false, false},
      {"write count given", {0xAD, 0xDE, 0x94, 0xEB, 0x74, 0x44}, false, false, true, false, 0x04, 0x10, false, true},
      {"write count not given", {0xAD, 0xDE, 0x94, 0xEB, 0x74, 0x44}, false, false, false, false, 0x00, 0x10, false, true},
      {"long time-outs", {0x89, 0x00, 0x00, 0x00, 0x00, 0x00}, true, true, false, true, 0x10, 0x10, true, false},
      {"re-sort and dummy", {0xEC, 0xD7, 0x94, 0x7E, 0x64, 0xC4}, false, false, false, false, 0xA0, 0x10, false, true},
      {"re-sort, dummy off", {0xEC, 0xD7, 0x94, 0x7E, 0x64, 0xC4}, false, false, false, true, 0x20, 0x10, true, true},
      {"even/odd blocks", {0x98, 0xD5, 0x94, 0x32, 0x76, 0xD5}, false, false, false, false, 0x40, 0x10, false, true},
      {"hynix pair", {0xAD, 0xDE, 0x14, 0xA7, 0x42, 0x4A}, false, false, false, false, 0x80, 0x12, false, true},
      {"sandisk ED3 slow", {0x45, 0x4C, 0xA8, 0xA2, 0x76, 0x51}, true, true, false, true, 0x10, 0x14, true, true},
      {"sandisk not slow", {0x45, 0x4C, 0xA8, 0xA2, 0x76, 0x51}, true, false, false, true, 0x00, 0x10, true, true},
      {"dummy off", {0x2C, 0x84, 0x64, 0x3C, 0xA5, 0x00}, false, false, false, false, 0x00, 0x10, true, false},
      {"dummy off and flag", {0x2C, 0x84, 0x44, 0x32, 0xAA, 0x04}, false, false, false, false, 0x00, 0x30, true, false},
      {"skip 0xB6", {0xB5, 0xA4, 0x64, 0x32, 0xAA, 0x04}, false, false, false, false, 0x00, 0x10, false, true},
      {"other 0xB5", {0xB5, 0xA4, 0x64, 0x32, 0xAA, 0x05}, false, false, false, false, 0x00, 0x10, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = binsort::NewContext(binsort::RunEnv{}, nullptr, nullptr);
    std::memcpy(t->flash_id, c.id.data(), 6);
    t->bVxChip = 6;
    t->bFlashType = c.ed3 ? 2 : 0;
    t->bBootFlag23 = c.slow;
    t->xMaxWriteGiven = c.given;
    t->opt.xDummyOff = c.dummy_before;
    // The check refuses a context without planes, as tested further down, so the counts are set to
    // 1 for the table rows.
    t->bMaxZone = t->bMaxCE = t->bMaxPlane = 1;
    EXPECT_TRUE(binsort::S_CheckFlashModel(*t));
    EXPECT_EQ(t->bFlashOpt1, c.f1);
    EXPECT_EQ(t->bFlashOpt2, c.f2);
    EXPECT_EQ(t->opt.xDummyOff, c.dummy);
    EXPECT_EQ(t->xSkipB6, c.skip_b6);
    // The scan ECC option becomes 3 when the flash is ED3 and the boot flag is set; either one
    // alone leaves it at 0.
    EXPECT_EQ(t->opt.bScanEcc, c.ed3 && c.slow ? 3 : 0);
  }
  // The retry-item flag: three rows, each only with the long time-outs.
  struct RetryItem {
    std::array<std::uint8_t, 6> id;
    // Which field decides depends on the maker: for 0x98 it is the generation code, where 2 sets
    // the flag and 1 does not, while the 0x45 row has generation 0 and model byte 5.
    std::uint8_t model_byte, gen;
    bool slow, expected;
  } items[] = {
      {{0x2C, 0xA4, 0x64, 0x32, 0xAA, 0x04}, 0, 0, true, true},
      {{0x2C, 0xA4, 0x64, 0x32, 0xAA, 0x04}, 0, 0, false, false},
      {{0x98, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, 2, true, true},
      {{0x98, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, 1, true, false},
      {{0x45, 0x00, 0x00, 0x00, 0x00, 0x00}, 5, 0, true, true},
  };
  for (const RetryItem& c : items) {
    auto r = binsort::NewContext(binsort::RunEnv{}, nullptr, nullptr);
    std::memcpy(r->flash_id, c.id.data(), 6);
    r->bVxChip = 6;
    r->bFlashType = 2;
    r->bEd3Model = c.model_byte;
    r->bFlashGenCode = c.gen;
    r->bBootFlag23 = c.slow;
    // These contexts get no zone, CE or plane counts, so the return value is left unchecked and
    // just the flag is compared.
    binsort::S_CheckFlashModel(*r);
    EXPECT_EQ(r->xRetryItem, c.expected) << int(c.id[0]) << " " << int(c.gen) << " " << int(c.model_byte);
  }

  auto t = binsort::NewContext(binsort::RunEnv{}, nullptr, nullptr);
  t->bMaxZone = t->bMaxCE = 1;
  EXPECT_FALSE(binsort::S_CheckFlashModel(*t));  // no planes
  t->bMaxPlane = 1;
  t->opt.xDisableReadRetry = 1;
  t->bBootFlag23 = 1;
  t->bVxChip = 6;
  EXPECT_TRUE(binsort::S_CheckFlashModel(*t));
  EXPECT_EQ(t->bFlashOpt1 & 0x10, 0);  // read retry disabled: no long time-outs
}

// The same two-plane request, new-parameter byte 7 set to 1, is made in four set-ups. It is
// granted for page type 5 and refused when Force1P is set, for the default page type, and in the
// last block.
TEST(SortInitializeInput, TwoPlaneScanningAndPartialSortWriteBack) {
  {
    Rig s;
    s.in.bPageType = 5;
    s.Para(7) = 1;
    s.Init();
    EXPECT_EQ(s.t->opt.xChkScanUse2Plane, 1);
  }
  {
    Rig s;
    s.Settings("[Other]\r\nForce1P=1\r\n");
    s.in.bPageType = 5;
    s.Para(7) = 1;
    s.Init();
    EXPECT_EQ(s.t->opt.xChkScanUse2Plane, 0);
  }
  {
    Rig s;  // ED3 other than ED3_1P
    s.Para(7) = 1;
    s.Init();
    EXPECT_EQ(s.t->opt.xChkScanUse2Plane, 0);
  }
  {
    Rig s;
    s.Para(3) = 0x04;
    s.Para(5) = 1;
    s.Para(7) = 1;
    s.Para(0x0D) = 1;
    // Offset 4095 marks the far end of the bitmap, so a copy that stops short fails the check on
    // partial_map.
    s.so[sortout::kPartialBitmap + 4095] = 0x6B;
    s.Init();
    // These checks read the caller's buffer, not the context: the set-up changes the parameters in
    // place, and the 1s given in bytes 5 and 7 come back as 0.
    EXPECT_EQ(s.Para(2), 3);
    EXPECT_EQ(s.Para(5), 0);
    EXPECT_EQ(s.Para(6), 1);
    EXPECT_EQ(s.Para(7), 0);
    EXPECT_EQ(s.Para(0x0E), 1);
    EXPECT_EQ(s.t->partial_map[4095], 0x6B);
    EXPECT_EQ(s.t->opt.xDisableManualBCL, 1);
    EXPECT_EQ(s.t->opt.xBlcUseLowerEcc, 0);
    EXPECT_EQ(s.t->opt.xUsePageMode, 1);
    EXPECT_EQ(s.t->opt.xChkScanUse2Plane, 0);
  }
}

TEST(SortInitializeInput, EraseAllRuleAndCeCountReread) {
  sim::SortingFirmwareOptions o;
  // With default options bMaxCE comes out as 1, so the 4 expected below has to come from this
  // byte.
  o.ce_byte = 4;
  Rig s(o);
  const std::uint8_t id[6] = {0x45, 0x3C, 0x98, 0xB3, 0x76, 0x72};
  std::memcpy(s.so.data() + sortout::kFlashId, id, 6);
  s.in.bVender = 0x45;
  s.in.bPageType = 5;
  s.in.wMaxPage = 1000;
  s.Para(0) = 0x80;
  s.Para(7) = 1;
  s.Init();
  EXPECT_EQ(s.t->xEraseAllBeforeVerify, 1);
  EXPECT_EQ(s.WriteTo(kVar + 181), 1);
  EXPECT_EQ(s.t->bMaxCE, 4);
  EXPECT_EQ(s.t->opt.xE3NandEd3, 1);
}

// The default page list is cut at the list's capacity: the list of 0x3000 bytes
// holds 6143 page numbers and the count.
TEST(SortInitializeInput, LargeGeometriesStayInsideTheBuffers) {
  Rig s;
  // The 0x3000 bytes are 6144 words, one of them the count. A list of 7000 pages would run 857
  // words over the end, so it stops at page number 6142.
  s.in.wMaxPage = 7000;
  s.Init();
  EXPECT_EQ(binsort::ListCount(s.t->list_default), binsort::kMaxListEntries);
  EXPECT_EQ(binsort::S_GetBE16(s.t->list_default + 2 * 6142), 6142);

  Rig sectors;
  // Takes one-byte inputs past their useful range. 255 sectors give 255 / 2 = 127 frames, and ECC
  // index 200 is outside the ten levels, so the ECC base and the spare bytes become 0 instead of
  // being read from beyond the table.
  sectors.in.bMaxSector = 255;
  sectors.in.bVxEccIdx = 200;
  sectors.Init();
  EXPECT_EQ(sectors.t->bMaxKOrg, 127);
  EXPECT_EQ(sectors.t->bEccBase, 0);
  EXPECT_EQ(binsort::S_SpareBytes(*sectors.t, sectors.t->bVxEccIdx), 0);
}

// The handshake blocks against bytes worked out from the run's generator (the
// runtime's linear congruential one, seed 7) and the fixed clock.
TEST(SortStartInit4, HandshakeBytesSent) {
  Rig s;
  s.RetryFile();
  s.in.bVxEccIdx = 0;  // ECC base 16
  s.Init();
  // Set after Init, so the set-up cannot replace these values. The increment of 2 on the ECC base
  // of 16 gives the 18 expected in byte 0 of the first block and as the firmware's correction
  // strength.
  s.t->bFlashOpt1 = 0x10;
  s.t->bEccInc = 2;
  // Taken after Init because the set-up may already have drawn numbers; the expected blocks have
  // to continue from the same state. Clearing the log makes the first handshake command entry 0.
  const std::uint32_t after_setup = s.t->rand_state;
  s.host->ClearLog();
  ASSERT_TRUE(binsort::S_StartInit4(*s.t));

  std::uint32_t state = after_setup;
  const auto next = [&] {
    // The 32-bit wrap of the multiplication is part of the generator, so the state must stay
    // unsigned and 32 bits wide. From state 7 the next state is 4029102, and its bits from 16 up
    // give 61.
    state = state * 214013u + 2531011u;
    return static_cast<std::uint8_t>((state >> 16) & 0x7FFF);  // the clock stays at 0 ms
  };
  Bytes mode1(3072, 0);
  // The random bytes are drawn for the whole 1024 first and the fixed ones are put over them
  // afterwards. Skipping the fixed positions while drawing would shift the rest of this block and
  // of the mode-3 block, which continues the same sequence.
  for (int i = 0; i < 1024; ++i) mode1[i] = next();
  mode1[0] = 18, mode1[1] = 1, mode1[7] = 1, mode1[12] = 0xEE, mode1[87] = 0x11;
  // The three pattern sectors fill bytes 1024 to 2559, and the last 512 bytes of the block stay
  // zero.
  for (int sector = 0; sector < 3; ++sector) {
    std::uint8_t* p = mode1.data() + 1024 + 512 * sector;
    for (int j = 0; j < 512; ++j) p[j] = (j & 1) ? 0x55 : 0xAA;
    // Of these three bytes just the first departs from the pattern, which already has 0x55 at odd
    // and 0xAA at even positions.
    p[0] = 0x33, p[1] = 0x55, p[2] = 0xAA;
  }
  Bytes mode3(1024, 0);
  // Half of the block is random and the other half stays zero.
  for (int i = 0; i < 512; ++i) mode3[i] = next();
  // The token is taken from the firmware state after the handshake, since it cannot be worked out
  // from the run's generator. It replaces random bytes that were drawn, so the sequence is not
  // affected.
  const auto token = *s.Firmware().token;
  std::copy(token.begin(), token.end(), mode3.begin() + 154);

  const std::vector<LoggedCommand> log = s.host->Commands();
  // Stops the test here if commands are missing, because the lines below index the first three
  // entries.
  ASSERT_GE(log.size(), 3u);
  // Byte 3 of the command is the handshake mode and byte 4 the length in 512-byte sectors: 6 for
  // the 3072 bytes of mode 1, 2 for the 1024 bytes of mode 3.
  EXPECT_EQ(Bytes(log[0].cdb.begin(), log[0].cdb.begin() + 5), (Bytes{0xE0, 0xEE, 0x00, 0x01, 0x06}));
  EXPECT_EQ(log[0].data_out, mode1);
  EXPECT_EQ(Bytes(log[1].cdb.begin(), log[1].cdb.begin() + 5), (Bytes{0xE0, 0xEE, 0x00, 0x02, 0x02}));
  EXPECT_EQ(Bytes(log[2].cdb.begin(), log[2].cdb.begin() + 5), (Bytes{0xE0, 0xEE, 0x00, 0x03, 0x02}));
  EXPECT_EQ(log[2].data_out, mode3);
  EXPECT_EQ(s.Firmware().correction_strength, 18);
  // The mode-1 block from offset 16 + its byte 16 lands at byte 36 of the second list.
  EXPECT_TRUE(std::equal(s.t->page_list2 + 36, s.t->page_list2 + 36 + 512, mode1.begin() + 16 + mode1[16]));
}

// Tells the failure points apart by status: a bad check value or a controller that does not report
// ready gives the init-4 failure, while a failure status for the retry set means the handshake had
// already passed.
TEST(SortStartInit4, FailuresOfTheHandshakeAndTheRetrySet) {
  {
    sim::SortingFirmwareOptions o;
    // Flipping the lowest bit gives a value that differs from the right one as little as possible.
    o.check_value = kInit4CheckValue ^ 1;
    Rig s(o);
    s.RetryFile();
    s.Init();
    EXPECT_FALSE(binsort::S_StartInit4(*s.t));
    EXPECT_EQ(s.t->st.status, sortstatus::kInit4Failed);
  }
  {
    sim::SortingFirmwareOptions o;
    o.ready_on_handshake = false;
    Rig s(o);
    s.RetryFile();
    s.Init();
    EXPECT_FALSE(binsort::S_StartInit4(*s.t));
    EXPECT_EQ(s.t->st.status, sortstatus::kInit4Failed);
  }
  {
    Rig s;  // no retry file
    s.Init();
    EXPECT_FALSE(binsort::S_StartInit4(*s.t));
    EXPECT_EQ(s.t->st.status, sortstatus::kRetrySetFailed);
  }
  {
    // The transfer of the set fails with the firmware's error flag: the command
    // layer turns it into the controller error, and no set is loaded.
    Rig s;
    s.RetryFile();
    s.Init();
    sim::FaultRule rule;
    rule.op = 0x27;
    rule.action = sim::FaultAction::kSortingError;
    // Added after Init, so the commands of the set-up run undisturbed and the rule applies to the
    // start alone.
    s.drive->AddFault(rule);
    binsort::S_StartInit4(*s.t);
    EXPECT_EQ(s.t->st.status, sortstatus::kControllerError);
    EXPECT_FALSE(s.RetrySet().has_value());
  }
  {
    // Controller 5 without the variant flag: a host that answers the handshake.
    Rig s({}, false);
    s.RetryFile();
    // Stands in for the drive: the mode-2 reply gets the check value, big-endian at byte 69, and
    // commands with 0x10 in byte 2 get a buffer filled with ones. Other commands succeed with
    // their data unchanged.
    s.host->answer = [](SptiCommand& c) {
      auto* d = static_cast<std::uint8_t*>(c.Data);
      if (c.Cdb[2] == 0x00 && c.Cdb[3] == 2) binsort::S_PutBE16(d + 69, kInit4CheckValue);
      if (c.Cdb[2] == 0x10) std::memset(d, 1, c.DataLength);
      return 1;
    };
    s.in.bVxChip = 5;
    s.Init();
    binsort::S_SetControllerAddressMap(*s.t, false);
    EXPECT_FALSE(binsort::S_StartInit4(*s.t));
    // The retry file is present here, so the failure does not come from a missing file. The status
    // also shows that the handshake answers above were accepted.
    EXPECT_EQ(s.t->st.status, sortstatus::kRetrySetFailed);
  }
}

TEST(SortStartInit4, VariantFlagTimingAndControlBytesInOrder) {
  sim::SortingFirmwareOptions o;
  // Moves the control bytes away from the default base, so the addresses checked below show that
  // the start uses the base the controller reports.
  o.var_base = 0x1000;
  Rig s(o);
  s.Settings("[Other]\r\nMCABData=7\r\nOnlyLC=1\r\n");
  s.Para(0x18) = 1;     // the variant layout: no retry set
  s.Para(0) = 0x08;     // bUseRBDelayBlk
  s.SlcPages(768);
  s.in.wMaxPage = 3072;  // N18
  s.Init();
  s.t->bFlashOpt1 = 0x14;
  s.host->ClearLog();
  // Only the hold sleeps: a report after the first second is the hold's.
  std::size_t commands_at_hold = 0;
  // Runs on progress reports. The first one at or after 1000 ms notes how many commands had been
  // sent and then rewrites the settings with OnlyLC=0 to let the hold end. The test on zero keeps
  // later reports from overwriting that count.
  s.host->on_progress = [&](std::size_t, std::uint8_t*) {
    if (s.clock.Now() >= platform::Millis(1000) && commands_at_hold == 0) {
      commands_at_hold = s.host->Commands().size();
      s.Settings("[Other]\r\nOnlyLC=0\r\n");
    }
  };
  ASSERT_TRUE(binsort::S_StartInit4(*s.t));
  EXPECT_FALSE(s.RetrySet().has_value());
  std::vector<MemWrite> w = s.Writes();
  ASSERT_EQ(w.size(), 4u);
  Bytes timing(19);
  // Copies bFreqLevel and the 18 timing bytes in one go, which relies on bTiming following
  // bFreqLevel directly in the input structure. The result is 1 to 19.
  std::memcpy(timing.data(), &s.in.bFreqLevel, 19);
  EXPECT_EQ(w[0].address, 0x1040);
  EXPECT_EQ(w[0].bytes, timing);
  EXPECT_EQ(w[1].address, 0x105B);
  EXPECT_EQ(w[1].bytes, Bytes{0});
  EXPECT_EQ(w[2].address, 0x1000 + 362);
  EXPECT_EQ(w[2].bytes, Bytes{1});
  EXPECT_EQ(w[3].address, 0x1000 + 90);
  EXPECT_EQ(w[3].bytes, Bytes{5});
  // Started as 0x14: the start clears bit 0x10 and leaves bit 0x04 alone.
  EXPECT_EQ(s.t->bFlashOpt1, 0x04);
  EXPECT_EQ(s.t->bToggle5B, 1);
  // The hold at OnlyLC 1 came after the last write, before the start returned.
  EXPECT_EQ(commands_at_hold, s.host->Commands().size());
  EXPECT_GT(commands_at_hold, 0u);
}

// Builds a run of zero bytes in the dump format of SInit.txt, with the comma and space after the
// last one too.
std::string Hex(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "00, ";
  return s;
}

// Compares a whole SInit.txt with the expected text, so a changed label, space, value or order of
// lines fails. When a line is added to the output, the text here has to follow.
TEST(SortInitializeInput, SInitOfAMicronB16SetUp) {
  Rig s;
  s.Settings("[Other]\r\nLogAtt=2\r\n");
  s.RetryFile();
  const std::uint8_t id[6] = {0x2C, 0x84, 0x64, 0x54, 0xA9, 0x00};
  std::memcpy(s.so.data() + sortout::kFlashId, id, 6);
  s.so[sortout::kFlashParams] = 0x01;
  s.so[sortout::kRealCeTable] = 0x0F;
  s.Para(0) = 0x08;
  s.Para(0x13) = 1;
  s.Para(0x15) = 0x20;
  s.Para(0x17) = 0x20;
  s.in.bType = 0x0A;
  ASSERT_TRUE(binsort::S_OpenLog(*s.t));
  s.Init();
  binsort::S_CloseLog(*s.t);

  // Starts with 32 new-parameter bytes, 16 to a line: 0x08 at offset 0, then 1, 0x20 and 0x20 at
  // offsets 0x13, 0x15 and 0x17, as set above. The retry file name follows as a 50-byte field, 9
  // characters and 41 zero bytes, which are really in the file.
  std::string expected =
      "08, " + Hex(15) + "\n" + "00, 00, 00, 01, 00, 20, 00, 20, " + Hex(8) + "\n" + "retry.bin" +
      std::string(41, '\0') + "\n\n"
      "(0.0) Flash ID: 2C-84-64-54-A9-00-01\n"
      "(0.1) bHY_ChkInterCB: 0\n"
      "(0.3) bUseRBDelayBlk: 1\n"
      "(0.4) xRandDmyOff(CIS[64]_0x20): 0\n"
      "(0.5) xDummyOff(SP1): 1\n"
      "(0.6) xWorkAroundErase(CIS[64]_0x80): 0\n"
      "(0.7) xE3NandEd3(E3N MP Only): 0\n"
      "(0.8) bErsCnt: 1\n"
      "(0.9) bWorkAroundEraseCnt: 8\n"
      "(1.0) bSortClkSetting(INI_bSortingClock): 0\n"
      "(2.0) bScanEcc(INI_bScanOption): 0\n"
      "(3.0) xPeekStrongWeakPair(DgInit): 0\n"
      "(3.1) xCheckHWrite(INI_HorizontalTest): 0\n"
      "(3.2) xPartialSort(INI_PartialSorting): 0\n"
      "(4.0) xUsePageMode\t\t(INI_bUsePageMode: Bit0): 0\n"
      "(4.1) xED3BlockModeFirst(INI_bUsePageMode: Bit1): 0\n"
      "(5.0) xUse2Group\t\t(CIS[64]_0x40): 0\n"
      "(6.0) xDisableReadRetry\t(CIS[64]_0x10): 0\n"
      "(7.0) xChkScanUse2Plane(CIS[64]_0x08): 0\n"
      "(8.0) psSortNewPara->bSortSettings: 0\n"
      "(B.0) xReadAfterWriteFullBlk(CIS[64]_0x01): 0\n"
      "(C.0) xUseSeqSector: 0\n"
      "(D.0) xBlcUseLowerEcc(CIS[64]_0x02): 0\n"
      "(E.0) bMaxWriteCnt(INI_RModeMaxCnt): 3\n"
      "(F.0) xOneTimeScan: 0\n"
      "(F.1) xGetEraseStatusFail: 1\n"
      "(F.2) xGetProgStatusFail: 1 \n"
      "(F.3) bBclBytes: 2\n"
      "(F.4) xDisableManualBCL: 0\n"
      "(F.5) bSortScanType: 0x0A\n"
      "(F.6) bVxEccIdx: 0x03  (bEccBits_VXK641A[10] = {16, 24, 28, 40, 48, 56, 64, 70, 36, 72})\n"
      "(G.0) xDS_TestStrong: 0\n"
      "(H.0) bScanPopErase: 0\n"
      "(I.0) xSGAP_DDR_SCAN : 0\n"
      "(I.1) xSGAP_PE_STATUS : 0\n"
      "\n\n"
      "Micron B16\n"
      "bMaxCE: 1\n"
      "bMaxZone: 1\n"
      "wMaxBlock: 32\n"
      "wMaxBlockPerCE: 32\n"
      "byAddress: 0\n"
      "bDiesPerCE: 1\n"
      "wBlkPerDie: 32\n"
      "wValidBlkPerDie: 32\n"
      "bMaxPlane: 2\n"
      "wMaxPage: 2304\n"
      "bMaxSector: 32\n"
      "bMaxKOrg: 16\n"
      "bMaxK: 0 (will be assigned value in S_InitializeInput1())\n"
      "bSrcBlkCnt: 3\n"
      "bInterBlkCnt: 3\n"
      "sSortInput->bPortID: 0\n"
      "sSortInput->bIndex: 0\n"
      "sSortInput->bVxChip: 6      (VXK537A/VXK641A == 5/6)\n"
      "sSortInput->bVender: 2c\n"
      "sSortInput->bPageType: 3 (SLC/MLC/TLC/ED3_2P/ED3_4P/ED3_1P == 0/1/2/3/4/5)\n"
      "sSortInput->bFlashType: 2   (Normal/EF_NAND/ED3 == 0/1/2)\n"
      "sSortInput->wMaxBlock: 32\n"
      "sSortInput->wMaxPage: 2304\n"
      "sSortInput->bMaxSector: 32\n"
      "sSortInput->wPageSize: 18336\n"
      "sSortInput->bType: a (SORT_TYPE & SCAN_TYPE)\n"
      "sSortInput->bVxEccIdx: 3   ( VX_ECC_INDEX)\n"
      "sSortInput->bAllowEccLvl: 5  ( SORTING_ALLOW_ECC)\n"
      "sSortInput->bScramble: 0\n"
      "sSortInput->bPattern: 1   ( PAT_RANDOM:0, PAT_0000:1, PAT_AA55:2, PAT_0123:3)\n"
      "sSortInput->bScanCnt: 1\n"
      "sSortInput->bScanBlkMode: 0  (SCAN_ALL_BLK:0, SCAN_EVEN_BLK:1, SCAN_ODD_BLK:2)\n"
      "sSortInput->bFreqLevel: 1\n"
      "bPageType: 3\n"
      "BOOT_VAR_REAL_CE_TABLE_VXK537A: 0x0F\n"
      "\n\n[BinSort Setting]\n"
      "SORTOUT_FORMAT_VERSION: 1\n"
      "SORTOUT_USE_BITMAP_FOR_GOOD_AND_SLC_PAGE_TABLES: 1\n"
      "INIT4_RAND_PAGE_BUF_USE_BITMAP: 1\n"
      "sThrd->bPattern: 0x02\n";
  std::string text_mode;
  for (char c : expected) {
    // The file is read back as raw bytes, and text mode on Windows stores a line end as carriage
    // return and line feed. The expected text gets the same pairs before the comparison.
    if (c == '\n') text_mode += '\r';
    text_mode += c;
  }
  EXPECT_EQ(platform_test::ReadBytes(s.dir / "host" / "log" / "Port01" / "SInit.txt"), text_mode);
}

TEST(SortFlashModels, SlcEraseRulesAndTheSetOfAPlainFlash) {
  {  // ED3_1P, model byte 0, 256 pages: SLC erase, sort type bits 0 and 2 off, bit 1 on.
    Rig s;
    s.in.bPageType = 5;
    s.in.wMaxPage = 256;
    s.in.bType = 0x0D;
    s.Init();
    EXPECT_EQ(s.t->xSlcErase, 1);
    // 0x0D is binary 1101. Clearing bits 0 and 2 leaves 1000, and setting bit 1 gives 1010, which
    // is 0x0A.
    EXPECT_EQ(s.t->bSortScanType, 0x0A);
  }
  {  // The same with another model byte: nothing.
    Rig s;
    s.so[sortout::kEd3Model] = 1;
    s.in.bPageType = 5;
    s.in.wMaxPage = 256;
    s.in.bType = 0x0D;
    s.Init();
    EXPECT_EQ(s.t->xSlcErase, 0);
    EXPECT_EQ(s.t->bSortScanType, 0x0D);
  }
  {  // M26 sets the SLC-erase flag too.
    Rig s;
    s.SlcPages(1152);
    s.in.wMaxPage = 1152;
    s.Init();
    // Here the flag comes from the model row, with the default page type and model byte, not from
    // the rule of the first block.
    EXPECT_EQ(s.t->xSlcErase, 1);
  }
  {  // A flash that is not ED3: no model tables, retry set 1.
    Rig s;
    s.RetryFile();
    s.in.bFlashType = 0;
    s.in.bPageType = 1;
    // On an ED3 flash 512 and 1536 pages would match a Micron row and give code 2. The 0 expected
    // below therefore shows that the table was passed over, not that no row fitted.
    s.SlcPages(512);
    s.in.wMaxPage = 1536;
    s.Init();
    EXPECT_EQ(s.t->bMicronModel, 0);
    EXPECT_FALSE(s.WriteTo(kVar + 183).has_value());
    ASSERT_TRUE(binsort::S_StartInit4(*s.t));
    EXPECT_EQ(s.RetrySet(), 1);
  }
}

}  // namespace
