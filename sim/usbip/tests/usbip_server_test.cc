// The USB/IP server against a client of the test's own on the loopback: the
// device list and import, endpoint 0's requests, the bulk-only transport in
// front of a scripted target (phases, residue, stalls and their recovery,
// REQUEST SENSE), unlink, and a re-enumeration that drops the connection.
#include "sim/usbip_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hang_limit.h"
#include "sim/scripted_target.h"

namespace sim::usbip {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends high byte first, the order of USB/IP header fields: 0x00010002 becomes 00 01 00 02.
void Be32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
// Neither reader checks the size, so a caller first makes sure that at + 4 bytes are there.
std::uint32_t Be32At(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
// The bulk-only transport's wrappers are little-endian, unlike the USB/IP headers around them.
std::uint32_t Le32At(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 | std::uint32_t{b[at + 3]} << 24;
}

// A client connection; every read gives up after the hang limit.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{};
    // The limit is cut to whole seconds. It must be at least one second, as a zero timeout makes
    // recv wait without end.
    limit.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(platform::testing::kHangLimit).count();
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // A constructor cannot use ASSERT, so the outcome is kept for the test to ask about.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }

  // Without MSG_NOSIGNAL, a send to a connection the server has closed would raise SIGPIPE and end
  // the whole test program instead of failing one test.
  void Send(const Bytes& b) { ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size())); }
  // Exactly n bytes; fewer when the server closed.
  Bytes Read(std::size_t n) {
    Bytes b(n);
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = ::recv(fd_, b.data() + done, n - done, 0);
      // Zero is a closed connection and -1 an error or the time limit; both end the loop with what
      // has come so far.
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    b.resize(done);
    return b;
  }

  // Sends the 8-byte header of version 0x0111, code and a zero status, then the payload. `reply`
  // counts the answer's own header too: the device list asks for 12, 8 of header and 4 of device
  // count.
  Bytes Op(std::uint16_t code, const Bytes& payload, std::size_t reply) {
    Bytes b = {0x01, 0x11, static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code), 0, 0, 0, 0};
    b.insert(b.end(), payload.begin(), payload.end());
    Send(b);
    return Read(reply);
  }
  bool Import(const std::string& busid) {
    // The bus ID field is 32 bytes filled up with zeros; a longer ID would overrun it.
    Bytes id(32, 0);
    std::memcpy(id.data(), busid.data(), busid.size());
    const Bytes head = Op(0x8003, id, 8);
    // A refusal has a status other than 0 and no device record after it, so waiting for the 312
    // bytes would only run into the time limit. On success they must be read, or the next reply
    // would start in the middle of the record.
    if (head.size() != 8 || Be32At(head, 4) != 0) return false;
    return Read(312).size() == 312;
  }

  // When no full header arrives, the fields keep these zeros and `data` stays empty.
  struct Ret {
    std::int32_t status = 0;
    std::uint32_t actual = 0;
    Bytes data;
    std::uint32_t seqnum = 0;
    std::uint32_t command = 0;
  };
  // Sends without waiting for the reply, for transfers that are to stay pending. It takes the
  // caller's sequence number and leaves seq_ alone.
  void SendSubmit(std::uint32_t seq, std::uint32_t ep, bool in, std::uint32_t length, const Bytes& out = {},
                  const Bytes& setup = Bytes(8, 0)) {
    Bytes b;
    // Ten words of 4 bytes and the 8 setup bytes make the 48-byte header. An OUT transfer takes
    // its length from `out`, so `length` counts for IN only.
    for (std::uint32_t v : {1u, seq, 0x00010002u, in ? 1u : 0u, ep, 0u, in ? length : static_cast<std::uint32_t>(out.size()), 0u, 0u, 0u}) Be32(b, v);
    b.insert(b.end(), setup.begin(), setup.end());
    b.insert(b.end(), out.begin(), out.end());
    Send(b);
  }
  Ret Reply(bool in) {
    Ret r;
    const Bytes h = Read(48);
    if (h.size() != 48) return r;
    r.command = Be32At(h, 0);
    r.seqnum = Be32At(h, 4);
    r.status = static_cast<std::int32_t>(Be32At(h, 20));
    r.actual = Be32At(h, 24);
    // Data follows only the reply to an IN submit (command 3). For OUT, `actual` counts the bytes
    // the server took, and reading that many would wait for bytes that never come.
    if (in && r.command == 3) r.data = Read(r.actual);
    return r;
  }
  Ret Submit(std::uint32_t ep, bool in, std::uint32_t length, const Bytes& out = {},
             const Bytes& setup = Bytes(8, 0)) {
    // Takes the next reply on the connection as its own, so no other transfer may be pending when
    // it is called.
    SendSubmit(++seq_, ep, in, length, out, setup);
    return Reply(in);
  }
  Ret Control(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
              std::uint16_t length) {
    // Setup fields are little-endian: value 0x0302 goes out as 02 03. Bit 7 of the type gives the
    // direction.
    const Bytes setup = {type, request, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                         static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
                         static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
    return Submit(0, (type & 0x80) != 0, length, {}, setup);
  }
  // A command block; its reply.
  Ret Cbw(std::uint32_t tag, std::uint32_t length, bool in, Bytes cdb, std::uint8_t lun = 0) {
    // The signature, tag, length, flags, unit, command length and 16 command bytes add up to 31,
    // the `actual` that the tests expect for an accepted block.
    Bytes b = {0x55, 0x53, 0x42, 0x43};
    for (std::uint32_t v : {tag, length})
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    b.push_back(in ? 0x80 : 0);
    b.push_back(lun);
    // The length is taken before the block is padded to 16 bytes: {0xE0, 0x99} is sent as length 2
    // with 14 zeros after it.
    b.push_back(static_cast<std::uint8_t>(cdb.size()));
    cdb.resize(16, 0);
    b.insert(b.end(), cdb.begin(), cdb.end());
    return Submit(2, false, 0, b);
  }
  std::uint32_t seq() const { return seq_; }
  std::uint32_t& next_seq() { return seq_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::uint32_t seq_ = 0;
};

class UsbipServerTest : public ::testing::Test {
 protected:
  UsbipServerTest() {
    // Two devices with a target each, so that tests can tell them apart. Only the first sets its
    // units, to two, which the unit 1 write and the Get Max LUN answer rely on.
    std::vector<ExportedDevice> devices(2);
    devices[0].busid = "1-1";
    devices[0].identity = UsbIdentity{0x6E2B, 0x641A, u"QV", u"Flash Disk", u"SERIAL01", 100, {}};
    devices[0].luns = 2;
    devices[0].target = first_;
    devices[1].busid = "1-2";
    devices[1].identity = UsbIdentity{0x46F4, 0x0001, u"", u"Other", u"", 50, {}};
    devices[1].target = second_;
    std::string error;
    // Port 0 lets the system choose a free one; the tests ask server_->port() for it.
    server_ = Server::Start(std::move(devices), 0, &error);
    EXPECT_NE(server_, nullptr) << error;
  }

  std::shared_ptr<ScriptedTarget> first_ = std::make_shared<ScriptedTarget>();
  std::shared_ptr<ScriptedTarget> second_ = std::make_shared<ScriptedTarget>();
  // Declared last and so destroyed first, while the targets and the fixture that a handler may use
  // are still there.
  std::unique_ptr<Server> server_;
};

TEST_F(UsbipServerTest, ListsAndImportsEachDeviceOnce) {
  ASSERT_NE(server_->port(), 0);
  Client list(server_->port());
  ASSERT_TRUE(list.connected());
  const Bytes head = list.Op(0x8005, {}, 12);
  ASSERT_EQ(head.size(), 12u);
  // The reply's code is the request's without the top bit: 0x8005 is answered by 0x0005.
  EXPECT_EQ(head[2] << 8 | head[3], 0x0005);
  ASSERT_EQ(Be32At(head, 8), 2u);
  // Each entry is the 312-byte record and 4 bytes for its one interface. An import's reply has the
  // record alone.
  const Bytes first = list.Read(312 + 4), second = list.Read(312 + 4);
  ASSERT_EQ(second.size(), 316u);
  // The bus ID starts after the 256-byte path and ends at its first zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data() + 256)), "1-1");
  EXPECT_EQ(Be32At(first, 296), 3u) << "high speed";
  EXPECT_EQ(first[300] << 8 | first[301], 0x6E2B);
  EXPECT_EQ(first[302] << 8 | first[303], 0x641A);
  EXPECT_EQ(first[311], 1) << "one interface";
  EXPECT_EQ(Bytes(first.begin() + 312, first.end()), (Bytes{0x08, 0x06, 0x50, 0}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.data() + 256)), "1-2");

  // `a` stays open to the end of the test and holds device 1-2 all the while, which is why `b` is
  // refused.
  Client a(server_->port()), b(server_->port()), c(server_->port());
  EXPECT_TRUE(a.Import("1-2"));
  EXPECT_FALSE(b.Import("1-2")) << "imported already";
  EXPECT_FALSE(c.Import("9-9"));
  EXPECT_TRUE(platform::testing::WaitUntil([&] { return server_->imported() == 1; }));
}

