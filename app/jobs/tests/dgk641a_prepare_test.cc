// The preparation steps of the engine-driven device class: boot data of a
// first MP and a ReMP, the retry code, the CE maps, the flash-mix check, the
// feature and read-mode commands, against bytes written out by hand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dg_bin_fixture.h"
#include "platform/text.h"

namespace qv::jobs {
namespace {

using testing::Image;
using testing::TableBytes;

// A card-mode table with only the fields the preparation reads.
TableBytes PrepTable() {
  // The areas carry different fill values so that the tests can tell which one landed where in the
  // boot image: 0x17 from 1780 turns up at 10240, 0x81 from 8188 at 15872, 0x87 from 8700 at 16384
  // and 0x92 from 9212 at 16896.
  TableBytes t;
  t.Set(538, {0x34, 0x12}).Set(552, {5}).Set(524, {3});
  // The word at 11267 is the length of the block-index list and the byte at 11269 its flag. With
  // the flag 0 the length is used as given; with the flag 1 it is ignored and the list gets 256
  // entries.
  t.Le16(11267, 6).Set(11269, {0});
  // The cast wraps the pattern: entry 0 is 0x40 and entry 255 is 0x40 + 0xFF = 0x13F, kept as
  // 0x3F. The first-MP test looks for these two at image bytes 1024 and 1279.
  for (std::size_t i = 0; i < 256; ++i) t.Set(7924 + i, {static_cast<std::uint8_t>(0x40 + i)});
  for (std::size_t i = 0; i < 2048; ++i) t.Set(1780 + i, {static_cast<std::uint8_t>(0x17)});
  for (std::size_t i = 0; i < 512; ++i) t.Set(8188 + i, {0x81}).Set(8700 + i, {0x87});
  for (std::size_t i = 0; i < 2048; ++i) t.Set(9212 + i, {0x92});
  // Five ascending words here and three at 5876 come back from PageListCounts as 0x0500 and
  // 0x0300, the two lengths with their bytes exchanged.
  for (std::size_t i = 0; i < 5; ++i) t.Le16(3828 + 2 * i, static_cast<std::uint16_t>(i));
  for (std::size_t i = 0; i < 3; ++i) t.Le16(5876 + 2 * i, static_cast<std::uint16_t>(i));
  return t;
}

// Fixture for tests that call one preparation step at a time and then look at the boot data, the
// boot image and the commands sent. SetUpDevice gives a known start; whatever a test changes in
// the table, the boot data or the image has to be changed after it.
class DgPrepare : public testing::DgDriveFixture {
 protected:
  // Can be called repeatedly in one test, once per case. It loads PrepTable and clears the boot
  // data and the image, so a case's own table or signature set earlier would be lost.
  void SetUpDevice(std::uint8_t ces = 1) {
    Plug(ces);
    device_->SetCardModeTable(PrepTable());
    auto& boot = device_->Boot();
    boot.fill(0x00);
    boot[32] = 0x02;
    boot[33] = 0x02;
    boot[58] = 7;
    // Starting value for the sum in byte 256: a first MP adds half of table byte 552, rounded up,
    // so 20 becomes 23 with the 5 of PrepTable.
    boot[256] = 20;
    // Zero rather than 0xFF, so that a section found at 0xFF afterwards was written by the
    // preparation and not left over from here.
    device_->BootImage().fill(0x00);
    device_->ReadDGFlashIDPage();
  }
  // Puts the six signature letters at image bytes 17 to 22. With them a ReMP takes its boot data
  // from the image; without them it rebuilds from the card-mode table.
  void SetSignature() {
    const std::string sig = "BOOTDG";
    std::copy(sig.begin(), sig.end(), device_->BootImage().begin() + 17);
  }
  // Returns a copy, so a later change to the image does not alter it. There is no bounds check: at
  // + n must not pass the end of the image.
  std::vector<std::uint8_t> ImageBytes(std::size_t at, std::size_t n) {
    return {device_->BootImage().begin() + at, device_->BootImage().begin() + at + n};
  }
  std::vector<std::uint8_t> BootBytes(std::size_t at, std::size_t n) {
    return {device_->Boot().begin() + at, device_->Boot().begin() + at + n};
  }
};

// Argument 0 of PrepareDGBootData is a first MP: the boot data is completed from the card-mode
// table, copied to the image, and the image's working tables are built anew.
TEST_F(DgPrepare, FirstMPTakesTheCardModeTableAndResetsTheWorkingTables) {
  SetUpDevice();
  ASSERT_EQ(device_->PrepareDGBootData(0), 1);
  const auto& boot = device_->Boot();
  EXPECT_EQ(BootBytes(232, 2), (std::vector<std::uint8_t>{0x12, 0x34}));  // exchanged
  EXPECT_EQ(boot[262], 5);
  EXPECT_EQ(boot[256], 23);    // 20 + ceil(5 / 2)
  EXPECT_EQ(boot[16], 0x01);   // one CE
  EXPECT_EQ(boot[32], 0x0A);   // bit 3
  EXPECT_EQ(boot[33], 0x82);   // bit 7
  EXPECT_EQ(boot[37], 0x06);   // bit 2, then bit 1 after the image copy
  EXPECT_EQ(BootBytes(28, 4), std::vector<std::uint8_t>(4, 0x00));  // single CE: maps kept
  const auto& image = device_->BootImage();
  EXPECT_EQ(image[37], 0x04);
  EXPECT_EQ(image[32], 0x0A);
  EXPECT_EQ(image[256], 23);
  EXPECT_EQ(image[262], 5);
  EXPECT_EQ(image[1024], 0x40);
  EXPECT_EQ(image[1279], 0x3F);
  // The block-index list: 0..5 as big-endian words, the rest of its section 0xFF.
  EXPECT_EQ(ImageBytes(2048, 14), (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5,
                                                             0xFF, 0xFF}));
  EXPECT_EQ(image[10240], 0x17);
  EXPECT_EQ(image[12287], 0x17);
  // Byte 12288 follows the 2,048 bytes copied from table offset 1780, and 14847 is the last one
  // before the retry code's slot at 14848. Both were 0 before the call, so the reset itself wrote
  // the 0xFF.
  EXPECT_EQ(image[12288], 0xFF);
  EXPECT_EQ(image[14847], 0xFF);
  EXPECT_EQ(image[15872], 0xFF);  // boot byte 35 bit 1 clear: not copied
  // The sections adjoin: 512 bytes from 16384 end at 16896, and 2,048 bytes from there end at
  // 18944, where a run of 512 zero bytes begins.
  EXPECT_EQ(image[16384], 0x87);
  EXPECT_EQ(image[16896], 0x92);
  EXPECT_EQ(image[18943], 0x92);
  EXPECT_EQ(ImageBytes(18944, 512), std::vector<std::uint8_t>(512, 0x00));
  EXPECT_EQ(image[19456], 0xFF);
  EXPECT_EQ(device_->PageListCounts(), (std::array<std::uint16_t, 2>{0x0500, 0x0300}));
  EXPECT_EQ(device_->PageBytes(), 4096u);
  EXPECT_TRUE(device_->HasPageBuffer());
}

// The wanted level ends up in the low three bits of boot byte 36: 1 gives 0xF9, 2 gives 0xFA and 3
// gives 0xFB. Cell type 2 gets level 2 with the DE47 file name but level 1 with the DF1G one, so
// the bin file name counts as well.
TEST_F(DgPrepare, FastScanSetsTheInterfaceLevelByCellType) {
  struct Case {
    std::uint8_t boot32;
    const char16_t* bin_file;
    std::uint8_t fast_scan;
    std::uint8_t byte36;
  };
  const Case cases[] = {
      {0x00, u"58201DE47.bin", 0x04, 0xF9}, {0x01, u"58201DE47.bin", 0x08, 0xFB},
      {0x04, u"58201DE47.bin", 0x10, 0xFB}, {0x05, u"58201DE47.bin", 0x1C, 0xFB},
      {0x02, u"58201DE47.bin", 0x04, 0xFA}, {0x03, u"58201DE47.bin", 0x04, 0xFA},
      {0x06, u"58201DE47.bin", 0x04, 0xFA}, {0x02, u"58201DF1G.bin", 0x04, 0xF9},
      {0x02, u"58201DE47.bin", 0x03, 0xFF},  // bits 0-1 only: unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.boot32) + " " + platform::ToUtf8(c.bin_file) + " " +
                 std::to_string(c.fast_scan));
    SetUpDevice();
    settings_->FlashSetting.FastScan = c.fast_scan;
    device_->Boot()[32] = c.boot32;
    // All bits set beforehand, so the expected values also show that the five upper bits are kept.
    device_->Boot()[36] = 0xFF;
    device_->SetBinFile(c.bin_file);
    device_->PrepareDGBootData(0);
    EXPECT_EQ(device_->Boot()[36], c.byte36);
  }
}

