/*
 * Checks the commands that CDgInitK641 builds, first in isolation and then against a simulated
 * drive. The golden tests point the engine's m_pfnDgCmdCallback at Recorder::Callback, which
 * copies each request into a static list and answers with a preset result, so the tests can
 * compare the bytes, count the sends and force failures. The drive tests leave that callback alone
 * and judge the outcome by the host's command log, the drive's memory, its operation counters and
 * injected faults. The status tests at the end call helpers that decode a status sector or edit a
 * 5-cycle address. Recorder's state is shared by the whole process, so it has to be reset between
 * tests and between table rows.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "engine_fixture.h"
#include "platform/debug_output.h"

namespace {

using dginit_k641::testing::EngineRig;

// Records what the engine hands to the host and answers with a set result.
struct Recorder {
  // A copy of one request taken during the callback, so that the checks made afterwards do not
  // depend on how long the engine keeps its SptiCommand alive.
  struct Sent {
    std::array<std::uint8_t, 16> cdb;
    std::uint8_t length;
    std::uint8_t direction;
    std::uint32_t data_length;
    // Only the presence of a buffer is kept. The payload itself is never read here, so these tests
    // say nothing about its bytes.
    bool has_data;
    std::uint32_t user;
    std::uint8_t target;
    int timeout;
    std::uint8_t port;
  };
  static inline std::vector<Sent> sent;
  // Returned by every Callback call until changed; the tests use 1 for success and 0 for failure.
  static inline int result = 1;
  // Static because the engine takes a plain function pointer, which is also why the results go
  // into static members.
  static int Callback(std::uint32_t user, std::uint8_t target, SptiCommand* r, int timeout, std::uint8_t port) {
    Sent s{};
    // All 16 bytes are copied whatever CdbLength says, so stray values after the declared end of
    // the command show up in the comparison.
    std::copy_n(r->Cdb, 16, s.cdb.begin());
    s.length = r->CdbLength;
    s.direction = r->Direction;
    s.data_length = r->DataLength;
    s.has_data = r->Data != nullptr;
    s.user = user;
    s.target = target;
    s.timeout = timeout;
    s.port = port;
    sent.push_back(s);
    return result;
  }
};

// One expected command. The call receives a mutable engine so that a row can set mode flags on it
// first, as the 8LC and special erase rows do. A data_length of 0 also means that no buffer may be
// passed.
struct GoldenRow {
  const char* name;
  std::function<void(CDgInitK641&)> call;
  std::vector<std::uint8_t> cdb;  // CDB length bytes; the rest of the 16 are 0
  std::uint8_t direction;
  std::uint32_t data_length;
};

constexpr std::uint8_t kOut = kSptiDataOut, kIn = kSptiDataIn, kNone = kSptiNoData;

class DgInitCommandGoldenTest : public ::testing::Test {
 protected:
  // A test may end with the result at 0, and the static list outlives the fixture, so both are put
  // back before each test.
  void SetUp() override {
    Recorder::sent.clear();
    Recorder::result = 1;
  }
  EngineRig rig;
};

TEST_F(DgInitCommandGoldenTest, EveryMethodBuildsItsCommandByteForByte) {
  static std::vector<std::uint8_t> buf(32 * 512);
  // The addresses and parameter arrays are static so that the lambdas below can use them without a
  // capture; only the local pointer d is captured.
  static const _VX_MODE_ADDRESS_K641 vx{3, 0x21, 0x0102, 0, 0x40};
  static const _FS_MODE_ADDRESS_K641 fs{1, 2, 7, 0x0304, 0, 2, 0x04};
  static const _st5Cycle_K641 five{{0x11, 0x22, 0x33, 0x44, 0x55}};
  static const std::uint8_t pattern[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  static const std::uint8_t params[6] = {1, 2, 3, 4, 5, 6};
  std::uint8_t* d = buf.data();
  // Multi-byte numbers are expected high byte first: address 1693 is 0x069D and appears as 0x06,
  // 0x9D. The 5-cycle address is sent backwards in two groups, so 11 22 33 44 55 becomes 55 44 33
  // and later 22 11. Page transfers count in sectors, so 5 sectors give 2560 bytes. Limits are
  // covered too: zero init-code sectors are sent as one sector of 512 bytes, and
  // SetFeature_InitMain passes on at most four parameters and fills missing ones with 0.
  const std::vector<GoldenRow> rows = {
      {"ReadMemory", [d](CDgInitK641& e) { e.ReadMemory(1693, 2, d, 4); }, {0xE0, 0x00, 0x02, 0x06, 0x9D, 0x00, 0x04}, kIn, 4},
      {"WriteMemory", [d](CDgInitK641& e) { e.WriteMemory(0x1234, 3, d, 64); }, {0xE0, 0x01, 0x03, 0x12, 0x34, 0x00, 0x40}, kOut, 64},
      {"ReadVXPageData", [d](CDgInitK641& e) { e.ReadVXPageData(&vx, 0x01, d, 0x21); },
       {0xE0, 0x14, 0x00, 0x03, 0x21, 0x01, 0x02, 0x09, 0x21, 0x40}, kIn, 0x21 * 512},
      {"WriteVXPageData", [d](CDgInitK641& e) { e.WriteVXPageData(&vx, 0x00, d, 0x21); },
       {0xE0, 0x19, 0x00, 0x03, 0x21, 0x01, 0x02, 0x08, 0x21, 0x40}, kOut, 0x21 * 512},
      {"ReadFSPageData", [d](CDgInitK641& e) { e.ReadFSPageData(&fs, 0x80, 0x01, d, 5); },
       {0xE0, 0x16, 0x90, 0x02, 0x07, 0x03, 0x04, 0x05, 0x05}, kIn, 2560},
      {"WriteFSPageData", [d](CDgInitK641& e) { e.WriteFSPageData(&fs, 0xA0, 0x00, d, 5); },
       {0xE0, 0x1B, 0xB0, 0x02, 0x07, 0x03, 0x04, 0x04, 0x05}, kOut, 2560},
      {"EraseVXBlock slc", [](CDgInitK641& e) { e.EraseVXBlock(&vx, 1); }, {0xE0, 0x11, 0x00, 0x03, 0x21, 0, 0, 0x09}, kNone, 0},
      {"EraseVXBlock", [](CDgInitK641& e) { e.EraseVXBlock(&vx, 0); }, {0xE0, 0x11, 0x00, 0x03, 0x21, 0, 0, 0x08}, kNone, 0},
      {"EraseVXBlock 8LC", [](CDgInitK641& e) { e.m_bED38LCErase = 1; e.EraseVXBlock(&vx, 1); },
       {0xE0, 0x11, 0x00, 0x03, 0x21, 0, 0, 0x08}, kNone, 0},
      {"EraseVXBlock special", [](CDgInitK641& e) { e.m_bSpecialEraseMode = 1; e.EraseVXBlock(&vx, 0); },
       {0xE0, 0x11, 0x00, 0x03, 0x21, 0, 0, 0x18}, kNone, 0},
      {"EraseFSBlock slc", [](CDgInitK641& e) { e.EraseFSBlock(&fs, 1); }, {0xE0, 0x13, 0x31, 0x02, 0x07, 0x00}, kNone, 0},
      {"EraseFSBlock 8LC", [](CDgInitK641& e) { e.m_bED38LCErase = 1; e.EraseFSBlock(&fs, 1); },
       {0xE0, 0x13, 0x11, 0x02, 0x07, 0x00}, kNone, 0},
      {"EraseFSBlock special", [](CDgInitK641& e) { e.m_bSpecialEraseMode = 1; e.EraseFSBlock(&fs, 1); },
       {0xE0, 0x13, 0x51, 0x02, 0x07, 0x00}, kNone, 0},
      {"WritePhysicalCycleAddressData", [d](CDgInitK641& e) { e.WritePhysicalCycleAddressData(1, 1, 0xA0, 0x02, five, d, 3); },
       {0xE0, 0x1A, 0xA9, 0x00, 0x55, 0x44, 0x33, 0x02, 0x03, 0x22, 0x11, 0x01}, kOut, 1536},
      {"ReadPhysicalCycleAddressData", [d](CDgInitK641& e) { e.ReadPhysicalCycleAddressData(0, 0, 0x80, 0x00, five, d, 3); },
       {0xE0, 0x15, 0x80, 0x00, 0x55, 0x44, 0x33, 0x00, 0x03, 0x22, 0x11, 0x01}, kIn, 1536},
      {"VxMultiplaneReadBlockCommand", [](CDgInitK641& e) { e.VxMultiplaneReadBlockCommand(&vx, 5, 0x0102, 0x0304); },
       {0xE0, 0x74, 0x00, 0x03, 0x21, 0x01, 0x02, 0x05, 0x03, 0x04}, kNone, 0},
      {"VxMultiplaneWriteBlockCommand", [](CDgInitK641& e) { e.VxMultiplaneWriteBlockCommand(&vx, 5, 0x0102, 0x0304); },
       {0xE0, 0x79, 0x00, 0x03, 0x21, 0x01, 0x02, 0x05, 0x03, 0x04}, kNone, 0},
      {"VxMultiplaneWriteReadTestCommand", [](CDgInitK641& e) { e.VxMultiplaneWriteReadTestCommand(&vx, 6, 1, 2); },
       {0xE0, 0x7B, 0x00, 0x03, 0x21, 0x00, 0x01, 0x06, 0x00, 0x02}, kNone, 0},
      {"ReadBadColumn", [d](CDgInitK641& e) { e.ReadBadColumn(2, 4, 7, 0x0102, 0x0304, d, 5); },
       {0xE0, 0x29, 0x02, 0x04, 0x07, 0x01, 0x02, 0x00, 0x05, 0x03, 0x04}, kIn, 2560},
      {"InitCompareCommand", [d](CDgInitK641& e) { e.InitCompareCommand(1, 2, 3, d, 2, pattern); },
       {0xE0, 0x03, 0xA0, 0, 0, 0x01, 0x02, 0x03, 0x02, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}, kOut, 1024},
      {"ReadMemoryByDMA", [d](CDgInitK641& e) { e.ReadMemoryByDMA(0xC000, d, 32, 0x55); },
       {0xE0, 0x26, 0xC0, 0x00, 0, 0, 0, 0, 0x20, 0, 0}, kIn, 16384},
      {"WriteMemoryByDMA", [d](CDgInitK641& e) { e.WriteMemoryByDMA(0xC000, d, 2, 0); },
       {0xE0, 0x27, 0xC0, 0x00, 0, 0, 0, 0, 0x02, 0, 0}, kOut, 1024},
      {"DoExcuteInitCode 0 sectors", [d](CDgInitK641& e) { e.DoExcuteInitCode(d, 0x9000, 0); },
       {0xE0, 0x03, 0x90, 0x00, 0, 0, 0, 0, 0x01, 0, 0, 0, 0}, kOut, 512},
      {"DoExcuteInitCode", [d](CDgInitK641& e) { e.DoExcuteInitCode(d, 0x9000, 32); },
       {0xE0, 0x03, 0x90, 0x00, 0, 0, 0, 0, 0x20, 0, 0, 0, 0}, kOut, 16384},
      {"GetBootInfo", [d](CDgInitK641& e) { e.GetBootInfo(2, d); }, {0xE0, 0x22, 0, 0, 0, 0, 0, 0, 0x02}, kIn, 1024},
      {"DoGetFlashID", [d](CDgInitK641& e) { e.DoGetFlashID(d, 0); }, {0xE0, 0x10, 0x06, 0x90, 0x00, 0x0E, 0, 0, 0x01, 0}, kIn, 512},
      {"DoGetFlashID alternate", [d](CDgInitK641& e) { e.DoGetFlashID(d, 1); },
       {0xE0, 0x10, 0x0C, 0x90, 0x00, 0x0E, 0, 0, 0x01, 0}, kIn, 512},
      {"DoJumpROM", [](CDgInitK641& e) { e.DoJumpROM(4, 8); }, {0xE0, 0x02, 0, 0, 0x04, 0x08}, kNone, 0},
      {"DoJumpAddress", [](CDgInitK641& e) { e.DoJumpAddress(3, 0x1234); }, {0xE0, 0x02, 0x12, 0x34, 0x03, 0x00}, kNone, 0},
      {"DoJumpED3CopyBackCmd", [](CDgInitK641& e) { e.DoJumpED3CopyBackCmd(5, 0x1234, 7, 0x0102, 0x0304, 0x0506, 0x0708); },
       {0xE0, 0x02, 0x12, 0x34, 0x05, 0x00, 0x07, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, kNone, 0},
      {"ResetFlashCmd", [](CDgInitK641& e) { e.ResetFlashCmd(0xFF); }, {0xE0, 0x0F, 0xFF, 0, 0, 0, 0, 0, 0}, kNone, 0},
      {"DoInitDGCmd", [](CDgInitK641& e) { e.DoInitDGCmd(); },
       {0xE0, 0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kNone, 0},
      {"PreSetReadRetry", [](CDgInitK641& e) { e.PreSetReadRetry(); }, {0xE0, 0x28, 0, 0, 0, 0, 0, 0, 0}, kNone, 0},
      {"DoExecuteReadRetryCmd", [](CDgInitK641& e) { e.DoExecuteReadRetryCmd(1, 2); },
       {0xE0, 0x3A, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0}, kNone, 0},
      {"SetFeature_InitMain n=6", [](CDgInitK641& e) { e.SetFeature_InitMain(0x89, 0x12, params, 6, 0x55, 0x66); },
       {0xE0, 0x39, 0x89, 0x12, 0x01, 0x02, 0x03, 0x04, 0x55, 0x66, 0, 0, 0, 0, 0, 0}, kNone, 0},
      {"SetFeature_InitMain n=2", [](CDgInitK641& e) { e.SetFeature_InitMain(0x89, 0x12, params, 2, 0x55, 0x66); },
       {0xE0, 0x39, 0x89, 0x12, 0x01, 0x02, 0x00, 0x00, 0x55, 0x66, 0, 0, 0, 0, 0, 0}, kNone, 0},
      {"SetHynixBootingMode", [](CDgInitK641& e) { e.SetHynixBootingMode(); }, {0xE0, 0x42, 0, 0, 0, 0, 0, 0, 0, 0}, kNone, 0},
      {"SetHynixTLCMode", [](CDgInitK641& e) { e.SetHynixTLCMode(); }, {0xE0, 0x45, 0, 0, 0, 0, 0, 0, 0, 0}, kNone, 0},
      {"HardReset_FDh", [d](CDgInitK641& e) { e.HardReset_FDh(d); }, {0xE0, 0x44, 0, 0, 0, 0, 0, 0x80, 0, 0}, kIn, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a new engine because some rows switch on m_bED38LCErase or
    // m_bSpecialEraseMode, which would otherwise change the erase commands of later rows.
    auto engine = rig.Make();
    engine->m_pfnDgCmdCallback = &Recorder::Callback;
    Recorder::sent.clear();
    row.call(*engine);
    // Stops the test at once on a mismatch, since the checks below index the first entry. It also
    // proves that none of these calls is split or repeated with the engine's initial settings.
    ASSERT_EQ(Recorder::sent.size(), 1u);
    const auto& s = Recorder::sent[0];
    // The row is padded with zeros to 16 bytes, so bytes beyond the command's length must be 0 as
    // well.
    std::array<std::uint8_t, 16> expected{};
    std::copy(row.cdb.begin(), row.cdb.end(), expected.begin());
    EXPECT_EQ(s.cdb, expected);
    // The padded comparison cannot see a wrong length when the last bytes are 0. Trailing zeros in
    // a row therefore matter: DoJumpAddress must be 6 bytes long although its last byte is 0x00.
    EXPECT_EQ(s.length, row.cdb.size());
    EXPECT_EQ(s.direction, row.direction);
    EXPECT_EQ(s.data_length, row.data_length);
    EXPECT_EQ(s.has_data, row.data_length != 0);
    const std::uint32_t user = rig.record->info->dwUserData;  // packed: read, never bound
    EXPECT_EQ(s.user, user);
    EXPECT_EQ(s.timeout, 5);
    EXPECT_EQ(s.port, rig.port);
  }
}

// The name passed to Make changes the erase operation from 0x11 to 0x75, while byte 7 keeps the
// 0x09 that the ordinary SLC erase uses.
TEST_F(DgInitCommandGoldenTest, EraseOnN28FlashUsesItsOwnOperation) {
  auto engine = rig.Make(u"MP_58201DE1H_x.bin");
  engine->m_pfnDgCmdCallback = &Recorder::Callback;
  const _VX_MODE_ADDRESS_K641 vx{1, 2, 0, 0, 0};
  engine->EraseVXBlock(&vx, 1);
  ASSERT_EQ(Recorder::sent.size(), 1u);
  EXPECT_EQ(Recorder::sent[0].cdb[1], 0x75);
  EXPECT_EQ(Recorder::sent[0].cdb[7], 0x09);
}

// SetBootInfo sends the upload, operation 0x23 with the sector count in byte 8, and then a memory
// write to 0xC8A2. The second command is expected even when the first one failed.
TEST_F(DgInitCommandGoldenTest, SetBootInfoMarksTheUploadDoneAndKeepsItsResult) {
  for (int result : {1, 0}) {
    Recorder::sent.clear();
    Recorder::result = result;
    auto engine = rig.Make();
    engine->m_pfnDgCmdCallback = &Recorder::Callback;
    std::vector<std::uint8_t> data(1024);
    EXPECT_EQ(engine->SetBootInfo(2, data.data()), result);
    // A lower bound, not an exact count, because a failing memory write is tried again and adds a
    // further entry when the result is 0.
    ASSERT_GE(Recorder::sent.size(), 2u);
    EXPECT_EQ(Recorder::sent[0].cdb[1], 0x23);
    EXPECT_EQ(Recorder::sent[0].cdb[8], 0x02);
    EXPECT_EQ(Recorder::sent[1].cdb[1], 0x01);
    EXPECT_EQ(Recorder::sent[1].cdb[3], 0xC8);
    EXPECT_EQ(Recorder::sent[1].cdb[4], 0xA2);
  }
}

// --- Repeats -------------------------------------------------------------------------------

TEST_F(DgInitCommandGoldenTest, RepeatCountsSendTheCommandThatOftenAndAtLeastOnce) {
  // The counts set on the engine, followed by the number of sends expected for them. They differ
  // only for 0, which still sends once.
  struct Case {
    std::uint8_t program, erase;
    std::size_t writes, erases;
  };
  const _VX_MODE_ADDRESS_K641 vx{0, 1, 0, 0, 0};
  const _FS_MODE_ADDRESS_K641 fs{0, 0, 1, 0, 0, 0, 0};
  std::vector<std::uint8_t> page(3 * 512);
  for (const Case c : {Case{3, 2, 3, 2}, Case{1, 1, 1, 1}, Case{0, 0, 1, 1}}) {
    auto engine = rig.Make();
    engine->m_pfnDgCmdCallback = &Recorder::Callback;
    engine->m_bProgramCnt = c.program;
    engine->m_bEraseCnt = c.erase;
    // Counts the recorded commands by their operation, which is the second byte of the CDB.
    const auto count = [](std::uint8_t op) {
      return static_cast<std::size_t>(std::count_if(Recorder::sent.begin(), Recorder::sent.end(),
                                                    [op](const Recorder::Sent& s) { return s.cdb[1] == op; }));
    };
    // Entries from the previous case would be added to this one's counts, so the list is emptied
    // before the calls.
    Recorder::sent.clear();
    EXPECT_EQ(engine->WriteVXPageData(&vx, 0, page.data(), 3), 1);
    EXPECT_EQ(engine->WriteFSPageData(&fs, 0x80, 0, page.data(), 3), 1);
    EXPECT_EQ(engine->WritePhysicalCycleAddressData(0, 0, 0x80, 0, {}, page.data(), 3), 1);
    EXPECT_EQ(engine->ReadPhysicalCycleAddressData(0, 0, 0x80, 0, {}, page.data(), 3), 1);
    EXPECT_EQ(engine->EraseVXBlock(&vx, 0), 1);
    EXPECT_EQ(engine->EraseFSBlock(&fs, 0), 1);
    EXPECT_EQ(engine->ReadVXPageData(&vx, 0, page.data(), 3), 1);
    EXPECT_EQ(count(0x19), c.writes);
    EXPECT_EQ(count(0x1B), c.writes);
    EXPECT_EQ(count(0x1A), c.writes);
    // ReadPhysicalCycleAddressData follows the program count although it is a read, whereas
    // ReadVXPageData below is sent once whatever the counts are.
    EXPECT_EQ(count(0x15), c.writes);
    EXPECT_EQ(count(0x11), c.erases);
    EXPECT_EQ(count(0x13), c.erases);
    EXPECT_EQ(count(0x14), 1u);
  }
  // The last send decides.
  Recorder::result = 0;
  auto engine = rig.Make();
  engine->m_pfnDgCmdCallback = &Recorder::Callback;
  engine->m_bEraseCnt = 2;
  EXPECT_EQ(engine->EraseVXBlock(&vx, 0), 0);
}

// --- On a simulated drive --------------------------------------------------------------------

std::vector<std::uint8_t> DriveMemory(sim::Drive& drive, std::uint16_t address, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  drive.WithState([&](sim::DriveState& s) { s.memory.Read(2, address, out); });
  return out;
}

// Makes bytes that rise by 3 and wrap at 256, for example 0x11, 0x14, 0x17. The sequence repeats
// only after 256 bytes, so two neighbouring 64-byte pieces always differ and a swapped or
// misplaced piece is noticed.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 3);
  return v;
}

// A transfer is cut into pieces of at most 64 bytes, each at an address moved on by what came
// before: 100 bytes become 64 at 0x0400 and 36 at 0x0440. An exact multiple such as 128 gives no
// empty piece at the end.
TEST(DgInitCommandDriveTest, MemorySplitsIntoPiecesOfSixtyFour) {
  struct Case {
    std::uint16_t length;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> pieces;  // address, length
  };
  const std::vector<Case> cases = {
      {100, {{0x0400, 64}, {0x0440, 36}}}, {128, {{0x0400, 64}, {0x0440, 64}}}, {64, {{0x0400, 64}}}, {5, {{0x0400, 5}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EngineRig rig;
    auto engine = rig.Make();
    const auto data = Pattern(c.length, 0x11);
    // The log may already hold commands from making the engine, so the pieces are counted and
    // indexed from this point.
    const std::size_t before = rig.host->Commands().size();
    ASSERT_EQ(engine->WriteMemory(0x0400, 2, data.data(), c.length), 1);
    const auto log = rig.host->Commands();
    ASSERT_EQ(log.size() - before, c.pieces.size());
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const auto& cmd = log[before + i].cdb;
      // Address and length are put together from two bytes each, high byte first: 0x04 and 0x40
      // give 0x0440.
      EXPECT_EQ((cmd[3] << 8) | cmd[4], c.pieces[i].first);
      EXPECT_EQ((cmd[5] << 8) | cmd[6], c.pieces[i].second);
      // The length inside the command and the size of the actual transfer are separate values and
      // have to agree.
      EXPECT_EQ(log[before + i].length, c.pieces[i].second);
    }
    EXPECT_EQ(DriveMemory(*rig.drive, 0x0400, c.length), data);
    std::vector<std::uint8_t> back(c.length);
    ASSERT_EQ(engine->ReadMemory(0x0400, 2, back.data(), c.length), 1);
    EXPECT_EQ(back, data);
  }
}

// One failure is made good by the second attempt; two failures use up both attempts and the write
// returns 0.
TEST(DgInitCommandDriveTest, APieceIsTriedTwiceThreeSecondsApart) {
  for (std::uint32_t failures : {1u, 2u}) {
    SCOPED_TRACE(failures);
    EngineRig rig;
    auto engine = rig.Make();
    sim::FaultRule rule;
    rule.op = 0x01;
    // The fault matches only the second piece of the 100-byte write, so the first one, at 0x0400,
    // goes through untouched.
    rule.address = 0x0440;
    rule.times = failures;
    rig.drive->AddFault(rule);
    const auto data = Pattern(100, 0x40);
    const auto start = rig.clock.Now();
    EXPECT_EQ(engine->WriteMemory(0x0400, 2, data.data(), 100), failures == 1 ? 1 : 0);
    // The same 3000 ms is expected in both cases: there is one wait between the attempts and none
    // after the last one fails.
    EXPECT_EQ(rig.clock.Now() - start, platform::Millis(3000));
    const auto memory = DriveMemory(*rig.drive, 0x0400, 100);
    // A failed write is not rolled back. The first 64 bytes stay in memory, so a result of 0 does
    // not mean that nothing was written.
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 64, memory.begin()));
    EXPECT_EQ(std::equal(data.begin() + 64, data.end(), memory.begin() + 64), failures == 1);
  }
}

TEST(DgInitCommandDriveTest, FailedBootUploadStillMarksTheAddress) {
  EngineRig rig;
  auto engine = rig.Make();
  // Only the upload operation fails here, while the memory write that follows succeeds. The
  // returned 0 therefore has to come from the upload and must not be replaced by the later
  // success.
  sim::FaultRule rule;
  rule.op = 0x23;
  rig.drive->AddFault(rule);
  // The two bytes are cleared first, so the 0xFF values found afterwards can only have been
  // written by SetBootInfo.
  rig.drive->WithState([](sim::DriveState& s) {
    const std::uint8_t zero[2] = {0, 0};
    s.memory.Write(2, 0xC8A2, zero);
  });
  std::vector<std::uint8_t> boot(2 * 512, 0x33);
  EXPECT_EQ(engine->SetBootInfo(2, boot.data()), 0);
  EXPECT_EQ(DriveMemory(*rig.drive, 0xC8A2, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
}

TEST(DgInitCommandDriveTest, FlashIdAndANativePageThroughTheEngine) {
  EngineRig rig;
  rig.RegisterTestCode();
  auto engine = rig.Make();
  // Filled with a value other than 0 so that bytes the command leaves unwritten cannot pass for a
  // zeroed answer.
  std::vector<std::uint8_t> id(512, 0xEE);
  ASSERT_EQ(engine->DoGetFlashID(id.data(), 0), 1);
  EXPECT_TRUE(std::equal(id.begin(), id.begin() + 6, sim::StandardProfile(8, 1).flash_id.begin()));

  const std::uint32_t sectors = rig.NativePageSectors();
  const _VX_MODE_ADDRESS_K641 vx{0, 9, 0, 0, 0};
  // One sector more than the native page is transferred. When writing, the extra sector comes
  // first and its leading 8 bytes are the spare bytes; when reading, it comes last. The two
  // buffers therefore cannot be compared directly, and the checks at the end shift them by one
  // sector.
  std::vector<std::uint8_t> page = Pattern((sectors + 1) * 512, 0x21);
  std::vector<std::uint8_t> read((sectors + 1) * 512);
  // The flash answers only once a code that knows it runs.
  EXPECT_EQ(engine->WriteVXPageData(&vx, 0, page.data(), static_cast<std::uint8_t>(sectors + 1)), 0);
  // The code is sent in whole sectors, so it is placed in a zero-filled buffer of 512 bytes. Once
  // it has been started at 0x9000, the same page write that has just failed succeeds.
  std::vector<std::uint8_t> code(512, 0);
  std::copy(EngineRig::kTestCode.begin(), EngineRig::kTestCode.end(), code.begin());
  ASSERT_EQ(engine->DoExcuteInitCode(code.data(), 0x9000, 1), 1);
  engine->m_bProgramCnt = 3;
  // The failed write above may already have been counted, so the checks use the difference from
  // this value.
  const auto writes_before = rig.drive->Counters().vendor_ops[0x19];
  ASSERT_EQ(engine->WriteVXPageData(&vx, 0, page.data(), static_cast<std::uint8_t>(sectors + 1)), 1);
  EXPECT_EQ(rig.drive->Counters().vendor_ops[0x19] - writes_before, 3u);
  // A count of 0 still programs once, which takes the running total from 3 to 4. This write goes
  // to another address, so the page read back below is the one written three times.
  engine->m_bProgramCnt = 0;
  const _VX_MODE_ADDRESS_K641 next{0, 10, 0, 0, 0};
  ASSERT_EQ(engine->WriteVXPageData(&next, 0, page.data(), static_cast<std::uint8_t>(sectors + 1)), 1);
  EXPECT_EQ(rig.drive->Counters().vendor_ops[0x19] - writes_before, 4u);
  ASSERT_EQ(engine->ReadVXPageData(&vx, 0, read.data(), static_cast<std::uint8_t>(sectors + 1)), 1);
  // Data sectors first, the status sector last with the spare bytes in front.
  EXPECT_TRUE(std::equal(page.begin() + 512, page.end(), read.begin()));
  EXPECT_TRUE(std::equal(page.begin(), page.begin() + 8, read.begin() + sectors * 512));
}

// --- Status sector and the 5-cycle address ------------------------------------------------

TEST(DgInitStatusTest, StatusSectorAccessors) {
  std::array<std::uint8_t, 512> s{};
  s[29] = 0x10;
  s[30] = 0x20;
  s[31] = 47;
  EXPECT_EQ(CDgInitK641::VXPageReadStatusInfo_IsAllOne(s.data()), 0);
  EXPECT_EQ(CDgInitK641::VXPageReadStatusInfo_ECCDecodeFail(s.data()), 1);
  EXPECT_EQ(CDgInitK641::VXPageReadStatusInfo_IsUnhealth(s.data()), 0);
  EXPECT_EQ(CDgInitK641::VXPageReadStatusInfo_GetMaxBitErrorCount(s.data()), 47);
  s[29] = 0x01;
  s[30] = 0x02;
  EXPECT_EQ(CDgInitK641::VXPageReadStatusInfo_IsAllOne(s.data()), 1);
  EXPECT_EQ(CDgInitK641::VXPageReadStatusInfo_ECCDecodeFail(s.data()), 0);
  EXPECT_EQ(CDgInitK641::VXPageReadStatusInfo_IsUnhealth(s.data()), 1);
}

// The result is the highest count among the requested frames, read from byte 128 onwards, leaving
// out frames whose bit is set in bytes 108 and 109.
TEST(DgInitStatusTest, ExtendedBitErrorsSkipExcludedFrames) {
  std::array<std::uint8_t, 512> s{};
  // Frame i gets the count 10 + i, so the result names the frame it came from: 25 is frame 15, and
  // with that frame excluded 24 is frame 14.
  for (int i = 0; i < 16; ++i) s[128 + i] = static_cast<std::uint8_t>(10 + i);
  std::uint8_t out = 0xEE;
  CDgInitK641::GetExtendedBitErrorCounts(s.data(), 16, &out);
  EXPECT_EQ(out, 25);
  s[109] = 0x80;  // frame 15 excluded
  CDgInitK641::GetExtendedBitErrorCounts(s.data(), 16, &out);
  EXPECT_EQ(out, 24);
  // Only frames 0 to 3 are looked at, so the answer is 10 + 3 = 13 and the exclusion of frame 15
  // has no effect.
  CDgInitK641::GetExtendedBitErrorCounts(s.data(), 4, &out);
  EXPECT_EQ(out, 13);
  // With all 16 frames excluded the output is set to 0; it does not keep the 13 from the previous
  // call.
  s[108] = 0xFF;
  s[109] = 0xFF;
  CDgInitK641::GetExtendedBitErrorCounts(s.data(), 16, &out);
  EXPECT_EQ(out, 0);
  CDgInitK641::GetExtendedBitErrorCounts(s.data(), 16, nullptr);  // nothing to write to
}

// Only the lowest bPageBitNumber bits of the page go in, starting at byte 2 and continuing in byte
// 3; the other bits keep their value. With 6 bits, page 0xFF is cut to 0x3F and joined with the
// top two bits of 0xAA, giving 0xBF. With 10 bits, 0xF0 in byte 3 becomes 0xF3.
TEST(DgInitStatusTest, PageNumberIntoTheRowCycles) {
  struct Case {
    std::uint8_t bits;
    std::uint16_t page;
    std::array<std::uint8_t, 5> before, after;
    int result;
  };
  // The 17-bit row pins down the unsupported case: the call returns 0, yet the low 16 bits of the
  // page have still been stored, so a caller must not take 0 to mean that the address is
  // unchanged.
  const std::vector<Case> cases = {
      {8, 0x1234, {1, 2, 0xFF, 0xFF, 0xFF}, {1, 2, 0x34, 0xFF, 0xFF}, 1},
      {6, 0x00FF, {0, 0, 0xAA, 0x00, 0x00}, {0, 0, 0xBF, 0x00, 0x00}, 1},
      {10, 0x03FF, {0, 0, 0x00, 0xF0, 0x77}, {0, 0, 0xFF, 0xF3, 0x77}, 1},
      {16, 0xABCD, {0, 0, 0, 0, 0x77}, {0, 0, 0xCD, 0xAB, 0x77}, 1},
      {17, 0xABCD, {0, 0, 0, 0, 0x77}, {0, 0, 0xCD, 0xAB, 0x77}, 0},
  };
  EngineRig rig;
  // The settings are written before the engine is made, so they are already in place when it is
  // constructed.
  rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
  auto engine = rig.Make();
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.bits});
    // A new capture for each case keeps an earlier message from satisfying the check below, which
    // expects the text for 17 bits and its absence otherwise.
    platform::DebugCapture capture;
    engine->bPageBitNumber = c.bits;
    _st5Cycle_K641 five{};
    std::copy(c.before.begin(), c.before.end(), five.c);
    EXPECT_EQ(engine->SetPageNumberIn5CycleAddressForNormalPlaneMode(&five, c.page), c.result);
    EXPECT_TRUE(std::equal(c.after.begin(), c.after.end(), five.c));
    EXPECT_EQ(capture.Contains(u"[3]: [SetPageNumberIn5CycleAddressForNormalPlaneMode] cannot support "
                               u"bPageBitNumber=17, too many pages per block!\n"),
              c.result == 0);
  }
  // A null address is refused with 0 and is not dereferenced.
  EXPECT_EQ(engine->SetPageNumberIn5CycleAddressForNormalPlaneMode(nullptr, 1), 0);
}

}  // namespace
