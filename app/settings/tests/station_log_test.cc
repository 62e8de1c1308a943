/*
 * Runs CLog on real files in a temporary folder and compares the bytes it leaves there. Most tests
 * get a log with a fixed clock from the fixture, set its switches, then open, write and close,
 * because the switches must be in place before the file is opened. The later tests add the
 * captured debug output, the day file's path below a redirected drive root, and the lookup of
 * Windows error texts.
 */
#include "settings/station_log.h"

#include <gtest/gtest.h>

#include "platform/debug_output.h"
#include "platform/paths.h"
#include "settings/win32_error_text.h"
#include "settings_test_util.h"

namespace settings {
namespace {

using settings_test::kBom;
using settings_test::Le;
using settings_test::ReadBytes;
using settings_test::WriteBytes;

// The date is fixed as well, and the day file test expects it in the name as 20240305.
LocalTime At(int h, int m, int s, int ms) { return {2024, 3, 5, h, m, s, ms}; }

class StationLogTest : public settings_test::SettingsFolder {
 protected:
  // A log with a fixed clock, enabled, time prefix off (as the station sets it).
  std::unique_ptr<CLog> Log(LocalTime now = At(9, 5, 3, 7)) {
    // The clock holds its own copy of the time, so it stays valid after this helper returns and
    // gives each line the same stamp.
    auto log = std::make_unique<CLog>([now] { return now; });
    log->set_enabled(1);
    log->set_time_prefix(0);
    return log;
  }
};

TEST_F(StationLogTest, DisabledLogCreatesNoFile) {
  // Built directly because Log() would enable it; a new CLog starts disabled, and then both
  // opening and writing do nothing.
  CLog log([] { return At(0, 0, 0, 0); });
  log.OpenLogFile(Path("log.txt"));
  log.WriteLogLine(u"ab\r\n");
  EXPECT_FALSE(log.is_open());
  EXPECT_FALSE(std::filesystem::exists(Native("log.txt")));
}

TEST_F(StationLogTest, NewFileStartsWithTheByteOrderMark) {
  auto log = Log();
  log->OpenLogFile(Path("log.txt"));
  // Read before any line is written, which shows that opening the file puts the mark there.
  EXPECT_EQ(ReadBytes(Native("log.txt")), kBom);
  log->WriteLogLine(u"ab\r\n");
  log->WriteLogLine(u"\u00E9\r\n");
  log->CloseLogFile();
  log->WriteLogLine(u"after close\r\n");
  // The length 6 is needed because the bytes contain zeros, at which a plain C string would end.
  // U+00E9 is stored low byte first, as E9 00.
  EXPECT_EQ(ReadBytes(Native("log.txt")), kBom + Le("ab\r\n") + std::string("\xE9\x00\r\x00\n\x00", 6));
}

TEST_F(StationLogTest, ExistingFilesAreAppendedInTheirEncoding) {
  WriteBytes(Native("ansi.txt"), "old\r\n");
  WriteBytes(Native("wide.txt"), kBom + Le("old\r\n"));
  auto log = Log();
  log->OpenLogFile(Path("ansi.txt"));
  EXPECT_EQ(log->encoding(), 0);
  log->WriteLogLine(u"ab\r\n");
  // Opens the second file without closing the first: the log switches over, and the first file
  // still holds its whole line. An existing file without a mark gives encoding 0 and one byte per
  // character.
  log->OpenLogFile(Path("wide.txt"));
  EXPECT_NE(log->encoding(), 0);
  log->WriteLogLine(u"ab\r\n");
  log->CloseLogFile();
  EXPECT_EQ(ReadBytes(Native("ansi.txt")), "old\r\nab\r\n");
  EXPECT_EQ(ReadBytes(Native("wide.txt")), kBom + Le("old\r\nab\r\n"));
}

TEST_F(StationLogTest, TimePrefixAndLongLinesAreWrittenWhole) {
  auto log = Log(At(9, 5, 3, 7));
  log->set_time_prefix(1);
  log->OpenLogFile(Path("log.txt"));
  log->WriteLogLine(u"ab\r\n");
  // Has no line end, and none shows up in the expected bytes: the log writes just the text it is
  // given, behind the prefix.
  const std::u16string long_text(2000, u'x');
  log->WriteLogLine(long_text);
  log->CloseLogFile();
  EXPECT_EQ(ReadBytes(Native("log.txt")),
            kBom + Le("[09:05:03:007].ab\r\n[09:05:03:007]." + std::string(2000, 'x')));
}

TEST_F(StationLogTest, DebugCopyAndOverwriteKeepTheByteOrderMark) {
  WriteBytes(Native("log.txt"), kBom + Le("old line\r\n"));
  auto log = Log();
  log->set_debug_copy(1);
  // Overwriting starts behind the mark and does not shorten the file, so the three characters of
  // "NEW" replace "old" and " line" remains.
  log->set_overwrite(1);
  platform::DebugCapture capture;
  log->OpenLogFile(Path("log.txt"));
  log->WriteLogLine(u"NEW");
  log->CloseLogFile();
  EXPECT_EQ(capture.Lines(), std::vector<std::u16string>{u"NEW"});
  EXPECT_EQ(ReadBytes(Native("log.txt")), kBom + Le("NEW line\r\n"));
}

TEST_F(StationLogTest, DayFileLandsInTheDriveFolderAndAMissingFolderIsReportedOnce) {
  // The drive root is shared by the whole process, so it is reset when the test ends; otherwise
  // later tests would still use this deleted folder.
  struct RootGuard {
    ~RootGuard() { platform::SetDriveRoot({}); }
  } guard;
  platform::SetDriveRoot(dir_.path());
  LocalTime now = At(23, 59, 59, 999);
  std::u16string path = StationLogPath(now, u"HOST/A\\B:C");
  EXPECT_EQ(path, u"C:\\QVLOG\\[20240305].MP_HOST_A_B_C.txt");

  auto log = Log(now);
  platform::DebugCapture capture;
  // The folder does not exist yet, so this open fails and leaves the only trace. The two writes
  // after it are dropped without another one.
  log->OpenLogFile(path);
  log->WriteLogLine(u"lost\r\n");
  log->WriteLogLine(u"lost\r\n");
  EXPECT_FALSE(log->is_open());
  EXPECT_EQ(capture.Count(u"[OpenLogFile].Open Log File(" + path + u")"), 1u);
  EXPECT_EQ(capture.Lines().size(), 1u);

  std::filesystem::create_directories(dir_.path() / "drive_c" / "QVLOG");
  log->OpenLogFile(path);
  log->WriteLogLine(u"kept\r\n");
  log->CloseLogFile();
  EXPECT_EQ(ReadBytes(dir_.path() / "drive_c" / "QVLOG" / "[20240305].MP_HOST_A_B_C.txt"),
            kBom + Le("kept\r\n"));
}

// An unknown code gives a result that tests false, so a caller has to check it before using the
// text.
TEST(Win32ErrorText, SystemThenNetworkTable) {
  EXPECT_EQ(GetWin32ErrorText(5), u"Access is denied.\r\n");
  EXPECT_EQ(GetWin32ErrorText(2250), u"The network connection could not be found.\r\n");
  EXPECT_FALSE(GetWin32ErrorText(0xDEADu));
}

}  // namespace
}  // namespace settings
