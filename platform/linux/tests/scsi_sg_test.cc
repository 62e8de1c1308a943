// SCSI pass-through through SG_IO on the recorded tree: what each outcome of
// the ioctl maps to, the request header it is given, and which node a storage
// path opens.
#include "platform/linux/scsi_sg.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/system_error.h"
#include "storage_fixture.h"

namespace platform::linuxdev {
namespace {

using testing::StorageFixture;

// The fields up to sense_written are what the replaced ioctl answers; those from outcome on are
// what the transport has to make of it for a request of 512 bytes with room for 18 bytes of sense
// data.
struct Outcome {
  const char* what;
  // Zero means the ioctl itself succeeded and the statuses count. Any other value is the errno of
  // a failed call.
  int error_number;
  std::uint8_t status;
  std::uint16_t host, driver;
  // The number of bytes not moved: 12 of 512 leaves 500. The result has to stay between 0 and 512,
  // so 600 gives 0 and -5 gives 512.
  int resid;
  // May be larger than the room given. With 40 reported and room for 18, the result says 18.
  std::uint8_t sense_written;
  ScsiOutcome outcome;
  std::uint32_t error;
  std::uint32_t transferred;
  std::uint8_t sense_length;
};

// Host statuses: 1 DID_NO_CONNECT, 3 DID_TIME_OUT, 7 DID_ERROR, 8 DID_RESET;
// driver statuses: 6 a timeout, 8 sense present, 4 an error.
const Outcome kOutcomes[] = {
    {"good", 0, 0x00, 0, 0, 0, 0, ScsiOutcome::kGood, 0, 512, 0},
    {"good, short by the residue", 0, 0x00, 0, 0, 12, 0, ScsiOutcome::kGood, 0, 500, 0},
    {"a residue past the length moves nothing", 0, 0x00, 0, 0, 600, 0, ScsiOutcome::kGood, 0, 0, 0},
    {"a negative residue moves the length", 0, 0x00, 0, 0, -5, 0, ScsiOutcome::kGood, 0, 512, 0},
    {"check condition with sense", 0, 0x02, 0, 8, 512, 18, ScsiOutcome::kStatus, 0, 0, 18},
    {"check condition, sense cut to the room", 0, 0x02, 0, 8, 0, 40, ScsiOutcome::kStatus, 0, 512, 18},
    {"check condition without sense", 0, 0x02, 0, 0, 0, 0, ScsiOutcome::kStatus, 0, 512, 0},
    {"busy", 0, 0x08, 0, 0, 512, 0, ScsiOutcome::kStatus, 0, 0, 0},
    {"DID_TIME_OUT", 0, 0x00, 3, 0, 0, 0, ScsiOutcome::kRequestFailed, kErrorSemTimeout, 0, 0},
    {"driver timeout", 0, 0x00, 0, 6, 0, 0, ScsiOutcome::kRequestFailed, kErrorSemTimeout, 0, 0},
    {"DID_NO_CONNECT", 0, 0x00, 1, 0, 0, 0, ScsiOutcome::kRequestFailed, kErrorDeviceNotConnected, 0, 0},
    {"DID_ERROR", 0, 0x02, 7, 8, 0, 18, ScsiOutcome::kRequestFailed, kErrorIoDevice, 0, 0},
    {"DID_RESET", 0, 0x00, 8, 0, 0, 0, ScsiOutcome::kRequestFailed, kErrorIoDevice, 0, 0},
    {"driver error", 0, 0x00, 0, 4, 0, 0, ScsiOutcome::kRequestFailed, kErrorIoDevice, 0, 0},
    {"EPERM", EPERM, 0, 0, 0, 0, 0, ScsiOutcome::kRequestFailed, kErrorAccessDenied, 0, 0},
    {"EACCES", EACCES, 0, 0, 0, 0, 0, ScsiOutcome::kRequestFailed, kErrorAccessDenied, 0, 0},
    {"ENODEV", ENODEV, 0, 0, 0, 0, 0, ScsiOutcome::kRequestFailed, kErrorDeviceNotConnected, 0, 0},
    {"ENXIO", ENXIO, 0, 0, 0, 0, 0, ScsiOutcome::kRequestFailed, kErrorDeviceNotConnected, 0, 0},
    {"EIO", EIO, 0, 0, 0, 0, 0, ScsiOutcome::kRequestFailed, kErrorIoDevice, 0, 0},
    {"EINVAL", EINVAL, 0, 0, 0, 0, 0, ScsiOutcome::kRequestFailed, kErrorIoDevice, 0, 0},
};

// Failures of the transport go before the SCSI status: the DID_ERROR row also has a check
// condition and sense data, and is still a failed request with no sense. Driver status 8 alone is
// no failure, as it just says that sense data came along.
TEST(SgIo, EachOutcomeOfTheIoctlMapsOnce) {
  StorageFixture s;
  auto transport = MakeSgScsiTransport(*s.letters, *s.check, s.SgIo());
  const std::u16string path = testing::InterfacePathOf(*s.devices->Snapshot(), "sdc");
  std::uint32_t error = 1;
  auto device = transport->Open(path, &error);
  ASSERT_NE(device, nullptr) << error;
  for (const Outcome& o : kOutcomes) {
    s.answer = [&](sg_io_hdr_t& h) {
      h.status = o.status;
      // The older form of the status, shifted right by one bit: 0x02 becomes 1.
      h.masked_status = static_cast<unsigned char>(o.status >> 1);
      h.host_status = o.host;
      h.driver_status = o.driver;
      h.resid = o.resid;
      h.sb_len_wr = o.sense_written;
      // Just as many bytes are stored as the header has room for, even when sb_len_wr reports
      // more, so the row with 40 does not write past the buffer.
      for (unsigned i = 0; i < std::min<unsigned>(o.sense_written, h.mx_sb_len); ++i)
        static_cast<std::uint8_t*>(h.sbp)[i] = static_cast<std::uint8_t>(0x70 + i);
      return o.error_number;
    };
    // The sense buffer starts with a value the answer never writes at its end: byte 17 has to
    // become 0x70 + 17 = 0x81.
    std::vector<std::uint8_t> data(512), sense(18, 0xEE);
    // A READ(10) for one block, which matches the buffer of 512 bytes.
    const std::uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    ScsiRequest r;
    r.direction = ScsiDirection::kIn;
    r.cdb = cdb;
    r.data = data;
    r.sense = sense;
    r.timeout_seconds = 20;
    const ScsiResult result = device->Execute(r);
    EXPECT_EQ(result.outcome, o.outcome) << o.what;
    EXPECT_EQ(result.error, o.error) << o.what;
    EXPECT_EQ(result.transferred, o.transferred) << o.what;
    EXPECT_EQ(result.sense_length, o.sense_length) << o.what;
    // The status means something just when the request reached the device, so failed rows leave it
    // out.
    if (o.outcome != ScsiOutcome::kRequestFailed) EXPECT_EQ(result.status, o.status) << o.what;
    if (o.sense_length != 0) EXPECT_EQ(sense[17], 0x70 + 17) << o.what;
  }
  // One ioctl for each request: neither a busy device nor a reset or a timeout is tried again by
  // the transport.
  EXPECT_EQ(s.seen.size(), std::size(kOutcomes));
}

TEST(SgIo, TheHeaderCarriesTheRequest) {
  StorageFixture s;
  auto transport = MakeSgScsiTransport(*s.letters, *s.check, s.SgIo());
  // The error pointer may be left out, here and in the later opens that pass null.
  auto device = transport->Open(testing::InterfacePathOf(*s.devices->Snapshot(), "sdc"), nullptr);
  ASSERT_NE(device, nullptr);
  std::vector<std::uint8_t> out = {1, 2, 3, 4}, in(64), none;
  std::uint8_t sense[24];
  // The rows send the first 6, 10 or all 16 bytes of it, so the length seen has to come from the
  // request and not from the first byte.
  const std::uint8_t vendor[16] = {0xE0, 0x10, 0x06, 0x90, 0, 0x0E, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x5A};
  struct Row {
    ScsiDirection direction;
    std::span<std::uint8_t> data;
    std::size_t cdb_length;
    std::uint32_t timeout;
    int sg_direction;
    unsigned timeout_ms;
  };
  // The timeout goes from seconds to milliseconds. The largest one, 65535, gives 65535000, which
  // still fits in 32 bits, and zero stays zero. The last row asks to read into an empty span and
  // therefore becomes a request without data.
  const Row rows[] = {
      {ScsiDirection::kOut, out, 10, 5, SG_DXFER_TO_DEV, 5000},
      {ScsiDirection::kIn, in, 16, 65535, SG_DXFER_FROM_DEV, 65535000},
      {ScsiDirection::kNone, in, 6, 0, SG_DXFER_NONE, 0},  // no data moves, whatever the span
      {ScsiDirection::kIn, none, 6, 1, SG_DXFER_NONE, 1000},
  };
  for (const Row& row : rows) {
    ScsiRequest r;
    r.direction = row.direction;
    r.cdb = std::span<const std::uint8_t>(vendor, row.cdb_length);
    r.data = row.data;
    r.sense = sense;
    r.timeout_seconds = row.timeout;
    EXPECT_EQ(device->Execute(r).outcome, ScsiOutcome::kGood);
    const testing::SeenSgIo& seen = s.seen.back();
    EXPECT_EQ(seen.node, s.Inode("sg2")) << "the unit's sg node, never its block device";
    EXPECT_EQ(seen.direction, row.sg_direction);
    EXPECT_EQ(seen.cdb, std::vector<std::uint8_t>(vendor, vendor + row.cdb_length));
    // Without a direction the length has to be 0 as well, even in the third row, where the span
    // holds 64 bytes.
    EXPECT_EQ(seen.dxfer_len, row.sg_direction == SG_DXFER_NONE ? 0u : row.data.size());
    EXPECT_EQ(seen.timeout_ms, row.timeout_ms);
    EXPECT_EQ(seen.mx_sb_len, 24);
  }
  EXPECT_EQ(s.seen[0].data_out, out);
  // A CDB that is empty or too long never reaches the ioctl.
  const std::uint8_t long_cdb[17] = {};
  // Lengths 0 and 17 lie just outside the range; 6, 10 and 16 were accepted above.
  for (std::span<const std::uint8_t> cdb : {std::span<const std::uint8_t>(), std::span<const std::uint8_t>(long_cdb)}) {
    ScsiRequest r;
    r.cdb = cdb;
    const ScsiResult result = device->Execute(r);
    EXPECT_EQ(result.outcome, ScsiOutcome::kRequestFailed);
    EXPECT_EQ(result.error, kErrorInvalidParameter);
  }
  // The count is still that of the rows, so both requests were refused before any ioctl.
  EXPECT_EQ(s.seen.size(), std::size(rows));
}

TEST(SgIo, PathsOpenTheSgNodeOfTheirUnitOnly) {
  StorageFixture s;
  auto transport = MakeSgScsiTransport(*s.letters, *s.check, s.SgIo());
  const auto tree = s.devices->Snapshot();
  // Which drive has the letter D is not assumed. The rows take the expected node from the volume
  // found here.
  const auto d = s.letters->At(u'D');
  ASSERT_TRUE(d);
  struct Row {
    std::u16string path;
    std::uint32_t error;
    std::string node;  // opened
  };
  const std::u16string sdd = testing::InterfacePathOf(*tree, "sdd");
  std::u16string lower = sdd;
  for (char16_t& c : lower) c = platform::AsciiLower(c);
  // A volume can be named by its letter in either case or by its GUID path, which is given without
  // its last character, as for opening a volume on Windows. All these forms have to end at the
  // generic node of the unit.
  const std::vector<Row> rows = {
      {sdd, kErrorSuccess, "sg3"},
      {lower, kErrorSuccess, "sg3"},  // interface paths compare without case
      {u"\\\\.\\" + std::u16string(1, d->letter) + u":", kErrorSuccess, d->unit.sg_name},
      {u"\\\\.\\d:", kErrorSuccess, d->unit.sg_name},
      {d->guid_path.substr(0, d->guid_path.size() - 1), kErrorSuccess, d->unit.sg_name},
      {u"\\\\.\\C:", kErrorAccessDenied, ""},  // the program's own drive
      {u"\\\\.\\Q:", kErrorFileNotFound, ""},
      {u"\\\\?\\USBSTOR#GONE", kErrorFileNotFound, ""},
      {u"", kErrorFileNotFound, ""},
  };
  for (const Row& row : rows) {
    // Starts with a value no row expects, so a successful open has to write its result too.
    std::uint32_t error = 99;
    auto device = transport->Open(row.path, &error);
    EXPECT_EQ(error, row.error) << ToUtf8(row.path);
    EXPECT_EQ(device != nullptr, !row.node.empty()) << ToUtf8(row.path);
    if (!device) continue;
    ScsiRequest r;
    const std::uint8_t tur[6] = {};
    r.cdb = tur;
    // The command is of no interest; it is sent because the node in use is recorded when the ioctl
    // is called.
    device->Execute(r);
    EXPECT_EQ(s.seen.back().node, s.Inode(row.node)) << ToUtf8(row.path);
  }
}

TEST(SgIo, EveryOpenChecksTheNodeAgain) {
  StorageFixture s;
  auto transport = MakeSgScsiTransport(*s.letters, *s.check, s.SgIo());
  const std::u16string sdc = testing::InterfacePathOf(*s.devices->Snapshot(), "sdc");
  // A first open shows that the path and the drive are accepted before anything is changed.
  ASSERT_NE(transport->Open(sdc, nullptr), nullptr);
  // The drive turns out to be another maker's after the model was read.
  s.f.Write(s.f.Sys(testing::kDrive111) / "idVendor", "1234\n");
  std::uint32_t error = 0;
  // The model is not read again, so the path still leads to the same node and the refusal comes
  // from the check made at the open.
  EXPECT_EQ(transport->Open(sdc, &error), nullptr);
  EXPECT_EQ(error, kErrorAccessDenied);
  // With the recorded value back the open succeeds again, so a refusal is not remembered.
  s.f.Write(s.f.Sys(testing::kDrive111) / "idVendor", "46f4\n");
  ASSERT_NE(transport->Open(sdc, nullptr), nullptr);
  // The node's name now belongs to another number (the drive left and another came).
  s.f.Node("sg2", NodeIdentity::Kind::kCharacter, {21, 7});
  // The name sg2 still exists, but its number is no longer the unit's 21:2. This is reported as
  // the drive being gone and not as a denial.
  EXPECT_EQ(transport->Open(sdc, &error), nullptr);
  EXPECT_EQ(error, kErrorFileNotFound);
}

}  // namespace
}  // namespace platform::linuxdev
