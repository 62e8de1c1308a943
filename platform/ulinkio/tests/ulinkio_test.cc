// The link library against real peers: a TCP server on 127.0.0.1 and a
// pseudo-terminal pair. The library is loaded from the program folder as the
// station loads it; each case runs in its own process (one link per process).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "loopback_peer.h"
#include "platform/fake_clock.h"
#include "platform/library.h"
#include "ulinkio/functions.h"
#include "ulinkio/serial_params.h"
#include "ulinkio/ulinkio.h"
#include "hang_limit.h"

namespace {

using namespace std::chrono_literals;

using Api = ulinkio::Functions;

// The result of the load shows in `lib`. The link cases assert it before they call through the
// table, so a library that did not load ends the case there.
Api LoadApi() {
  Api a;
  a.Load();
  return a;
}

// What the callback received, in order.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> messages;
  // Takes the oldest message, or returns false at the limit with `*out` untouched. The predicate
  // is tested before the first sleep, so a message that came before the call is found at once, and
  // a spurious wake-up goes back to waiting.
  bool Wait(std::string* out, std::chrono::milliseconds limit = platform::testing::kHangLimit) {
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_for(lock, limit, [&] { return !messages.empty(); })) return false;
    *out = messages.front();
    messages.pop_front();
    return true;
  }
};
Inbox g_inbox;
// Given to both recv_server and recv_com. The lock is needed because the library may call from a
// thread of its own while the case sits in Wait. The text is copied up to its NUL, so the inbox
// does not depend on the caller's buffer.
bool Collect(void*, const char* text) {
  std::lock_guard<std::mutex> lock(g_inbox.mu);
  g_inbox.messages.emplace_back(text);
  g_inbox.cv.notify_all();
  return true;
}

// Reads from `fd` until `n` bytes came or the limit passed (real time, bounded:
// the limit only catches a hang).
std::string ReadBytes(int fd, std::size_t n,
                      std::chrono::milliseconds limit = platform::testing::kHangLimit) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + limit;
  while (got.size() < n && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Slices of 50 ms bring the loop back to check its deadline; a timeout and a poll error both
    // just go round again.
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[512];
    // Asking for no more than is still missing leaves later bytes in the descriptor for the next
    // call.
    ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
    // End of file or a read error ends the loop early. The caller gets the short text, and its
    // comparison fails.
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return got;
}

