// The station program without a display, serving a handler: a TCP server of
// the test's own on 127.0.0.1 and the station as its client, in a program
// folder of the test's own (the program, the link library, the simulated
// board and a settings file with EnableAutoHandler 1 and CommMode 2).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hang_limit.h"
#include "loopback_peer.h"
#include "platform/profile.h"
#include "platform/text.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::kHangLimit;

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string Z(const std::string& s) { return s + std::string(1, '\0'); }

class StationHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv_station_handler_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "Configuration");
    const fs::path bin = QV_PROGRAM_DIR;
    // The program and its link library are the folder's own; the rest is shared.
    fs::create_hard_link(bin / "qv520didero", dir_ / "qv520didero");
    fs::copy_file(bin / "libulinkio.so", dir_ / "libulinkio.so");
    for (const char* shared : {"SimBoards", "Bin", "FMT"})
      if (fs::exists(bin / shared)) fs::create_directory_symlink(bin / shared, dir_ / shared);
    settings_ = dir_ / "Configuration" / "DIDero.ini";
    fs::copy_file(bin / "Configuration" / "DIDero.ini", settings_);
    const std::u16string file = platform::FromUtf8(settings_.string());
    platform::WritePrivateProfileStringW(u"RemoteIO", u"EnableAutoHandler", u"1", file);
    platform::WritePrivateProfileStringW(u"RemoteIO", u"CommMode", u"2", file);
    platform::WritePrivateProfileStringW(u"RemoteIO", u"ServerIP", u"127.0.0.1", file);
    platform::WritePrivateProfileStringW(u"RemoteIO", u"ServerPort",
                                         platform::FromUtf8(std::to_string(peer_.port())), file);
    fs::create_directories(dir_ / "drives" / "drive_d" / "WUX");
    fs::create_directories(dir_ / "tmp");
  }
  void TearDown() override {
    for (pid_t pid : {pid_, second_})
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    fs::remove_all(dir_);
  }
  void StartStation() { pid_ = Spawn("stdout.txt", ""); }
  // The station without a display, its output into `out` (and its errors into
  // `err` unless empty) in the test's folder; its temporary folder is the
  // test's "tmp"; `args` after the program's name, `env` added to the
  // environment. -1 when it could not start.
  pid_t Spawn(const std::string& out, const std::string& err, const std::vector<std::string>& args = {},
              const std::vector<std::string>& env = {}) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      bool ours = false;
      for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "QV_DRIVE_ROOT=",
                               "QV_DEBUG_OUTPUT=", "TMPDIR=", "XDG_RUNTIME_DIR=", "QV_DEVICES=",
                               "QV_SIM_BOARD=", "QV_OBJECT_NAMESPACE="})
        ours = ours || v.rfind(name, 0) == 0;
      if (!ours) env_text.push_back(v);
    }
    // The station's own board (unless `env` names another): its blank and
    // produced drives answer the handler.
    if (std::none_of(env.begin(), env.end(), [](const std::string& v) { return v.rfind("QV_SIM_BOARD=", 0) == 0; }))
      env_text.push_back("QV_SIM_BOARD=SimBoards\\station16.ini");
    env_text.push_back("QV_DRIVE_ROOT=" + (dir_ / "drives").string());
    if (!com1_.empty()) env_text.push_back("QV_COM1_DEVICE=" + com1_);
    env_text.push_back("QV_DEBUG_OUTPUT=" + (dir_ / "trace.txt").string());
    env_text.push_back("TMPDIR=" + (dir_ / "tmp").string());
    // Named objects of the test's own: stations of other test runs on this
    // machine do not count as a second station.
    env_text.push_back("QV_OBJECT_NAMESPACE=station-test-" + std::to_string(getpid()));
    env_text.insert(env_text.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& v : env_text) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out_path = (dir_ / out).string(), err_path = (dir_ / err).string();
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!err.empty())
      posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string program = (dir_ / "qv520didero").string();
    std::vector<std::string> arg_text = {program};
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  // The station's exit code, or -1 when it did not end within the limit.
  int WaitExit(std::chrono::milliseconds limit) { return WaitExitOf(pid_, limit); }
  static int WaitExitOf(pid_t& pid, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (pid > 0 && std::chrono::steady_clock::now() < end) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      pollfd none{-1, 0, 0};
      poll(&none, 0, 20);
    }
    return -1;
  }

  // True once the station's output holds `text`, false when the limit ran out.
  bool WaitOutput(const std::string& text) { return WaitOutput(text, kHangLimit); }
  bool WaitOutput(const std::string& text, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ReadFile(dir_ / "stdout.txt").find(text) != std::string::npos) return true;
      pollfd none{-1, 0, 0};
      poll(&none, 0, 20);
    }
    return false;
  }

  // The libraries the jobs load by name from the program folder (the engine,
  // the sorting library, the codecs, the formatter), shared.
  void ShareJobLibraries() {
    const fs::path bin = QV_PROGRAM_DIR;
    for (const char* name : {"libbinsort_k537.so", "libqvecc.so", "libencryption.so", "libvolfmtlib.so", "libqvntfs.so"})
      if (fs::exists(bin / name) && !fs::exists(dir_ / name)) fs::create_symlink(bin / name, dir_ / name);
  }

  void UseSerial() {
    com1_ = peer_.UsePty();
    ASSERT_FALSE(com1_.empty());
    const std::u16string file = platform::FromUtf8(settings_.string());
    // COM 1, 115200, 8 data bits, 1 stop bit, no parity: list indexes.
    for (auto [key, value] : {std::pair{u"CommMode", u"1"}, {u"ComPort", u"0"}, {u"BaudRate", u"4"},
                              {u"DataBit", u"1"}, {u"StopBit", u"0"}, {u"Parity", u"0"}})
      platform::WritePrivateProfileStringW(u"RemoteIO", key, value, file);
  }

  platform::testing::LoopbackPeer peer_;
  std::string com1_;
  fs::path dir_, settings_;
  pid_t pid_ = -1;
  pid_t second_ = -1;  // a second station beside the first
};

