// The two files the sorting library reads from the host folder:
// - the retry file: whatever name the options give, only a file under the host
//   folder opens; a name that does not open sends nothing; a set that loads sends
//   exactly the file's bytes 4096.. of the set (zeros past the end of the file),
//   and the flag behind it only for sets 2 and 3 of the one maker that needs it;
// - the settings file: a key stored first in its section reads back as the value
//   written (LogAtt as 16 bits, hex keys in hex), a key the file does not hold
//   gives its default, and reading changes neither the file nor a later read.
//
// Input: a selector byte (even: the retry file, odd: the settings file).
// Retry file: the set, the set size (32 bits), the maker byte, a name byte (even:
// the file's own name, odd: the 48 name bytes follow), then the file's content.
// Settings file: the setting (modulo the count), a form byte (bit 0: hex keys
// without "0x"), the value (32 bits), then more lines of the file.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "binsort/aux_cmds.h"
#include "binsort/context.h"
#include "binsort/settings_log.h"
#include "fuzz_input.h"
#include "fuzz_target.h"
#include "platform/fake_clock.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using qv_fuzz::FuzzInput;

constexpr char kRetryName[] = "retry.bin";
constexpr std::size_t kSentFrom = binsort::kRetrySentFrom;
constexpr std::size_t kSentBytes = binsort::kRetrySetBytes - binsort::kRetrySentFrom;
constexpr std::uint8_t kFlagMaker = 0xEC;

struct Sent {
  std::vector<std::uint8_t> cdb;
  std::uint8_t direction = 0;
  std::vector<std::uint8_t> data;
};

std::vector<Sent>& Log() {
  static std::vector<Sent> log;
  return log;
}

// Every command completes; a data-in command reads zeros.
int Command(std::uint32_t, std::uint8_t, SptiCommand* request, int, std::uint8_t) {
  Sent s;
  s.cdb.assign(request->Cdb, request->Cdb + request->CdbLength);
  s.direction = request->Direction;
  auto* data = static_cast<std::uint8_t*>(request->Data);
  if (request->Direction == kSptiDataOut && data != nullptr) s.data.assign(data, data + request->DataLength);
  if (request->Direction == kSptiDataIn && data != nullptr) std::memset(data, 0, request->DataLength);
  Log().push_back(std::move(s));
  return 1;
}

void Progress(std::uint8_t, std::uint8_t, std::uint8_t*, float) {}

struct Rig {
  Rig() {
    clock.SetAutoAdvance(true);
    fs::create_directories(dir.path() / "host" / "Configuration");
    binsort::RunEnv env;
    env.clock = &clock;
    env.seed = 1;
    env.host_folder = platform::WindowsPath(dir.path() / "host") + u"\\";
    t = binsort::NewContext(env, Progress, Command);
    t->bVxChip = 6;
    binsort::S_SetControllerAddressMap(*t, false);
  }
  fs::path Host() const { return dir.path() / "host"; }
  platform_test::TempDir dir;
  platform::FakeClock clock;
  std::unique_ptr<binsort::sThrd> t;
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

bool Under(const fs::path& path, const fs::path& folder) {
  const fs::path p = path.lexically_normal();
  const fs::path f = folder.lexically_normal();
  const auto mismatch = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  return mismatch.first == f.end();
}

void RetryFile(Rig& rig, FuzzInput& in) {
  binsort::sThrd& t = *rig.t;
  const std::uint8_t set = in.Byte();
  const std::uint32_t set_size = in.U32();
  t.bVender = in.Byte();
  const bool own_name = in.Byte() % 2 == 0;
  std::memset(t.retry_file, 0, sizeof t.retry_file);
  if (own_name)
    std::memcpy(t.retry_file, kRetryName, sizeof kRetryName);
  else
    in.Fill(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(t.retry_file), sizeof t.retry_file));
  const auto content = in.Rest();
  const fs::path file = rig.Host() / kRetryName;
  platform_test::WriteBytes(file, std::string(content.begin(), content.end()));
  t.bInit4Variant = 0;
  t.bRetrySet = 0xEE;
  t.exiting = false;
  t.last_command_failed = false;
  Log().clear();

