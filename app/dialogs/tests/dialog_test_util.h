// Helpers of the dialog tests: settings files written by hand, and a reader that
// is not ours (iconv and Python's configparser) for what the dialogs write.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "platform/paths.h"
#include "test_util.h"

namespace dialogs_test {

using platform_test::kBom;
using platform_test::Le;
using platform_test::ReadBytes;
using platform_test::WriteBytes;

inline std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The file as UTF-8 text through iconv (UTF-16 with its byte-order mark).
inline std::string Utf16FileText(const std::filesystem::path& file) {
  return RunCommand("iconv -f UTF-16 -t UTF-8 '" + file.string() + "'");
}

// Every "section.key" of a UTF-16 settings file with its value, read by Python's
// configparser (keys keep their case). "!error" on a file it cannot read.
inline std::map<std::string, std::string> IniValues(const std::filesystem::path& file) {
  std::string script =
      "import configparser,sys\n"
      "c=configparser.RawConfigParser(strict=False,interpolation=None)\n"
      "c.optionxform=str\n"
      "try:\n"
      "  c.read_string(open(sys.argv[1],encoding='utf-16').read())\n"
      "except Exception as e:\n"
      "  print('!error='+type(e).__name__);sys.exit(0)\n"
      "for s in c.sections():\n"
      "  for k,v in c.items(s): print(s+'.'+k+'='+v)\n";
  std::filesystem::path py = file.parent_path() / "read_ini.py";
  WriteBytes(py, script);
  std::string out = RunCommand("python3 '" + py.string() + "' '" + file.string() + "'");
  std::map<std::string, std::string> values;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return values;
}

}  // namespace dialogs_test