TEST_F(StationHandlerTest, ServesCommandsRunsAndEndsOnClose) {
  StartStation();
  ASSERT_TRUE(peer_.Accept(kHangLimit)) << ReadFile(dir_ / "stdout.txt");
  peer_.Send("@LANTest+");
  EXPECT_EQ(peer_.Next(), Z("@LANTestOK+"));
  // Commands that answer nothing: the next reply comes first.
  for (const char* quiet : {"@TIME_OUT", "@OPEN_AP_OK+", "@MP", "@QC"}) peer_.Send(quiet);
  peer_.Send("\xB4\xFA unknown \x80");
  EXPECT_EQ(peer_.Next(), Z("\xB4\xFA unknown \x80"));

  // Downloads: the settings file's bytes before and after each.
  const std::string before = ReadFile(settings_);
  const fs::path wux = dir_ / "drives" / "drive_d" / "WUX";
  std::ofstream(wux / "other.ini", std::ios::binary) << "[Other]\r\nA=1\r\n";
  peer_.Send("DOWNLOADINI missing.ini+");
  EXPECT_EQ(peer_.Next(), Z("@DOWNLOADFAIL+"));
  peer_.Send("DOWNLOADINI ..\\DIDero.ini+");
  EXPECT_EQ(peer_.Next(), Z("@DOWNLOADFAIL+"));
  peer_.Send("DOWNLOADINI other.ini+");
  EXPECT_EQ(peer_.Next(), Z("DOWNLOADINIFAIL"));
  peer_.Send("@AUTO_DOWNLOAD " + (wux / "other.ini").string() + "+");
  EXPECT_EQ(peer_.Next(), Z("@DOWNLOADFAIL+"));
  EXPECT_EQ(ReadFile(settings_), before);
  // A settings file of the handler's: a changed delay, the same link.
  fs::copy_file(settings_, wux / "line7.ini");
  platform::WritePrivateProfileStringW(u"Other", u"AutoMPDelayTime", u"7",
                                       platform::FromUtf8((wux / "line7.ini").string()));
  const std::string line7 = ReadFile(wux / "line7.ini");
  ASSERT_NE(line7, before);
  peer_.Send("DOWNLOADINI line7.ini +");
  EXPECT_EQ(peer_.Next(), Z("DOWNLOADINIOK"));
  EXPECT_EQ(ReadFile(settings_), line7);

  // A remote run of the board's ports 1, 3 and 6 (drives at 1, 3, 6, 9 and 14;
  // the one at 6 has too many bad blocks), port 2 skipped, port 4 without a
  // drive; a second start during the run dropped. The start waits for the
  // board's drives, as a handler waits for its parts to be seated.
  ASSERT_TRUE(WaitOutput("drives settled\n")) << ReadFile(dir_ / "stdout.txt");
  peer_.Send("@START_TEST 101101+");
  peer_.Send("@START_TEST 1+");
  std::string done = peer_.Next(kHangLimit);
  EXPECT_EQ(done, Z("@TEST_DONE 02B0 FFFF 02B0 002F FFFF 2552+"));
  peer_.Send("@LANTest+");
  EXPECT_EQ(peer_.Next(), Z("@LANTestOK+")) << "the dropped start sent nothing";

  peer_.Send("@CLOSE_AP+");
  EXPECT_EQ(WaitExit(kHangLimit), 0) << ReadFile(dir_ / "stdout.txt");
  const std::string out = ReadFile(dir_ / "stdout.txt");
  EXPECT_NE(out.find("result line @TEST_DONE"), std::string::npos) << out;
  // Each run port's line is its job's final text, not the placement text its
  // drive shows after it re-arrives.
  for (const char* port : {"\n01 passed 9999 ", "\n03 passed 9999 "}) {
    const std::size_t at = out.find(port);
    ASSERT_NE(at, std::string::npos) << port << "\n" << out;
    const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find("Bad Block"), std::string::npos) << line;
  }
  // The reloaded record was saved at the end: the new delay stays.
  EXPECT_EQ(platform::GetPrivateProfileStringW(u"Other", u"AutoMPDelayTime", u"", 260,
                                               platform::FromUtf8(settings_.string())),
            u"7");
}