  // Whatever the name, what it resolves to stays under the host folder.
  const std::optional<fs::path> path = binsort::C_RetryFilePath(t);
  if (path) QV_FUZZ_CHECK(Under(*path, rig.Host()));
  const int loaded = binsort::C_LoadRetrySet(t, set, set_size);
  QV_FUZZ_CHECK(loaded == 0 || loaded == 1);
  if (own_name) QV_FUZZ_CHECK(loaded == 1);
  if (loaded == 0) {
    QV_FUZZ_CHECK(Log().empty());
    QV_FUZZ_CHECK(t.bRetrySet == 0xEE);
    return;
  }
  std::error_code ec;
  QV_FUZZ_CHECK(path && fs::equivalent(*path, file, ec));
  QV_FUZZ_CHECK(t.bRetrySet == set);
  const std::vector<Sent>& log = Log();
  QV_FUZZ_CHECK(!log.empty());
  const std::vector<std::uint8_t> dma = {0xE0, 0x27, 0xD0, 0, 0, 0, 0, 0, binsort::kRetrySectors};
  QV_FUZZ_CHECK(log[0].direction == kSptiDataOut);
  QV_FUZZ_CHECK(std::equal(dma.begin(), dma.end(), log[0].cdb.begin()));
  QV_FUZZ_CHECK(std::all_of(log[0].cdb.begin() + dma.size(), log[0].cdb.end(), [](auto b) { return b == 0; }));
  // The set's bytes from the file, zeros past its end.
  std::vector<std::uint8_t> expected(kSentBytes, 0);
  const std::uint64_t from = std::uint64_t{set} * set_size + kSentFrom;
  for (std::size_t i = 0; i < kSentBytes && from + i < content.size(); ++i) expected[i] = content[from + i];
  QV_FUZZ_CHECK(log[0].data == expected);
  const bool flag = (set == 2 || set == 3) && t.bVender == kFlagMaker;
  if (!flag) {
    QV_FUZZ_CHECK(log.size() == 1);
    return;
  }
  // The flag 00 00 00 01 goes to 0x0A40 after the set.
  QV_FUZZ_CHECK(log.size() >= 2);
  for (std::size_t i = 1; i < log.size(); ++i) QV_FUZZ_CHECK(log[i].cdb[1] != 0x27);
}

std::string Ascii(std::u16string_view text) { return platform::ToUtf8(std::u16string(text)); }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void SettingsFile(Rig& rig, FuzzInput& in) {
  const binsort::sThrd& t = *rig.t;
  constexpr auto kCount = static_cast<std::size_t>(binsort::Setting::kCount);
  const auto chosen = static_cast<binsort::Setting>(in.Byte() % kCount);
  const bool bare_hex = (in.Byte() & 1) != 0;
  const std::uint32_t value = in.U32();
  const binsort::SettingKey& key = binsort::SettingKeyOf(chosen);
  char text[16];
  if (key.hex)
    std::snprintf(text, sizeof text, bare_hex ? "%X" : "0x%X", value);
  else
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  const auto more = in.Rest();
  std::string file = "[" + Ascii(key.section) + "]\r\n" + Ascii(key.key) + "=" + text + "\r\n";
  file.append(more.begin(), more.end());
  const fs::path path = rig.Host() / "Configuration" / "DIDero.ini";
  platform_test::WriteBytes(path, file);
  // A file the reader takes as no text gives every default; nothing more to check.
  const bool text_file = platform::IsProfileText(file);
  const std::string folded = Lower(file);

  std::vector<int> first(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    const auto s = static_cast<binsort::Setting>(i);
    const binsort::SettingKey& k = binsort::SettingKeyOf(s);
    const int v = binsort::S_GetSetting(t, s);
    first[i] = v;
    if (s == binsort::Setting::kLogAtt) QV_FUZZ_CHECK(v >= 0 && v <= 0xFFFF);
    if (!text_file) continue;
    if (s == chosen) {
      const int expected = s == binsort::Setting::kLogAtt ? static_cast<int>(value & 0xFFFF) : static_cast<int>(value);
      QV_FUZZ_CHECK(v == expected);
    } else if (folded.find(Lower(Ascii(k.key))) == std::string::npos) {
      QV_FUZZ_CHECK(v == k.default_value);
    }
  }
  QV_FUZZ_CHECK(platform_test::ReadBytes(path) == file);
  for (std::size_t i = 0; i < kCount; ++i)
    QV_FUZZ_CHECK(binsort::S_GetSetting(t, static_cast<binsort::Setting>(i)) == first[i]);
}

}  // namespace

QV_FUZZ_TARGET(sort_retry_and_settings) {
  FuzzInput in(data, size);
  Rig& rig = TheRig();
  if (in.Byte() % 2 == 0)
    RetryFile(rig, in);
  else
    SettingsFile(rig, in);
  return 0;
}
