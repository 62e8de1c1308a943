/*
 * Answers a SCSI command block straight from a logical unit's sectors, or returns unset so that
 * the caller hands the command to the drive. The opcode picks a branch, which checks the block's
 * length, decodes the big-endian address and count and goes on to Capacity or Transfer. Both ask
 * LunDevice for the unit on each command, so nothing is kept here between commands. Failures come
 * back as a reply with sense data, except for a device that no longer exists, whose reply is
 * marked not completed.
 */
#include "disk_commands.h"

#include <algorithm>
#include <array>

#include "platform/system_error.h"

namespace sim::usbip {
namespace {

constexpr std::uint32_t kSectorBytes = 512;

// The caller checks the length of cdb first, as nothing here does. Bytes 00 00 08 00 give 0x800.
std::uint64_t Be(std::span<const std::uint8_t> cdb, std::size_t at, std::size_t bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i) v = v << 8 | cdb[at + i];
  return v;
}

void PutBe(std::span<std::uint8_t> out, std::size_t at, std::size_t bytes, std::uint64_t v) {
  for (std::size_t i = 0; i < bytes; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// Status 2 is CHECK CONDITION. The sense is in fixed format: key in byte 2, code and qualifier in
// bytes 12 and 13. Byte 7 counts the bytes after it, so 8 + 10 gives the length 18.
ScsiReply Check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0) {
  ScsiReply r;
  r.status = 2;
  r.sense = {0x70, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, ascq, 0, 0, 0, 0};
  r.sense_length = 18;
  return r;
}

ScsiReply Good(std::uint32_t transferred = 0) {
  ScsiReply r;
  r.transferred = transferred;
  return r;
}

// The reply for a unit that cannot move sectors, by the source's reason.
ScsiReply Failed(std::uint32_t error, bool write) {
  // No SCSI status fits a missing device; the bulk-only transport turns the uncompleted reply into
  // a phase error.
  if (error == platform::kErrorDevNotExist) {
    ScsiReply gone;
    gone.completed = false;
    return gone;
  }
  if (error == platform::kErrorNotReady) return Check(0x02, 0x3A);  // medium not present
  return write ? Check(0x03, 0x0C) : Check(0x03, 0x11);           // write error, unrecovered read error
}

// Copies as much of `reply` as the host's buffer holds.
ScsiReply Give(std::span<std::uint8_t> data, std::span<const std::uint8_t> reply) {
  const std::size_t n = std::min(data.size(), reply.size());
  std::copy_n(reply.begin(), n, data.begin());
  return Good(static_cast<std::uint32_t>(n));
}

ScsiReply Transfer(VolumeSource& source, int lun, std::uint64_t lba, std::uint64_t count, bool write,
                   DataDirection direction, std::span<std::uint8_t> data) {
  std::uint32_t error = 0;
  const auto device = source.LunDevice(lun, &error);
  if (!device) return Failed(error, write);
  // Compared by subtraction because lba + count could wrap in 64 bits. With 1000 sectors, lba 996
  // passes with count 4 and fails with count 5.
  if (lba > device->Sectors() || count > device->Sectors() - lba) return Check(0x05, 0x21);  // LBA out of range
  if (count == 0) return Good();
  // Tested after the zero count, since a command that moves nothing has neither direction.
  if (direction != (write ? DataDirection::kOut : DataDirection::kIn)) return Check(0x05, 0x24);
  // A 1300-byte buffer for 4 sectors moves 2 of them, and the reply then reports 1024 bytes.
  const std::uint64_t fits = std::min<std::uint64_t>(count, data.size() / kSectorBytes);
  const auto bytes = static_cast<std::size_t>(fits * kSectorBytes);
  const bool moved = write ? device->Write(lba, std::span<const std::uint8_t>(data.data(), bytes), error)
                           : device->Read(lba, data.first(bytes), error);
  if (!moved) return Failed(error, write);
  return Good(static_cast<std::uint32_t>(bytes));
}

ScsiReply Capacity(VolumeSource& source, int lun, bool sixteen, std::span<std::uint8_t> data) {
  std::uint32_t error = 0;
  const auto device = source.LunDevice(lun, &error);
  if (!device) return Failed(error, false);
  const std::uint64_t sectors = device->Sectors();
  // Also keeps the subtraction below from wrapping.
  if (sectors == 0) return Check(0x02, 0x3A);
  const std::uint64_t last = sectors - 1;
  if (sixteen) {
    std::array<std::uint8_t, 32> reply{};
    PutBe(reply, 0, 8, last);
    PutBe(reply, 8, 4, kSectorBytes);
    return Give(data, reply);
  }
  std::array<std::uint8_t, 8> reply{};
  // The short form has 32 bits for the last sector; all ones tell the host to ask again with READ
  // CAPACITY (16).
  PutBe(reply, 0, 4, std::min<std::uint64_t>(last, 0xFFFFFFFFu));
  PutBe(reply, 4, 4, kSectorBytes);
  return Give(data, reply);
}

}  // namespace

std::optional<ScsiReply> DiskCommand(VolumeSource& source, int lun, std::span<const std::uint8_t> cdb,
                                     DataDirection direction, std::span<std::uint8_t> data) {
  if (cdb.empty()) return std::nullopt;
  const auto need = [&](std::size_t n) { return cdb.size() >= n; };
  switch (cdb[0]) {
    case 0x25:  // READ CAPACITY (10)
      if (!need(10)) return Check(0x05, 0x24);
      return Capacity(source, lun, false, data);
    case 0x9E:  // SERVICE ACTION IN (16): READ CAPACITY (16)
      // The low five bits of byte 1 are the service action; those other than 0x10 are refused
      // here, not passed to the drive.
      if (!need(16) || (cdb[1] & 0x1F) != 0x10) return Check(0x05, 0x24);
      return Capacity(source, lun, true, data);
    case 0x28:  // READ (10)
    case 0x2A:  // WRITE (10)
      if (!need(10)) return Check(0x05, 0x24);
      return Transfer(source, lun, Be(cdb, 2, 4), Be(cdb, 7, 2), cdb[0] == 0x2A, direction, data);
    case 0x88:  // READ (16)
    case 0x8A:  // WRITE (16)
      if (!need(16)) return Check(0x05, 0x24);
      return Transfer(source, lun, Be(cdb, 2, 8), Be(cdb, 10, 4), cdb[0] == 0x8A, direction, data);
    case 0x1A: {  // MODE SENSE (6): the header alone, not write protected
      // The first byte counts the bytes after it, so a 4-byte header says 3.
      const std::array<std::uint8_t, 4> header = {3, 0, 0, 0};
      return Give(data, header);
    }
    case 0x5A: {  // MODE SENSE (10)
      // The length field takes two bytes here, so 8 - 2 gives 6.
      const std::array<std::uint8_t, 8> header = {0, 6, 0, 0, 0, 0, 0, 0};
      return Give(data, header);
    }
    case 0x35:  // SYNCHRONIZE CACHE (10): every write is on the medium already
    case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
      return Good();
    default:
      return std::nullopt;
  }
}

}  // namespace sim::usbip