TEST_F(StationHandlerTest, TheSameOverASerialPort) {
  UseSerial();
  StartStation();
  peer_.Send("@LANTest+");
  EXPECT_EQ(peer_.Next(), Z("@LANTestOK+")) << ReadFile(dir_ / "stdout.txt");
  peer_.Send("@MP");
  peer_.Send("what \x80?");
  EXPECT_EQ(peer_.Next(), Z("what \x80?"));
  peer_.Send("DOWNLOADINI missing.ini+");
  EXPECT_EQ(peer_.Next(), Z("@DOWNLOADFAIL+"));
  ASSERT_TRUE(WaitOutput("drives settled\n")) << ReadFile(dir_ / "stdout.txt");
  peer_.Send("@START_TEST 1+");
  std::string done = peer_.Next(kHangLimit);
  EXPECT_EQ(done.size(), std::string("@TEST_DONE 0000+").size() + 1) << done;
  EXPECT_EQ(done.rfind("@TEST_DONE ", 0), 0u) << done;
  peer_.Send("@CLOSE_AP+");
  EXPECT_EQ(WaitExit(kHangLimit), 0) << ReadFile(dir_ / "stdout.txt");
}

// In QC mode the window takes "@AUTO_DOWNLOAD" and drops it: nothing is copied
// and nothing answered, so the next reply is the next command's. "DOWNLOADINI"
// still takes a file from D:\WUX\ in QC mode.
TEST_F(StationHandlerTest, InQcModeAnAutoDownloadCopiesNothingAndAnswersNothing) {
  platform::WritePrivateProfileStringW(u"DIDero", u"ActionItem", u"3", platform::FromUtf8(settings_.string()));
  const fs::path wux = dir_ / "drives" / "drive_d" / "WUX";
  fs::copy_file(settings_, wux / "qc.ini");
  platform::WritePrivateProfileStringW(u"Other", u"AutoMPDelayTime", u"7", platform::FromUtf8((wux / "qc.ini").string()));
  const std::string handler_file = ReadFile(wux / "qc.ini");
  StartStation();
  ASSERT_TRUE(peer_.Accept(kHangLimit)) << ReadFile(dir_ / "stdout.txt");
  peer_.Send("@LANTest+");
  ASSERT_EQ(peer_.Next(), Z("@LANTestOK+"));
  const std::string before = ReadFile(settings_);
  ASSERT_NE(before, handler_file);

  peer_.Send("@AUTO_DOWNLOAD " + (wux / "qc.ini").string() + "  +");
  peer_.Send("@LANTest+");
  EXPECT_EQ(peer_.Next(), Z("@LANTestOK+")) << "the auto download answered";
  EXPECT_TRUE(ReadFile(settings_) == before) << "the auto download copied";

  peer_.Send("DOWNLOADINI qc.ini+");
  EXPECT_EQ(peer_.Next(), Z("DOWNLOADINIOK"));
  EXPECT_TRUE(ReadFile(settings_) == handler_file) << "the handler's file was not copied";
  peer_.Send("@CLOSE_AP+");
  EXPECT_EQ(WaitExit(kHangLimit), 0) << ReadFile(dir_ / "stdout.txt");
  EXPECT_EQ(platform::GetPrivateProfileStringW(u"Other", u"AutoMPDelayTime", u"", 260,
                                               platform::FromUtf8(settings_.string())),
            u"7");
}

