/*
 * Speaks USB/IP over TCP and plays a bulk-only mass-storage device behind each import. Accept
 * gives a connection its own thread in Serve, which either answers the device list and ends, or
 * claims an Export and stays in Transfers. There a BulkOnly object, new for each import, goes
 * through the command, data and status phases, and its Run executes the command through
 * DiskCommand or the target. The imported flag keeps a second client off a device, and atomic
 * flags carry re-enumeration and unplugging to the connection's thread. On destruction the
 * acceptor has to end before the connection threads are joined.
 */
#include "sim/usbip_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "disk_commands.h"

namespace sim::usbip {
namespace {

// Request and reply codes.
constexpr std::uint16_t kReqDevlist = 0x8005, kRepDevlist = 0x0005;
constexpr std::uint16_t kReqImport = 0x8003, kRepImport = 0x0003;
// Transfer headers carry 32-bit codes, unlike the 16-bit ones of the opening exchange above.
constexpr std::uint32_t kCmdSubmit = 1, kCmdUnlink = 2, kRetSubmit = 3, kRetUnlink = 4;
constexpr std::uint32_t kDirIn = 1;
constexpr std::uint32_t kSpeedHigh = 3;  // the kernel's USB_SPEED_HIGH
constexpr std::size_t kHeaderBytes = 48;
// A status travels as a negated Linux error number; this one tells the client that the endpoint is
// halted.
constexpr std::int32_t kStall = -EPIPE;
constexpr std::int32_t kUnlinked = -ECONNRESET;
// 16 MiB. It bounds both the buffer allocated for a submit and the data length taken from a
// command block.
constexpr std::uint32_t kMaxTransfer = 16u << 20;
// Bit 7 is the direction. USB/IP headers carry number and direction apart, so Transfers masks
// these with 0x0F.
constexpr std::uint8_t kBulkIn = 0x81, kBulkOut = 0x02;
// Stored little-endian, these read as the letters USBC and USBS.
constexpr std::uint32_t kCbwSignature = 0x43425355, kCswSignature = 0x53425355;
constexpr std::uint32_t kCommandSeconds = 20;

// USB/IP headers are big-endian, while command and status wrappers are little-endian, hence the
// second pair of helpers below.
void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Put16(b, static_cast<std::uint16_t>(v >> 16));
  Put16(b, static_cast<std::uint16_t>(v));
}
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Loops because recv may give less than asked. False means that the connection ended or failed,
// possibly with part of the data read, so the callers give the connection up. Asking for 0 bytes
// succeeds without touching the socket.
bool ReadAll(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}
bool WriteAll(int fd, const std::vector<std::uint8_t>& b) {
  std::size_t done = 0;
  while (done < b.size()) {
    // MSG_NOSIGNAL makes a write to a closed connection an error here; without it SIGPIPE could
    // end the whole process.
    const ssize_t n = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::vector<std::uint8_t> Utf16String(const std::u16string& text) {
  // The first byte counts the whole descriptor: two characters give 2 + 2 * 2 = 6. The limit is
  // 126 because 127 would give 256, which does not fit a byte.
  std::vector<std::uint8_t> d = {static_cast<std::uint8_t>(2 + 2 * std::min<std::size_t>(text.size(), 126)), 3};
  for (std::size_t i = 0; i < text.size() && i < 126; ++i) {
    d.push_back(static_cast<std::uint8_t>(text[i]));
    d.push_back(static_cast<std::uint8_t>(text[i] >> 8));
  }
  return d;
}

// Index of each string the device descriptor names: 0 when the text is empty.
struct StringIndexes {
  std::uint8_t manufacturer = 0, product = 0, serial = 0;
};
// Numbers go to the non-empty strings in order: with a product and a serial but no manufacturer,
// they are 1 and 2. The device descriptor and StringDescriptor both rely on this, so they agree.
StringIndexes IndexesOf(const UsbIdentity& id) {
  StringIndexes s;
  std::uint8_t next = 1;
  if (!id.manufacturer.empty()) s.manufacturer = next++;
  if (!id.product.empty()) s.product = next++;
  if (!id.serial.empty()) s.serial = next++;
  return s;
}

}  // namespace

std::vector<std::uint8_t> DeviceDescriptor(const UsbIdentity& id, std::uint16_t bcd_device) {
  const StringIndexes s = IndexesOf(id);
  // Fields wider than a byte are little-endian: 0x00, 0x02 is USB 2.0. Class 0 leaves the class to
  // the interface, 64 is endpoint 0's packet size, and the last 1 is the number of configurations.
  return {18, 1, 0x00, 0x02, 0, 0, 0, 64,
          static_cast<std::uint8_t>(id.vid), static_cast<std::uint8_t>(id.vid >> 8),
          static_cast<std::uint8_t>(id.pid), static_cast<std::uint8_t>(id.pid >> 8),
          static_cast<std::uint8_t>(bcd_device), static_cast<std::uint8_t>(bcd_device >> 8),
          s.manufacturer, s.product, s.serial, 1};
}

std::vector<std::uint8_t> ConfigurationDescriptor(const UsbIdentity& id) {
  // 32 is the total of all four descriptors, 9 + 9 + 7 + 7, and has to change with them. The
  // endpoints' 0x00, 0x02 is 512, the packet size of high-speed bulk.
  return {9, 2, 32, 0, 1, 1, 0, 0x80, id.max_power,
          9, 4, 0, 0, 2, 0x08, 0x06, 0x50, 0,  // mass storage, SCSI, bulk-only
          7, 5, kBulkIn, 2, 0x00, 0x02, 0,
          7, 5, kBulkOut, 2, 0x00, 0x02, 0};
}

std::optional<std::vector<std::uint8_t>> StringDescriptor(const UsbIdentity& id, std::uint8_t index) {
  // One language, 0x0409, which is US English.
  if (index == 0) return std::vector<std::uint8_t>{4, 3, 0x09, 0x04};
  const StringIndexes s = IndexesOf(id);
  // A missing string has index 0, which cannot match here because 0 has returned above.
  if (index == s.manufacturer) return Utf16String(id.manufacturer);
  if (index == s.product) return Utf16String(id.product);
  if (index == s.serial) return Utf16String(id.serial);
  return std::nullopt;
}

// One exported device: its target with this server as its host.
class Export : public TargetHost {
 public:
  Export(ExportedDevice d, std::uint32_t devnum) : d_(std::move(d)), devnum_(devnum) {}

  // Only leaves a request: the connection's thread acts on it after the current command's status
  // is sent, so the host sees that command finish.
  void Reenumerate() override { drop_.store(true); }
  // Unlike the drop request, gone_ is never cleared, so the device list and Find skip the device
  // from then on.
  void Unplug() override {
    drop_.store(true);
    gone_.store(true);
  }

  const ExportedDevice& device() const { return d_; }
  std::uint32_t devnum() const { return devnum_; }
  // Asks the target on each call, so a device imported again can show a new identity.
  UsbIdentity Identity() const {
    if (d_.target)
      if (std::optional<UsbIdentity> now = d_.target->ReportedIdentity()) return *now;
    return d_.identity;
  }
  // Reads and clears in one step, so one request ends at most one connection.
  bool TakeDrop() { return drop_.exchange(false); }
  bool gone() const { return gone_.load(); }
  std::mutex mu;
  bool imported = false;  // guarded by mu

 private:
  // Constant after construction, so threads may read it without mu.
  const ExportedDevice d_;
  const std::uint32_t devnum_;
  std::atomic<bool> drop_{false};
  std::atomic<bool> gone_{false};
};

// The bulk-only transport of one imported device.
class BulkOnly {
 public:
  // The identity is read once, so descriptors stay the same throughout an import; a changed one
  // shows at the next import.
  explicit BulkOnly(Export& e) : e_(e), id_(e.Identity()) {}

  const UsbIdentity& identity() const { return id_; }

  struct Done {
    std::int32_t status = 0;
    std::vector<std::uint8_t> in;  // data of an IN transfer
    std::uint32_t taken = 0;       // bytes of an OUT transfer taken
  };

  // A transfer on the control endpoint.
  Done Control(const std::uint8_t setup[8], std::span<const std::uint8_t> out) {
    // The setup packet is little-endian. For 80 06 00 01 00 00 12 00, value is 0x0100, descriptor
    // type 1, and length is 18.
    const std::uint8_t type = setup[0], request = setup[1];
    const std::uint16_t value = static_cast<std::uint16_t>(setup[2] | setup[3] << 8);
    const std::uint16_t index = static_cast<std::uint16_t>(setup[4] | setup[5] << 8);
    const std::uint16_t length = static_cast<std::uint16_t>(setup[6] | setup[7] << 8);
    Done d;
    auto answer = [&](std::vector<std::uint8_t> bytes) {
      // A host may ask for less than there is, such as the first 9 bytes of a configuration to
      // learn its total length.
      bytes.resize(std::min<std::size_t>(bytes.size(), length));
      d.in = std::move(bytes);
    };
    if (type == 0x80 && request == 6) {  // GET_DESCRIPTOR
      const std::uint8_t kind = static_cast<std::uint8_t>(value >> 8);
      if (kind == 1) answer(DeviceDescriptor(id_, e_.device().bcd_device));
      else if (kind == 2) answer(ConfigurationDescriptor(id_));
      else if (kind == 3 && StringDescriptor(id_, static_cast<std::uint8_t>(value)))
        answer(*StringDescriptor(id_, static_cast<std::uint8_t>(value)));
      else d.status = kStall;
    } else if ((type & 0x80) && request == 0) {  // GET_STATUS
      answer({0, 0});
    } else if (type == 0x80 && request == 8) {  // GET_CONFIGURATION
      answer({configuration_});
    } else if (type == 0x00 && request == 9) {  // SET_CONFIGURATION
      // Kept only for GET_CONFIGURATION; the bulk endpoints work whatever it is.
      configuration_ = static_cast<std::uint8_t>(value);
    } else if (type == 0x01 && request == 11) {  // SET_INTERFACE
    } else if (type == 0x02 && request == 1 && value == 0) {  // CLEAR_FEATURE(ENDPOINT_HALT)
      if (index == kBulkIn) halted_in_ = false;
      if (index == kBulkOut) halted_out_ = false;
    } else if (type == 0xA1 && request == 0xFE) {  // GET MAX LUN
      // The highest unit number, not the count: one unit gives 0. The max keeps a count of 0 from
      // wrapping to 255.
      answer({static_cast<std::uint8_t>(std::max(1u, e_.device().luns) - 1)});
    } else if (type == 0x21 && request == 0xFF) {  // bulk-only mass storage reset
      // Only the phase and data are reset. The halts stay until the host clears each endpoint,
      // which is the next step of reset recovery.
      phase_ = Phase::kCommand;
      pending_.clear();
    } else {
      d.status = kStall;
    }
    d.taken = static_cast<std::uint32_t>(out.size());
    return d;
  }

  Done BulkOut(std::span<const std::uint8_t> out) {
    Done d;
    if (halted_out_) return Stalled();
    if (phase_ == Phase::kDataOut) {
      // The subtraction cannot wrap, since Run leaves this phase as soon as the two sizes are
      // equal. Bytes past the announced length are not taken, and d.taken tells the host so.
      const std::size_t take = std::min(out.size(), expected_ - pending_.size());
      pending_.insert(pending_.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(take));
      d.taken = static_cast<std::uint32_t>(take);
      if (pending_.size() == expected_) Run();
      return d;
    }
    // The size is tested first because the later tests read up to byte 14. Byte 13 holds the unit
    // and byte 14 the command's length, 1 to 16.
    if (phase_ != Phase::kCommand || out.size() != 31 || Le32(out.data()) != kCbwSignature ||
        out[14] == 0 || out[14] > 16 || (out[13] & 0x0F) >= std::max(1u, e_.device().luns)) {
      halted_in_ = halted_out_ = true;  // an invalid command block: reset recovery
      return Stalled();
    }
    tag_ = Le32(out.data() + 4);
    expected_ = std::min(Le32(out.data() + 8), kMaxTransfer);
    in_ = (out[12] & 0x80) != 0;
    lun_ = out[13] & 0x0F;
    // The longest command ends at 15 + 16 = 31, just the size of the wrapper.
    cdb_.assign(out.begin() + 15, out.begin() + 15 + out[14]);
    pending_.clear();
    d.taken = 31;
    // Only a write with data has to wait for more; a read or a command without data runs at once.
    if (expected_ != 0 && !in_) {
      phase_ = Phase::kDataOut;
      return d;
    }
    Run();
    return d;
  }

  // An IN transfer of up to `length` bytes; none while the device has nothing
  // to give (it waits, as a device that answers NAK).
  std::optional<Done> BulkIn(std::uint32_t length) {
    if (halted_in_) return Stalled();
    Done d;
    if (phase_ == Phase::kDataIn) {
      // With 1024 bytes pending and a length of 512, the first call leaves sent_ at 512 and the
      // phase unchanged, and the second ends it. With 36 bytes pending, a single call does.
      const std::size_t give = std::min<std::size_t>(length, pending_.size() - sent_);
      d.in.assign(pending_.begin() + static_cast<std::ptrdiff_t>(sent_),
                  pending_.begin() + static_cast<std::ptrdiff_t>(sent_ + give));
      sent_ += give;
      // All given, or a short transfer: the data phase is over.
      if (sent_ == pending_.size() || give < length) phase_ = Phase::kStatus;
      return d;
    }
    if (phase_ == Phase::kStatus) {
      d.in.assign(csw_, csw_ + 13);
      d.in.resize(std::min<std::size_t>(13, length));
      phase_ = Phase::kCommand;
      // Lets Transfers drop the connection only after the status has been sent.
      status_sent_ = true;
      return d;
    }
    return std::nullopt;
  }

  // True once after a status went out.
  bool TakeStatusSent() { return std::exchange(status_sent_, false); }

 private:
  enum class Phase { kCommand, kDataOut, kDataIn, kStatus };

  static Done Stalled() {
    Done d;
    d.status = kStall;
    return d;
  }

  // Executes the command in cdb_ and leaves what BulkIn will give: data in pending_ and the status
  // wrapper in csw_.
  void Run() {
    std::uint32_t moved = 0;
    std::uint8_t status = 0;
    // The status wrapper only says that a command failed, so the details are kept here and handed
    // out once. A successful command in between does not clear them.
    if (!cdb_.empty() && cdb_[0] == 0x03) {  // REQUEST SENSE: the last failure's sense
      std::vector<std::uint8_t> sense(sense_.begin(), sense_.begin() + sense_length_);
      // Sense key 0 means that there is no error to report.
      if (sense.empty()) sense = {0x70, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      sense.resize(std::min<std::size_t>(sense.size(), expected_));
      pending_ = std::move(sense);
      moved = static_cast<std::uint32_t>(pending_.size());
      sense_length_ = 0;
    } else {
      const DataDirection direction = expected_ == 0 ? DataDirection::kNone
                                      : in_           ? DataDirection::kIn
                                                      : DataDirection::kOut;
      // Gives the command a zeroed buffer of the full length to fill. For a write, pending_
      // already holds the host's data.
      if (in_) pending_.assign(expected_, 0);
      ScsiReply reply;
      const std::span<std::uint8_t> data(pending_.data(), pending_.size());
      ScsiTarget* target = e_.device().target.get();
      std::optional<ScsiReply> disk;
      // The unit's sectors get the first say, and the target sees only what DiskCommand leaves
      // unset. A null target makes the cast null as well, so the reply ends up not completed.
      if (auto* source = dynamic_cast<VolumeSource*>(target))
        disk = DiskCommand(*source, static_cast<int>(lun_), cdb_, direction, data);
      if (disk)
        reply = *disk;
      else if (target)
        reply = target->ExecuteOnUnit(static_cast<int>(lun_), cdb_, direction, data, kCommandSeconds);
      else
        reply.completed = false;
      // Capped so that the residue below cannot wrap if a target reports more than was asked for.
      moved = std::min<std::uint32_t>(reply.transferred, expected_);
      if (!reply.completed) {
        status = 2;  // phase error: the host resets the device
        moved = 0;
      } else if (reply.status != 0) {
        status = 1;
        // Saved for the REQUEST SENSE that a host sends after a failed status.
        sense_ = reply.sense;
        sense_length_ = std::min<std::size_t>(reply.sense_length, sense_.size());
      }
      // Cuts the unused zeros off: a 512-byte request that got 36 bytes sends 36.
      if (in_) pending_.resize(moved);
    }
    PutLe32(csw_, kCswSignature);
    PutLe32(csw_ + 4, tag_);
    // The residue, announced bytes that were not moved: 512 - 36 = 476.
    PutLe32(csw_ + 8, expected_ - moved);
    csw_[12] = status;
    sent_ = 0;
    // Decided by the announced length, not by what moved: a failed read still has a data phase,
    // which gives one empty transfer before the status.
    phase_ = in_ && expected_ != 0 ? Phase::kDataIn : Phase::kStatus;
  }

  Export& e_;
  const UsbIdentity id_;
  std::uint8_t configuration_ = 0;
  bool halted_in_ = false, halted_out_ = false;
  Phase phase_ = Phase::kCommand;
  std::uint32_t tag_ = 0, expected_ = 0;
  bool in_ = false;
  unsigned lun_ = 0;
  // pending_ holds the current command's data in either direction; for IN data, sent_ marks how
  // far the host has got.
  std::vector<std::uint8_t> cdb_, pending_;
  std::size_t sent_ = 0;
  std::uint8_t csw_[13] = {};
  std::array<std::uint8_t, 18> sense_{};
  std::size_t sense_length_ = 0;
  bool status_sent_ = false;
};

// Shared by the acceptor, the connection threads and the Server. The exports are filled before the
// acceptor starts and the list does not change afterwards, so threads walk it without a lock.
struct Server::State {
  int listener = -1;
  std::uint16_t port = 0;
  std::vector<std::unique_ptr<Export>> exports;
  std::mutex mu;
  std::list<int> connections;  // guarded by mu
  std::list<std::thread> threads;  // guarded by mu
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  // The 312-byte record of the device list and the import reply: 256 for the path, 32 for the bus
  // ID, then 24 of numbers. Both texts are cut one byte short of their field, so a final zero
  // remains.
  std::vector<std::uint8_t> DeviceRecord(const Export& e) {
    const UsbIdentity id = e.Identity();
    std::vector<std::uint8_t> b(256, 0);
    const std::string path = "/sys/devices/qv_usbip/" + e.device().busid;
    std::memcpy(b.data(), path.data(), std::min<std::size_t>(path.size(), 255));
    std::vector<std::uint8_t> busid(32, 0);
    std::memcpy(busid.data(), e.device().busid.data(), std::min<std::size_t>(e.device().busid.size(), 31));
    b.insert(b.end(), busid.begin(), busid.end());
    Put32(b, 1);
    Put32(b, e.devnum());
    Put32(b, kSpeedHigh);
    Put16(b, id.vid);
    Put16(b, id.pid);
    Put16(b, e.device().bcd_device);
    // Class, subclass, protocol and current configuration are 0; then come one configuration and
    // one interface.
    b.insert(b.end(), {0, 0, 0, 0, 1, 1});
    return b;
  }

  Export* Find(const std::string& busid) {
    for (auto& e : exports)
      if (e->device().busid == busid && !e->gone()) return e.get();
    return nullptr;
  }

  void Serve(int fd) {
    std::uint8_t head[8];
    // The header is a version, a code and four status bytes, which are not looked at. Another
    // version ends the connection without a reply.
    if (!ReadAll(fd, head, 8) || Get16(head) != kProtocolVersion) return;
    const std::uint16_t code = Get16(head + 2);
    std::vector<std::uint8_t> reply;
    Put16(reply, kProtocolVersion);
    if (code == kReqDevlist) {
      Put16(reply, kRepDevlist);
      Put32(reply, 0);
      // Collected first, so that the count matches the records even if a device is unplugged
      // meanwhile.
      std::vector<Export*> listed;
      for (auto& e : exports)
        if (!e->gone()) listed.push_back(e.get());
      Put32(reply, static_cast<std::uint32_t>(listed.size()));
      for (Export* e : listed) {
        const std::vector<std::uint8_t> record = DeviceRecord(*e);
        reply.insert(reply.end(), record.begin(), record.end());
        // The class of the one interface, padded to 4 bytes. The import reply carries no such
        // entry.
        reply.insert(reply.end(), {0x08, 0x06, 0x50, 0});
      }
      WriteAll(fd, reply);
      return;
    }
    if (code != kReqImport) return;
    std::uint8_t busid[32];
    if (!ReadAll(fd, busid, 32)) return;
    // Ends the name even when the client filled all 32 bytes; Find's string would otherwise read
    // past the array.
    busid[31] = 0;
    Export* e = Find(reinterpret_cast<const char*>(busid));
    bool taken = false;
    if (e != nullptr) {
      std::lock_guard<std::mutex> lock(e->mu);
      // Tested and set under one lock, so of two clients asking at once just one gets the device.
      // The loser sets a flag that is already true.
      taken = !e->imported;
      e->imported = true;
    }
    Put16(reply, kRepImport);
    // Nonzero refuses the import, and no record follows.
    Put32(reply, taken ? 0 : 1);
    if (taken) {
      const std::vector<std::uint8_t> record = DeviceRecord(*e);
      reply.insert(reply.end(), record.begin(), record.end());
    }
    if (!WriteAll(fd, reply) || !taken) {
      // Without this, a client that vanished during the reply would leave the device imported for
      // good.
      if (taken) Release(*e);
      return;
    }
    // Discards a request left from before this import, which would otherwise end the connection
    // after its first command.
    e->TakeDrop();
    Transfers(fd, *e);
    Release(*e);
  }

  static void Release(Export& e) {
    std::lock_guard<std::mutex> lock(e.mu);
    e.imported = false;
  }

  // The submits and unlinks of an imported device until the connection ends
  // or the device re-enumerates.
  void Transfers(int fd, Export& e) {
    BulkOnly bot(e);
    // Held back until the device has data or a status; an unlink can withdraw it.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> waiting_in;  // seqnum, length
    // In the 48-byte header the status is at byte 20 and the actual length at 24. Data follows for
    // IN transfers only; for OUT the length alone tells how much was taken.
    auto ret_submit = [&](std::uint32_t seqnum, const BulkOnly::Done& d, bool in) {
      std::vector<std::uint8_t> b;
      Put32(b, kRetSubmit);
      Put32(b, seqnum);
      Put32(b, 0);
      Put32(b, 0);
      Put32(b, 0);
      Put32(b, static_cast<std::uint32_t>(d.status));
      Put32(b, in ? static_cast<std::uint32_t>(d.in.size()) : d.taken);
      Put32(b, 0);
      Put32(b, 0);
      Put32(b, 0);
      b.resize(kHeaderBytes, 0);
      if (in) b.insert(b.end(), d.in.begin(), d.in.end());
      return WriteAll(fd, b);
    };
    for (;;) {
      std::uint8_t h[kHeaderBytes];
      if (stopping.load() || !ReadAll(fd, h, kHeaderBytes)) return;
      const std::uint32_t command = Get32(h), seqnum = Get32(h + 4), direction = Get32(h + 12),
                          ep = Get32(h + 16);
      if (command == kCmdUnlink) {
        const std::uint32_t victim = Get32(h + 20);
        // If the transfer still waits, it is dropped and gets no reply of its own, and the unlink
        // answers -ECONNRESET. Otherwise the answer is 0: the transfer was no longer pending.
        const bool unlinked = waiting_in && waiting_in->first == victim;
        if (unlinked) waiting_in.reset();
        std::vector<std::uint8_t> b;
        Put32(b, kRetUnlink);
        Put32(b, seqnum);
        Put32(b, 0);
        Put32(b, 0);
        Put32(b, 0);
        Put32(b, static_cast<std::uint32_t>(unlinked ? kUnlinked : 0));
        b.resize(kHeaderBytes, 0);
        if (!WriteAll(fd, b)) return;
        continue;
      }
      if (command != kCmdSubmit) return;
      const std::uint32_t length = Get32(h + 24);
      if (length > kMaxTransfer) return;
      const bool in = direction == kDirIn;
      std::vector<std::uint8_t> out;
      // The data follows the header and is read even for an endpoint that will stall, or the next
      // header would be read from the middle of it.
      if (!in) {
        out.resize(length);
        if (!ReadAll(fd, out.data(), out.size())) return;
      }
      if (ep == 0) {
        // The setup packet is the last 8 bytes of the header.
        BulkOnly::Done d = bot.Control(h + 40, out);
        if (!ret_submit(seqnum, d, in)) return;
      } else if (ep == (kBulkOut & 0x0F) && !in) {
        if (!ret_submit(seqnum, bot.BulkOut(out), false)) return;
      } else if (ep == (kBulkIn & 0x0F) && in) {
        // Not answered yet: the step below replies at once if something is ready.
        waiting_in = std::make_pair(seqnum, length);
      } else {
        BulkOnly::Done d;
        d.status = kStall;
        if (!ret_submit(seqnum, d, in)) return;
      }
      // An IN transfer waits until the device has something to give.
      if (waiting_in) {
        // Tried after OUT transfers too, because a command block that has just run may have
        // produced what an earlier IN transfer waits for.
        if (std::optional<BulkOnly::Done> d = bot.BulkIn(waiting_in->second)) {
          const std::uint32_t s = waiting_in->first;
          waiting_in.reset();
          if (!ret_submit(s, *d, true)) return;
        }
      }
      // The order matters: while no status has gone out, TakeDrop is not called and the request
      // stays for a later pass.
      if (bot.TakeStatusSent() && e.TakeDrop()) return;  // it re-enumerates
    }
  }

  void Accept() {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      // The destructor sets stopping before it shuts the listener down, so an accept woken by that
      // finds it set.
      if (stopping.load()) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (fd < 0) {
        // These concern one call or one connection, not the listener.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // Small replies, such as a status, go out at once instead of waiting for earlier data to be
      // acknowledged.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Held over both insertions, so the destructor finds a connection together with its thread.
      std::lock_guard<std::mutex> lock(mu);
      connections.push_back(fd);
      threads.emplace_back([this, fd] {
        Serve(fd);
        // Removed and closed under the lock, so the destructor cannot shut down a descriptor
        // number that the system has meanwhile given to something else.
        std::lock_guard<std::mutex> inner(mu);
        connections.remove(fd);
        ::close(fd);
      });
    }
  }
};

std::unique_ptr<Server> Server::Start(std::vector<ExportedDevice> devices, std::uint16_t port,
                                      std::string* error) {
  auto state = std::make_unique<State>();
  auto fail = [&](const char* what) -> std::unique_ptr<Server> {
    // errno is read before the close below, which could change it.
    if (error != nullptr) *error = std::string(what) + ": " + std::strerror(errno);
    if (state->listener >= 0) ::close(state->listener);
    return nullptr;
  };
  state->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state->listener < 0) return fail("socket");
  // Lets a restarted server bind the same port while old connections are still in TIME_WAIT.
  const int one = 1;
  ::setsockopt(state->listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(state->listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return fail("bind");
  if (::listen(state->listener, 16) != 0) return fail("listen");
  // For port 0 the system chooses at bind, so the real number is read back.
  socklen_t size = sizeof address;
  ::getsockname(state->listener, reinterpret_cast<sockaddr*>(&address), &size);
  state->port = ntohs(address.sin_port);
  std::uint32_t devnum = 2;
  for (ExportedDevice& d : devices) {
    auto e = std::make_unique<Export>(std::move(d), devnum++);
    // Attached before the acceptor starts, so the target has its host before the first command.
    // The Export lives on the heap, and moving its unique_ptr leaves this address valid.
    if (e->device().target) e->device().target->AttachHost(e.get());
    state->exports.push_back(std::move(e));
  }
  // The State stays at the same address when its unique_ptr moves into the Server, so the thread
  // can keep this pointer.
  State* s = state.get();
  state->acceptor = std::thread([s] { s->Accept(); });
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

Server::Server(std::unique_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() {
  // Set before the shutdown that wakes the acceptor. Once that thread is joined no connection can
  // be added, so the lists used below are complete.
  state_->stopping.store(true);
  ::shutdown(state_->listener, SHUT_RDWR);
  state_->acceptor.join();
  ::close(state_->listener);
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    // Shutdown only wakes a thread blocked on the socket; the thread itself closes the descriptor.
    for (int fd : state_->connections) ::shutdown(fd, SHUT_RDWR);
    // Taken out so that the joins run without mu. A connection thread needs that lock to finish,
    // and joining it with the lock held would deadlock.
    threads.swap(state_->threads);
  }
  for (std::thread& t : threads) t.join();
  // Comes after the joins, since until then a running command may still call its host.
  for (auto& e : state_->exports)
    if (e->device().target) e->device().target->AttachHost(nullptr);
}

std::uint16_t Server::port() const { return state_->port; }

std::size_t Server::imported() const {
  std::size_t n = 0;
  for (const auto& e : state_->exports) {
    // Locks are taken one at a time, so the sum may mix moments if imports change meanwhile.
    std::lock_guard<std::mutex> lock(e->mu);
    n += e->imported ? 1 : 0;
  }
  return n;
}

}  // namespace sim::usbip
