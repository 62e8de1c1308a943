// The erase with the ready/busy test, the initial bad-block map and its die rules.
#include <algorithm>
#include <cstring>
#include <vector>

#include "binsort/device.h"
#include "binsort/page_lists.h"
#include "binsort/pretests.h"
#include "binsort/settings_log.h"
#include "pass_common.h"

namespace binsort {

namespace {

// Erases blocks, stores a two-bit answer for each one and turns the answers into the first
// bad-block maps. S_EraseAndTestRB either sweeps all dies in order, filling block_state and
// die_fail when recording is on, or erases in random order without storing codes.
// S_BuildInitialBadMap works from those codes, so a recording sweep belongs before it. It combines
// the codes with given bad blocks, a short retest, the even/odd pattern, die gaps and the test
// limit, and fails when too few good blocks are left. The bitmaps are indexed by the block number
// over all CEs.
constexpr std::uint8_t kStatusFewGood = 0x8E;
constexpr std::uint16_t kMinGoodBlocks = 16;
constexpr std::uint32_t kRandomBatch = 128;
constexpr std::uint32_t kRandomStep = 359;
constexpr platform::Millis kRetestWait{500};

using pass::DfsMode;
using pass::Ed3;
using pass::Hi;
using pass::Lo;
using pass::ModeBits;


// Sets the block in both maps, so that a map rebuilt from the given bad blocks still has it. The
// bitmaps are not range checked here; callers stay below wMaxBlock.
void MarkBad(sThrd& t, std::uint32_t block) {
  C_SetBit(t.known_bad, block);
  C_SetBit(t.given_bad, block);
}

std::uint32_t DieStart(const sThrd& t, std::uint32_t ce, std::uint32_t die) {
  // With 1100 blocks per die and 2200 per CE, die 1 of CE 1 starts at 1100 + 2200 = 3300.
  return die * t.wBlkPerDie + ce * std::uint32_t{t.wMaxBlockPerCE};
}

void Wait(sThrd& t, platform::Millis d) {
  if (t.env.clock) t.env.clock->Sleep(d);
}

// One pass of mode 0 over every CE and die. False when a stop ended it.
bool ErasePass(sThrd& t, bool record, bool status_fail, bool irb) {
  // Cleared at each pass, so a repeated pass does not add to the counts of the first.
  t.rb_good = t.rb_high = t.rb_bad = t.rb_long_count = 0;
  std::uint8_t codes[kRbChunkBlocks];
  for (std::uint32_t ce = 0; ce < t.bMaxCE; ++ce) {
    for (std::uint32_t die = 0; die < t.bDiesPerCE; ++die) {
      const std::uint32_t first = DieStart(t, ce, die);
      std::uint32_t count = t.wValidBlkPerDie;
      // The test-block count shortens the erase only in DFS mode; elsewhere S_BuildInitialBadMap
      // marks the blocks beyond it.
      if (DfsMode(t) && t.wTestBlkCnt != 0) count = std::min<std::uint32_t>(count, t.wTestBlkCnt);
      S_Log(t, S_Format("Start BlockwBlk:%u CE:%u Die:%u", first, ce, die), kLogTrace);
      std::uint32_t fails = 0;
      bool failed_at_once = false;
      for (std::uint32_t done = 0; done < count && !failed_at_once;) {
        if (IsSortStopped(t)) return false;
        const std::uint32_t at = first + done;
        const std::uint32_t chunk = std::min<std::uint32_t>(count - done, kRbChunkBlocks);
        D_EraseRange(t, Hi(at), Lo(at), static_cast<std::uint16_t>(chunk), 0, t.opt.bErsCnt);
        // Checked again after the erase, so that the answers of an interrupted erase are not
        // recorded.
        if (IsSortStopped(t)) return false;
        if (record) {
          std::memset(codes, 0, sizeof codes);
          D_ReadCtrlMem(t, t.addr.program_status, codes, chunk);
          std::uint32_t high = 0;
          for (std::uint32_t i = 0; i < chunk; ++i) {
            const std::uint8_t code = codes[i] & 3;
            S_SetBlockCode(t, at + i, code);
            switch (code) {
              case 0: ++t.rb_good; break;
              case 1: ++t.rb_high; ++high; break;
              case 2: ++t.rb_bad; break;
              default: ++t.rb_long_count; break;
            }
            // Codes 1, 2 and 3 all count against the die, though they are counted apart for the
            // log.
            if (code != 0) ++fails;
          }
          // A whole chunk answering 1 gives up on the die unless the kIRB setting is on. The later
          // chunks of that die are then not erased and their stored codes stay as they were.
          if (high == chunk && !irb) failed_at_once = true;
        }
        if (status_fail) S_MarkStatusFailRange(t, at, chunk);
        done += chunk;
        t.st.fraction = t.wMaxBlock ? static_cast<float>(first + done) / t.wMaxBlock : 0.0f;
        D_ReportProgress(t);
      }
      if (record && (failed_at_once || fails == t.wValidBlkPerDie)) {
        S_Log(t, S_Format("CE:%u Die:%u Fail", ce, die), kLogSteps);
        // Each CE has eight places: CE 2, die 1 is entry 17. Dies past the array are logged but
        // not stored.
        if (ce * 8 + die < sizeof t.die_fail) t.die_fail[ce * 8 + die] = 1;
      }
    }
  }
  return true;
}

void EraseAndTestAll(sThrd& t, bool record, bool status_fail) {
  const std::uint8_t kept_mode = t.bEd3Mode;
  // The mode is changed only for the sweep, and both ways out put the kept value back. Without SLC
  // erase a mode of 0x05 becomes 0x19: bit 0x04 goes, 0x18 is added.
  if (t.xSlcErase)
    t.bEd3Mode |= 0x04;
  else
    t.bEd3Mode = static_cast<std::uint8_t>((t.bEd3Mode & ~0x04) | 0x18);
  const bool irb = S_GetSetting(t, Setting::kIRB) != 0;
  for (;;) {
    if (!ErasePass(t, record, status_fail, irb)) {
      t.bEd3Mode = kept_mode;
      return;
    }
    if (!record) break;
    S_Log(t, S_Format("RB Long:%u RB High:%u RB Bad:%u RB Good:%u", t.rb_long_count, t.rb_high, t.rb_bad,
                      t.rb_good),
          kLogSteps);
    // The divisor is at least 3: 4096 blocks need 1365 good ones at the lowest setting, and a
    // higher setting asks for fewer.
    const std::uint32_t level = std::max(3, S_GetSetting(t, Setting::kRBLVL));
    if (S_CountBadCEDies(t) || t.rb_good >= t.wMaxBlock / level || t.xSlcErase) break;
    // A poor first pass is repeated once with SLC erase. The flag stays set after this method, and
    // it is also what ends the loop after the second pass.
    t.xSlcErase = 1;
    t.bEd3Mode |= 0x04;
    // A die that ends early in the second pass would otherwise keep codes from the first.
    std::fill(t.block_state.begin(), t.block_state.end(), 0);
    std::memset(t.die_fail, 0, 8);
  }
  // The bitmap of code 3 blocks is rebuilt only up to 0x8000 blocks; above that it is left alone.
  if (record && t.wMaxBlock <= 0x8000) {
    std::memset(t.rb_long, 0, sizeof t.rb_long);
    for (std::uint32_t b = 0; b < t.wMaxBlock; ++b)
      if (S_GetBlockCode(t, b) == 3) C_SetBit(t.rb_long, b);
  }
  t.bEd3Mode = kept_mode;
}

void EraseRandomly(sThrd& t, bool status_fail) {
  const std::uint32_t max_block = t.wMaxBlock;
  // The block count is a divisor below.
  if (max_block == 0) return;
  // Given bad blocks start as visited, so they are neither erased nor counted in the total.
  std::vector<std::uint8_t> visited(t.given_bad, t.given_bad + sizeof t.given_bad);
  const std::uint32_t total = C_CountClearBits(visited.data(), max_block);
  std::uint8_t kept_list[kTestBlockListBytes];
  // The test block list doubles as the buffer of the erase command, so the caller's list is kept
  // and copied back at the end.
  std::memcpy(kept_list, t.test_blocks, sizeof kept_list);
  std::uint32_t at = static_cast<std::uint32_t>((NowMillis(t).count() + S_Rand(t)) % max_block);
  std::uint32_t seen = 0, listed = 0;
  while (seen < total) {
    // From a random position the search moves up to the next unvisited block, wrapping at the end.
    // It terminates because seen below total means a clear bit is left.
    at = (at + static_cast<std::uint32_t>(S_Rand(t)) + kRandomStep) % max_block;
    while (C_TestBit(visited.data(), at)) at = (at + 1) % max_block;
    // An ineligible block counts as seen but is not listed, so the walk still finishes and a batch
    // can hold fewer than 128 entries.
    if (C_IsBlkEligible(t, static_cast<std::uint16_t>(at), false)) {
      S_PutBE16(t.test_blocks + 2 * listed, static_cast<std::uint16_t>(at));
      ++listed;
    }
    C_SetBit(visited.data(), at);
    ++seen;
    // A total of 300 gives batches at 128, 256 and 300. The entries take at most 256 bytes and
    // stay clear of the counts from byte 508 on.
    if (seen % kRandomBatch == 0 || seen == total) {
      S_PutBE16(t.test_blocks + 508, static_cast<std::uint16_t>(seen));
      t.test_blocks[511] = static_cast<std::uint8_t>(listed);
      D_EraseBlockList(t, 0, t.opt.bErsCnt);
      if (status_fail) S_MarkStatusFailList(t, t.test_blocks, listed);
      S_RandBytes(t, t.test_blocks, sizeof t.test_blocks);
      listed = 0;
      t.st.fraction = static_cast<float>(seen) / static_cast<float>(total);
      D_ReportProgress(t);
      // Leaves the loop rather than the method, so that the kept list is still copied back.
      if (IsSortStopped(t)) break;
    }
  }
  std::memcpy(t.test_blocks, kept_list, sizeof kept_list);
}

}  // namespace

std::uint8_t S_GetBlockCode(const sThrd& t, std::uint32_t block) {
  // A block outside the stored table reads as code 0, and storing a code for it does nothing.
  if (block / 4 >= t.block_state.size()) return 0;
  // Four blocks share a byte: block 6 is in byte 1, bits 4 and 5.
  return static_cast<std::uint8_t>((t.block_state[block / 4] >> (2 * (block % 4))) & 3);
}

void S_SetBlockCode(sThrd& t, std::uint32_t block, std::uint8_t code) {
  if (block / 4 >= t.block_state.size()) return;
  std::uint8_t& b = t.block_state[block / 4];
  const unsigned shift = 2 * (block % 4);
  b = static_cast<std::uint8_t>((b & ~(3u << shift)) | ((code & 3u) << shift));
}

void S_EraseAndTestRB(sThrd& t, int mode, bool record, bool status_fail) {
  if (mode == 0)
    EraseAndTestAll(t, record, status_fail);
  else
    EraseRandomly(t, status_fail);
}

bool S_BuildInitialBadMap(sThrd& t) {
  const std::uint32_t max_block = t.wMaxBlock;
  for (std::uint32_t b = 0; b < max_block; ++b) {
    const std::uint8_t code = S_GetBlockCode(t, b);
    // Codes 2 and 3 are always bad; code 1 is bad unless the option allows such blocks.
    if (code >= 2 || (code == 1 && !t.opt.bUseRBDelayBlk)) MarkBad(t, b);
    if (C_TestBit(t.given_bad, b)) C_SetBit(t.known_bad, b);
  }
  const std::uint8_t kept_mode = t.bEd3Mode;
  if (Ed3(t)) t.bEd3Mode = t.bPageType == 5 ? 20 : 4;
  // Retest the neighbours of the first bad block: an answer of one erase is not final.
  const std::uint32_t bytes = (max_block + 7) / 8;
  std::uint32_t group = 0;
  while (group < bytes && t.known_bad[group] == 0) ++group;
  // The retest covers the byte of the first bad block and the next one. If block 21 is the first
  // bad one, blocks 16 to 31 are looked at, and those already bad are skipped.
  if (group < bytes) {
    const std::uint8_t mode = static_cast<std::uint8_t>(ModeBits(t) | 0x28);
    for (std::uint32_t b = group * 8; b < group * 8 + 16 && b < max_block; ++b) {
      if (!C_TestBit(t.known_bad, b)) {
        Wait(t, kRetestWait);
        D_ProgramPages(t, Hi(b), Lo(b), 1, 0, 1, 0, t.bMaxSector, mode);
        Wait(t, kRetestWait);
        // The erase follows the program, so the status read next is the answer to the erase.
        D_EraseRange(t, Hi(b), Lo(b), 1, 0, t.opt.bErsCnt);
        std::uint8_t code = 0;
        D_ReadCtrlMem(t, t.addr.program_status, &code, 1);
        // The answers are joined by OR, so a good retest cannot clear an earlier code.
        S_SetBlockCode(t, b, static_cast<std::uint8_t>(S_GetBlockCode(t, b) | (code & 3)));
      }
      D_ReportProgress(t);
      if (IsSortStopped(t)) {
        t.bEd3Mode = kept_mode;
        return false;
      }
    }
  }
  t.bEd3Mode = kept_mode;
  for (std::uint32_t b = 0; b < max_block; ++b)
    if (S_GetBlockCode(t, b) == 2) MarkBad(t, b);

  if (t.bFlashOpt1 & 0x40) {
    for (std::uint32_t i = 0; i < bytes; ++i) {
      // 0x55 has the even blocks bad, so the odd ones are scanned, and 0xAA the reverse. The first
      // such byte decides.
      if (t.known_bad[i] == 0x55 || t.known_bad[i] == 0xAA) {
        t.bScanBlkMode = t.known_bad[i] == 0x55 ? kScanOddBlk : kScanEvenBlk;
        t.bPairCheck = t.opt.bHY_ChkInterCB;
        break;
      }
    }
  }
  if (t.bScanBlkMode == kScanEvenBlk || t.bScanBlkMode == kScanOddBlk) {
    const std::uint8_t m = t.bScanBlkMode == kScanEvenBlk ? 0xAA : 0x55;
    for (std::uint32_t i = 0; i < bytes; ++i) {
      t.known_bad[i] |= m;
      t.given_bad[i] |= m;
    }
    if (max_block % 8) {
      // The pattern also set bits past the last block. With 4100 blocks the last byte keeps only
      // its low four bits.
      const std::uint8_t keep = static_cast<std::uint8_t>((1u << (max_block % 8)) - 1);
      t.known_bad[bytes - 1] &= keep;
      t.given_bad[bytes - 1] &= keep;
    }
  }
  if (t.bMaxCE > 1 || t.bDiesPerCE > 1) S_MarkDieGaps(t);
  if (t.wTestBlkCnt != 0) {
    for (std::uint32_t ce = 0; ce < t.bMaxCE; ++ce)
      for (std::uint32_t die = 0; die < t.bDiesPerCE; ++die) {
        const std::uint32_t start = DieStart(t, ce, die);
        // The last die reaches to the end of its CE, so the blocks behind its own range are marked
        // as well.
        std::uint32_t end = die + 1 == t.bDiesPerCE ? (ce + 1) * std::uint32_t{t.wMaxBlockPerCE} : start + t.wBlkPerDie;
        end = std::min(end, max_block);
        for (std::uint32_t b = start + t.wTestBlkCnt; b < end; ++b) MarkBad(t, b);
      }
  }
  std::uint32_t good = 0;
  // Stops at the sixteenth good block. A false result after this loop comes with a status, while
  // one from a stop sets none here.
  for (std::uint32_t b = 0; b < max_block; ++b)
    if (!C_TestBit(t.known_bad, b) && ++good == kMinGoodBlocks) return true;
  SetSortStatus(t, 1, kStatusFewGood);
  return false;
}

void S_MarkDieGaps(sThrd& t) {
  for (std::uint32_t ce = 0; ce < t.bMaxCE; ++ce)
    for (std::uint32_t die = 0; die < t.bDiesPerCE; ++die) {
      const std::uint32_t start = DieStart(t, ce, die);
      auto mark = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t b = start + from; b < start + to && b < t.wMaxBlock; ++b) MarkBad(t, b);
      };
      if (ce * 8 + die < sizeof t.die_fail && t.die_fail[ce * 8 + die]) mark(0, t.wValidBlkPerDie);
      // Marks the unused blocks between one die and the next; the blocks behind the last die of a
      // CE are not touched here.
      if (die + 1 < t.bDiesPerCE) mark(t.wValidBlkPerDie, t.wBlkPerDie);
    }
}

bool S_CountBadCEDies(const sThrd& t) {
  if (DfsMode(t)) return true;
  // With a single die its own failure does not count, which lets the sweep repeat with SLC erase.
  if (t.bMaxCE <= 1 && t.bDiesPerCE <= 1) return false;
  for (std::uint32_t ce = 0; ce < t.bMaxCE && ce < 8; ++ce)
    for (std::uint32_t die = 0; die < t.bDiesPerCE && die < 8; ++die)
      if (t.die_fail[ce * 8 + die]) return true;
  return false;
}

int S_CountGoodCEs(const sThrd& t) {
  int good = 0;
  // One passing die is enough for the CE to count as good.
  for (std::uint32_t ce = 0; ce < t.bMaxCE && ce < 8; ++ce)
    for (std::uint32_t die = 0; die < t.bDiesPerCE && die < 8; ++die)
      if (!t.die_fail[ce * 8 + die]) {
        ++good;
        break;
      }
  return good;
}

void S_MergeExtraBad(sThrd& t) {
  for (std::size_t i = 0; i < kBlockBitmapBytes; ++i) {
    t.known_bad[i] |= t.extra_bad[i];
    t.given_bad[i] |= t.extra_bad[i];
  }
}

}  // namespace binsort