TEST_F(UsbipServerTest, EndpointZeroAnswersTheStandardAndClassRequests) {
  Client c(server_->port());
  ASSERT_TRUE(c.Import("1-1"));
  Client::Ret r = c.Control(0x80, 6, 0x0100, 0, 64);
  EXPECT_EQ(r.status, 0);
  // Two-byte fields have the low byte first: 00 02 is USB 2.00, 2B 6E and 1A 64 are the pair. Only
  // 18 bytes come back although 64 were asked for.
  EXPECT_EQ(r.data, (Bytes{18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x2B, 0x6E, 0x1A, 0x64, 0x00, 0x01, 1, 2, 3, 1}));
  r = c.Control(0x80, 6, 0x0200, 0, 9);
  // Even when cut to 9 bytes, the descriptor gives the full length of 32 (9 + 9 + 7 + 7), from
  // which a host knows what to ask for next.
  EXPECT_EQ(r.data, (Bytes{9, 2, 32, 0, 1, 1, 0, 0x80, 100})) << "cut to the length asked";
  r = c.Control(0x80, 6, 0x0200, 0, 255);
  ASSERT_EQ(r.data.size(), 32u);
  EXPECT_EQ(Bytes(r.data.begin() + 9, r.data.begin() + 18), (Bytes{9, 4, 0, 0, 2, 0x08, 0x06, 0x50, 0}));
  // Endpoint 0x81 is bulk IN and 0x02 bulk OUT, both with packets of 512 bytes. The tests below
  // use them as Submit(1, true, ...) and Submit(2, false, ...).
  EXPECT_EQ(Bytes(r.data.begin() + 18, r.data.end()),
            (Bytes{7, 5, 0x81, 2, 0x00, 0x02, 0, 7, 5, 0x02, 2, 0x00, 0x02, 0}));
  // String 0 is the list of languages, here just 0x0409. String 2 below is UTF-16: 2 + 10 * 2 = 22
  // bytes.
  EXPECT_EQ(c.Control(0x80, 6, 0x0300, 0x0409, 255).data, (Bytes{4, 3, 0x09, 0x04}));
  EXPECT_EQ(c.Control(0x80, 6, 0x0302, 0x0409, 255).data,
            (Bytes{22, 3, 'F', 0, 'l', 0, 'a', 0, 's', 0, 'h', 0, ' ', 0, 'D', 0, 'i', 0, 's', 0, 'k', 0}));
  // A stalled endpoint shows as -EPIPE in the reply's status.
  EXPECT_EQ(c.Control(0x80, 6, 0x0304, 0x0409, 255).status, -EPIPE) << "no string 4";
  EXPECT_EQ(c.Control(0x80, 6, 0x0600, 0, 10).status, -EPIPE) << "no device qualifier";
  EXPECT_EQ(c.Control(0x00, 9, 1, 0, 0).status, 0);
  EXPECT_EQ(c.Control(0x80, 8, 0, 0, 1).data, Bytes{1});
  // Get Max LUN gives the highest unit number, not the count, so two units answer 1.
  EXPECT_EQ(c.Control(0xA1, 0xFE, 0, 0, 1).data, Bytes{1}) << "two units";
  EXPECT_EQ(c.Control(0x40, 0x55, 0, 0, 0).status, -EPIPE) << "a vendor request";
}