// ASSERT_EQ returns from this helper alone: a short write marks the case as failed, but the caller
// goes on.
void WriteBytes(int fd, const std::string& bytes) { ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

TEST(ULinkIOLan, MessagesAreNulFramedBothWaysAndCutAt255Bytes) {
  Api api = LoadApi();
  ASSERT_TRUE(api.lib) << "libulinkio.so beside the test program";
  platform::testing::LoopbackPeer server;
  // The kernel completes a connect to a listening socket before accept is called, so one thread
  // can do both ends in turn.
  ASSERT_TRUE(api.initial_client("127.0.0.1", server.port()));
  ASSERT_TRUE(server.Accept());
  api.recv_server(nullptr, Collect);

  EXPECT_TRUE(api.send_lan("@LANTestOK+"));
  // The length is given because a plain literal would end at the NUL: 11 characters and the NUL
  // make 12.
  EXPECT_EQ(server.Read(12), std::string("@LANTestOK+\0", 12));
  // A send is one message: 300 bytes go out as 255 and the NUL.
  std::string long_text(300, 'x');
  EXPECT_TRUE(api.send_lan(long_text.c_str()));
  EXPECT_EQ(server.Read(256), std::string(255, 'x') + std::string(1, '\0'));
  EXPECT_FALSE(api.send_com("@X")) << "the serial send has no link";

  // Two messages in one write, one message over two writes, a long one, bytes from 0x80.
  EXPECT_TRUE(server.Write(std::string("@LANTest+\0@MP\0@STA", 18)));
  // The first write holds 10 bytes for "@LANTest+", 4 for "@MP" and the 4 of "@STA" without a NUL,
  // 18 in all. These 11 bytes complete it to "@START_TEST 1+".
  EXPECT_TRUE(server.Write(std::string("RT_TEST 1+\0", 11)));
  // Of the 300 bytes 255 are delivered and the other 45 dropped up to the NUL: the next message
  // expected is the one from 0xB4, not a rest of y's.
  EXPECT_TRUE(server.Write(std::string(300, 'y') + std::string(1, '\0') + "\xB4\xFA\x80" + std::string(1, '\0')));
  const std::string expected[] = {"@LANTest+", "@MP", "@START_TEST 1+", std::string(255, 'y'), "\xB4\xFA\x80"};
  for (const std::string& e : expected) {
    std::string got;
    ASSERT_TRUE(g_inbox.Wait(&got)) << e;
    EXPECT_EQ(got, e);
  }
  EXPECT_TRUE(api.close_lan());
  EXPECT_FALSE(api.close_lan()) << "closing twice";
  EXPECT_FALSE(api.send_lan("@X")) << "no link after the close";
  EXPECT_EQ(server.Read(1, 2s), "") << "the server sees the close";
}

TEST(ULinkIOLan, OneLinkPerProcessAndFailuresHarmNothing) {
  Api api = LoadApi();
  ASSERT_TRUE(api.lib);
  EXPECT_FALSE(api.close_lan()) << "nothing open";
  EXPECT_FALSE(api.close_com()) << "nothing open";
  EXPECT_FALSE(api.send_lan("@X"));
  int port;
  {
    platform::testing::LoopbackPeer gone;
    // The peer serves to obtain a port number. Its scope ends before the connect, so that nothing
    // listens there any more.
    port = gone.port();
  }
  EXPECT_FALSE(api.initial_client("127.0.0.1", port)) << "refused";
  EXPECT_FALSE(api.initial_client("127.0.0.1", 0));
  EXPECT_FALSE(api.initial_client("no-such-host.invalid", 80));
  platform::testing::LoopbackPeer server;
  // Succeeds after three failed opens, which shows that a failed open does not use up the
  // process's one link.
  ASSERT_TRUE(api.initial_client("localhost", server.port())) << "a host name";
  ASSERT_TRUE(server.Accept());
  EXPECT_FALSE(api.initial_client("127.0.0.1", server.port())) << "a second link";
  // A close of the wrong kind must leave the link open, or the close_lan below would return false.
  EXPECT_FALSE(api.close_com()) << "the open link is not serial";
  EXPECT_TRUE(api.close_lan());
}

TEST(ULinkIOLan, FirstConnectWaitsAtMostThreeSecondsOnTheClock) {
  Api api = LoadApi();
  ASSERT_TRUE(api.lib);
  platform::FakeClock clock;
  // Set before the open, so that the connect's time limit is measured on this clock.
  api.use_clock(&clock);
  // A listener whose queue is full: further connects are never answered.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 0);
  socklen_t len = sizeof a;
  // The bind asked for port 0, so the kernel chose one. This call puts it into `a`, where the
  // fillers and the opener read it.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so that a connect without an answer returns at once. The results are not
    // checked: the sockets are there to occupy the queue.
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
  // -1 means the call has not returned; 1 and 0 are its results.
  std::atomic<int> result{-1};
  std::thread opener([&] { result = api.initial_client("127.0.0.1", ntohs(a.sin_port)) ? 1 : 0; });
  // Real time for the opener to reach its wait. The fake clock stands still meanwhile, so these
  // 100 ms do not count towards the 3 s.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(result.load(), -1) << "still waiting before 3 s have passed";
  clock.Advance(platform::Millis(2999));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(result.load(), -1);
  clock.Advance(platform::Millis(1));
  opener.join();
  EXPECT_EQ(result.load(), 0);
  for (int c : fillers) close(c);
  close(fd);
  api.use_clock(nullptr);
}

TEST(ULinkIOLan, ReconnectsEveryTwoSecondsAfterTheServerDropsTheLink) {
  Api api = LoadApi();
  ASSERT_TRUE(api.lib);
  platform::FakeClock clock;
  api.use_clock(&clock);
  platform::testing::LoopbackPeer server;
  ASSERT_TRUE(api.initial_client("127.0.0.1", server.port()));
  ASSERT_TRUE(server.Accept());
  api.recv_server(nullptr, Collect);
  EXPECT_TRUE(server.Write(std::string("@MP\0@PART", 9)));
  std::string got;
  ASSERT_TRUE(g_inbox.Wait(&got));
  EXPECT_EQ(got, "@MP");
  server.Drop();
  // The drop is seen: the library waits out its pause on the clock.
  ASSERT_TRUE(clock.AwaitWaiters(1));
  EXPECT_FALSE(api.send_lan("@LANTestOK+")) << "a send while down";
  // Advanced once the library is known to be waiting, so the pause is measured in full: 1999 ms
  // must not end it, and 1 ms more must.
  clock.Advance(platform::Millis(1999));
  EXPECT_FALSE(server.Accept(200ms)) << "no attempt before 2 s";
  clock.Advance(platform::Millis(1));
  ASSERT_TRUE(server.Accept()) << "back after 2 s";
  // The partly received "@PART" was dropped; the next connection's messages come.
  EXPECT_TRUE(server.Write(std::string("@QC\0", 4)));
  ASSERT_TRUE(g_inbox.Wait(&got));
  EXPECT_EQ(got, "@QC");
  // The server can accept before the library is ready to send again, so the send is repeated until
  // it is taken.
  ASSERT_TRUE(platform::testing::WaitUntil([&] { return api.send_lan("@BACK"); }, 5ms));
  EXPECT_EQ(server.Read(6), std::string("@BACK\0", 6));
  // Refused attempts go on every 2 s until the close ends them.
  server.Drop();
  ASSERT_TRUE(clock.AwaitWaiters(1));
  // The clock is not advanced here: the close itself has to end the pause.
  EXPECT_TRUE(api.close_lan());
  api.use_clock(nullptr);
}

TEST(ULinkIOSerial, ListIndexesGiveTheTermiosSettings) {
  // Port indexes count from 0, so COM3 is the row with port 2, which expects this path instead of
  // "/dev/ttyS2".
  setenv("QV_COM3_DEVICE", "/dev/pts/77", 1);
  // The first five fields are list indexes, not values. Row {2, 2, 1, 2, 1} reads as COM3, 19200
  // baud, 8 data bits, 2 stop bits and odd parity.
  struct Case {
    int port, baud, data, stop, parity;
    bool ok;
    std::string device;
    speed_t speed;
    tcflag_t cflag;
  } cases[] = {
      {0, 0, 0, 0, 0, true, "/dev/ttyS0", B4800, CS7},
      {1, 1, 1, 0, 0, true, "/dev/ttyS1", B9600, CS8},
      {2, 2, 1, 2, 1, true, "/dev/pts/77", B19200, CS8 | CSTOPB | PARENB | PARODD},
      {8, 3, 1, 0, 2, true, "/dev/ttyS8", B38400, CS8 | PARENB},
      {0, 4, 0, 0, 3, true, "/dev/ttyS0", B115200, CS7 | PARENB | PARODD | CMSPAR},
      {0, 4, 1, 0, 4, true, "/dev/ttyS0", B115200, CS8 | PARENB | CMSPAR},
      {0, 1, 1, 1, 0, false, "", B0, 0},    // 1.5 stop bits
      {255, 1, 1, 0, 0, false, "", B0, 0},  // no selection
      {9, 1, 1, 0, 0, false, "", B0, 0},    // COM 10
      {0, -1, 1, 0, 0, false, "", B0, 0},
      {0, 5, 1, 0, 0, false, "", B0, 0},
      {0, 1, 2, 0, 0, false, "", B0, 0},
      {0, 1, 1, 3, 0, false, "", B0, 0},
      {0, 1, 1, 0, 5, false, "", B0, 0},
      {0, 1, 1, 0, 255, false, "", B0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.port << " " << c.baud << " " << c.data << " " << c.stop << " " << c.parity);
    std::string why;
    auto p = ulinkio::SerialParamsOf(c.port, c.baud, c.data, c.stop, c.parity, &why);
    // Asserted rather than expected, because `p` is dereferenced below.
    ASSERT_EQ(p.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(p->device, c.device);
    EXPECT_EQ(p->speed, c.speed);
    EXPECT_EQ(p->cflag, c.cflag);
  }
  unsetenv("QV_COM3_DEVICE");
}

TEST(ULinkIOSerial, PseudoTerminalCarriesMessagesAndAPulledPortIsRetried) {
  Api api = LoadApi();
  ASSERT_TRUE(api.lib);
  platform::FakeClock clock;
  api.use_clock(&clock);
  int master = -1, slave = -1;
  char name[256] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  // The library opens this end itself by its name, which COM2 (port index 1) is pointed at before
  // the open.
  close(slave);
  setenv("QV_COM2_DEVICE", name, 1);
  EXPECT_FALSE(api.initial_com(1, 4, 1, 1, 0)) << "1.5 stop bits";
  EXPECT_FALSE(api.initial_com(255, 4, 1, 0, 0)) << "no selection";
  ASSERT_TRUE(api.initial_com(1, 4, 1, 0, 2));
  EXPECT_FALSE(api.initial_client("127.0.0.1", 1)) << "one link per process";
  api.recv_com(nullptr, Collect);
  // The port's settings as the far end sees them.
  termios t{};
  // On Linux the master reports the settings of the slave side, which the library has set.
  ASSERT_EQ(tcgetattr(master, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
  // (A pseudo-terminal keeps no parity bits: the parity is checked in the table above.)
  EXPECT_EQ(t.c_lflag & ICANON, 0u) << "raw mode";

  WriteBytes(master, std::string("@LANTest+\0", 10));
  std::string got;
  ASSERT_TRUE(g_inbox.Wait(&got));
  EXPECT_EQ(got, "@LANTest+");
  EXPECT_TRUE(api.send_com("@LANTestOK+"));
  EXPECT_EQ(ReadBytes(master, 12), std::string("@LANTestOK+\0", 12));
  EXPECT_FALSE(api.send_lan("@X"));

  // The far end goes away: a read error, then attempts every 2 s on the clock.
  close(master);
  ASSERT_TRUE(clock.AwaitWaiters(1));
  EXPECT_FALSE(api.send_com("@X")) << "a send while down";
  clock.Advance(platform::Millis(2000));
  ASSERT_TRUE(clock.AwaitWaiters(1)) << "the next pause after a failed attempt";
  // The close must succeed while the link is down and waiting to retry. It comes before
  // use_clock(nullptr), as the pause runs on the local clock.
  EXPECT_TRUE(api.close_com());
  EXPECT_FALSE(api.close_com());
  unsetenv("QV_COM2_DEVICE");
  api.use_clock(nullptr);
}

}  // namespace
