// The sorting firmware's raw NAND cycles: the parameter sequences of both flash
// families, sequences it does not know, and what the read parameter does to SLC reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

using namespace sim_test;

// Feeds the sorting firmware single NAND cycles, one CDB each, and checks when a sequence of them
// reads or changes the flash's read parameter. ParamDrive starts the firmware, Send turns short
// strings into cycles, and Param and Unknown look straight into the drive's state, so a test can
// compare what the cycles answered with what they changed. The last test leaves out the drive and
// calls the flash model itself.
Bytes Op(std::uint8_t op) {
  Bytes c(16, 0);
  c[0] = 0xE0;
  c[1] = 0xEE;
  c[2] = op;
  return c;
}

struct ParamDrive : TestDrive {
  explicit ParamDrive(std::uint8_t address = 0x87) : TestDrive([address] {
    sim::DriveConfig c;
    c.profile = TinyProfile();
    // Parameter address, the value at start and the optimum at which SLC reads gain no extra bits.
    c.sort_faults.read_param = sim::SortFaults::ReadParam{address, 0x80, 0x47};
    return c;
  }()) {
    drive->RegisterInitBehaviour(sim::InitCodeKind::kFourthStage, {std::uint8_t{0xEE}, std::nullopt, std::nullopt, {}},
                                 sim::behaviour::SortingFirmware({}));
    EXPECT_TRUE(Good(Exec(*drive, Op(0))));
  }
  // "C36" command, "A87" address, "D47" data (a trailing "-" sends flag 0), "R" reads a
  // byte; returns the bytes read.
  Bytes Send(const std::vector<std::string>& cycles) {
    Bytes read;
    for (const std::string& s : cycles) {
      if (s == "R") {
        Bytes c = Op(0x06);
        c[6] = 1;
        const Result r = In(*drive, c, 1024);
        EXPECT_TRUE(Good(r));
        // The transfer is 1024 bytes long, but only its first byte is the cycle's result. The
        // buffer starts as 0xEE, so 0xFF has to come from the drive.
        read.push_back(r.data.at(0));
        continue;
      }
      Bytes c = Op(0x05);
      // "D47-" becomes kind 2, value 0x47, flag 0; without the dash the flag is 1.
      c[3] = s[0] == 'C' ? 0 : s[0] == 'A' ? 1 : 2;
      c[4] = static_cast<std::uint8_t>(std::stoi(s.substr(1, 2), nullptr, 16));
      c[6] = s.size() > 3 && s[3] == '-' ? 0 : 1;
      // A cycle that fits no sequence still completes with good status; only the trace from
      // Unknown shows it.
      EXPECT_TRUE(Good(Exec(*drive, c))) << s;
    }
    return read;
  }
  std::uint8_t Param() {
    return drive->WithState([](sim::DriveState& s) { return sim::SortFlashOf(s).ReadParam(); });
  }
  std::vector<std::string> Unknown() {
    return drive->WithState([](sim::DriveState& s) { return s.sorting.read_param.unknown; });
  }
};

const std::vector<std::string> kHynixGet = {"C37", "A87", "R"};
const std::vector<std::string> kToshibaGet = {"CFF", "C5C", "CC5", "C55", "A00", "D01", "C55", "A01",
                                              "D06", "C00", "A36", "C5F", "A36", "R",   "CFF"};

}  // namespace

TEST(SortingReadParam, HynixSetAndGet) {
  ParamDrive d;
  EXPECT_EQ(d.Send(kHynixGet), (Bytes{0x80}));
  d.Send({"C36", "A87", "D47-", "C16"});
  EXPECT_EQ(d.Param(), 0x47);
  EXPECT_EQ(d.Send(kHynixGet), (Bytes{0x47}));
  // Another address holds its own value.
  d.Send({"C36", "A10", "D05-", "C16"});
  EXPECT_EQ(d.Send({"C37", "A10", "R"}), (Bytes{0x05}));
  EXPECT_EQ(d.Param(), 0x47);
  EXPECT_TRUE(d.Unknown().empty());
}