// Argument 1 is a ReMP. With the signature present the image is the source: its byte 256 arrives
// as 9 with nothing added, and its working tables stay as they were.
TEST_F(DgPrepare, ReMPWithTheBootSignatureTakesTheBootDataFromTheImage) {
  SetUpDevice();
  SetSignature();
  auto& image = device_->BootImage();
  // Serves two checks: the CE mask is taken from this byte, and the boot data's byte 16 keeps both
  // bits although the plugged drive has a single CE.
  image[16] = 0x03;
  image[40] = 0x5A;
  image[256] = 9;
  image[1024] = 0x77;  // a working table
  image[2048] = 0x66;
  ASSERT_EQ(device_->PrepareDGBootData(1), 1);
  EXPECT_EQ(device_->DgCEMask(), 0x03);
  const auto& boot = device_->Boot();
  EXPECT_EQ(boot[256], 9);
  EXPECT_EQ(boot[17], 'B');
  EXPECT_EQ(boot[32], 0x08);  // the image's 0, then bit 3
  EXPECT_EQ(boot[37], 0x04);
  EXPECT_EQ(boot[16], 0x03);  // the image's bits, the one CE added
  EXPECT_EQ(image[1024], 0x77);
  EXPECT_EQ(image[2048], 0x66);
  EXPECT_EQ(image[32], 0x08);
}

