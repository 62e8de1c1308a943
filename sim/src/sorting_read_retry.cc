// The sorting firmware's read retry: its item variables, the item selection (op 0x78
// mode 2), the page read with retry status (op 0x24) and its own retry in every read.
#include "sim/sorting_read_retry.h"

#include <algorithm>
#include <vector>

#include "command.h"

namespace sim::detail {

namespace {

constexpr std::uint8_t kSpace = 2;
constexpr std::size_t kSector = 512;
// Size of the order table in working memory and the cap on the retry loop, so a larger count byte
// cannot lead ReadSortingPage past the table.
constexpr std::uint8_t kMaxItems = 64;

std::uint16_t Var(const DriveState& s, std::uint16_t offset) {
  return static_cast<std::uint16_t>(s.sorting.options.var_base + offset);
}

std::uint8_t VarByte(const DriveState& s, std::uint16_t offset) { return s.memory.Byte(kSpace, Var(s, offset)); }

// Only the first byte of the one or two sectors sent is used. The item then applies to each
// ReadSortingPage call until another selection or PlaceReadRetryRegisters replaces it.
ScsiReply SelectItem(CommandEnv& env, const Command& cmd) {
  const std::uint8_t sectors = cmd.b(4);
  if (cmd.direction != DataDirection::kOut || (sectors != 1 && sectors != 2)) return Check(sense::kInvalidField);
  const auto bytes = TakeOut(env, cmd, sectors * kSector);
  if (!bytes) return Check(sense::kInvalidField);
  SortingReadRetryState& rr = env.state.sorting.read_retry;
  rr.forced_item = (*bytes)[0];
  ++rr.selections;
  return Good(static_cast<std::uint32_t>(bytes->size()));
}

// The reply is n data sectors followed by one status sector: with n = 2 it has 1536 bytes and the
// status starts at byte 1024. Byte 4 of the command may ask for more sectors than that, but not
// fewer.
ScsiReply ReadPageRetry(CommandEnv& env, const Command& cmd) {
  SortFlash& flash = SortFlashOf(env.state);
  const std::size_t n = cmd.b(15);
  const std::uint32_t block = cmd.be16(6);
  const std::uint16_t page = cmd.be16(10);
  const std::size_t bytes = (n + 1) * kSector;
  if (cmd.direction != DataDirection::kIn || n == 0 || std::size_t{cmd.b(4)} * kSector < bytes ||
      cmd.data.size() < bytes || block >= flash.Blocks() || page >= flash.PagesPerBlock())
    return Check(sense::kInvalidField);
  const std::uint32_t blocks[] = {block};
  const std::uint16_t pages[] = {page};
  if (flash.ReadFails(cmd.b(2), blocks, pages)) return Check(sense::kInternalFailure);
  const SortingPageRead r =
      ReadSortingPage(env, block, page, SortingStrength(env.state), SortingAccessOf(cmd), {});
  std::vector<std::uint8_t> reply(bytes, 0);
  // An uncorrectable page counts as data too: its sectors carry the block's pattern, and only the
  // status sector tells that the read failed.
  const bool data = r.result != sortresult::kBlank && r.result != sortresult::kAllFF;
  std::fill_n(reply.begin(), n * kSector, data ? flash.Pattern(block) : std::uint8_t{0xFF});
  std::uint8_t* status = reply.data() + n * kSector;
  if (r.result == sortresult::kUncorrectable) {
    status[sortop::kRetryStatusUncorrectable] = 0x01;
    status[sortop::kRetryStatusEccFlags] = 0x11;
  } else if (data) {
    status[sortop::kRetryStatusCorrected] = r.result;
  }
  return SendIn(env, cmd, reply);
}

}  // namespace

// A null result means that the command belongs to neither of these two operations.
Handler SortingRetryHandler(const Command& cmd) {
  if (cmd.b(2) == sortop::kReadPageRetry) return ReadPageRetry;
  if (cmd.b(2) == sortop::kBadColumnInfo && cmd.b(3) == sortop::kSelectItemMode) return SelectItem;
  return nullptr;
}

// Puts the retry variables back to their start values. The order table is the identity, so 3 items
// give 0, 1, 2 and zeros up to entry 63; with 0 items the own retry is off.
void PlaceReadRetryRegisters(DriveState& s) {
  const std::uint8_t items = s.config.sort_faults.retry_items;
  s.sorting.read_retry = {};
  std::vector<std::uint8_t> order(kMaxItems, 0);
  for (std::uint8_t i = 0; i < std::min(items, kMaxItems); ++i) order[i] = i;
  s.memory.SetByte(kSpace, Var(s, sortop::kOwnRetry), items ? 1 : 0);
  s.memory.SetByte(kSpace, Var(s, sortop::kRetryItemCount), items);
  s.memory.Write(kSpace, Var(s, sortop::kRetryItemOrder), order);
  s.memory.SetByte(kSpace, Var(s, sortop::kRandRetryStatus), 0);
}

SortingPageRead ReadSortingPage(CommandEnv& env, std::uint32_t block, std::uint16_t page, std::uint8_t strength,
                                SortAccess access, std::span<std::uint8_t> frames) {
  SortFlash& flash = SortFlashOf(env.state);
  SortFlashCounts& counts = env.counters.sort_flash;
  const std::uint8_t forced = env.state.sorting.read_retry.forced_item;
  // A selected item replaces the whole sequence below: one read with that item, without a plain
  // read before it or a retry after it.
  if (forced != kNormalReading) return {flash.ReadItem(block, page, forced, strength, access, counts, frames), false};
  const std::uint8_t plain = flash.Read(block, page, strength, access, counts, frames);
  // The switch, count and order come from working memory at each read, not from the configuration,
  // so a change made there takes effect at once.
  if (plain != sortresult::kUncorrectable || VarByte(env.state, sortop::kOwnRetry) == 0) return {plain, false};
  // Only a page with read-retry counts reads differently with an item; any other stays
  // uncorrectable whatever is tried.
  if (flash.HasRetryCounts(block, page)) {
    // The first item that reads ends the loop. With order 0, 1, 2 and a page that only item 1
    // reads, the flash sees a plain read, item 0 and item 1, and each goes into the same counts.
    const std::uint8_t n = std::min(VarByte(env.state, sortop::kRetryItemCount), kMaxItems);
    for (std::uint8_t i = 0; i < n; ++i) {
      const std::uint8_t item = VarByte(env.state, static_cast<std::uint16_t>(sortop::kRetryItemOrder + i));
      const std::uint8_t r = flash.ReadItem(block, page, item, strength, access, counts, frames);
      if (r != sortresult::kUncorrectable) return {r, true};
    }
  }
  // The flag tells that the own retry was entered, so it is true even when the page has no retry
  // counts and no item was tried.
  return {sortresult::kUncorrectable, true};
}

// Entry i becomes bit i, so {false, true, true} gives 0x06. Entries past the eighth have no bit,
// and an empty list clears the byte left by an earlier call.
void NoteRandRetryStatus(DriveState& state, const std::vector<bool>& retried) {
  std::uint8_t bits = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(retried.size(), 8); ++i)
    if (retried[i]) bits = static_cast<std::uint8_t>(bits | (1u << i));
  state.memory.SetByte(kSpace, Var(state, sortop::kRandRetryStatus), bits);
}

}  // namespace sim::detail