TEST(SortingReadParam, ToshibaSetAndGetAtTheAddressByte) {
  ParamDrive d(0x36);
  EXPECT_EQ(d.Send(kToshibaGet), (Bytes{0x80}));
  // This family takes the data cycle with flag 1, where the C36 sequence needs flag 0, and the set
  // ends with CFF instead of C16.
  d.Send({"CFF", "C5C", "CC5", "C55", "A36", "D23", "CFF"});
  EXPECT_EQ(d.Param(), 0x23);
  EXPECT_EQ(d.Send(kToshibaGet), (Bytes{0x23}));
  EXPECT_TRUE(d.Unknown().empty());
}

TEST(SortingReadParam, UnknownSequencesAreTracedAndChangeNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> cycles;
    std::vector<std::string> traced;  // the cycle that breaks a sequence is tried on its own
  };
  // A wrong flag breaks the sequence at D47, so "C36 A87" is traced first, then D47 and C16 alone.
  // With flag 0 the data still belongs to it and only C17 breaks it, which shows that the value is
  // not taken before the end command.
  const std::vector<Case> cases = {
      {"data with flag 1", {"C36", "A87", "D47", "C16"}, {"C36 A87", "D47", "C16"}},
      {"wrong end command", {"C36", "A87", "D47-", "C17"}, {"C36 A87 D47", "C17"}},
      {"stray command", {"C90"}, {"C90"}},
      {"read out of a sequence", {"R"}, {"R"}},
      {"toshiba set without its end", {"CFF", "C5C", "CC5", "C55", "A87", "D47", "C16"},
       {"CFF C5C CC5 C55 A87 D47", "C16"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new drive for each case, as the trace and the parameter would otherwise carry over.
    ParamDrive d;
    const Bytes read = d.Send(c.cycles);
    for (std::uint8_t b : read) EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(d.Unknown(), c.traced);
    EXPECT_EQ(d.Param(), 0x80);
    // A good sequence right after still works.
    d.Send({"C36", "A87", "D40-", "C16"});
    EXPECT_EQ(d.Param(), 0x40);
  }
}

TEST(SortingReadParam, SlcReadsGrowWithTheDistanceFromTheOptimum) {
  sim::FlashProfile p = TinyProfile();
  sim::SortFaults f;
  // With a base of 0, an SLC read returns only the bits caused by the parameter.
  f.slc_base = 0;
  f.native_base = 2;
  f.read_param = sim::SortFaults::ReadParam{0x87, 0x80, 0x47};
  sim::SortFlash flash(p, f);
  sim::SortFlashCounts n;
  flash.Program(1, 0, sim::SortAccess::kSlc, 0x5A, 1, n);
  flash.Program(2, 0, sim::SortAccess::kNative, 0x5A, 1, n);
  auto slc = [&] { return flash.Read(1, 0, 0xFF, sim::SortAccess::kSlc, n); };
  EXPECT_EQ(flash.ReadParam(), 0x80);
  flash.SetReadParam(0x47);
  EXPECT_EQ(slc(), 0);
  flash.SetReadParam(0x48);
  const std::uint8_t one = slc();
  EXPECT_GE(one, 1);
  EXPECT_LE(one, 4);
  flash.SetReadParam(0x45);
  // Both directions count alike: 0x48 is 1 step from 0x47, 0x45 is 2 and 0x40 is 7, each step
  // costing the same 1 to 4 bits.
  EXPECT_EQ(slc(), 2 * one);
  flash.SetReadParam(0x40);
  EXPECT_EQ(slc(), 7 * one);
  // Native pages do not feel it.
  EXPECT_EQ(flash.Read(2, 0, 0xFF, sim::SortAccess::kNative, n), 2);
}
