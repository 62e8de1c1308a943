// The LBA link table builder: assigns the free good native blocks, one after
// another, to the entries of 256-entry link pages. The page still open when the
// last good block is linked becomes the last link page, stored with the
// free-block table, the power-cycle area and the fixed parameter areas in the
// 3,072-byte last link table.
//
// Three variants share the pages, the free-block table and the end of the
// build: the main builder walks the bitmap grouped (by block number mod the
// group count) or interleaved (over CE groups and the plane sequence 0-3); the
// builder for several dies per CE group and the N18 builder first select the
// blocks on a private copy of the bitmap into per-plane lists, then link the
// merged lists.
#include <algorithm>
#include <cstring>
#include <vector>

#include "block_bitmaps.h"
#include "dginit_k641/dginit_k641.h"
#include "shared/byte_order.h"

namespace dginit_k641 {
namespace {

using link::FreeBlockTable;
using link::kFreeEntries;
using link::kPageEntries;

constexpr std::uint8_t kSecondGroup = 0x40;
constexpr std::uint8_t kTwoGroupBit = 0x10;
constexpr std::uint8_t kStopAnswer = 0x84;

enum class Variant { kMain, kMultiDie, kN18 };

// What one build needs of the engine, read once.
struct Geometry {
  std::uint32_t fs_planes = 0;
  std::uint32_t vx_planes = 0;
  std::uint32_t ratio = 0;      // R = FS planes / native planes
  std::uint32_t ce_groups = 0;  // G
  std::uint32_t per_plane = 0;  // B: blocks per CE and native plane
  std::uint32_t zones_per_group = 0;
  std::uint32_t dies = 1;       // D
};

class Builder {
 public:
  Builder(CDgInitK641& e, _WorkingTbl_K641& t, Variant v)
      : e_(e), t_(t), v_(v), b_(e.Boot()),
        bits_(e.m_pstVxBitTbl->pbTbl, e.m_nVxTblBytes) {}

  int Run();

 private:
  static constexpr const char* kT = "[DoBuildLbaLinkTbl_ByVxBitmap] Good LBA block is not zero(%d).\n";

  bool LevelClear(std::uint32_t n, std::uint32_t m) const {
    const _stVxEccLevelTbl_K641& l = e_.m_stVxEccLevelTbl[0][n];
    return !bitmaps::Bits(l.pbLevel, e_.m_nVxEccTblBytes).Get(m);
  }
  // The byte of the level-n bitmap that holds m is not 0xFF.
  bool LevelByteUsed(std::uint32_t n, std::uint32_t m) const {
    const _stVxEccLevelTbl_K641& l = e_.m_stVxEccLevelTbl[0][n];
    if (l.pbLevel == nullptr || m / 8 >= e_.m_nVxEccTblBytes) return false;
    return l.pbLevel[m / 8] != 0xFF;
  }
  std::uint16_t ListEntry(std::size_t j) const {
    const std::uint8_t* list = e_.m_ppBootBufG0[qv::kBootEntryFreeQueue];
    if (list == nullptr || j >= qv::kFreeQueueEntries) return 0xFFFF;
    return qv::Be16(list + 2 * j);
  }
  bool Checks();
  void SetUpGroups();
  bool GroupedWalk();
  bool InterleavedWalk();
  // One attempt's search over the CE groups from k mod G, levels 1-15 and the
  // blocks of the group: the first g with a clear bit in `map` that
  // `candidate(n, g)` admits, or -1 with `last` the last block examined.
  // `residue` names the rule's plane residue (4: none) for the resume points.
  template <typename Candidate>
  std::int64_t Search(const bitmaps::Bits& map, Candidate&& candidate, std::uint32_t residue, std::uint32_t* level,
                      std::int64_t* last);
  void ResetCursors();
  bool SelectAndLink();
  bool Take(std::uint32_t m, std::uint8_t flag);
  bool StorePage();
  void StartLastPage();
  void AddUpper(std::uint32_t m, std::uint8_t flag);
  std::uint8_t FreeFlag(std::uint32_t m) const;
  bool EndOfPass(bool* again);
  bool PowerCycle();
  void PlaneMap();
  void FixedAreas();
  void PlaneModeUpdate(std::uint32_t m);
  bool Progress();

