// Station services for the window's tests: every outside call is recorded in
// order, any of the start-up calls can be made to fail, the settings come from
// a record the test fills, the mapping is plain memory and the pool queues
// nothing unless told to.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "jobs/device_factory.h"
#include "platform/text.h"
#include "settings/settings_file.h"
#include "ui/prompts.h"
#include "window/station_services.h"
#include "window/ui_device_table.h"

namespace qv::window::testing {

// A pool that starts no worker: AddWorkItem answers as the test says.
class FakePool : public jobs::CDeviceFactory {
 public:
  explicit FakePool(_stDIDeroSetting* s) : CDeviceFactory(s) {}
  int Initialize() override { return 0; }
  void Uninitialize() override { ++uninitialized; }
  void StopPort(int port) override { stopped.push_back(port); }
  void StopAll() override { ++stop_all; }
  int AddWorkItem(std::uint8_t port) override {
    added.push_back(port);
    return refused.count(port) ? 0 : 1;
  }
  std::set<int> refused;
  std::vector<int> added, stopped;
  int stop_all = 0, uninitialized = 0;
};

class RecordingServices : public StationServices {
 public:
  RecordingServices() : settings_(settings::DefaultSettings()) {}

  std::vector<std::string> calls;  // UI thread only
  std::map<std::u16string, int> profile;  // "Section/Key" -> value
  std::vector<std::pair<std::u16string, std::u16string>> written;  // "Section/Key", value
  std::string fail;  // the call that fails
  std::set<std::u16string> files;
  settings::LocalTime now{2026, 12, 17, 6, 5, 4, 321};
  _stDIDeroSetting settings_;
  ui::ScriptedPrompts prompts;
  FakePool* pool = nullptr;
  std::vector<std::u16string> traces;
  std::unique_ptr<UIDeviceTable> table;
  std::unique_ptr<SharedDeviceTable> mapping;
  std::mutex mapping_mu;  // stands for PortSentry's table lock