// Without the signature a ReMP gives the first-MP results, 20 + 3 = 23 in byte 256 and the CE
// table back in the image, and additionally clears boot bytes 476 to 478 and 501.
TEST_F(DgPrepare, ReMPWithoutTheSignatureRebuildsFromTheCardModeTable) {
  SetUpDevice();
  auto& boot = device_->Boot();
  for (std::size_t at : {476, 477, 478, 501}) boot[at] = 0x33;
  // Byte 479 borders the cleared range and must survive, which pins its end at 478.
  boot[479] = 0x33;
  ASSERT_EQ(device_->PrepareDGBootData(1), 1);
  EXPECT_EQ(BootBytes(476, 4), (std::vector<std::uint8_t>{0, 0, 0, 0x33}));
  EXPECT_EQ(boot[501], 0);
  EXPECT_EQ(boot[256], 23);
  EXPECT_EQ(device_->BootImage()[1024], 0x40);
  EXPECT_EQ(device_->DgCEMask(), 0x00);
}

TEST_F(DgPrepare, ForceOptionBitsOfAReMP) {
  // Bit 4: bytes 88-90 and the 512-byte table into the image; bit 5: the boot
  // data into the image instead of the image into the boot data.
  SetUpDevice();
  SetSignature();
  // 0x30 sets bits 4 and 5 together. The two sides hold different values in byte 256, 4 in the
  // boot data and 9 in the image, so the 4 found in both afterwards shows the direction of the
  // copy.
  settings_->DIDeroOption.ForceOption = 0x30;
  auto& boot = device_->Boot();
  boot[88] = 0xA8;
  boot[89] = 0xA9;
  boot[90] = 0xAA;
  boot[256] = 4;
  device_->BootImage()[256] = 9;
  ASSERT_EQ(device_->PrepareDGBootData(1), 1);
  EXPECT_EQ(ImageBytes(88, 3), (std::vector<std::uint8_t>{0xA8, 0xA9, 0xAA}));
  EXPECT_EQ(device_->BootImage()[15872], 0x81);
  EXPECT_EQ(boot[256], 4);
  EXPECT_EQ(device_->BootImage()[256], 4);

  // A fresh start clears the image, so the 0x81 checked below cannot come from the first half.
  // With bit 4 alone the copy runs the usual way and the boot data takes the image's 9.
  SetUpDevice();
  SetSignature();
  settings_->DIDeroOption.ForceOption = 0x10;
  device_->BootImage()[256] = 9;
  ASSERT_EQ(device_->PrepareDGBootData(1), 1);
  EXPECT_EQ(device_->Boot()[256], 9);
  EXPECT_EQ(device_->BootImage()[15872], 0x81);
}

