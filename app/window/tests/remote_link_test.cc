// The handler link's rules: the command table, the result line and the
// settings file a download brings.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "loopback_peer.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/dev_info.h"
#include "platform/window.h"
#include "window/host_window.h"
#include "window/remote_link.h"

namespace qv::window {
namespace {

TEST(HandlerCommandTest, TableOfCommands) {
  // Fixes the code page that turns bytes into UTF-16. Under 1252 the bytes B4 FA become U+00B4
  // U+00FA, which the DOWNLOADINI row expects; another page could give other characters.
  platform::SetAnsiCodePage(1252);
  using A = HandlerAction;
  // One received text with the whole decision it must give. Trailing plus signs are dropped from
  // an argument, even two of them. A missing or 64-character file name is answered with the
  // failure reply, while a 64-character start mask is dropped silently.
  struct Case {
    std::string text;
    A action;
    std::u16string argument;
    std::string reply;
  } cases[] = {
      {"@LANTest+", A::kReply, u"", "@LANTestOK+"},
      {"@TIME_OUT", A::kNothing, u"", ""},
      {"@OPEN_AP_OK+", A::kNothing, u"", ""},
      {"@MP", A::kNothing, u"", ""},
      {"@QC", A::kNothing, u"", ""},
      {"@START_TEST 1101+", A::kStartTest, u"1101", ""},
      {"@START_TEST  0011", A::kStartTest, u"0011", ""},
      {"@CLOSE_AP+", A::kCloseAP, u"", ""},
      {"@AUTO_DOWNLOAD /srv/new.ini+", A::kAutoDownload, u"/srv/new.ini", ""},
      {"@AUTO_DOWNLOAD C:\\ini\\new.ini++", A::kAutoDownload, u"C:\\ini\\new.ini", ""},
      {"DOWNLOADINI line7.ini+", A::kDownloadIni, u"line7.ini", ""},
      {"DOWNLOADINI \xB4\xFA.ini", A::kDownloadIni, u"\u00B4\u00FA.ini", ""},
      {"DOWNLOADINI +", A::kReply, u"", "@DOWNLOADFAIL+"},
      {"DOWNLOADINI " + std::string(64, 'a'), A::kReply, u"", "@DOWNLOADFAIL+"},
      {"@AUTO_DOWNLOAD " + std::string(64, 'a'), A::kReply, u"", "@DOWNLOADFAIL+"},
      {"@START_TEST " + std::string(64, '1'), A::kNothing, u"", ""},
      // Compared exactly: anything else comes back as the bytes that came.
      {"@lantest+", A::kReply, u"", "@lantest+"},
      {"@LANTest", A::kReply, u"", "@LANTest"},
      {"hello \xB4\xFA\x80 world", A::kReply, u"", "hello \xB4\xFA\x80 world"},
  };
  // All three members are compared in each row, so a command that does nothing must also leave its
  // argument and reply empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HandlerCommand got = DecideHandlerCommand(c.text);
    EXPECT_EQ(got.action, c.action);
    EXPECT_EQ(got.argument, c.argument);
    EXPECT_EQ(got.reply, c.reply);
  }
  // The 63-character name is still taken whole.
  HandlerCommand edge = DecideHandlerCommand("DOWNLOADINI " + std::string(63, 'b'));
  // Together with the 64-character rows above, this pins the limit from both sides: 63 characters
  // pass, 64 do not.
  EXPECT_EQ(edge.action, A::kDownloadIni);
  EXPECT_EQ(edge.argument, std::u16string(63, u'b'));
}

// The text holds twelve words, a to l. Runs of spaces yield no empty tokens, and splitting stops
// at ten, so index 9 is j while k and l are dropped.
TEST(HandlerCommandTest, TokensSplitAtSpacesAtMostTen) {
  HandlerTokens t = SplitHandlerCommand(u"  a bb   c d e f g h i j k l ");
  ASSERT_EQ(t.tokens.size(), 10u);
  EXPECT_EQ(t.tokens[0], u"a");
  EXPECT_EQ(t.tokens[1], u"bb");
  EXPECT_EQ(t.tokens[9], u"j");
  EXPECT_FALSE(t.overlong);
  // A token of 64 characters is reported through the flag, which lets the caller refuse the
  // command instead of acting on a shortened argument.
  EXPECT_TRUE(SplitHandlerCommand(u"x " + std::u16string(64, u'y')).overlong);
  EXPECT_TRUE(SplitHandlerCommand(u"").tokens.empty());
}

// Fixture that feeds the line builder from plain tables indexed by port. A test fills state,
// result and facts, calls Line, and can then look in reads to see which ports were asked for their
// facts.
class ResultLineTest : public ::testing::Test {
 protected:
  std::u16string Line(std::u16string_view mask, int board = 16, int type = 0, bool qc = false) {
    ResultLineInput in;
    in.mask = mask;
    in.board_ports = board;
    in.port_state = state;
    in.port_result = result;
    in.capacity_type = type;
    in.qc = qc;
    // Logs each request before looking it up. A port with no entry in the map answers nullopt,
    // which is how the tests present a drive whose information cannot be read.
    in.facts = [this](int port) -> std::optional<HandlerPortFacts> {
      reads.push_back(port);
      auto it = facts.find(port);
      if (it == facts.end()) return std::nullopt;
      return it->second;
    };
    return BuildHandlerResultLine(in);
  }
  // As the tests use it, 0 is idle, 1 passed, 2 failed and 3 running.
  int state[32] = {};
  int result[32] = {};
  std::map<int, HandlerPortFacts> facts;
  std::vector<int> reads;
};

// The mask ends at the plus sign, so the x adds no field. Port 0 passed and gives 32B0, port 1
// failed with 62524 and gives 62524 - 60000 = 2524, port 2 is not selected and gives FFFF, and
// port 3 gives 1234. Capacity type 2 only changes the last character of port 0, to its bin 5.
TEST_F(ResultLineTest, TheRemoteRunOfPortsZeroOneAndThree) {
  state[0] = 1;
  facts[0] = {1, 3, 2, 0, 5};
  state[1] = 2;
  result[1] = 62524;
  state[3] = 2;
  result[3] = 1234;
  EXPECT_EQ(Line(u"1101+x"), u"@TEST_DONE 32B0 2524 FFFF 1234+");
  EXPECT_EQ(Line(u"1101", 16, 2), u"@TEST_DONE 32B5 2524 FFFF 1234+");
}

TEST_F(ResultLineTest, FieldsByPortState) {
  // Facts are listed as record flag, grade, planes, sort mode and bin. With {1, 0xC, 4, 1, 10} and
  // type 2 the field is C for the grade, 4 planes, P for sort mode 1 and A for bin 10. Sort modes
  // 0 and 2 give B and S. Without a stored record the grade shows as 0 in MP, and QC gives 0000.
  // An unreadable port adds no field, not even a blank one.
  struct Case {
    const char* name;
    int state, result;
    std::optional<HandlerPortFacts> facts;
    int type;
    bool qc;
    std::u16string field;
  } cases[] = {
      {"stored record, type 0", 1, 0, HandlerPortFacts{1, 3, 2, 0, 5}, 0, false, u" 32B0"},
      {"stored record, type 2", 1, 0, HandlerPortFacts{1, 3, 2, 0, 5}, 2, false, u" 32B5"},
      {"type 2 bin 10", 1, 0, HandlerPortFacts{1, 0xC, 4, 1, 10}, 2, false, u" C4PA"},
      {"type 2 bin 11", 1, 0, HandlerPortFacts{1, 1, 1, 2, 11}, 2, false, u" 11SB"},
      {"other grade class: no letter", 1, 0, HandlerPortFacts{1, 3, 2, 3, 5}, 0, false, u" 320"},
      {"no stored record, MP", 1, 0, HandlerPortFacts{0, 3, 4, 1, 7}, 2, false, u" 04P7"},
      {"no stored record, QC", 1, 0, HandlerPortFacts{0, 3, 4, 1, 7}, 2, true, u" 0000"},
      {"stored record, QC", 1, 0, HandlerPortFacts{1, 3, 4, 1, 7}, 0, true, u" 34P0"},
      {"unreadable, MP", 1, 0, std::nullopt, 0, false, u""},
      {"unreadable, MP type 2", 1, 0, std::nullopt, 2, false, u""},
      {"unreadable, QC", 1, 0, std::nullopt, 0, true, u""},
      {"failed above 60000", 2, 62524, std::nullopt, 0, false, u" 2524"},
      {"failed below", 2, 1234, std::nullopt, 0, false, u" 1234"},
      {"failed 60000", 2, 60000, std::nullopt, 0, false, u" 60000"},
      {"failed small", 2, 7, std::nullopt, 0, false, u" 0007"},
      {"idle", 0, 0, std::nullopt, 0, false, u" 002F"},
      {"running", 3, 0, std::nullopt, 0, false, u" 002F"},
  };
  // Only port 5 is selected, so five FFFF fields come first and the sixth is the one under test.
  // Clearing the facts keeps one row's record from reaching the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    facts.clear();
    state[5] = c.state;
    result[5] = c.result;
    if (c.facts) facts[5] = *c.facts;
    EXPECT_EQ(Line(u"000001", 16, c.type, c.qc), u"@TEST_DONE FFFF FFFF FFFF FFFF FFFF" + c.field + u"+");
  }
}

