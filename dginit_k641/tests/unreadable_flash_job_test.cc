// An engine job on a flash no page of which can be read, sorted by the real sorting
// library of this program's folder: Init-1 ends with the engine's error for too few
// good blocks, not with a drive to produce.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "init2_rig.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
namespace t = dginit_k641::testing;
using t::Bytes;

// The engine's bin folder, named after this process: in the rig's program folder
// with the container and the fourth-stage codes, and under the real program folder
// with the init-4 code the library reads its retry sets from (the library builds its
// paths on the program folder it was loaded from). Removed from there at the end.
class BinFolder {
 public:
  explicit BinFolder(const t::Init2Rig& rig) : name_("UnreadableFlash" + std::to_string(::getpid())) {
    fs::copy(rig.folder.native() / "Bin", rig.folder.native() / name_, fs::copy_options::recursive);
    fs::create_directories(platform::ProgramFolderNative() / name_);
    fs::copy_file(rig.folder.native() / "Bin" / "InitCode4.bin",
                  platform::ProgramFolderNative() / name_ / "InitCode4.bin", fs::copy_options::overwrite_existing);
  }
  ~BinFolder() {
    std::error_code ignored;
    fs::remove_all(platform::ProgramFolderNative() / name_, ignored);
  }
  std::u16string Windows() const { return platform::FromUtf8(name_) + u"\\"; }

 private:
  std::string name_;
};

// Init-1 of the tiny drive (64 pages a block, no factory-bad block: no block of the
// library's erase test fails, so none of its waits runs on its clock) whose every frame
// reads `bits` in both accesses, sorted by the real library with sort type 1, scan
// type 1.
_stDll_Status_K641 ScanWithEveryFrameAt(std::uint8_t bits, Bytes& sort_out, std::string& trace) {
  sim::FlashProfile profile = t::TinyJobProfile();
  profile.pages_per_block = 64;
  profile.defects.factory_bad.clear();
  platform::DebugCapture capture;
  t::Init2Rig rig(profile);
  // The fourth-stage codes and the host's weak page list of a run through the
  // library. The library of this program's folder is the real one: no stand-in
  // scenario to set.
  const t::StandIn real(u"BinSort_K537.dll");
  EXPECT_FALSE(real.ok());
  rig.SortThroughLibrary(real);
  rig.library = nullptr;
  const BinFolder bin(rig);
  rig.record->info->bType = 0x09;
  rig.drive->WithState([bits](sim::DriveState& s) {
    s.config.sort_faults.slc_base = bits;
    s.config.sort_faults.native_base = bits;
  });
  const std::u16string bin_folder = bin.Windows();
  rig.engine = rig.Engine(bin_folder.c_str());
  rig.engine->sort = nullptr;
  const _stDll_Status_K641 s = rig.engine->fnDgInitScan();
  sort_out.assign(rig.engine->m_bSortOutBuf, rig.engine->m_bSortOutBuf + 0x2040);
  trace = t::Trace(capture);
  return s;
}

// 4 bits a frame sort to good blocks and Init-1 passes; 45 bits (above the 40 the
// flash corrects) leave no good block: Init-1 ends at the sort check with too few good
// blocks, so the host never runs Init-2 and no drive is produced.
TEST(DgInitUnreadableFlashJobTest, EndsWithTooFewGoodBlocks) {
  Bytes sort_out;
  std::string trace;
  const _stDll_Status_K641 readable = ScanWithEveryFrameAt(4, sort_out, trace);
  EXPECT_EQ(readable.xResult, 1) << int{readable.bStep} << " " << int{readable.bErrorCode} << "\n" << trace;
  EXPECT_GT(sort_out[0x90C] << 8 | sort_out[0x90D], 0);

  const _stDll_Status_K641 s = ScanWithEveryFrameAt(45, sort_out, trace);
  EXPECT_EQ(s.xResult, 0);
  EXPECT_EQ(s.bStep, STEP_SORT_CHECK);
  EXPECT_EQ(s.bErrorCode, DG_NO_ENOUGH_GOOD_BLOCK) << trace;
  // The library's sort-out: no good block, each of the 512 bad.
  EXPECT_EQ(sort_out[0x90C] << 8 | sort_out[0x90D], 0);
  EXPECT_EQ(Bytes(sort_out.begin() + 0x2000, sort_out.begin() + 0x2040), Bytes(64, 0xFF));
  EXPECT_NE(trace.find("[DoCheckMinCapacityLimitation] No enough good block !"), std::string::npos) << trace;
}

}  // namespace