// Both parts of the sum must be 0 to reach this case: with PrepTable's 5 at offset 552 the byte
// would become 0 + 3 and the preparation would succeed.
TEST_F(DgPrepare, ImageByte256ZeroIsNotReady) {
  SetUpDevice();
  device_->Boot()[256] = 0;
  auto table = PrepTable();
  table.Set(552, {0});
  device_->SetCardModeTable(table);
  EXPECT_EQ(device_->PrepareDGBootData(0), 0);
}

TEST_F(DgPrepare, ABlockListLongerThanItsSectionStopsAtItsEnd) {
  SetUpDevice();
  auto table = PrepTable();
  // 65,534 entries are asked for, but the section from 2048 to 10239 has room for 8,192 / 2 =
  // 4,096 words. The last one, at 10238, therefore holds index 4,095, or 0x0FFF, and the table at
  // 10240 must be intact.
  table.Le16(11267, 0xFFFE);  // flag clear: the count is taken as it is
  device_->SetCardModeTable(table);
  ASSERT_EQ(device_->PrepareDGBootData(0), 1);
  EXPECT_EQ(ImageBytes(2048 + 2 * 4095, 2), (std::vector<std::uint8_t>{0x0F, 0xFF}));
  EXPECT_EQ(device_->BootImage()[10240], 0x17);
  EXPECT_EQ(ImageBytes(19456, 4096), std::vector<std::uint8_t>(4096, 0xFF));
}

// In the threefold form the length counts words, not indices: 6 words hold indices 0 and 1, three
// times each. The rows use it for family 4 with cell types 1 and 4.
TEST_F(DgPrepare, BlockListCountsAndTheThreefoldForm) {
  struct Case {
    std::uint8_t boot32;
    std::uint16_t n;
    std::uint8_t flag;
    std::vector<std::uint8_t> head;  // first words of the list
  };
  const Case cases[] = {
      {0x41, 6, 0, {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0xFF, 0xFF}},
      {0x44, 6, 0, {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0xFF, 0xFF}},
      {0x41, 7, 0, {0xFF, 0xFF}},                   // not a multiple of 3: unchanged
      {0x42, 3, 0, {0, 0, 0, 1, 0, 2, 0xFF, 0xFF}},  // family 4, cell 2: the plain list
      {0x02, 0, 1, {0, 0, 0, 1, 0, 2, 0, 3}},        // page-count entry 3: 256 entries
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.boot32) + " " + std::to_string(c.n));
    SetUpDevice();
    auto table = PrepTable();
    table.Le16(11267, c.n).Set(11269, {c.flag});
    device_->SetCardModeTable(table);
    device_->Boot()[32] = c.boot32;
    device_->BootImage().fill(0xFF);
    device_->PrepareDGBootData(0);
    EXPECT_EQ(ImageBytes(2048, c.head.size()), c.head);
  }
  SetUpDevice();
  auto table = PrepTable();
  // A length of 0xFFFF would fill the whole section if it were used. Because the flag is set the
  // list stops after word 255, and word 256 still reads 0xFFFF.
  table.Le16(11267, 0xFFFF).Set(11269, {1});
  device_->SetCardModeTable(table);
  device_->PrepareDGBootData(0);
  EXPECT_EQ(ImageBytes(2048 + 2 * 255, 4), (std::vector<std::uint8_t>{0x00, 0xFF, 0xFF, 0xFF}));
}