// Without the handler link the board is run once. The drive with too many bad
// blocks fails, rolls back and re-enumerates, so its port is idle again by the
// summary: the summary still gives the failure it reported, with its text.
TEST_F(StationHandlerTest, WithoutTheLinkTheSummaryKeepsARolledBackFailure) {
  platform::WritePrivateProfileStringW(u"RemoteIO", u"EnableAutoHandler", u"0", platform::FromUtf8(settings_.string()));
  StartStation();
  EXPECT_EQ(WaitExit(kHangLimit), 0) << ReadFile(dir_ / "stdout.txt");
  const std::string out = ReadFile(dir_ / "stdout.txt");
  EXPECT_NE(out.find("started 5 port(s)\n"), std::string::npos) << out;
  for (const char* passed : {"\n01 passed 9999 ", "\n03 passed 9999 ", "\n09 passed 9999 ", "\n14 passed 9999 "})
    EXPECT_NE(out.find(passed), std::string::npos) << passed << "\n" << out;
  const std::size_t failed = out.find("\n06 failed 62552 ");
  ASSERT_NE(failed, std::string::npos) << out;
  EXPECT_EQ(out.find("not reported"), std::string::npos) << out;
  // The failure's own text, not what the re-enumerated drive shows now.
  const std::string line = out.substr(failed + 1, out.find('\n', failed + 1) - failed - 1);
  EXPECT_NE(line.find("failed 62552 62552: "), std::string::npos) << line;
  EXPECT_NE(line.find("Bad Blocks: "), std::string::npos) << line;
}

