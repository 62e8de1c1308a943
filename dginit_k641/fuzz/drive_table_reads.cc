// The engine's reads of what a drive holds, with a host that answers every
// command as the input says: the controller revision, the CIS bad-block pages,
// the FS bitmap, bad-block and ECC-level tables behind the boot pages, the share-table
// verify and the root search. Whatever the drive answers:
// - nothing outside the operation's own output changes (host buffers, BootInfo);
// - a refused read leaves its table as it was;
// - what is taken is what the drive sent: the revision byte, the CIS pages, a
//   share table that verifies only when its bytes read back;
// - the root search fills distinct locations, at least two when it passes.
//
// Input: a selector byte (modulo 7), a patch count byte (modulo 4) and that many
// BootInfo patches (offset 16 bits modulo 1,024, then the byte), the operation's
// own bytes (the share-table verify: its size, 16 bits, and the saved copy), then
// the drive's answers: per command a byte (0: the command fails), and for a
// command that reads, its data: with bit 1 of the byte the page the last command
// that wrote stored, as a read returns it (when of the same length: the data
// behind the first sector, then a status sector of that sector's first 8 bytes
// and 504 of the input's), else the input's next bytes. An
// input that ends fails every later command. The boot-block tables are read
// from a small layout of two chains (before the patches).
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "dginit_k641/dginit_k641.h"
#include "fuzz_input.h"
#include "fuzz_target.h"
#include "root_rig.h"