// Boot byte 268 switches the init-0 step on and byte 269 doubles the part of the image it fills,
// from 2,048 to 4,096 bytes. With byte 268 at 0, byte 269 has no effect.
TEST_F(DgPrepare, Init0RunsAfterAResetWhenTheImageAsks) {
  // The station's container with the init-0 entry, under the real program folder.
  auto table = PrepTable();
  device::testing::PutName(table, 1147, u"INITCODE");
  table.Le32(1740, 8).Le32(1744, 1);  // 8 init-0 units
  WriteStationContainer({{u"INIT", tools::BuildTextBin(u"UNIFIEDBIN").bytes},
                         testing::DgCodeBin(u"INITCODE", {{"INIT0", 11, Image(1024, 0x70)}})});
  struct Case {
    std::uint8_t b268, b269;
    std::size_t filled;
  };
  for (const Case& c : {Case{1, 0, 2048}, Case{1, 1, 4096}, Case{0, 1, 0}}) {
    SCOPED_TRACE(std::to_string(c.b268) + std::to_string(c.b269));
    SetUpDevice();
    // Has to follow SetUpDevice, which loads the plain PrepTable without the INITCODE name and the
    // unit count.
    device_->SetCardModeTable(table);
    device_->Boot()[268] = c.b268;
    device_->Boot()[269] = c.b269;
    // Stands in for the init code: when the matching code is executed, 512 bytes of 0x5E are left
    // as its result. The count below finds four or eight times that amount in the image section
    // from 19456 to 23551.
    drive_->RegisterInitBehaviour(sim::InitCodeKind::kInit0,
                                  sim::ExecMatch{{}, 0x9000, 0, {0x70, 0x70}},
                                  [](sim::InitContext& ctx) {
                                    ctx.state.memory.Write(2, sim::mem::kInit0Result,
                                                           std::vector<std::uint8_t>(512, 0x5E));
                                    return sim::ExecOutcome::Ok();
                                  });
    ASSERT_EQ(device_->PrepareDGBootData(0), 1);
    bool reset = false;
    // The reset is looked for as a command 0x02 with 4 and 8 in bytes 4 and 5. It is expected in
    // all three cases, also where the init-0 step is off.
    for (const auto& cdb : Sent(0x02)) reset = reset || (cdb[4] == 4 && cdb[5] == 8);
    EXPECT_TRUE(reset);
    EXPECT_EQ(std::count(device_->BootImage().begin() + 19456, device_->BootImage().begin() + 23552,
                         0x5E),
              static_cast<long>(c.filled));
  }
}

// --- The retry code, the CE maps and the single-CE parameters -----------------------

TEST_F(DgPrepare, RetryCodeFromTheSCodeBinWhenBoth35BitsAreSet) {
  testing::DgFileSpec spec{{std::u16string(u"CARDMODE_PE47_983A98A376510000_01_TG")}};
  WriteDgFile("58201DE47_A.bin", spec);
  Plug();
  // Provides the S-code name that LoadDGRetryCode needs; the new object at the end of this test
  // skips the call and gets 0.
  ASSERT_EQ(device_->IdentifyDGFlash(), 1);
  auto& boot = device_->Boot();
  // Bit 1 alone is not enough. The call still returns 1, as there is nothing to load, and leaves
  // byte 263 alone; 0x06 adds bit 2 and the load takes place.
  boot[35] = 0x02;
  boot[263] = 0x77;
  EXPECT_EQ(device_->LoadDGRetryCode(), 1);
  EXPECT_EQ(boot[263], 0x77);
  boot[35] = 0x06;
  device_->BootImage().fill(0xEE);
  ASSERT_EQ(device_->LoadDGRetryCode(), 1);
  EXPECT_EQ(ImageBytes(14848, 1024), testing::kSCodeRetry);
  EXPECT_EQ(device_->BootImage()[14848 + 1024], 0xEE);  // no more than 1,024 bytes
  EXPECT_EQ(boot[263], 2);
  EXPECT_EQ(device_->BootImage()[263], 2);

  // A retry code longer than the slot: only 1,024 bytes.
  WriteFile("Bin/AA01/58201DE47_A.bin", [&] {
    std::vector<tools::ContainerBin> bins;
    bins.push_back({u"INIT", tools::BuildTextBin(u"UNIFIEDBIN").bytes});
    bins.push_back(testing::DgNamedBin(spec.card_modes[0], testing::DgTable().Body()));
    bins.push_back(testing::DgCodeBin(u"58201SE47_0101.bin",
                                      {{"RR", testing::kRetryEntryType, Image(3072, 0x21)}}));
    bins.push_back(testing::DgCodeBin(u"58201ME47_0101.bin", {{"MAIN", 5, testing::kMCodeMain}}));
    return tools::BuildContainer(bins).bytes;
  }());
  // IdentifyDGFlash is not repeated, so the new 3,072-byte code can be found only by reading the
  // container again. The cut at 1,024 bytes matters because 14848 + 1,024 = 15872 is where the
  // next table of the image begins.
  device_->BootImage().fill(0xEE);
  ASSERT_EQ(device_->LoadDGRetryCode(), 1);
  const auto long_code = Image(3072, 0x21);
  EXPECT_EQ(ImageBytes(14848, 1024), std::vector<std::uint8_t>(long_code.begin(), long_code.begin() + 1024));
  EXPECT_EQ(device_->BootImage()[14848 + 1024], 0xEE);
  EXPECT_EQ(boot[263], 2);

  auto fresh = std::make_unique<testing::TestDg>(kPort, settings_.get(), clock_);
  fresh->Boot()[35] = 0x06;
  EXPECT_EQ(fresh->LoadDGRetryCode(), 0);  // no S-code name
}