  CDgInitK641& e_;
  _WorkingTbl_K641& t_;
  Variant v_;
  qv::BootInfo b_;
  bitmaps::Bits bits_;
  Geometry geo_;

  std::uint32_t remaining_ = 0;
  std::uint8_t page_[1024];
  std::uint32_t k_ = 0;
  std::uint32_t block_ = 0;  // i: link-table block
  std::uint32_t in_block_ = 0;  // l: page within it
  std::uint32_t link_pages_ = 1;
  std::uint32_t seq_ = 0;  // plane sequence position
  bool fallback_ = false;
  bool last_page_ = false;
  bool grouped_walk_ = false;
  bool stopped_ = false;  // a stop answer during the selection

  // Grouping.
  std::uint32_t groups_ = 1;  // S
  std::vector<std::uint32_t> order_;
  std::uint32_t pos_ = 0;
  std::uint32_t current_ = 0;
  bool own_ = false;
  bool all_tried_ = false;
  bool second_ = false;  // a two-group change happened

  // The free-block table.
  std::uint32_t lower_size_ = 0;
  std::uint32_t upper_ = 0;
  std::uint32_t upper_cap_ = 0;
  std::vector<bool> listed_;

  float progress_ = 0.6f;
  std::vector<std::uint32_t> cursors_;  // resume points of the searches
};

bool Builder::Checks() {
  const std::uint32_t per_block = b_.bLinkPagePerBlk();
  const std::uint32_t lower_end = b_.wFirstFreeRunEnd();
  const std::uint32_t links = b_.bLinkTblBlkNum();
  lower_size_ = lower_end > links ? lower_end - links : 0;
  upper_cap_ = b_.bDataFreeQueueBlkNum();
  // The two parts share 333 slots; eight power-cycle entries of 16 pages.
  // With two flash groups one table holds the free blocks of both, and the
  // reservation stores both groups' counts in these fields: the sum is
  // checked here, never the second group's record on top of it.
  if (per_block == 0 || per_block > link::kPowerCyclePages) return false;
  if (lower_size_ + upper_cap_ > kFreeEntries) return false;
  return t_.pbLinkTbl != nullptr && t_.pbLastLinkTbl != nullptr;
}

void Builder::SetUpGroups() {
  const std::uint32_t chosen = e_.m_pstVxBitTbl->bMaxGoodPlaneIdx;
  if (e_.m_bLinkOption == 1 && (b_.bSpecialCaseFlag() & kTwoGroupBit) == 0) {
    b_.bSpecialCaseFlag(static_cast<std::uint8_t>(b_.bSpecialCaseFlag() | kTwoGroupBit));
    own_ = true;
    groups_ = std::clamp<std::uint32_t>(geo_.ratio, 1, 16);
    order_.resize(groups_);
    for (std::uint32_t g = 0; g < groups_; ++g) order_[g] = g;
    const auto count = [&](std::uint32_t g) { return e_.m_pstVxBitTbl->GoodBlkCntPerPlane[g]; };
    if (chosen < groups_) std::swap(order_[0], order_[chosen]);
    // One pass of neighbour swaps over positions 1 .. S - 2.
    for (std::uint32_t j = 1; j + 1 < groups_; ++j)
      if (count(order_[j]) < count(order_[j + 1])) std::swap(order_[j], order_[j + 1]);
    current_ = order_[0];
    all_tried_ = groups_ <= 1;
  }
}

std::uint8_t Builder::FreeFlag(std::uint32_t m) const {
  if (own_ || m % groups_ == b_.bGroupOrder()) return 0x00;
  return kSecondGroup;
}

bool Builder::StorePage() {
  const std::size_t at = 1024 * (std::size_t{b_.bLinkPagePerBlk()} * block_ + in_block_);
  if (at + 1024 > t_.nLinkTblBytes) return false;  // never past the table given
  std::memcpy(t_.pbLinkTbl + at, page_, 1024);
  std::memset(page_, 0xFF, sizeof page_);
  ++t_.bLinkPageCnt;
  ++link_pages_;
  if (++in_block_ == b_.bLinkPagePerBlk()) {
    in_block_ = 0;
    ++block_;
  }
  k_ = 0;
  // A ninth link-table block has no power-cycle entry: give up at once.
  return block_ < link::kPowerCycleEntries;
}

bool Builder::Take(std::uint32_t m, std::uint8_t flag) {
  bits_.Set(m);
  page_[k_] = static_cast<std::uint8_t>(m >> 8);
  page_[256 + k_] = static_cast<std::uint8_t>(m);
  page_[512 + k_] = flag;
  ++k_;
  --remaining_;
  if (k_ == kPageEntries && remaining_ != 0 && !StorePage()) return false;
  if (remaining_ == 0) StartLastPage();
  return true;
}

void Builder::StartLastPage() {
  e_.DbgPrint1("[DoBuildLbaLinkTbl_ByVxBitmap] Start Last Link Page\n");
  last_page_ = true;
  std::memcpy(t_.pbLastLinkTbl, page_, 1024);
  FreeBlockTable& f = t_.stFreeBlkTbl;
  const auto put = [&](std::uint32_t index, std::uint16_t entry) {
    f.zone[index] = static_cast<std::uint8_t>(entry >> 8);
    f.block[index] = static_cast<std::uint8_t>(entry);
    f.flag[index] = grouped_walk_ ? FreeFlag(entry) : 0x00;
  };
  // Lower part: the first free run in reverse, its last entry at index 0.
  const std::uint32_t first = b_.bLinkTblBlkNum();
  std::uint32_t written = 0;
  for (std::uint32_t j = 0; j < lower_size_; ++j) {
    const std::uint16_t entry = ListEntry(first + j);
    put(lower_size_ - 1 - j, entry);
    if (entry < listed_.size()) listed_[entry] = true;
    ++written;
  }
  qv::PutBe16(f.lower_size, static_cast<std::uint16_t>(lower_size_));
  qv::PutBe16(f.lower_written, static_cast<std::uint16_t>(written));
  qv::PutBe16(f.lower_lowest, 0);
  qv::PutBe16(f.zero, 0);
  const std::uint32_t end = b_.wSysBlkListEnd();
  if (end > 0) {
    const std::uint16_t last = ListEntry(end - 1);
    qv::PutBe16(e_.m_pstBoot + 100, last);
  }
  std::memcpy(f.lower_size_copy, f.lower_size, 2);
  // Upper part: the second run in order from entry 332 down.
  for (std::uint32_t j = b_.wFirstFreeRunEnd(); j < end && upper_ < upper_cap_; ++j) {
    const std::uint16_t entry = ListEntry(j);
    put(static_cast<std::uint32_t>(kFreeEntries - 1 - upper_), entry);
    if (entry < listed_.size()) listed_[entry] = true;
    ++upper_;
  }
  qv::PutBe16(f.upper_written, static_cast<std::uint16_t>(upper_));
  qv::PutBe16(f.upper_lowest, static_cast<std::uint16_t>(upper_ == 0 ? 0 : kFreeEntries - upper_));
}

void Builder::AddUpper(std::uint32_t m, std::uint8_t flag) {
  if (upper_ >= upper_cap_ || (m < listed_.size() && listed_[m])) return;
  FreeBlockTable& f = t_.stFreeBlkTbl;
  const std::uint32_t index = static_cast<std::uint32_t>(kFreeEntries - 1 - upper_);
  f.zone[index] = static_cast<std::uint8_t>(m >> 8);
  f.block[index] = static_cast<std::uint8_t>(m);
  f.flag[index] = flag;
  bits_.Set(m);  // a free block listed is used up like a linked one
  if (m < listed_.size()) listed_[m] = true;
  ++upper_;
  qv::PutBe16(f.upper_written, static_cast<std::uint16_t>(upper_));
  qv::PutBe16(f.upper_lowest, static_cast<std::uint16_t>(index));
}

bool Builder::GroupedWalk() {
  const std::uint32_t chunks = b_.bVXBitmapChunkNum();
  for (std::uint32_t n = 1; n <= 15; ++n)
    for (std::uint32_t c = 0; c < chunks; ++c) {
      bool taken = false;  // in chunk c during this level
      for (std::uint32_t bit = 0; bit < 2048; ++bit) {
        const std::uint32_t m = 2048 * c + bit;
        if (bits_.Get(m)) continue;
        if (!last_page_) {
          if ((m % groups_ == current_ || fallback_) && (LevelClear(n, m) || fallback_)) {
            if (!Take(m, second_ ? kSecondGroup : 0x00)) return false;
            taken = true;
          }
        } else if (!taken) {
          AddUpper(m, FreeFlag(m));
        }
      }
    }
  return true;
}

template <typename Candidate>
std::int64_t Builder::Search(const bitmaps::Bits& map, Candidate&& candidate, std::uint32_t residue,
                             std::uint32_t* level, std::int64_t* last) {
  const std::uint32_t g_count = geo_.ce_groups;
  const std::uint32_t span = geo_.zones_per_group * 256;
  if (geo_.per_plane == 0) return -1;
  // Bits only ever get set while a rule holds, so a block that failed it once
  // fails it for good: each (group, level, residue) resumes where it stopped.
  for (std::uint32_t x = k_ % g_count; x < k_ % g_count + g_count; ++x)
    for (std::uint32_t n = 1; n <= 15; ++n) {
      std::uint32_t& o = cursors_[((x % g_count) * 16 + n) * 5 + residue];
      for (; o < geo_.per_plane; ++o) {
        const std::uint32_t g = o + (x % g_count) * span;
        if (!map.Get(g) && candidate(n, g)) {
          *level = n;
          return g;
        }
      }
    }
  *last = (geo_.per_plane - 1) + ((k_ % g_count + g_count - 1) % g_count) * span;
  return -1;
}

void Builder::ResetCursors() { cursors_.assign(std::size_t{geo_.ce_groups} * 16 * 5, 0); }

bool Builder::InterleavedWalk() {
  seq_ = 0;
  ResetCursors();
  const std::uint64_t attempts = std::uint64_t{geo_.ce_groups} * geo_.per_plane;
  for (std::uint64_t a = 0; a < attempts; ++a) {
    std::uint32_t level = 15;
    std::int64_t last = -1;
    const std::int64_t found = Search(
        bits_, [&](std::uint32_t n, std::uint32_t g) { return fallback_ || (g % 4 == seq_ && LevelClear(n, g)); },
        fallback_ ? 4 : seq_, &level, &last);
    if (found >= 0) seq_ = (seq_ + 1) % 4;
    const std::int64_t m = found >= 0 ? found : last;
    if (m < 0 || bits_.Get(static_cast<std::uint32_t>(m))) continue;
    const std::uint32_t block = static_cast<std::uint32_t>(m);
    if (!last_page_) {
      if ((LevelClear(level, block) || fallback_) && !Take(block, 0x00)) return false;
    } else {
      AddUpper(block, 0x00);
    }
  }
  return true;
}

bool Builder::Progress() {
  progress_ += 0.0001f;
  if (e_.m_pfnDgProgressCallback == nullptr) return true;
  std::uint8_t status = 0;
  e_.m_pfnDgProgressCallback(e_.m_bPort, 0, &status, progress_);
  stopped_ = status == kStopAnswer;
  return !stopped_;
}

// Selection on a private copy of the bitmap into per-plane lists, then the
// merged lists linked in order.
bool Builder::SelectAndLink() {
  std::vector<std::uint8_t> copy(e_.m_pstVxBitTbl->pbTbl, e_.m_pstVxBitTbl->pbTbl + e_.m_nVxTblBytes);
  const bitmaps::Bits map(copy.data(), copy.size());
  const bool n18 = v_ == Variant::kN18;
  const std::uint32_t n_span = geo_.zones_per_group * 256;
  const std::uint32_t q = geo_.vx_planes == 0 ? 0 : geo_.fs_planes * b_.bZonePerDie() * 256 / geo_.vx_planes;
  std::vector<std::vector<std::uint16_t>> lists(n18 ? 2 : 0);
  const std::uint32_t saved_k = k_;
  std::uint32_t count = remaining_;
  const std::uint64_t attempts = std::uint64_t{geo_.ce_groups} * geo_.per_plane;
  const std::uint64_t step = std::max<std::uint64_t>(attempts / 900, 1);
  seq_ = 0;
  for (std::uint32_t sub = 0; count != 0; ++sub) {
    bool selected = false;
    ResetCursors();
    std::uint64_t reported = ~std::uint64_t{0};
    for (std::uint64_t a = 0; a < attempts && count != 0; ++a) {
      if (!n18 && a / step != reported) {
        reported = a / step;
        if (!Progress()) return false;
      }
      std::uint32_t level = 15;
      std::int64_t last = -1;
      const std::int64_t found = Search(
          map,
          [&](std::uint32_t n, std::uint32_t g) {
            if (fallback_) return true;
            if (sub != 0) return LevelClear(n, g);
            return g % 4 == seq_ && (n18 ? LevelByteUsed(n, g) : LevelClear(n, g));
          },
          fallback_ || sub != 0 ? 4 : seq_, &level, &last);
      if (found < 0) continue;  // the last block examined is not tried again
      const std::uint32_t g = static_cast<std::uint32_t>(found);
      seq_ = (seq_ + 1) % 4;
      map.Set(g);
      --count;
      k_ = (k_ + 1) % 256;
      selected = true;
      std::size_t index = g % 2;
      if (!n18) {
        const std::uint32_t pv = std::max<std::uint32_t>(geo_.vx_planes, 1);
        const std::uint32_t die = q == 0 || n_span == 0 ? 0 : (g % n_span) / q;
        const std::uint32_t group = n_span == 0 ? 0 : g / n_span;
        index = (die + geo_.dies * group) * pv + g % pv;
      }
      if (index >= lists.size()) lists.resize(index + 1);
      lists[index].push_back(static_cast<std::uint16_t>(g));
    }
    // A sub-pass that selects nothing ends the selection; the fallback pass
    // links what is left.
    if (!selected) break;
  }
  k_ = saved_k;

  std::vector<std::uint16_t> merged;
  std::uint32_t percentage = 0;
  if (n18) {
    const auto& even = lists[0];
    const auto& odd = lists[1];
    const std::size_t shorter = std::min(even.size(), odd.size());
    for (std::size_t j = 0; j < shorter; ++j) {
      merged.push_back(even[j]);
      merged.push_back(odd[j]);
    }
    const auto& longer = even.size() > odd.size() ? even : odd;
    merged.insert(merged.end(), longer.begin() + static_cast<std::ptrdiff_t>(shorter), longer.end());
    const std::uint8_t threshold = static_cast<std::uint8_t>(e_.GetIniFileInt(u"DIDero", u"VXPlanePercentage", 10));
    const std::size_t total = even.size() + odd.size();
    percentage = total > 0 ? static_cast<std::uint32_t>((longer.size() - shorter) * 100 / total) : threshold + 1u;
    const bool one = geo_.vx_planes == 1;
    if (percentage < threshold &&
        ((e_.DoCheckN18Flash() && !one) || (e_.DoCheckN28Flash() && !one) || (e_.DoCheckB16AFlash() && one) ||
         (e_.DoCheckB16AFlash() && geo_.fs_planes == 4 && !one) || (e_.DoCheckBICS4Flash() && one) ||
         (e_.DoCheckBICS3Flash() && one)))
      e_.m_xDiffVXPlane = 1;
  } else {
    // CE groups in turn, each from its D x P lists; within a group the lists
    // take turns position by position.
    const std::size_t per_group = std::size_t{geo_.dies} * std::max<std::uint32_t>(geo_.vx_planes, 1);
    for (std::size_t first = 0; first < lists.size(); first += per_group) {
      const std::size_t end = std::min(lists.size(), first + per_group);
      std::size_t longest = 0;
      for (std::size_t j = first; j < end; ++j) longest = std::max(longest, lists[j].size());
      for (std::size_t at = 0; at < longest; ++at)
        for (std::size_t j = first; j < end; ++j)
          if (at < lists[j].size()) merged.push_back(lists[j][at]);
    }
    percentage = e_.GetIniFileInt(u"DIDero", u"VXPlanePercentage", 10) + 1;
  }
  for (const std::uint16_t m : merged) {
    if (last_page_) break;  // the rest is passed over
    if (!bits_.Get(m) && !Take(m, 0x00)) return false;
  }
  e_.DbgPrint1("[DoBuildLbaLinkTbl_ByVxBitmap] Different VXPlane Percentage %d\n", static_cast<int>(percentage));
  PlaneModeUpdate(percentage);
  return true;
}

void Builder::PlaneModeUpdate(std::uint32_t m) {
  if (e_.m_xDiffVXPlane != 1) return;
  const bool one = geo_.vx_planes == 1;
  std::uint8_t& attr = e_.m_stOnePassAttr;
  if (e_.DoCheckN18Flash() || e_.DoCheckN28Flash() || (e_.DoCheckB16AFlash() && geo_.fs_planes == 4 && !one))
    attr = static_cast<std::uint8_t>(attr | 0x18);
  else if ((e_.DoCheckB16AFlash() || e_.DoCheckBICS4Flash() || e_.DoCheckBICS3Flash()) && one)
    attr = static_cast<std::uint8_t>((attr & ~0x10) | 0x08);
  b_.bOnePassAttribute(attr);
  const std::uint8_t name = b_.bOnePassBinName();
  if ((attr & 0x02) != 0 && m == 0 && (name == 1 || name == 2)) b_.bOnePassBinName(1);
  else if ((name == 3 || name == 4) && e_.DoCheckB16AFlash()) b_.bOnePassBinName(2);
  else if (name == 5) b_.bOnePassBinName(3);
}

// Step 9: another pass (again), or the end; false when the build gives up.
bool Builder::EndOfPass(bool* again) {
  *again = false;
  if (remaining_ == 0) return true;
  const int left = static_cast<int>(remaining_);
  if (own_ && !all_tried_) {
    current_ = order_[++pos_];
    all_tried_ = pos_ + 1 >= groups_;
    e_.DbgPrint1(kT, left);
    *again = true;
    return true;
  }
  if ((b_.bSpecialCaseFlag() & kTwoGroupBit) != 0 && current_ == b_.bGroupOrder() && !own_ && !second_) {
    std::uint8_t* cis = e_.m_pbCISImage;
    if (k_ > 0 && k_ < kPageEntries) {
      if (cis != nullptr) {
        cis[0x33] = static_cast<std::uint8_t>(k_ - 1);
        cis[0x32] = static_cast<std::uint8_t>(link_pages_ - 1);
      }
      if (!StorePage()) return false;
    } else if (cis != nullptr) {
      cis[0x33] = 0xFF;
      cis[0x32] = static_cast<std::uint8_t>(link_pages_ - 2);
    }
    const std::uint16_t linked = static_cast<std::uint16_t>(e_.m_pstVxBitTbl->wGoodVxBlkCnt - remaining_);
    b_.wFirstGroupLinkedBlk(linked);
    if (std::uint8_t* area = e_.m_ppBootBufG0[qv::kBootEntryExtCrdMod]; area != nullptr)
      qv::PutBe32(area, std::uint32_t{linked} * b_.wUserPageNum() * b_.bVX_SectorPerPage());
    e_.DbgPrint1("[DoBuildLbaLinkTbl_ByVxBitmap] MultiGroup ON, Change Grouping.\n");
    second_ = true;
    current_ = 1 - current_;
    *again = true;
    return true;
  }
  e_.DbgPrint1(kT, left);
  if (!fallback_) {
    fallback_ = true;
    *again = true;
    return true;
  }
  return false;
}

bool Builder::PowerCycle() {
  if (own_) b_.bSpecialCaseFlag(static_cast<std::uint8_t>(b_.bSpecialCaseFlag() & ~kTwoGroupBit));
  e_.DbgPrint1("[DoBuildLbaLinkTbl_ByVxBitmap] Start Power Cycle Block\n");
  link::PowerCycleArea& pc = t_.stPowerCycle;
  qv::PutBe32(pc.link_pages, link_pages_);
  const std::uint32_t used = block_ + 1;
  if (used > link::kPowerCycleEntries) return false;  // no room for the entry
  const bool two = (b_.bSpecialCaseFlag() & kTwoGroupBit) != 0;
  const auto flag = [&](std::uint16_t entry) {
    return static_cast<std::uint8_t>(two && entry % groups_ != b_.bGroupOrder() ? kSecondGroup : 0x00);
  };
  const std::uint32_t unit = std::uint32_t{b_.bLinkCopyPageNum()} * b_.bLinkPageCopyNum();
  for (std::uint32_t i = 0; i < used; ++i) {
    link::PowerCycleEntry& p = pc.entries[i];
    const std::uint16_t c0 = ListEntry(i);
    const std::uint16_t c1 = ListEntry(used + i);
    qv::PutBe16(p.copy0, c0);
    p.copy0_flag = flag(c0);
    qv::PutBe16(p.copy1, c1);
    p.copy1_flag = flag(c1);
    const std::uint32_t pages = i + 1 < used ? b_.bLinkPagePerBlk() : in_block_ + 1;
    qv::PutBe16(p.pages, static_cast<std::uint16_t>((pages * unit) & 0xFF));
    for (std::uint32_t j = 0; j < pages; ++j)
      qv::PutBe16(p.first_page[j], static_cast<std::uint16_t>((j * unit) & 0xFF));
  }
  return true;
}

void Builder::PlaneMap() {
  if (!(e_.DoCheckB27AFlash() || e_.DoCheckB27BFlash() || (e_.DoCheckN18Flash() && e_.m_bCENum != 1))) return;
  std::uint8_t* map = t_.stPowerCycle.plane_map;
  std::memset(map, 0xFF, sizeof t_.stPowerCycle.plane_map);
  map[0x40] = map[0x41] = 0;
  for (std::uint32_t j = 0; j < 8; ++j) map[0x60 + 24 * j] = map[0x61 + 24 * j] = 0;
  for (std::uint8_t j = 0; j < 8; ++j) map[0x120 + j] = j;
}

void Builder::FixedAreas() {
  std::memset(t_.bExtA, 0, 10);
  std::memset(t_.bExtB, 0xFF, 6);
  t_.bExtB[6] = t_.bExtB[7] = 0;
  std::uint8_t* c = t_.bParamC;
  c[0] = c[1] = 0xFF;
  c[2] = 0;
  c[3] = 0xFF;
  for (std::uint8_t j = 0; j < 10; ++j) c[4 + j] = j;
  c[14] = 10;
  c[15] = 0xFF;
  const std::uint16_t good = static_cast<std::uint16_t>(b_.wUserBlkNum() - 1);
  qv::PutBe16(c + 16, good);
  qv::PutBe16(c + 18, good);
  c[20] = c[21] = 0;
  c[22] = 1;
  std::memset(c + 23, 0, 7);
  c[30] = c[31] = 0xFF;
  std::uint8_t* d = t_.bParamD;
  d[0] = 0;
  std::memset(d + 1, 0xFF, 15);
  d[16] = 0;
  d[17] = t_.bLinkPageCnt;
  std::memset(d + 18, 0, 14);

  link::LastLinkTable& last = *reinterpret_cast<link::LastLinkTable*>(t_.pbLastLinkTbl);
  std::memcpy(&last.power_cycle, &t_.stPowerCycle, sizeof last.power_cycle);
  std::memcpy(last.ext_b, t_.bExtB, sizeof last.ext_b);
  std::memcpy(last.param_c_low, c, 16);
  std::memcpy(last.param_c_high, c + 16, 16);
  std::memcpy(last.ext_a, t_.bExtA, sizeof last.ext_a);
  std::memcpy(last.param_d_low, d, 16);
  std::memcpy(last.param_d_high, d + 16, 16);
  std::memcpy(last.param_e, t_.bParamE, sizeof last.param_e);
  std::memcpy(&last.free_blocks, &t_.stFreeBlkTbl, sizeof last.free_blocks);
}

int Builder::Run() {
  const std::uint32_t per_ce = e_.GetPhysicalBlkCntPerCE();
  geo_.fs_planes = b_.FSPlane();
  geo_.vx_planes = b_.VXPlane();
  geo_.ratio = geo_.vx_planes == 0 ? 0 : geo_.fs_planes / geo_.vx_planes;
  geo_.ce_groups = e_.m_bVXExtIntMode == 0 ? 0 : e_.m_bCENum / e_.m_bVXExtIntMode;
  geo_.per_plane = geo_.vx_planes == 0 ? 0 : per_ce / geo_.vx_planes;
  geo_.zones_per_group = b_.bVX_ZonePerCEGrp();
  if (b_.bZonePerDie() != 0) geo_.dies = (b_.bFS_ZonePerCE() + b_.bZonePerDie() - 1u) / b_.bZonePerDie();
  if (geo_.ce_groups == 0) geo_.ce_groups = 1;
  if (!Checks()) return 0;
  listed_.assign(bits_.bits(), false);

  e_.DbgPrint1("[DoBuildLbaLinkTbl_ByVxBitmap] Update parameter\n");
  const std::uint16_t good = e_.m_pstVxBitTbl->wGoodVxBlkCnt;
  b_.wUserBlkNum(good);
  remaining_ = good;
  std::memset(page_, 0xFF, sizeof page_);
  SetUpGroups();
  if (remaining_ == 0) StartLastPage();

  for (bool again = true; again;) {
    if (v_ == Variant::kMultiDie && progress_ <= 0.8f) progress_ += 0.1f;
    const bool two = (b_.bSpecialCaseFlag() & kTwoGroupBit) != 0;
    grouped_walk_ = two || (e_.DoCheckB27BFlash() && e_.m_bCENum >= 2 && e_.m_xSwapCodeRsvOK == 0);
    bool ok = true;
    if (grouped_walk_) {
      e_.DbgPrint1("[DoBuildLbaLinkTbl_ByVxBitmap] MultiGroup ON\n");
      if (!own_ && groups_ != 2) {
        groups_ = 2;
        current_ = b_.bGroupOrder() & 1;
      }
      ok = GroupedWalk();
    } else if (v_ == Variant::kMain) {
      e_.DbgPrint1("[DoBuildLbaLinkTbl_ByVxBitmap] MultiGroup OFF \n");
      ok = InterleavedWalk();
    } else {
      e_.DbgPrint1(v_ == Variant::kMultiDie ? "[DoBuildLbaLinkTbl_ByVxBitmap] ,MultiCE OFF\n"
                                            : "[DoBuildLbaLinkTbl_ByVxBitmap] MultiGroup OFF \n");
      ok = SelectAndLink();
    }
    if (stopped_) {
      if (own_) b_.bSpecialCaseFlag(static_cast<std::uint8_t>(b_.bSpecialCaseFlag() & ~kTwoGroupBit));
      e_.m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_USER_STOP};
      return 0;
    }
    if (!ok || !EndOfPass(&again)) {
      if (own_) b_.bSpecialCaseFlag(static_cast<std::uint8_t>(b_.bSpecialCaseFlag() & ~kTwoGroupBit));
      return 0;
    }
  }
  if (remaining_ != 0) return 0;
  if (!PowerCycle()) return 0;
  PlaneMap();
  FixedAreas();
  e_.DbgPrint1("[DoBuildLbaLinkTbl_ByVxBitmap] End\n");
  return 1;
}

Variant Choose(const CDgInitK641& e) {
  const qv::BootInfo b = e.Boot();
  const std::uint32_t fs = b.FSPlane();
  const bool one = (b.bVX_Card_Mode()[1] & 0x1C) == 4;
  if (e.m_bCENum == 1 &&
      ((e.DoCheckB16AFlash() && fs == 4 && !one) ||
       ((e.DoCheckB16AFlash() || e.DoCheckBICS4Flash() || e.DoCheckBICS3Flash()) && one &&
        b.bOnePassBinName() == 5)))
    return Variant::kN18;
  if (b.bZonePerDie() != 0 && (b.bFS_ZonePerCE() + b.bZonePerDie() - 1) / b.bZonePerDie() > 1)
    return Variant::kMultiDie;
  return Variant::kMain;
}

int Build(CDgInitK641& e, _WorkingTbl_K641* table, Variant v) {
  if (table == nullptr || e.m_pstBoot == nullptr || e.m_pstVxBitTbl == nullptr ||
      e.m_pstVxBitTbl->pbTbl == nullptr)
    return 0;
  return Builder(e, *table, v).Run();
}

}  // namespace
}  // namespace dginit_k641

using dginit_k641::Build;
using dginit_k641::Choose;
using dginit_k641::Variant;

int CDgInitK641::DoBuildLbaLinkTbl_ByVxBitmap(_WorkingTbl_K641* table) {
  if (m_pstBoot == nullptr) return 0;
  return Build(*this, table, Choose(*this));
}

int CDgInitK641::DoBuildLbaLinkTbl_ByVxBitmap_MCEMDIE(_WorkingTbl_K641* table) {
  return Build(*this, table, Variant::kMultiDie);
}

int CDgInitK641::DoBuildLbaLinkTbl_ByVxBitmap_N18(_WorkingTbl_K641* table) {
  return Build(*this, table, Variant::kN18);
}