TEST_F(ResultLineTest, PortsPastTheBoardAreIdleAndNeverRead) {
  for (int p = 0; p < 32; ++p) state[p] = 1;  // passed, unreadable: no field
  // Thirty-two selected ports fill the board, and eight more characters follow it. The x yields no
  // field, so those eight give only seven: 002F for each 1 and FFFF for each 0.
  std::u16string mask = std::u16string(32, u'1') + u"10x10101";
  std::u16string line = Line(mask, 32, 0, false);
  const std::u16string expected = u"@TEST_DONE 002F FFFF 002F FFFF 002F FFFF 002F+";
  EXPECT_EQ(line, expected);
  // Each port on the board is asked exactly once, and none past it, although the mask is longer
  // than the state table.
  EXPECT_EQ(reads.size(), 32u);
  EXPECT_TRUE(std::all_of(reads.begin(), reads.end(), [](int p) { return p < 32; }));
  // A 16-port board: port 20's '1' is idle whatever its table entry says.
  reads.clear();
  EXPECT_EQ(Line(u"000000000000000000001", 16), u"@TEST_DONE" + [] {
    std::u16string s;
    for (int i = 0; i < 20; ++i) s += u" FFFF";
    return s;
  }() + u" 002F+");
  // The ports on this board are all unselected and port 20 lies past it, so no facts are
  // requested.
  EXPECT_TRUE(reads.empty());
  EXPECT_EQ(Line(u""), u"@TEST_DONE+");
}