// Bytes 28 to 31 hold a CE number per nibble, low nibble first: 0x10, 0x32 is CE 0, 1, 2, 3, and
// 0xF marks an unused place. Bytes 40 and 41 hold four 2-bit fields each, lowest first, so 0xE4
// reads 0, 1, 2, 3. Unusable CEs change byte 40 but neither byte 16 nor the nibbles.
TEST_F(DgPrepare, CEMapsOfSeveralCEs) {
  struct Case {
    const char* name;
    std::uint8_t ces;
    std::uint8_t open_short;  // reply byte 138
    std::vector<std::uint8_t> nibbles, channels;
  };
  const Case cases[] = {
      // Usable CEs 1 only: every CE on channel 1.
      {"0x0F, 138 = 0x0D", 4, 0x0D, {0x10, 0x32, 0xFF, 0xFF}, {0x55, 0xE4}},
      {"all usable", 4, 0x00, {0x10, 0x32, 0xFF, 0xFF}, {0xE4, 0xE4}},
      {"two usable", 4, 0x05, {0x10, 0x32, 0xFF, 0xFF}, {0xDD, 0xE4}},
      {"none usable", 4, 0x0F, {0x10, 0x32, 0xFF, 0xFF}, {0xFF, 0xE4}},
      {"two CEs", 2, 0x00, {0x10, 0xFF, 0xFF, 0xFF}, {0xE4, 0xE4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = Config(c.ces);
    // A set bit marks a CE as unusable. 0x05 rules out CEs 0 and 2, so the fields of byte 40 go to
    // 1, 3, 1, 3, which is 0xDD; 0x0D leaves CE 1 alone and gives 1, 1, 1, 1, or 0x55. With none
    // left all fields are 3.
    config.profile.defects.open_short_ce_mask = c.open_short;
    Plug(config);
    device_->ReadDGFlashIDPage();
    device_->Boot().fill(0x00);
    device_->BuildDGCEMap();
    EXPECT_EQ(device_->Boot()[16], (1 << c.ces) - 1);
    EXPECT_EQ(BootBytes(28, 4), c.nibbles);
    EXPECT_EQ(BootBytes(40, 2), c.channels);
  }
  // One CE: nothing but byte 16 changes.
  Plug(1);
  device_->ReadDGFlashIDPage();
  auto& boot = device_->Boot();
  boot.fill(0x00);
  boot[28] = 0x12;
  boot[41] = 0x34;
  device_->BuildDGCEMap();
  EXPECT_EQ(boot[16], 0x01);
  EXPECT_EQ(BootBytes(28, 4), (std::vector<std::uint8_t>{0x12, 0, 0, 0}));
  EXPECT_EQ(BootBytes(40, 2), (std::vector<std::uint8_t>{0x00, 0x34}));
}

TEST_F(DgPrepare, SingleCEBootParameters) {
  SetUpDevice();
  // The plane count 4 is expected again in bytes 74 and 59.
  device_->Boot()[33] = 0x84;  // four planes
  device_->SetDGSingleCEBootParams();
  EXPECT_EQ(BootBytes(73, 3), (std::vector<std::uint8_t>{1, 4, 1}));
  EXPECT_EQ(device_->Boot()[59], 4);
  // Viewed as raw bytes so that the offsets are those of PrepTable. The CE table at 7924 held 0x40
  // upwards; now its first entry is 0 and the other 255 are 0xFF.
  const auto* table = reinterpret_cast<const std::uint8_t*>(&device_->CardModeTableData());
  EXPECT_EQ(table[7924], 0x00);
  EXPECT_EQ(std::count(table + 7925, table + 7924 + 256, 0xFF), 255);
  EXPECT_EQ(table[7924 + 256], 0xFF);
}

// The rows fit a two-part rule: image byte 16 contains the bits of the mask and has twice as many
// bits set. 0x0F with 0x03 passes with 4 against 2, 0x0F with 0x01 fails on the count, and 0x1E
// with 0x03 fails because bit 0 is absent.
TEST_F(DgPrepare, FlashMixAndTheCEMaskFallback) {
  struct Case {
    std::uint8_t image16, mask, sort_out_mask;
    int result;
  };
  const Case cases[] = {
      {0x05, 0x01, 0x00, 1}, {0x06, 0x01, 0x00, 0}, {0x03, 0x02, 0x00, 1},
      {0x0F, 0x03, 0x00, 1}, {0x0F, 0x01, 0x00, 0}, {0x1E, 0x03, 0x00, 0},
      {0x05, 0x00, 0x04, 1},  // unset: taken from sort-out byte 1,040
      {0x05, 0x00, 0x03, 0},
  };
  Plug();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.image16) + " " + std::to_string(c.mask));
    device_->BootImage()[16] = c.image16;
    device_->SetDgCEMask(c.mask);
    device_->SortOut()[1040] = c.sort_out_mask;
    EXPECT_EQ(device_->CheckDGFlashMix(), c.result);
    // The fallback is stored, not just used for the comparison: a mask of 0 is replaced by the
    // sort-out byte even when the check fails.
    EXPECT_EQ(device_->DgCEMask(), c.mask ? c.mask : c.sort_out_mask);
  }
}

