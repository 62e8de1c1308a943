#include "fmtrunner/runner.h"

#include <sys/stat.h>

#include "platform/paths.h"
#include "platform/process.h"

namespace fmtrunner {
namespace {

// Length of the longest prefix of `text` of at most `limit` bytes that ends on
// a whole UTF-8 character.
std::size_t WholeCharacterPrefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

bool IsVolume(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISBLK(st.st_mode) || S_ISREG(st.st_mode);
}

// Formats drive `root`'s volume; true on success.
bool Format(const std::string& root, const std::string& label, const Environment& env,
            std::ostream& out) {
  const std::optional<char> letter = ParseRoot(root);
  if (!letter) return false;
  const std::optional<std::filesystem::path> target = VolumeTarget(*letter);
  if (!target) return false;
  if (const std::optional<std::string> why = RefusalOf(*target, env.units)) {
    out << "Refused " << target->string() << ": " << *why << ".\n";
    return false;
  }
  auto process =
      platform::Process::Start(*env.formatter, FormatterArguments(*target, label), {{}, true});
  if (!process) return false;
  if (process->Wait(env.timeout, env.clock ? *env.clock : platform::SystemClock()) !=
      platform::Process::WaitResult::kExited)
    return false;
  return process->ExitCode() == 0;
}

}  // namespace

std::optional<std::string> RefusalOf(const std::filesystem::path& target,
                                     const platform::linuxdev::MakerUnitCheck* units) {
  using platform::linuxdev::UnitVerdict;
  if (units == nullptr) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return std::nullopt;
    return "not an image file";
  }
  const platform::linuxdev::UnitCheck check = units->CheckNode(target);
  // No device node: the target is an image file (only those and block devices
  // are volumes).
  if (check.passed() || check.verdict == UnitVerdict::kNotADevice) return std::nullopt;
  return std::string(platform::linuxdev::VerdictText(check.verdict));
}

std::string JoinLabel(const std::vector<std::string>& argv) {
  std::string label;
  for (std::size_t i = 2; i < argv.size(); ++i) {
    if (i > 2) label += ' ';
    label += argv[i];
  }
  label.resize(WholeCharacterPrefix(label, kMaxLabelBytes));
  return label;
}

std::optional<char> ParseRoot(std::string_view root) {
  if (root.size() < 2 || root.size() > 3 || root[1] != ':') return std::nullopt;
  char letter = root[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  if (root.size() == 3 && root[2] != '\\' && root[2] != '/') return std::nullopt;
  return letter;
}

std::optional<std::filesystem::path> VolumeTarget(char letter) {
  // "X:" without a separator: a trailing one would make an image file unreachable.
  const char16_t root[] = {static_cast<char16_t>(letter), u':', 0};
  const std::filesystem::path native = platform::NativePath(root);
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::canonical(native, ec);
  if (ec || !IsVolume(target)) return std::nullopt;
  return target;
}

std::optional<std::filesystem::path> FindFormatter() {
  for (const char* candidate : {"/usr/sbin/mkntfs", "/sbin/mkntfs"}) {
    if (::access(candidate, X_OK) == 0) return std::filesystem::path(candidate);
  }
  return std::nullopt;
}

std::vector<std::string> FormatterArguments(const std::filesystem::path& target,
                                            std::string_view label) {
  // Quick, quiet, and forced: the target may be a whole device or an image file.
  std::vector<std::string> args = {"--quick", "--quiet", "--force"};
  if (!label.empty()) {
    args.push_back("--label");
    args.emplace_back(label);
  }
  // The target is absolute (it starts with '/'), so it is never taken for an option.
  args.push_back(target.string());
  return args;
}

int RunFmtRunner(const std::vector<std::string>& argv, std::ostream& out, const Environment& env) {
  out << "Begin FmtRunner.\n";
  for (std::size_t i = 0; i < argv.size(); ++i)
    out << "Argument " << i << " is " << argv[i] << ".\n";
  if (!env.formatter) {
    out << "Failed to get FormatEx fun.\n";
    return 0;
  }
  out << "Formatting disk....\n";
  const std::string root = argv.size() > 1 ? argv[1].substr(0, kMaxRootChars) : std::string();
  const bool done = Format(root, JoinLabel(argv), env, out);
  out << "End FmtRunner.\n" << (done ? "Format succeed.\n" : "Format failed.\n");
  return done ? 1 : 0;
}

}  // namespace fmtrunner