  platform::Clock* window_clock = nullptr;  // the window's threads' clock; null: real time
  platform::Clock& WindowClock() override { return window_clock ? *window_clock : platform::SystemClock(); }
  std::u16string ModulePath() override { return u"Z:\\station\\QV520DIDero.exe"; }
  std::u16string ProgramFolder() override { return u"Z:\\station\\"; }
  std::u16string ProgramName() override { return u"QV520DIDero"; }
  std::u16string FileVersion() override { return u"2.0.1.12"; }
  settings::LocalTime Now() override { return now; }
  std::u16string ComputerName() override { return u"LINE7"; }
  int ReadProfileInt(std::u16string_view section, std::u16string_view key, int def,
                     std::u16string_view) override {
    std::u16string k = std::u16string(section) + u"/" + std::u16string(key);
    calls.push_back("ReadProfileInt " + platform::ToUtf8(k));
    auto it = profile.find(k);
    return it == profile.end() ? def : it->second;
  }
  bool WriteProfileString(std::u16string_view section, std::u16string_view key,
                          std::u16string_view value, std::u16string_view) override {
    calls.push_back("WriteProfileString");
    written.push_back({std::u16string(section) + u"/" + std::u16string(key), std::u16string(value)});
    // The settings the next load gives hold what the window wrote back.
    if (section == u"DIDero" && key == u"LocationMode" && !value.empty())
      settings_.DIDeroOption.LocationMode = static_cast<BYTE>(value[0] - u'0');
    return true;
  }
  bool FileExists(std::u16string_view path) override {
    return files.count(std::u16string(path)) > 0 || file_bytes.count(std::u16string(path)) > 0;
  }
  // Whole files by path; a write the test fails leaves them as they were.
  std::map<std::u16string, std::string> file_bytes;
  bool fail_file_writes = false;
  int file_writes = 0;
  std::optional<std::string> ReadFileBytes(std::u16string_view path) override {
    auto it = file_bytes.find(std::u16string(path));
    if (it == file_bytes.end()) return std::nullopt;
    return it->second;
  }
  bool WriteFileBytes(std::u16string_view path, std::string_view bytes) override {
    ++file_writes;
    if (fail_file_writes) return false;
    file_bytes[std::u16string(path)] = std::string(bytes);
    return true;
  }
  bool AllocateDeviceTable() override {
    calls.push_back("AllocateDeviceTable");
    if (fail == "AllocateDeviceTable") return false;
    table = std::make_unique<UIDeviceTable>();
    SetUIDeviceTable(table.get());
    return true;
  }
  void FreeDeviceTable() override {
    calls.push_back("FreeDeviceTable");
    SetUIDeviceTable(nullptr);
    table.reset();
  }
  int StartUSBDeviceChangeNotification(const std::u16string&) override {
    calls.push_back("StartUSBDeviceChangeNotification");
    return fail == "StartUSBDeviceChangeNotification" ? 0 : 1;
  }
  int StopUSBDeviceChangeNotification() override {
    calls.push_back("StopUSBDeviceChangeNotification");
    return 1;
  }
  int RefreshAllUSBDevice(int a, int b, int c) override {
    calls.push_back("RefreshAllUSBDevice " + std::to_string(a) + std::to_string(b) + std::to_string(c));
    return 1;
  }
  int InstallPopupHook() override {
    calls.push_back("InstallPopupHook");
    return 1;
  }
  int RemovePopupHook() override {
    calls.push_back("RemovePopupHook");
    return 1;
  }
  // While set, CopySharedSlots copies and then waits until the test lets it go.
  std::atomic<bool> hold_copies{false};
  std::atomic<int> copies_made{0};
  int CopySharedSlots(UsbDeviceRecord* out) override {
    {
      std::lock_guard<std::mutex> lock(mapping_mu);
      if (!mapping) return 0;
      std::memcpy(out, mapping->Slot, sizeof mapping->Slot);
    }
    copies_made.fetch_add(1);
    while (hold_copies.load()) std::this_thread::yield();
    return 1;
  }
  int CopySharedSlotsUnused(UsbDeviceRecord* out) {
    std::lock_guard<std::mutex> lock(mapping_mu);
    if (!mapping) return 0;
    std::memcpy(out, mapping->Slot, sizeof mapping->Slot);
    return 1;
  }
  SharedDeviceTable* OpenMapping(const std::u16string&, std::u16string* step, std::u16string* error) override {
    calls.push_back("OpenMapping");
    if (fail == "OpenMapping") {
      *step = u"CreateFileMapping";
      *error = u"Access is denied.";
      return nullptr;
    }
    mapping = std::make_unique<SharedDeviceTable>();
    std::memset(mapping.get(), 0x5A, sizeof *mapping);  // the window clears it
    return mapping.get();
  }
  void CloseMapping() override {
    calls.push_back("CloseMapping");
    std::lock_guard<std::mutex> lock(mapping_mu);
    mapping.reset();
  }
  int LoadMPSettingIni(_stDIDeroSetting& record) override {
    calls.push_back("LoadMPSettingIni");
    if (fail == "LoadMPSettingIni") return 0;
    record = settings_;
    return 1;
  }
  void LoadQCSettingIni(_stDIDeroSetting&) override { calls.push_back("LoadQCSettingIni"); }
  std::unique_ptr<jobs::CDeviceFactory> CreatePool(_stDIDeroSetting* s) override {
    calls.push_back("CreatePool");
    auto p = std::make_unique<FakePool>(s);
    pool = p.get();
    return p;
  }
  void OpenStationLog(std::u16string_view path) override {
    calls.push_back("OpenStationLog " + platform::ToUtf8(path));
  }
  bool TriggerWindowPresent() override {
    calls.push_back("TriggerWindowPresent");
    return false;
  }
  bool StartProgram(const std::u16string& program, const std::u16string& argument) override {
    calls.push_back("StartProgram " + platform::ToUtf8(program) + " " + platform::ToUtf8(argument));
    return true;
  }
  ui::Prompts& Prompts() override { return prompts; }
  void Trace(const std::u16string& line) override { traces.push_back(line); }
  void FinishedProductSetting(QWidget*, std::u16string_view settings_file,
                              resources::UiLanguage) override {
    questions.emplace_back(settings_file);
  }
  std::vector<std::u16string> questions;  // settings files the question was asked with
};

}  // namespace qv::window::testing