// Column c of the table sets bit c when one of its rows is not zero. Negative values count too: -5
// in column 1 joins columns 0 and 3 to make 1 + 2 + 8 = 0x0B.
TEST_F(DgPrepare, BinLevelColumnsInUse) {
  Plug();
  EXPECT_EQ(device_->GetUsedBinLevelColumns(), 0x00);
  settings_->CapacitySetting.SelectBinSGAP[19][3] = 1;
  EXPECT_EQ(device_->GetUsedBinLevelColumns(), 0x08);
  settings_->CapacitySetting.SelectBinSGAP[0][1] = -5;
  settings_->CapacitySetting.SelectBinSGAP[7][0] = 2;
  EXPECT_EQ(device_->GetUsedBinLevelColumns(), 0x0B);
}

// --- Commands ------------------------------------------------------------------------

TEST_F(DgPrepare, FeatureCommandsByCellType) {
  using Cdb = std::vector<std::uint8_t>;
  // Byte 2 is the SET FEATURES command 0xEF, byte 3 the feature address and bytes 4 to 7 its four
  // parameters.
  const Cdb timing01 = {0xE0, 0x39, 0xEF, 0x01, 0, 0, 0, 0, 0x01, 0x01, 0, 0, 0, 0, 0, 0};
  const Cdb timing80 = {0xE0, 0x39, 0xEF, 0x80, 0x01, 0, 0, 0, 0x01, 0x01, 0, 0, 0, 0, 0, 0};
  struct Case {
    std::uint8_t boot32;
    int result;
    std::vector<Cdb> sent;
  };
  // The low digit of boot byte 32 decides, so 0x12 acts as 2 and 0x45 as 5. Types 3, 6 and 7
  // succeed without a command, while type 0 returns 0.
  const Case cases[] = {
      {0x00, 0, {}},         {0x01, 1, {timing01}}, {0x12, 1, {timing01}}, {0x03, 1, {}},
      {0x04, 1, {timing80}}, {0x45, 1, {timing80}}, {0x06, 1, {}},         {0x07, 1, {}},
  };
  Plug();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boot32);
    // The drive stays plugged for all rows and the record keeps growing, so each row compares just
    // what was sent after this point.
    const std::size_t before = Sent(0x39).size();
    device_->Boot()[32] = c.boot32;
    EXPECT_EQ(device_->SetDGFlashTimingMode(), c.result);
    const auto sent = Sent(0x39);
    EXPECT_EQ(std::vector<Cdb>(sent.begin() + static_cast<long>(before), sent.end()), c.sent);
  }
  ASSERT_EQ(device_->SetDGFeatureF5(), 1);
  EXPECT_EQ(Sent(0x39).back(),
            (Cdb{0xE0, 0x39, 0xEF, 0xF5, 0x02, 0, 0, 0, 0x01, 0x01, 0, 0, 0, 0, 0, 0}));
  const auto kept = drive_->WithState([](sim::DriveState& s) { return s.set_features; });
  // Four timing commands from the rows above, for 0x01, 0x12, 0x04 and 0x45, plus the one for
  // 0xF5.
  EXPECT_EQ(kept.size(), 5u);
}

