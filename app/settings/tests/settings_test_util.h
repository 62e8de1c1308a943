// A temporary folder with settings files written by hand, for the settings tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/paths.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "test_util.h"

namespace settings_test {

using platform_test::kBom;
using platform_test::Le;
using platform_test::ReadBytes;
using platform_test::WriteBytes;

// `n` copies of `s`.
inline std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class SettingsFolder : public ::testing::Test {
 protected:
  SettingsFolder() { std::memset(&qc_, 0, sizeof qc_); }
  std::u16string Path(const char* name) const { return platform::WindowsPath(dir_.path() / name); }
  std::filesystem::path Native(const char* name) const { return dir_.path() / name; }
  // A station file holding `ascii` (UTF-16 with BOM).
  std::u16string Station(const std::string& ascii) { return StationBytes(Le(ascii)); }
  // A station file holding the given UTF-16LE bytes behind the BOM.
  std::u16string StationBytes(const std::string& utf16le) {
    WriteBytes(Native("DIDero.ini"), kBom + utf16le);
    return Path("DIDero.ini");
  }
  // The text of one section of a written UTF-16 file, as ASCII (from its header to
  // the next one).
  std::string SectionOf(const char* name, const std::string& section) const {
    std::string bytes = ReadBytes(Native(name));
    std::string ascii;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) ascii.push_back(bytes[i]);
    std::size_t at = ascii.find("[" + section + "]");
    if (at == std::string::npos) return std::string();
    std::size_t end = ascii.find("\r\n[", at);
    return ascii.substr(at, end == std::string::npos ? std::string::npos : end + 2 - at);
  }

  platform_test::TempDir dir_;
  _stQCSetting qc_;
};

}  // namespace settings_test
