// Station services for the window's tests: every outside call is recorded in
// order, any of the start-up calls can be made to fail, the settings come from
// a record the test fills, the mapping is plain memory and the pool queues
// nothing unless told to.
#pragma once

#include <QWidget>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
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
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/window.h"
#include "settings/settings_file.h"
#include "ui/prompts.h"
#include "window/station_services.h"
#include "window/remote_link.h"
#include "window/ui_device_table.h"

namespace qv::window::testing {

// A pool that starts no worker: AddWorkItem answers as the test says.
class FakePool : public jobs::CDeviceFactory {
 public:
  // The settings record goes straight to the base class; the fake itself reads nothing from it.
  explicit FakePool(_stDIDeroSetting* s) : CDeviceFactory(s) {}
  // Answers without calling the base class, so no worker thread is started.
  int Initialize() override { return 0; }
  // Runs on the window's stopper thread while the UI thread only pumps.
  void Uninitialize() override {
    // The count and the list have no lock. That holds only while the UI thread adds nothing to the
    // same list during the stop.
    ++uninitialized;
    if (events != nullptr) events->push_back("Uninitialize");
  }
  // Not owned. CreatePool points it at the services' call list, so the stop shows up in order
  // among the other calls; the services must outlive the pool.
  std::vector<std::string>* events = nullptr;
  void StopPort(int port) override { stopped.push_back(port); }
  void StopAll() override { ++stop_all; }
  // The port is noted before the answer, so a refused one is in the list too: with 3 in refused,
  // AddWorkItem(3) returns 0 and added still ends with 3.
  int AddWorkItem(std::uint8_t port) override {
    added.push_back(port);
    return refused.count(port) ? 0 : 1;
  }
  std::set<int> refused;
  std::vector<int> added, stopped;
  int stop_all = 0, uninitialized = 0;
};

// Most calls are only noted and answered from the fields below, which a test fills before or
// between the window's steps. Settings saves do reach a real file in a temporary folder, the
// device table is really installed for the window's code, and real_link switches the remote calls
// to the true client.
class RecordingServices : public StationServices {
 public:
  RecordingServices() : settings_(settings::DefaultSettings()) {
    // mkdtemp replaces the six X in place, so the pattern has to be a writable string. Each object
    // gets a folder of its own and tests cannot see each other's settings.
    std::string pattern = (std::filesystem::temp_directory_path() / "qvwindow-XXXXXX").string();
    // folder_ stays empty if the folder could not be made, and the destructor relies on that.
    if (::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    ini = platform::WindowsPath(folder_ / "DIDero.ini");
  }
  ~RecordingServices() override {
    // With an error code remove_all reports a failed delete there instead of throwing a filesystem
    // error out of the destructor.
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  // A copy would name the same folder, and the first of the two destroyed would delete it under
  // the other.
  RecordingServices(const RecordingServices&) = delete;
  RecordingServices& operator=(const RecordingServices&) = delete;

  // The settings file the window's keys and saves go to (whatever path the
  // window names), and the keys written, as "Section/Key".
  std::u16string ini;
  // Holds single-key writes only; whole saves appear in calls instead.
  std::vector<std::u16string> setting_keys;
  std::map<std::u16string, std::u16string> profile_text;  // "Section/Key" -> text read straight
  std::vector<std::u16string> log_lines;
  // The setting dialogs as the test scripts them: their result, after any edit
  // of the record. Unset: cancelled.
  std::function<int(_stDIDeroSetting*)> password_dialog, mp_dialog, qc_dialog;
  std::vector<std::u16string> passwords_given;
  bool open_result = true, close_result = true, detached_result = true;

  std::u16string ReadProfileString(std::u16string_view section, std::u16string_view key, std::u16string_view def,
                                   std::u16string_view) override {
    // Looks only in profile_text and not in the ini file, so a key the window has just written is
    // not seen here unless the test adds it.
    auto it = profile_text.find(std::u16string(section) + u"/" + std::u16string(key));
    return it == profile_text.end() ? std::u16string(def) : it->second;
  }
  bool WriteSettingKey(const _stDIDeroSetting& record, std::u16string_view section, std::u16string_view key,
                       std::u16string_view) override {
    // Noted before the write, so the key is listed even if writing fails. The path the window
    // passes is ignored in favour of ini.
    setting_keys.push_back(std::u16string(section) + u"/" + std::u16string(key));
    return settings::WriteSettingKey(record, section, key, ini);
  }
  bool WriteVendorIndexKey(const _stDIDeroSetting& record, std::u16string_view) override {
    setting_keys.push_back(u"DIDero/VendorIndex");
    return settings::WriteVendorIndexKey(record, ini);
  }
  bool SaveMPSettingIni(const _stDIDeroSetting& record) override {
    calls.push_back("SaveMPSettingIni");
    // Set before the file is written and whatever the save returns, so a later LoadMPSettingIni
    // hands back this record.
    settings_ = record;  // what the next load gives
    return settings::SaveStationSettings(record, ini);
  }
  bool SaveQCSettingIni(const _stDIDeroSetting& record) override {
    // Unlike the MP save this leaves settings_ alone: the next load does not give back what was
    // saved here, only the file does.
    calls.push_back("SaveQCSettingIni");
    return settings::SaveQCSettings(record, ini);
  }
  // A key of the settings file as it now stands.
  std::u16string IniValue(std::u16string_view section, std::u16string_view key) {
    // The default text tells a missing key from one that is present but empty.
    return platform::GetPrivateProfileStringW(section, key, u"<none>", 260, ini);
  }
  // Log lines go to a list of their own and leave the order in calls undisturbed.
  void WriteStationLog(std::u16string_view line) override { log_lines.emplace_back(line); }
  void CloseStationLog() override { calls.push_back("CloseStationLog"); }
  platform::Hwnd FindTriggerWindow() override {
    calls.push_back("FindTriggerWindow");
    // A real lookup through the platform layer, so a test can create a window of this name and
    // have it found.
    return platform::FindWindow(u"QV520MPTrigger");
  }
  bool StartDetachedProgram(const std::u16string& program) override {
    calls.push_back("StartDetachedProgram " + platform::ToUtf8(program));
    return detached_result;
  }
  void OpenDocument(const std::u16string& path) override {
    calls.push_back("OpenDocument " + platform::ToUtf8(path));
  }
  int PasswordDialog(QWidget*, _stDIDeroSetting* record, std::u16string_view password, std::u16string_view,
                     resources::UiLanguage) override {
    calls.push_back("PasswordDialog");
    // Kept before the dialog's result is known, so cancelled attempts count as well.
    passwords_given.emplace_back(password);
    // 2 is IDCANCEL, the result of a dialog the user closes without accepting. A script may edit
    // the record before it returns.
    return password_dialog ? password_dialog(record) : 2;
  }
  int MPSettingDialog(QWidget*, _stDIDeroSetting* record, resources::UiLanguage) override {
    calls.push_back("MPSettingDialog");
    return mp_dialog ? mp_dialog(record) : 2;
  }
  int QCSettingDialog(QWidget*, _stDIDeroSetting* record, resources::UiLanguage) override {
    calls.push_back("QCSettingDialog");
    return qc_dialog ? qc_dialog(record) : 2;
  }
  bool OpenRemoteIO(const _stRemoteIOSetting& remote) override {
    calls.push_back("OpenRemoteIO");
    // The call is noted in both modes; open_result counts only when the link is not real.
    if (real_link)
      return RemoteLinkClient::Open(remote, [](std::string_view bytes) {
        // Bytes from the peer go to the window's handler, and its replies leave directly through
        // the client. They do not pass SendRemoteIO, so they are missing from sent.
        AutoHandlerCallback(bytes, [](std::string_view r) { return RemoteLinkClient::Send(r); });
      });
    return open_result;
  }
  bool CloseRemoteIO(bool lan) override {
    calls.push_back(lan ? "CloseRemoteIO LAN" : "CloseRemoteIO serial");
    return real_link ? RemoteLinkClient::Close(lan) : close_result;
  }
  // The link through the library to a real peer instead of recorded results.
  bool real_link = false;

  bool SendRemoteIO(std::string_view text) override {
    // Added before sending, so a message that fails to go out is listed too.
    sent.emplace_back(text);
    return real_link ? RemoteLinkClient::Send(text) : send_result;
  }
  std::vector<std::string> sent;  // messages to the handler
  bool send_result = true;

  std::vector<std::string> calls;  // UI thread only
  std::map<std::u16string, int> profile;  // "Section/Key" -> value
  std::vector<std::pair<std::u16string, std::u16string>> written;  // "Section/Key", value
  // Compared by name in AllocateDeviceTable, StartUSBDeviceChangeNotification, OpenMapping and
  // LoadMPSettingIni; another name has no effect. As it is one string, only one of them fails at a
  // time.
  std::string fail;  // the call that fails
  // Files that merely exist. Reading one still gives nothing unless file_bytes has it as well.
  std::set<std::u16string> files;
  // Stands still unless the test changes it, so texts built from the time can be compared exactly.
  settings::LocalTime now{2026, 12, 17, 6, 5, 4, 321};
  _stDIDeroSetting settings_;
  ui::ScriptedPrompts prompts;
  // Not owned: CreatePool hands the pool to its caller, and this pointer is valid only as long as
  // the caller keeps it.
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
    // The key is part of the entry, so a test can check which settings were read and in what
    // order.
    calls.push_back("ReadProfileInt " + platform::ToUtf8(k));
    auto it = profile.find(k);
    return it == profile.end() ? def : it->second;
  }
  // Only the first character of LocationMode is taken: u"2" stores 2, and an empty value leaves
  // the setting as it was. Values written here are not added to profile, so ReadProfileInt does
  // not return them.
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
    // A missing file gives no value, while a file that exists with no content gives an empty
    // string.
    if (it == file_bytes.end()) return std::nullopt;
    return it->second;
  }
  bool WriteFileBytes(std::u16string_view path, std::string_view bytes) override {
    // Counts attempts, so a write that is made to fail is included.
    ++file_writes;
    if (fail_file_writes) return false;
    file_bytes[std::u16string(path)] = std::string(bytes);
    return true;
  }
  bool AllocateDeviceTable() override {
    calls.push_back("AllocateDeviceTable");
    if (fail == "AllocateDeviceTable") return false;
    table = std::make_unique<UIDeviceTable>();
    // Other code finds the table through this global pointer, so it is set only once the table
    // exists.
    SetUIDeviceTable(table.get());
    return true;
  }
  void FreeDeviceTable() override {
    calls.push_back("FreeDeviceTable");
    // The global pointer is cleared before the table is freed; the other way round it would
    // briefly point at released memory.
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
    // The three numbers are joined without a gap: arguments 1, 0, 1 are noted as
    // "RefreshAllUSBDevice 101".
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
  // Raised after the copy and before the wait. A test can wait for it to rise, change or close the
  // mapping while the caller is held, then clear hold_copies.
  std::atomic<int> copies_made{0};
  int CopySharedSlots(UsbDeviceRecord* out) override {
    {
      // The lock covers the copy alone. If it were held through the wait below, CloseMapping would
      // block until the test let the copy go.
      std::lock_guard<std::mutex> lock(mapping_mu);
      // Without a mapping the caller's buffer stays untouched and nothing is counted.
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
    // Filled with a nonzero pattern so that a start-up which forgets to clear the table leaves
    // visible junk rather than zeros that pass by luck.
    std::memset(mapping.get(), 0x5A, sizeof *mapping);  // the window clears it
    // The table stays owned here; the pointer is good until CloseMapping or the next OpenMapping.
    return mapping.get();
  }
  void CloseMapping() override {
    calls.push_back("CloseMapping");
    // Keeps the table from being freed in the middle of a copy on another thread; later copies
    // find no mapping and return 0.
    std::lock_guard<std::mutex> lock(mapping_mu);
    mapping.reset();
  }
  int LoadMPSettingIni(_stDIDeroSetting& record) override {
    calls.push_back("LoadMPSettingIni");
    // The caller's record is left as it was when the load fails.
    if (fail == "LoadMPSettingIni") return 0;
    record = settings_;
    return 1;
  }
  // Notes the call and leaves the record unchanged, so the QC fields keep what LoadMPSettingIni
  // put there.
  void LoadQCSettingIni(_stDIDeroSetting&) override { calls.push_back("LoadQCSettingIni"); }
  std::unique_ptr<jobs::CDeviceFactory> CreatePool(_stDIDeroSetting* s) override {
    calls.push_back("CreatePool");
    auto p = std::make_unique<FakePool>(s);
    p->events = &calls;
    // The address is taken before ownership passes to the caller, so the test can still reach the
    // fake.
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
  void FinishedProductSetting(QWidget* parent, std::u16string_view settings_file,
                              resources::UiLanguage) override {
    questions.emplace_back(settings_file);
    // Grows in step with questions: the entry at the same index tells whether the window was
    // visible for that question. A null parent counts as not shown.
    window_shown_at_question.push_back(parent != nullptr && parent->isVisible());
  }
  std::vector<std::u16string> questions;  // settings files the question was asked with
  std::vector<bool> window_shown_at_question;

 private:
  // Empty when no temporary folder could be made.
  std::filesystem::path folder_;
};

}  // namespace qv::window::testing