TEST_F(DgPrepare, Cmd43ByteIntoTheImage) {
  auto config = Config();
  // Two different bytes, to show that it is the first of the reply that reaches image byte 105.
  config.cmd43_reply = {0x5B, 0x01};
  Plug(config);
  ASSERT_EQ(device_->ReadDGCmd43Byte(), 1);
  EXPECT_EQ(device_->BootImage()[105], 0x5B);
  EXPECT_EQ(Sent(0x43).back(), (std::vector<std::uint8_t>{0xE0, 0x43, 0, 0, 0, 0}));
}

// The drive is asked when the flash ID begins with 0x98 and the bin file is a DE47 one. Bit 3 of
// image byte 37 survives if the reply begins with 0xE1; another reply, or not asking, clears it
// and turns 0xFF into 0xF7. The result is 1 in all four cases.
TEST_F(DgPrepare, DE47ReadModeAsksTheDrive) {
  struct Case {
    std::array<std::uint8_t, 8> id;
    const char16_t* bin_file;
    std::uint8_t reply0;
    bool sent;
    std::uint8_t byte37;
  };
  const std::array<std::uint8_t, 8> toshiba{0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51, 0x08, 0x1C};
  const std::array<std::uint8_t, 8> other{0x2C, 0x3A, 0x98, 0xA3, 0x76, 0x51, 0x08, 0x1C};
  const Case cases[] = {
      {toshiba, u"58201DE47_A.bin", 0xE1, true, 0xFF},
      {toshiba, u"58201DE47_A.bin", 0xE0, true, 0xF7},
      {other, u"58201DE47_A.bin", 0xE1, false, 0xF7},
      {toshiba, u"58201DF49_A.bin", 0xE1, false, 0xF7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.bin_file) + " " + std::to_string(c.id[0]));
    auto config = Config();
    config.profile.flash_id = c.id;
    config.hard_reset_reply = {c.reply0, 0, 0, 0};
    Plug(config);
    device_->ReadDGFlashIDPage();
    device_->SetBinFile(c.bin_file);
    // A recognisable value, since boot byte 58 is passed on as byte 8 of command 0x44.
    device_->Boot()[58] = 0x1F;
    device_->BootImage()[37] = 0xFF;
    const std::size_t before = Sent(0x44).size();
    EXPECT_EQ(device_->CheckDE47ReadMode(), 1);
    EXPECT_EQ(device_->BootImage()[37], c.byte37);
    const auto sent = Sent(0x44);
    ASSERT_EQ(sent.size(), before + (c.sent ? 1 : 0));
    if (c.sent) {
      EXPECT_EQ(sent.back(), (std::vector<std::uint8_t>{0xE0, 0x44, 0, 0, 0, 0, 0, 0x01, 0x1F, 0}));
    }
  }
}

TEST_F(DgPrepare, CISOptionBytesByPart) {
  Plug();
  device_->SetBoot32(0x12);
  device_->SetBinFile(u"58201DD18_A.bin");
  EXPECT_EQ(device_->SetDGCISOptionBytes(), 1);
  EXPECT_EQ(device_->CISOption(), (std::array<std::uint8_t, 3>{0x11, 0x00, 0x06}));
  device_->SetBinFile(u"58201DE47_A.bin");
  // The 0 does not mean that nothing was done: the third option byte is still replaced, going from
  // 0x06 to 0x0A.
  EXPECT_EQ(device_->SetDGCISOptionBytes(), 0);
  EXPECT_EQ(device_->CISOption(), (std::array<std::uint8_t, 3>{0x11, 0x00, 0x0A}));
}

TEST_F(DgPrepare, BootSignature) {
  Plug();
  auto& image = device_->BootImage();
  image.fill(0);
  EXPECT_EQ(device_->HasDGBootSignature(), 0);
  const std::string sig = "BOOTDG";
  std::copy(sig.begin(), sig.end(), image.begin() + 17);
  EXPECT_EQ(device_->HasDGBootSignature(), 1);
  // Changes just the last letter, and just its case, so the comparison must cover all six bytes
  // and be exact.
  image[22] = 'g';
  EXPECT_EQ(device_->HasDGBootSignature(), 0);
}

}  // namespace
}  // namespace qv::jobs
