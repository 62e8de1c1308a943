/*
 * Hands out window message ids by name, counting up from kFirstRegisteredMessage. Names that
 * differ only in ASCII case share one id, and ids are not given back while the process runs.
 */
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/messages.h"
#include "platform/text.h"

namespace platform {
namespace {

struct Registry {
  std::mutex mu;
  std::unordered_map<std::u16string, std::uint32_t> ids;  // key: ASCII lower case
  std::uint32_t next = kFirstRegisteredMessage;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: usable during exit
  return *registry;
}

}  // namespace

std::uint32_t RegisterWindowMessage(std::u16string_view name) {
  if (name.empty()) return 0;
  std::u16string key(name);
  for (char16_t& c : key) c = AsciiLower(c);
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.ids.find(key);
  if (it != r.ids.end()) return it->second;
  // With the range used up, new names get 0, while known names still resolve above.
  if (r.next > kLastRegisteredMessage) return 0;
  std::uint32_t id = r.next++;
  r.ids.emplace(std::move(key), id);
  return id;
}

}  // namespace platform
