/*
 * Checks two registries that do not need the one of Windows: one keeps its values in INI files,
 * the other in memory with a log of the write attempts. In the file form each key is a section and
 * each value a line, and volatile keys have a file apart from the lasting ones. The first write to
 * a key settles its kind, and later writes follow it whatever they ask for. The tests write
 * through the interface, then read back through it or compare the files byte for byte.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "test_util.h"

namespace platform {
namespace {

using platform_test::kBom;
using platform_test::Le;
using platform_test::ReadBytes;

constexpr char16_t kKey[] = u"SYSTEM\\CurrentControlSet\\Control\\UsbFlags";
const std::uint8_t kOne[] = {0x01};
const std::uint8_t kTwo[] = {0xAB, 0x02};

// Puts the drive root back to its default at the end of a test.
struct DriveRootGuard {
  // Also runs when a failed ASSERT leaves the test early, so the changed root cannot reach later
  // tests.
  ~DriveRootGuard() { SetDriveRoot({}); }
};

class FileRegistryTest : public ::testing::Test {
 protected:
  // Nothing here makes the "reg" folder; the registry has to do that itself.
  FileRegistryTest() : registry_(dir_.path() / "reg") {}
  std::string File(const char* name) const { return ReadBytes(dir_.path() / "reg" / name); }
  // Must stay declared before registry_, whose constructor argument uses its path: members are
  // built in the order of declaration.
  platform_test::TempDir dir_;
  FileRegistry registry_;
};

TEST_F(FileRegistryTest, VolatileKeyIsCreatedInTheVolatileFileAndReadsBack) {
  ASSERT_TRUE(registry_.SetValue(RegistryHive::kLocalMachine, kKey, u"IgnoreHWSerNum6E2B537A",
                                 RegistryValueType::kBinary, kOne, true));
  ASSERT_TRUE(registry_.SetValue(RegistryHive::kLocalMachine, kKey, u"Other",
                                 RegistryValueType::kDword, kTwo, true));
  // Binary data is written as plain "hex:", another type carries its number, so a DWORD is
  // "hex(4):". The two bytes of kTwo are kept as given, though a DWORD has four.
  EXPECT_EQ(File("HKEY_LOCAL_MACHINE.volatile.ini"),
            kBom + Le("[SYSTEM\\CurrentControlSet\\Control\\UsbFlags]\r\n"
                      "IgnoreHWSerNum6E2B537A=hex:01\r\nOther=hex(4):ab,02\r\n"));
  auto value = registry_.GetValue(RegistryHive::kLocalMachine, u"system\\currentcontrolset\\control\\usbflags",
                                  u"ignorehwsernum6e2b537a");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, (RegistryValue{RegistryValueType::kBinary, {0x01}}));
  EXPECT_EQ(registry_.GetValue(RegistryHive::kLocalMachine, kKey, u"Other")->data,
            (std::vector<std::uint8_t>{0xAB, 0x02}));
  EXPECT_TRUE(registry_.IsVolatileKey(RegistryHive::kLocalMachine, kKey));
  EXPECT_FALSE(registry_.GetValue(RegistryHive::kCurrentUser, kKey, u"Other"));

  registry_.DropVolatileKeys();
  EXPECT_FALSE(registry_.GetValue(RegistryHive::kLocalMachine, kKey, u"Other"));
}

TEST_F(FileRegistryTest, ExistingKeyKeepsItsKindAndValuesAreReplaced) {
  ASSERT_TRUE(registry_.SetValue(RegistryHive::kLocalMachine, kKey, u"A", RegistryValueType::kBinary,
                                 kTwo, false));
  // Asks for a volatile key, but the key already exists as a lasting one. The value therefore
  // replaces A in the lasting file, under its old spelling, and survives the drop below.
  ASSERT_TRUE(registry_.SetValue(RegistryHive::kLocalMachine, kKey, u"a", RegistryValueType::kBinary,
                                 kOne, true));
  EXPECT_FALSE(registry_.IsVolatileKey(RegistryHive::kLocalMachine, kKey));
  EXPECT_EQ(File("HKEY_LOCAL_MACHINE.ini"),
            kBom + Le("[SYSTEM\\CurrentControlSet\\Control\\UsbFlags]\r\nA=hex:01\r\n"));
  registry_.DropVolatileKeys();
  EXPECT_EQ(registry_.GetValue(RegistryHive::kLocalMachine, kKey, u"A")->data, std::vector<std::uint8_t>{1});
}

TEST_F(FileRegistryTest, RefusesWhatItsFilesCannotHold) {
  struct Case {
    std::u16string_view key, name;
  };
  // Each entry would be lost or misread in an INI file. "a=b" would split at the equals sign, ";a"
  // would be a comment, "[a" a header, and the line break would smuggle in a second value b=1. A
  // "]" would end the header of the key early.
  const Case cases[] = {{kKey, u""},          {kKey, u"a=b"},       {kKey, u" a"},  {kKey, u";a"},
                        {kKey, u"[a"},        {kKey, u"a\r\nb=1"}, {u"", u"a"},     {u"\\\\", u"a"},
                        {u"a]b", u"a"},       {u"a\\\\b", u"a"},   {u" a", u"a"}};
  for (const Case& c : cases) {
    EXPECT_FALSE(registry_.SetValue(RegistryHive::kLocalMachine, c.key, c.name,
                                    RegistryValueType::kBinary, kOne, true))
        << std::string(c.key.begin(), c.key.end()) << " / " << std::string(c.name.begin(), c.name.end());
  }
  // A refused write must not even leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "reg" / "HKEY_LOCAL_MACHINE.volatile.ini"));
}

TEST_F(FileRegistryTest, FolderThatCannotBeMadeFails) {
  // A plain file stands where the parent folder would have to be, so the folder cannot be made.
  platform_test::WriteBytes(dir_.path() / "file", "x");
  FileRegistry blocked(dir_.path() / "file" / "reg");
  EXPECT_FALSE(blocked.SetValue(RegistryHive::kLocalMachine, kKey, u"A", RegistryValueType::kBinary,
                                kOne, true));
}

TEST_F(FileRegistryTest, DefaultFolderIsUnderTheDriveRoot) {
  DriveRootGuard guard;
  SetDriveRoot(dir_.path() / "root");
  EXPECT_EQ(FileRegistry().folder(), dir_.path() / "root" / "registry");
  ASSERT_TRUE(SystemRegistry().SetValue(RegistryHive::kLocalMachine, kKey, u"A",
                                        RegistryValueType::kBinary, kOne, true));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "root" / "registry" / "HKEY_LOCAL_MACHINE.volatile.ini"));
}

TEST(RecordingRegistry, RecordsEveryWriteAndCanDenyThem) {
  RecordingRegistry registry;
  ASSERT_TRUE(registry.SetValue(RegistryHive::kLocalMachine, kKey, u"A", RegistryValueType::kBinary, kOne, true));
  ASSERT_TRUE(registry.SetValue(RegistryHive::kLocalMachine, kKey, u"a", RegistryValueType::kBinary, kTwo, false));
  registry.set_deny_writes(true);
  EXPECT_FALSE(registry.SetValue(RegistryHive::kLocalMachine, kKey, u"B", RegistryValueType::kBinary, kOne, true));
  auto writes = registry.writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[1].name, u"a");
  EXPECT_EQ(writes[1].data, (std::vector<std::uint8_t>{0xAB, 0x02}));
  EXPECT_TRUE(writes[0].succeeded);
  EXPECT_FALSE(writes[2].succeeded);
  // A and a are one value, and the denied B is logged but not stored: three writes, one value. The
  // key stays volatile although the second write passed false.
  EXPECT_EQ(registry.value_count(), 1u);
  EXPECT_TRUE(registry.IsVolatileKey(RegistryHive::kLocalMachine, kKey));
  EXPECT_EQ(registry.GetValue(RegistryHive::kLocalMachine, kKey, u"A")->data,
            (std::vector<std::uint8_t>{0xAB, 0x02}));
}

}  // namespace
}  // namespace platform