// The line of board port `port` ("16 passed ..."), empty when there is none.
std::string PortLine(const std::string& out, const std::string& port, const std::string& outcome) {
  const std::size_t at = out.find("\n" + port + " " + outcome + " ");
  if (at == std::string::npos) return "";
  return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

// The engine board as `make run` starts it: every blank drive through the
// engine's MP, the drive with too few good blocks failing with the engine's
// error, and the drive produced before through the engine's ReMP with the
// sort-out its flash keeps, passing with the capacity and bad blocks of its
// first production (the same settings give the blank drive of the same
// flash on port 1 those).
TEST_F(StationHandlerTest, TheEngineBoardsProducedDriveGoesThroughReMPWithItsStoredSortOut) {
  platform::WritePrivateProfileStringW(u"RemoteIO", u"EnableAutoHandler", u"0", platform::FromUtf8(settings_.string()));
  ShareJobLibraries();
  pid_ = Spawn("stdout.txt", "", {}, {"QV_SIM_BOARD=SimBoards\\engine16.ini"});
  ASSERT_GT(pid_, 0);
  EXPECT_EQ(WaitExit(kHangLimit), 0) << ReadFile(dir_ / "stdout.txt");
  const std::string out = ReadFile(dir_ / "stdout.txt");
  EXPECT_NE(out.find("started 8 port(s)\n"), std::string::npos) << out;
  for (const char* port : {"01", "03", "06", "08", "12", "14", "16"})
    EXPECT_NE(PortLine(out, port, "passed 9999"), "") << port << "\n" << out;
  EXPECT_NE(PortLine(out, "09", "failed 62535").find("DG_NO_ENOUGH_GOOD_BLOCK"), std::string::npos) << out;
  // Eight factory-bad blocks, as its first production found them.
  const std::string produced = PortLine(out, "16", "passed 9999");
  EXPECT_NE(produced.find(": 16M | (DDR)(1P) | Bad Block: 9/500"), std::string::npos) << produced;
  EXPECT_NE(PortLine(out, "01", "passed 9999").find(": 16M | (DDR)(1P) | Bad Block: 1/500"), std::string::npos)
      << out;
  const std::string trace = ReadFile(dir_ / "trace.txt");
  EXPECT_NE(trace.find("[15]: [fnDgInitScan] ReMP with sort out table - Init I start"), std::string::npos);
  EXPECT_NE(trace.find("[0]: [fnDgInitScan] Flash scan - Init I start"), std::string::npos);
  for (int port = 0; port < 16; ++port)
    if (port != 15)
      EXPECT_EQ(trace.find("[" + std::to_string(port) + "]: [fnDgInitScan] ReMP"), std::string::npos) << port;
}

// The 32-port board of both paths, named by QV_SIM_BOARD: the engine's drives
// produced before through the engine's ReMP, the blank drives and the one the
// station produced before through the station's own path; every drive passes
// with the board's 16 MB.
TEST_F(StationHandlerTest, TheMixedBoardRunsBothPathsAndEveryDrivePasses) {
  platform::WritePrivateProfileStringW(u"RemoteIO", u"EnableAutoHandler", u"0", platform::FromUtf8(settings_.string()));
  ShareJobLibraries();
  pid_ = Spawn("stdout.txt", "", {}, {"QV_SIM_BOARD=SimBoards\\mixed32.ini"});
  ASSERT_GT(pid_, 0);
  EXPECT_EQ(WaitExit(kHangLimit), 0) << ReadFile(dir_ / "stdout.txt");
  const std::string out = ReadFile(dir_ / "stdout.txt");
  EXPECT_NE(out.find("started 10 port(s)\n"), std::string::npos) << out;
  // Ports of the engine's drives and of the station's, by the board's hub
  // numbering (bases 0, 7, 14, 21 and 27).
  for (const char* port : {"01", "07", "13", "19"})
    EXPECT_NE(PortLine(out, port, "passed 9999").find(": 16M | (DDR)(1P) | Bad Block: 9/500"), std::string::npos)
        << port << "\n" << out;
  for (const char* port : {"04", "10", "15", "23", "28", "31"})
    EXPECT_NE(PortLine(out, port, "passed 9999").find(": 16M(N-Tog) | Bad Block: 0/256"), std::string::npos)
        << port << "\n" << out;
  // The station's drive produced before arrives in its produced form.
  EXPECT_NE(out.find("\n28 placed PN | (N-Tog) Capacity:16M "), std::string::npos) << out;
  EXPECT_EQ(out.find(" failed "), std::string::npos) << out;
  const std::string trace = ReadFile(dir_ / "trace.txt");
  for (int port : {0, 6, 12, 18})
    EXPECT_NE(trace.find("[" + std::to_string(port) + "]: [fnDgInitScan] ReMP with sort out table"), std::string::npos)
        << port;
  for (int port : {3, 9, 14, 22, 27, 30})
    EXPECT_EQ(trace.find("[" + std::to_string(port) + "]: [fnDgInitScan]"), std::string::npos) << port;
}

TEST_F(StationHandlerTest, ALinkThatCannotBeOpenedEndsWithOne) {
  platform::WritePrivateProfileStringW(u"RemoteIO", u"ServerPort", u"0", platform::FromUtf8(settings_.string()));
  StartStation();
  EXPECT_EQ(WaitExit(kHangLimit), 1);
  EXPECT_NE(ReadFile(dir_ / "stdout.txt").find("Please check RemoteIo HW setting"), std::string::npos)
      << ReadFile(dir_ / "stdout.txt");
}

TEST_F(StationHandlerTest, TermEndsThroughTheNormalExit) {
  StartStation();
  ASSERT_TRUE(peer_.Accept(kHangLimit));
  peer_.Send("@LANTest+");
  ASSERT_EQ(peer_.Next(), Z("@LANTestOK+"));
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(kHangLimit), 0) << ReadFile(dir_ / "stdout.txt");
}

// A handler's settings file that turns the link off gets its reply before the
// reload closes the link.
TEST_F(StationHandlerTest, ADownloadThatTurnsTheLinkOffIsAnsweredFirst) {
  const fs::path wux = dir_ / "drives" / "drive_d" / "WUX";
  fs::copy_file(settings_, wux / "off.ini");
  platform::WritePrivateProfileStringW(u"RemoteIO", u"EnableAutoHandler", u"0",
                                       platform::FromUtf8((wux / "off.ini").string()));
  StartStation();
  ASSERT_TRUE(peer_.Accept(kHangLimit)) << ReadFile(dir_ / "stdout.txt");
  peer_.Send("DOWNLOADINI off.ini+");
  EXPECT_EQ(peer_.Next(kHangLimit), Z("DOWNLOADINIOK"));
  EXPECT_EQ(peer_.Read(1, kHangLimit), "") << "the link is closed";
  EXPECT_EQ(ReadFile(settings_), ReadFile(wux / "off.ini"));
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(kHangLimit), 0) << ReadFile(dir_ / "stdout.txt");
}