TEST_F(UsbipServerTest, TheBulkOnlyTransportRunsItsPhases) {
  Client c(server_->port());
  ASSERT_TRUE(c.Import("1-1"));
  Bytes inquiry(36, 0);
  inquiry[8] = 'Q';
  // Queued before the command block goes out, so the target has its answer whenever the server
  // runs the command.
  first_->QueueReply(ScsiReply{true, 0, {}, 0, 36}, inquiry);
  EXPECT_EQ(c.Cbw(7, 36, true, {0x12, 0, 0, 0, 36, 0}).actual, 31u);
  Client::Ret data = c.Submit(1, true, 36);
  EXPECT_EQ(data.data, inquiry);
  // Data and status both come from endpoint 1; what a read there returns depends on the phase, so
  // the data must be taken before the 13-byte status.
  Client::Ret csw = c.Submit(1, true, 13);
  ASSERT_EQ(csw.data.size(), 13u);
  EXPECT_EQ(Le32At(csw.data, 0), 0x53425355u);
  // The status repeats the command block's tag, which ties it to its command. A residue of 0 says
  // that all 36 bytes moved.
  EXPECT_EQ(Le32At(csw.data, 4), 7u);
  EXPECT_EQ(Le32At(csw.data, 8), 0u);
  EXPECT_EQ(csw.data[12], 0);

  // Data out in two transfers, each reply saying the bytes taken; on unit 1.
  first_->QueueReply(ScsiReply{true, 0, {}, 0, 1024});
  EXPECT_EQ(c.Cbw(8, 1024, false, {0x2A, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 1).actual, 31u);
  EXPECT_EQ(c.Submit(2, false, 0, Bytes(512, 0xA5)).actual, 512u);
  EXPECT_EQ(c.Submit(2, false, 0, Bytes(512, 0x5A)).actual, 512u);
  csw = c.Submit(1, true, 13);
  EXPECT_EQ(Le32At(csw.data, 4), 8u);
  EXPECT_EQ(csw.data[12], 0);
  const std::vector<ScriptedTarget::Command> commands = first_->Commands();
  ASSERT_EQ(commands.size(), 2u);
  // The target gets both transfers as one block of 1024 bytes, in the order they were sent.
  ASSERT_EQ(commands[1].data_out.size(), 1024u);
  EXPECT_EQ(commands[1].data_out[0], 0xA5);
  EXPECT_EQ(commands[1].data_out[1023], 0x5A);

  // Less data than asked: a short transfer, then the residue.
  first_->QueueReply(ScsiReply{true, 0, {}, 0, 10}, Bytes(10, 1));
  c.Cbw(9, 36, true, {0x12, 0, 0, 0, 36, 0});
  EXPECT_EQ(c.Submit(1, true, 36).data.size(), 10u);
  csw = c.Submit(1, true, 13);
  // The residue is what was asked for less what came: 36 - 10 = 26.
  EXPECT_EQ(Le32At(csw.data, 8), 26u);

  // A failed command: status 1, and REQUEST SENSE gives its sense.
  first_->QueueReply(ScriptedTarget::CheckCondition(0x05, 0x24, 0x00));
  c.Cbw(10, 0, false, {0xE0, 0x99});
  // With a length of 0 there is no data phase, so the next IN transfer gives the status at once.
  csw = c.Submit(1, true, 13);
  EXPECT_EQ(csw.data[12], 1);
  c.Cbw(11, 18, true, {0x03, 0, 0, 0, 18, 0});
  const Bytes sense = c.Submit(1, true, 18).data;
  ASSERT_EQ(sense.size(), 18u);
  EXPECT_EQ(sense[2], 0x05);
  EXPECT_EQ(sense[12], 0x24);
  EXPECT_EQ(c.Submit(1, true, 13).data[12], 0);
  // The four are the first INQUIRY, the write, the short INQUIRY and the failed vendor command.
  EXPECT_EQ(first_->Commands().size(), 4u) << "REQUEST SENSE never reaches the target";
}

TEST_F(UsbipServerTest, ABadCommandBlockStallsUntilTheResetAndTheHaltsAreCleared) {
  Client c(server_->port());
  ASSERT_TRUE(c.Import("1-1"));
  // Thirty zero bytes are neither 31 long nor signed. Such a block halts both endpoints, so the IN
  // transfer after it stalls as well.
  EXPECT_EQ(c.Submit(2, false, 0, Bytes(30, 0)).status, -EPIPE);
  EXPECT_EQ(c.Submit(1, true, 13).status, -EPIPE);
  EXPECT_EQ(c.Cbw(1, 0, false, {0}, 0).status, -EPIPE) << "still halted";
  // The recovery goes in the transport's order: the class reset first, then clearing the halt on
  // the IN and on the OUT endpoint.
  EXPECT_EQ(c.Control(0x21, 0xFF, 0, 0, 0).status, 0);
  EXPECT_EQ(c.Control(0x02, 1, 0, 0x81, 0).status, 0);
  EXPECT_EQ(c.Control(0x02, 1, 0, 0x02, 0).status, 0);
  EXPECT_EQ(c.Cbw(2, 0, false, {0x00}).actual, 31u);
  EXPECT_EQ(c.Submit(1, true, 13).data[12], 0);
  // The first device has units 0 and 1 only.
  EXPECT_EQ(c.Cbw(3, 0, false, {0x00}, 5).status, -EPIPE) << "a unit the device has not";
}

TEST_F(UsbipServerTest, AnInTransferWaitsUntilUnlinked) {
  Client c(server_->port());
  ASSERT_TRUE(c.Import("1-1"));
  // Submit would block here for a reply that does not come, so the transfer is sent by itself
  // under a number of the test's own.
  c.SendSubmit(100, 1, true, 13);  // nothing to give: it waits
  Bytes unlink;
  // Command 2 is an unlink. 101 is its own sequence number, and the last word, 100, names the
  // transfer to take back.
  for (std::uint32_t v : {2u, 101u, 0x00010002u, 0u, 1u, 100u}) Be32(unlink, v);
  unlink.resize(48, 0);
  c.Send(unlink);
  Client::Ret r = c.Reply(false);
  EXPECT_EQ(r.command, 4u);
  EXPECT_EQ(r.seqnum, 101u);
  // -ECONNRESET says that the transfer was still waiting and is now cancelled. The unlink's reply
  // is the next to arrive; none comes for 100 itself.
  EXPECT_EQ(r.status, -ECONNRESET);
  // Bytes 7 and 23 are the low bytes of the two sequence numbers, so this is a new unlink, 102,
  // for the same transfer 100. With nothing left to cancel, its status is 0.
  unlink[7] = 102;
  unlink[23] = 100;  // gone already
  c.Send(unlink);
  EXPECT_EQ(c.Reply(false).status, 0);
  // A waiting IN transfer takes the status once there is one.
  c.SendSubmit(103, 1, true, 13);
  c.SendSubmit(104, 2, false, 0,
               Bytes{0x55, 0x53, 0x42, 0x43, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // The command block's own reply comes first, and only then the status that the older transfer
  // 103 was waiting for. Replies are matched by sequence number, not by the order of sending.
  r = c.Reply(false);
  EXPECT_EQ(r.seqnum, 104u);
  r = c.Reply(true);
  EXPECT_EQ(r.seqnum, 103u);
  ASSERT_EQ(r.data.size(), 13u);
  EXPECT_EQ(Le32At(r.data, 4), 5u);
}

TEST_F(UsbipServerTest, AReenumerationDropsTheConnectionAfterTheStatusAndExportsAgain) {
  Client c(server_->port());
  ASSERT_TRUE(c.Import("1-1"));
  first_->SetHandler([this](const ScriptedTarget::Command&, std::span<std::uint8_t>) {
    // The target asks for the re-enumeration while its command is still running. The server has to
    // hold it back until the status is delivered, or the next IN transfer would fail.
    first_->host()->Reenumerate();
    return ScsiReply{};
  });
  c.Cbw(1, 0, false, {0xE0, 0x2C});
  EXPECT_EQ(c.Submit(1, true, 13).data[12], 0);
  EXPECT_TRUE(c.Read(1).empty()) << "the connection is closed";
  // The bus ID takes one import at a time, so the second client must wait until the first is
  // counted out.
  EXPECT_TRUE(platform::testing::WaitUntil([&] { return server_->imported() == 0; }));
  Client again(server_->port());
  EXPECT_TRUE(again.Import("1-1"));
}

}  // namespace
}  // namespace sim::usbip
