#include "object_names.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/text.h"

namespace platform::internal {
namespace {

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

std::string Escape(std::u16string_view text) {
  std::string out;
  for (unsigned char c : ToUtf8(text)) {
    if (c > 0x20 && c < 0x7F && c != '/' && c != '\\' && c != '%') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// FNV-1a, 64 bits.
std::uint64_t Hash(const std::string& s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

}  // namespace

std::string PosixObjectName(std::u16string_view name, std::size_t max_bytes) {
  std::string scope;
  if (StartsWithNoCase(name, u"Global\\")) {
    name.remove_prefix(7);
    scope = "global-";
  } else {
    if (StartsWithNoCase(name, u"Local\\")) name.remove_prefix(6);
    scope = "local-" + std::to_string(geteuid()) + "-";
  }
  if (name.empty()) return std::string();
  // Processes started with one QV_OBJECT_NAMESPACE share their objects with each
  // other only, as the processes of one Windows session do: stations in separate
  // folders (tests run side by side) then neither see nor block each other.
  if (const char* ns = std::getenv("QV_OBJECT_NAMESPACE"); ns != nullptr && *ns != 0)
    scope = "ns-" + Escape(FromUtf8(ns)) + "-" + scope;
  std::string full = scope + Escape(name);
  if (full.size() <= max_bytes) return full;
  char tail[20];
  std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(Hash(full)));
  return full.substr(0, max_bytes - 17) + tail;
}

}  // namespace platform::internal