// The screen description of a station without a display goes to a folder of
// its own under the temporary folder, which is gone once the window runs: a
// link planted at a fixed name there is never written through.
TEST_F(StationHandlerTest, TheScreenDescriptionIsPrivateAndGoesAway) {
  const fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, dir_ / "tmp" / "qv520didero-screen.json");
  StartStation();
  ASSERT_TRUE(peer_.Accept(kHangLimit)) << ReadFile(dir_ / "stdout.txt");
  peer_.Send("@LANTest+");
  ASSERT_EQ(peer_.Next(kHangLimit), Z("@LANTestOK+"));
  std::vector<std::string> left;
  // Qt's own runtime folder aside (no XDG_RUNTIME_DIR here).
  for (const fs::directory_entry& e : fs::directory_iterator(dir_ / "tmp"))
    if (e.path().filename() != "runtime-root") left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"qv520didero-screen.json"});
  EXPECT_EQ(ReadFile(victim), "keep");
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(kHangLimit), 0) << ReadFile(dir_ / "stdout.txt");
  EXPECT_EQ(ReadFile(victim), "keep");
}

// A second station without a display says so on stderr and ends with a code
// other than 0; the first one goes on serving.
TEST_F(StationHandlerTest, ASecondStationWithoutADisplaySaysSoAndFails) {
  StartStation();
  ASSERT_TRUE(peer_.Accept(kHangLimit)) << ReadFile(dir_ / "stdout.txt");
  second_ = Spawn("second.txt", "second-err.txt");
  ASSERT_GT(second_, 0);
  EXPECT_NE(WaitExitOf(second_, kHangLimit), 0);
  EXPECT_EQ(ReadFile(dir_ / "second-err.txt").rfind("another station is running\n", 0), 0u)
      << ReadFile(dir_ / "second-err.txt");
  EXPECT_EQ(ReadFile(dir_ / "second.txt"), "");
  peer_.Send("@LANTest+");
  EXPECT_EQ(peer_.Next(kHangLimit), Z("@LANTestOK+"));
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(kHangLimit), 0) << ReadFile(dir_ / "stdout.txt");
}

// The device backends by name: the argument wins over the variable, and a name
// that is no set ends the start with a message and exit code 2, before any
// window.
TEST_F(StationHandlerTest, UnknownDeviceBackendsEndTheStartWithAMessage) {
  pid_ = Spawn("stdout.txt", "stderr.txt", {"--devices=nosuch"}, {"QV_DEVICES=linux"});
  ASSERT_GT(pid_, 0);
  EXPECT_EQ(WaitExit(kHangLimit), 2);
  const std::string err = ReadFile(dir_ / "stderr.txt");
  EXPECT_EQ(err.rfind("unknown device backends \"nosuch\" (known: linux, sim)\n", 0), 0u) << err;
  const std::string out = ReadFile(dir_ / "stdout.txt");
  EXPECT_EQ(out.find("devices:"), std::string::npos) << out;
  EXPECT_EQ(out.find("board:"), std::string::npos) << out;
}

// This machine's own USB tree, chosen by the variable: no drive of the maker,
// so no disk is listed and none is placed; the rights it lacks are named and
// the run ends cleanly.
TEST_F(StationHandlerTest, TheLinuxDevicesListNoDiskHereAndTheRunEndsCleanly) {
  platform::WritePrivateProfileStringW(u"RemoteIO", u"EnableAutoHandler", u"0",
                                       platform::FromUtf8(settings_.string()));
  pid_ = Spawn("stdout.txt", "stderr.txt", {}, {"QV_DEVICES=linux"});
  ASSERT_GT(pid_, 0);
  EXPECT_EQ(WaitExit(kHangLimit), 0) << ReadFile(dir_ / "stderr.txt");
  const std::string out = ReadFile(dir_ / "stdout.txt");
  for (const char* line : {"\ndevices:        linux (/sys)\n", "\nmaker drives:   none\n",
                           "\nstarted 0 port(s)\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  EXPECT_EQ(out.find("\nmaker drive: "), std::string::npos) << out;
  EXPECT_EQ(out.find(" placed "), std::string::npos) << out;
  EXPECT_EQ(out.find("board:"), std::string::npos) << out;
  if (geteuid() != 0)
    EXPECT_NE(out.find("\nlacking right:  unmounting (CAP_SYS_ADMIN)\n"), std::string::npos) << out;
}

}  // namespace