namespace {

using qv_fuzz::FuzzInput;
using Bytes = std::vector<std::uint8_t>;

// A search that keeps on after the answers ended fails each command at once;
// this bounds an input's work all the same.
constexpr std::uint32_t kMaxCommands = 20000;
constexpr std::size_t kCisBadInfoBytes = 3072;
constexpr std::size_t kGuardBytes = 64;
constexpr std::size_t kMaxSharePages = 16 * 1024;

// The drive: the rest of the input, command by command.
struct Answers {
  FuzzInput* in = nullptr;
  std::uint32_t commands = 0;
  bool last_ok = false;
  Bytes last_written;              // the data of the last command that wrote
  Bytes last_read;                 // the data of the last command that read
  std::vector<Bytes> read_heads;   // the first 1 KB of every read that completed
  std::size_t shortest_read = SIZE_MAX;
};

Answers& TheAnswers() {
  static Answers a;
  return a;
}

int Command(std::uint32_t, std::uint8_t, SptiCommand* request, int, std::uint8_t) {
  Answers& a = TheAnswers();
  ++a.commands;
  const std::uint8_t answer = a.commands <= kMaxCommands ? a.in->Byte() : 0;
  const bool ok = answer != 0;
  a.last_ok = ok;
  if (request->Direction == kSptiDataOut && request->Data != nullptr) {
    const auto* sent = static_cast<const std::uint8_t*>(request->Data);
    a.last_written.assign(sent, sent + request->DataLength);
  }
  if (request->Direction != kSptiDataIn || request->Data == nullptr || request->DataLength == 0) return ok ? 1 : 0;
  auto* data = static_cast<std::uint8_t*>(request->Data);
  std::span<std::uint8_t> out(data, request->DataLength);
  const Bytes& w = a.last_written;
  if (ok && (answer & 0x02) != 0 && w.size() == out.size() && w.size() >= 1024) {
    const std::size_t status = out.size() - 512;
    std::copy(w.begin() + 512, w.end(), out.begin());
    std::copy(w.begin(), w.begin() + 8, out.begin() + status);
    a.in->Fill(out.subspan(status + 8));
  } else if (ok) {
    a.in->Fill(out);
  }
  a.last_read.assign(out.begin(), out.end());
  if (ok) {
    a.read_heads.emplace_back(out.begin(), out.begin() + std::min<std::size_t>(out.size(), 1024));
    a.shortest_read = std::min<std::size_t>(a.shortest_read, out.size());
  }
  return ok ? 1 : 0;
}

// The search rig's engine over a simulated drive, made once; each input runs on
// it with the fuzz host in place of the drive.
struct Rig {
  Rig() {
    engine = search.engine.get();
    engine->EnableLog = 0;
    engine->DoInitializeVXBitMapAndEccLevelTbl();
    boot.assign(engine->m_pstBoot, engine->m_pstBoot + qv::kBootInfoBytes);
    to_drive = engine->m_pfnDgCmdCallback;
    ext_int = engine->m_bVXExtIntMode;
  }
  dginit_k641::testing::SearchRig search;
  CDgInitK641* engine = nullptr;
  Bytes boot;
  DgCmdCallback to_drive = nullptr;
  std::uint8_t ext_int = 0;
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

// The host buffers of the record the engine was given.
struct HostState {
  explicit HostState(const Rig& rig)
      : bitmap(rig.search.record->bitmap),
        ecc_levels(rig.search.record->ecc_levels),
        flags(rig.search.record->flag_buffer),
        cis(rig.search.record->cis),
        boot(rig.engine->m_pstBoot, rig.engine->m_pstBoot + qv::kBootInfoBytes) {}
  Bytes bitmap, ecc_levels, flags, cis, boot;
};

void RomCodeVersion(Rig& rig) {
  Answers& a = TheAnswers();
  const std::uint8_t version = rig.engine->GetRomCodeVersion();
  if (!a.last_ok) {
    QV_FUZZ_CHECK(version == 0);
    return;
  }
  QV_FUZZ_CHECK(!a.last_read.empty() && version == a.last_read[0]);
}

void CisBadBlock(Rig& rig) {
  Answers& a = TheAnswers();
  Bytes buffer(kCisBadInfoBytes + kGuardBytes, 0xA5);
  const _stDll_Status_K641 s = rig.engine->ReadCISBadBlock(buffer.data());
  QV_FUZZ_CHECK(std::all_of(buffer.begin() + kCisBadInfoBytes, buffer.end(), [](auto b) { return b == 0xA5; }));
  if (s.xResult == 0) {
    QV_FUZZ_CHECK(s.bStep == 35 || s.bStep == 36);
    return;
  }
  QV_FUZZ_CHECK(s.xResult == 1);
  if (a.shortest_read < 1024) return;  // a short page leaves part of the 1 KB to an earlier read
  for (std::size_t p = 0; p < 3; ++p) {
    const Bytes page(buffer.begin() + 1024 * p, buffer.begin() + 1024 * (p + 1));
    QV_FUZZ_CHECK(std::find(a.read_heads.begin(), a.read_heads.end(), page) != a.read_heads.end());
  }
}

// Two chains of eight blocks (native 10.. and 30..) of eight pages of two
// sectors; three boot pages, then the FS bitmap, the bad-block table and the
// ECC-level table, each of two pages and a spill block.
void TablesLayout(CDgInitK641& e) {
  const qv::BootInfo b = e.Boot();
  b.bSectorPerPage(2);
  b.VXPlane(1);
  b.bmHiddenPageMode(0);
  b.bmDummyWritePage(0);
  b.wUserPageNum(8);
  b.bHalfSectorPerPage(1);
  b.TotalECCSectorNum(3);
  b.bBitmapPageNum(2), b.bBitmapBlkNum(1);
  b.bBBTblPageNum(2), b.bBBTblBlkNum(1);
  b.wEccLvlTblPageNum(2), b.bEccLvlTblBlkNum(1);
  b.wRandomDummyPageNum(0), b.bRandomDummyBlkNum(0);
  for (std::uint16_t k = 0; k < 8; ++k) b.wChainBlk(k, 10 + k), b.wChainBlk(8 + k, 30 + k);
  for (std::uint16_t k = 0; k < 4; ++k) b.wChainBlkHigh(k, 18 + k), b.wChainBlkHigh(4 + k, 38 + k);
}

enum class Table { kBitmap, kBB, kEccLevel };

// A table read from the boot block: refused, the table is as it was; either
// way the other tables are.
void BootTable(Rig& rig, Table table) {
  CDgInitK641& e = *rig.engine;
  const std::size_t fs_bytes = std::size_t{e.m_pstBitTbl->wTblSectorNum} * 512;
  const auto fs_bitmap = [&] { return Bytes(e.m_pstBitTbl->pbTbl, e.m_pstBitTbl->pbTbl + fs_bytes); };
  const HostState before(rig);
  const Bytes fs_before = fs_bitmap();
  const _stDll_Status_K641 s = table == Table::kBitmap ? e.ReadBitmap()
                               : table == Table::kBB   ? e.ReadBBTable()
                                                       : e.ReadECCLevelTable();
  const HostState after(rig);
  const Bytes fs_after = fs_bitmap();
  QV_FUZZ_CHECK(s.xResult == 0 || s.xResult == 1);
  QV_FUZZ_CHECK(after.flags == before.flags && after.cis == before.cis && after.boot == before.boot);
  const bool ok = s.xResult == 1;
  QV_FUZZ_CHECK(fs_after == fs_before || (ok && table == Table::kBitmap));
  QV_FUZZ_CHECK(after.bitmap == before.bitmap || (ok && table == Table::kBB));
  QV_FUZZ_CHECK(after.ecc_levels == before.ecc_levels || (ok && table == Table::kEccLevel));
}

void ShareTableVerify(Rig& rig, FuzzInput& in) {
  Answers& a = TheAnswers();
  const std::uint32_t size = in.U16() % kMaxSharePages;
  Bytes saved(size);
  in.Fill(saved);
  _RootBlkStatus_K641 location = rig.engine->ChangeBlockType(dginit_k641::testing::kRootRow);
  const HostState before(rig);
  const bool verified = rig.engine->VerifyShareTableBlock(saved.data(), &location, 0, 0, size);
  const HostState after(rig);
  QV_FUZZ_CHECK(after.bitmap == before.bitmap && after.ecc_levels == before.ecc_levels && after.boot == before.boot);
  if (!verified) return;
  // Only a read that completed with the saved bytes verifies.
  QV_FUZZ_CHECK(size > 0 && a.last_ok && a.last_read.size() >= size);
  QV_FUZZ_CHECK(std::equal(saved.begin(), saved.end(), a.last_read.begin()));
}

void RootSearch(Rig& rig) {
  CDgInitK641& e = *rig.engine;
  for (auto& slot : e.m_stRootBlk) {
    slot = {};
    slot.bBlockHigh = 0xFF, slot.bBlockLow = 0xFF, slot.bQuality = 0xFF;
  }
  const HostState before(rig);
  const int found = e.DoSearchRootBlock(0);
  const HostState after(rig);
  QV_FUZZ_CHECK(found == 0 || found == 1);
  QV_FUZZ_CHECK(after.bitmap == before.bitmap && after.boot == before.boot);
  std::vector<std::array<std::uint8_t, 3>> filled;
  for (const auto& slot : e.m_stRootBlk)
    if (slot.bBlockHigh != 0xFF || slot.bBlockLow != 0xFF) filled.push_back({slot.bBlockHigh, slot.bBlockLow, slot.bPlane});
  std::sort(filled.begin(), filled.end());
  QV_FUZZ_CHECK(std::adjacent_find(filled.begin(), filled.end()) == filled.end());
  if (found == 1) QV_FUZZ_CHECK(filled.size() >= 2);
}

}  // namespace

QV_FUZZ_TARGET(drive_table_reads) {
  FuzzInput in(data, size);
  Rig& rig = TheRig();
  CDgInitK641& e = *rig.engine;
  const std::uint8_t selector = in.Byte() % 7;
  std::copy(rig.boot.begin(), rig.boot.end(), e.m_pstBoot);
  const bool tables = selector == 2 || selector == 3 || selector == 6;
  if (tables) TablesLayout(e);
  e.m_bVXExtIntMode = tables ? 1 : rig.ext_int;
  const std::uint8_t patches = in.Byte() % 4;
  for (std::uint8_t i = 0; i < patches; ++i) {
    const std::uint32_t at = in.U16() % qv::kBootInfoBytes;
    e.m_pstBoot[at] = in.Byte();
  }
  Answers& a = TheAnswers();
  a = Answers{};
  a.in = &in;
  e.m_pfnDgCmdCallback = Command;
  switch (selector) {
    case 0: RomCodeVersion(rig); break;
    case 1: CisBadBlock(rig); break;
    case 2: BootTable(rig, Table::kBB); break;
    case 3: BootTable(rig, Table::kEccLevel); break;
    case 4: ShareTableVerify(rig, in); break;
    case 5: RootSearch(rig); break;
    default: BootTable(rig, Table::kBitmap); break;
  }
  e.m_pfnDgCmdCallback = rig.to_drive;
  e.m_stStatus = {1, 1, 1};
  return 0;
}