TEST(HandlerFactsTest, ReadsTheRecordsFields) {
  auto info = std::make_unique<_stDevInfo>();
  std::memset(info.get(), 0, sizeof *info);
  info->nShareTableFlag = 1;
  info->bGradeCode = 6;
  info->bPlanesInUse = 2;
  info->bSortMode = 1;
  info->bBinLevel = 12;
  // Fixes the member order that the brace-initialised facts in the tests above rely on: flag,
  // grade, planes, sort mode, bin.
  EXPECT_EQ(HandlerFactsOf(*info), (HandlerPortFacts{1, 6, 2, 1, 12}));
}

// A bare name may hold spaces but no slash, backslash or colon. Two dots in a row are refused
// anywhere, so even a..b fails.
TEST(DownloadTest, BareNames) {
  for (const char16_t* good : {u"a.ini", u"line 7.ini", u"x"}) EXPECT_TRUE(IsBareFileName(good)) << platform::ToUtf8(good);
  for (const char16_t* bad : {u"", u".", u"..", u"..\\x.ini", u"a/b.ini", u"a\\b.ini", u"C:x.ini", u"a..b"})
    EXPECT_FALSE(IsBareFileName(bad)) << platform::ToUtf8(bad);
}

TEST(DownloadTest, OnlyASettingsFileIsTakenWholeOrByItsSections) {
  namespace fs = std::filesystem;
  // The process id keeps parallel runs apart, and removing the folder first clears what an aborted
  // run with the same id left behind.
  fs::path dir = fs::temp_directory_path() / ("qv_download_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // A directory with an .ini name, to show that the name alone does not make a source acceptable.
  fs::create_directories(dir / "folder.ini");
  const std::string old_bytes = "[DIDero]\r\nActionItem=0\r\n[Other]\r\nAutoMPDelayTime=3\r\n";
  // UTF-16LE with its mark, as the station writes it, with all nine sections.
  std::u16string sections;
  for (const char16_t* s : {u"DIDero", u"PASSWORD", u"FlashSetting", u"Partition", u"ProductInfo",
                            u"Capacity", u"Other", u"RemoteIO", u"QCSetting"})
    sections += u"[" + std::u16string(s) + u"]\r\n";
  // Inserting a key just before the next heading puts it at the end of the section above, so
  // ActionItem lands in DIDero. Searching with the brackets matters: a bare Partition would also
  // match the PartitionType key.
  sections.insert(sections.find(u"[PASSWORD]"), u"ActionItem=1\r\n");
  sections.insert(sections.find(u"[FlashSetting]"), u"PWD=\r\n");
  sections.insert(sections.find(u"[Partition]"), u"ECC=1\r\n");
  sections.insert(sections.find(u"[ProductInfo]"), u"PartitionType=1\r\n");
  sections.insert(sections.find(u"[Capacity]"), u"VID=1\r\n");
  sections.insert(sections.find(u"[Other]"), u"Type=1\r\n");
  sections.insert(sections.find(u"[RemoteIO]"), u"AutoMPDelayTime=1\r\n");
  sections.insert(sections.find(u"[QCSetting]"), u"ServerPort=1\r\n");
  sections += u"Check_VID=1\r\n";
  std::string new_utf16 = "\xFF\xFE";
  // Writes the low byte first, as UTF-16LE needs: the opening bracket, U+005B, becomes 5B 00.
  for (char16_t ch : sections) {
    new_utf16.push_back(static_cast<char>(ch & 0xFF));
    new_utf16.push_back(static_cast<char>(ch >> 8));
  }
  // Binary mode keeps the CR LF pairs intact for the byte comparisons. The temporary stream closes
  // at the end of the statement, so the bytes are in the file before anything reads it.
  auto write = [](const fs::path& p, const std::string& b) { std::ofstream(p, std::ios::binary) << b; };
  auto read = [](const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  const fs::path target = dir / "DIDero.ini";
  write(target, old_bytes);
  write(dir / "other.ini", "[Other]\r\nA=1\r\n");
  write(dir / "empty.ini", "");
  // Opening a FIFO for reading normally blocks until a writer appears, so the copy has to refuse
  // this source without waiting on it.
  ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
  const std::u16string t = platform::FromUtf8(target.string());
  auto src = [&](const char* name) { return platform::FromUtf8((dir / name).string()); };
  EXPECT_EQ(ReplaceSettingsFile(src("missing.ini"), t), DownloadResult::kMissing);
  EXPECT_EQ(ReplaceSettingsFile(src("folder.ini"), t), DownloadResult::kNotSettings);
  EXPECT_EQ(ReplaceSettingsFile(src("fifo.ini"), t), DownloadResult::kNotSettings);
  // A known section is not enough: this file has [Other], but its only key is A.
  EXPECT_EQ(ReplaceSettingsFile(src("other.ini"), t), DownloadResult::kNotSettings);
  EXPECT_EQ(ReplaceSettingsFile(src("empty.ini"), t), DownloadResult::kNotSettings);
  EXPECT_EQ(read(target), old_bytes) << "nothing changed";
  // A file cut short is no settings file; one with some sections brings those.
  write(dir / "cut.ini", "[Other]\r\nAutoMPDelayTime=7\r\n[DIDero]\r\nActionIt");
  // The text stops in the middle of a key with no line end. The whole file is refused, including
  // its complete [Other] section.
  EXPECT_EQ(ReplaceSettingsFile(src("cut.ini"), t), DownloadResult::kNotSettings);
  write(dir / "part.ini", "[Other]\r\nAutoMPDelayTime=7\r\n");
  EXPECT_EQ(ReplaceSettingsFile(src("part.ini"), t), DownloadResult::kCopied);
  // Only [Other] changes, from 3 to 7; the [DIDero] section the download lacked stays as it was.
  EXPECT_EQ(read(target), "[DIDero]\r\nActionItem=0\r\n[Other]\r\nAutoMPDelayTime=7\r\n");
  write(dir / "new.ini", new_utf16);
  EXPECT_EQ(ReplaceSettingsFile(src("new.ini"), t), DownloadResult::kCopied);
  // With all nine sections present the source replaces the target byte for byte, so the file also
  // changes to UTF-16 with its mark.
  EXPECT_EQ(read(target), new_utf16);
  // No temporary file is left beside it.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.path().filename().string().find("DIDero") != std::string::npos;
  EXPECT_EQ(files, 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv::window

// ---- the link client against a real peer ----

namespace qv::window {
namespace {

// Settings for a TCP link to a peer on this machine. Value-initialisation zeroes the record, and
// the address copy depends on that, since it writes nine characters and no terminator.
_stRemoteIOSetting LanSetting(int port) {
  _stRemoteIOSetting r{};
  r.EnableAutoHandler = 1;
  r.CommMode = 2;
  const std::u16string ip = u"127.0.0.1";
  std::copy(ip.begin(), ip.end(), r.ServerIP);
  r.ServerPort = port;
  return r;
}

// Passes received bytes to the handler callback and sends its replies back over the same link.
void Receive(std::string_view bytes) { AutoHandlerCallback(bytes, [](std::string_view r) { return RemoteLinkClient::Send(r); }); }

TEST(RemoteLinkClientTest, AnswersItselfAndCloseEndsACallbackBlockedOnTheWindow) {
  platform::testing::LoopbackPeer peer;
  ASSERT_TRUE(RemoteLinkClient::Open(LanSetting(peer.port()), Receive));
  ASSERT_TRUE(peer.Accept());
  EXPECT_FALSE(RemoteLinkClient::Open(LanSetting(peer.port()), Receive)) << "one link";
  peer.Send("@LANTest+");
  // A reply travels with a closing zero byte: eleven characters and the zero make twelve. The
  // explicit length keeps that zero in the expected string.
  EXPECT_EQ(peer.Read(12), std::string("@LANTestOK+\0", 12));
  peer.Send("\xB4\xFA?");
  EXPECT_EQ(peer.Read(4), std::string("\xB4\xFA?\0", 4));
  // A main window whose thread never takes the message: the callback waits in its send.
  platform::MessageLoop loop;
  const platform::Hwnd main = platform::CreateWindow(u"QV520DIDero", u"QV520DIDero",
                                                     [](platform::Hwnd, std::uint32_t, platform::WParam,
                                                        platform::LParam) -> platform::LResult { return 0; });
  SetMainWindow(main);
  peer.Send("@CLOSE_AP+");
  peer.Send("@LANTest+");
  // The first command holds the callback, so even the link test, which needs no window, gets no
  // answer.
  EXPECT_EQ(peer.Read(1, std::chrono::milliseconds(200)).size(), 0u) << "the callback is held in its send";
  auto t0 = std::chrono::steady_clock::now();
  // Close has to release the waiting callback. If it waited for the window instead, it would hang,
  // because this very thread owns the window and is busy here.
  EXPECT_TRUE(RemoteLinkClient::Close(true));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, platform::testing::kHangLimit);
  EXPECT_FALSE(RemoteLinkClient::IsOpen());
  EXPECT_FALSE(RemoteLinkClient::Close(true)) << "closing twice";
  EXPECT_FALSE(RemoteLinkClient::Send("@X"));
  // Cleared before the window is destroyed, so that no later test sends to a dead handle.
  SetMainWindow(0);
  platform::DestroyWindow(main);
}

TEST(RemoteLinkClientTest, AnUnreachableHandlerIsNoLink) {
  int port;
  {
    // Borrows a port number from a peer that is destroyed at the end of the block, leaving a port
    // where that peer no longer listens.
    platform::testing::LoopbackPeer gone;
    port = gone.port();
  }
  EXPECT_FALSE(RemoteLinkClient::Open(LanSetting(port), Receive));
  EXPECT_FALSE(RemoteLinkClient::IsOpen());
  _stRemoteIOSetting serial{};
  serial.CommMode = 1;
  serial.StopBit = 1;  // 1.5 stop bits
  EXPECT_FALSE(RemoteLinkClient::Open(serial, Receive));
}

}  // namespace
}  // namespace qv::window
