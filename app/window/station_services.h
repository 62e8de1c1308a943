// What the main window's start-up, run control and end call outside itself:
// PortSentry, the mapping, the settings file, the pool, the trigger program,
// the clock and the prompts. One interface so that a test can record the order
// of the calls and make any of them fail; SystemServices is the program's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jobs/device_factory.h"
#include "resources/string_table.h"
#include "platform/profile.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "settings/didero_setting.h"
#include "settings/station_log.h"
#include "shared/device_table.h"
#include "ui/prompts.h"

namespace qv::window {

inline constexpr std::size_t kMappingBytes = 0x1E00000;

class StationServices {
 public:
  virtual ~StationServices() = default;

  // Program names: full module path, folder (with a trailing backslash), name
  // without ".exe", file version text.
  virtual std::u16string ModulePath() = 0;
  virtual std::u16string ProgramFolder() = 0;
  virtual std::u16string ProgramName() = 0;
  virtual std::u16string FileVersion() = 0;
  virtual settings::LocalTime Now() = 0;
  virtual std::u16string ComputerName() = 0;

  virtual int ReadProfileInt(std::u16string_view section, std::u16string_view key, int def,
                             std::u16string_view file) = 0;
  virtual bool WriteProfileString(std::u16string_view section, std::u16string_view key,
                                  std::u16string_view value, std::u16string_view file) = 0;
  virtual bool FileExists(std::u16string_view path) = 0;
  // A text key read straight from a settings file (`def` when missing).
  virtual std::u16string ReadProfileString(std::u16string_view section, std::u16string_view key,
                                           std::u16string_view def, std::u16string_view file) {
    return platform::GetPrivateProfileStringW(section, key, def, 260, file);
  }

  // The settings file as the controls and the setting dialogs write it: one key
  // of the record in its form; the MP sections (all but PASSWORD and
  // QCSetting); section QCSetting. False when the file was not written.
  virtual bool WriteSettingKey(const _stDIDeroSetting& record, std::u16string_view section,
                               std::u16string_view key, std::u16string_view file) = 0;
  virtual bool WriteVendorIndexKey(const _stDIDeroSetting& record, std::u16string_view file) = 0;
  virtual bool SaveMPSettingIni(const _stDIDeroSetting& record) = 0;
  virtual bool SaveQCSettingIni(const _stDIDeroSetting& record) = 0;

  // False when the device table cannot be had.
  virtual bool AllocateDeviceTable() = 0;
  virtual void FreeDeviceTable() = 0;

  virtual int StartUSBDeviceChangeNotification(const std::u16string& name) = 0;
  virtual int StopUSBDeviceChangeNotification() = 0;
  virtual int RefreshAllUSBDevice(int reenumerate, int descriptors, int notify) = 0;
  virtual int InstallPopupHook() = 0;
  virtual int RemovePopupHook() = 0;
  // The 64 shared slots, copied under PortSentry's table lock. Never call on
  // the UI thread (PortSentry holds that lock while it sends to the window).
  virtual int CopySharedSlots(UsbDeviceRecord* out) = 0;

  // The named mapping: opened, else created, then mapped. Null on failure, with
  // the step that failed ("CreateFileMapping" or "MapViewOfFile") and the
  // system's text in `error`.
  virtual SharedDeviceTable* OpenMapping(const std::u16string& name, std::u16string* step,
                                         std::u16string* error) = 0;
  virtual void CloseMapping() = 0;

  virtual int LoadMPSettingIni(_stDIDeroSetting& record) = 0;
  virtual void LoadQCSettingIni(_stDIDeroSetting& record) = 0;

  virtual std::unique_ptr<jobs::CDeviceFactory> CreatePool(_stDIDeroSetting* settings) = 0;

  virtual void OpenStationLog(std::u16string_view path) = 0;
  // The log opened at start: one line appended (nothing when it is not open);
  // closed (later lines are dropped).
  virtual void WriteStationLog(std::u16string_view line) = 0;
  virtual void CloseStationLog() = 0;

  virtual bool TriggerWindowPresent() = 0;
  // Starts the program at `program` with one argument, no shell, on its own:
  // it outlives the station.
  virtual bool StartProgram(const std::u16string& program, const std::u16string& argument) = 0;
  // The trigger program's window at the end (0 when none).
  virtual platform::Hwnd FindTriggerWindow() { return platform::FindWindow(u"QV520MPTrigger"); }
  // Starts `program` without arguments on its own: not awaited, never stopped
  // with the station. False when it could not be started.
  virtual bool StartDetachedProgram(const std::u16string& program) = 0;
  // Opens a local file with the desktop's default viewer.
  virtual void OpenDocument(const std::u16string& path) = 0;

  // The setting dialogs over `owner`, run modally on `record`; their results
  // (1 OK, 100 after an import, anything else cancelled). The password dialog
  // gets the current password in clear text and the settings file's path.
  virtual int PasswordDialog(QWidget* owner, _stDIDeroSetting* record, std::u16string_view password,
                             std::u16string_view settings_file, resources::UiLanguage language) = 0;
  virtual int MPSettingDialog(QWidget* owner, _stDIDeroSetting* record, resources::UiLanguage language) = 0;
  virtual int QCSettingDialog(QWidget* owner, _stDIDeroSetting* record, resources::UiLanguage language) = 0;

  // The remote handler link: opened from [RemoteIO] (true when open); closed,
  // the transport the link was opened on (true when the close succeeded); one
  // message to the handler through the open link (true when sent).
  virtual bool OpenRemoteIO(const _stRemoteIOSetting& remote) {
    (void)remote;
    return false;
  }
  virtual bool CloseRemoteIO(bool lan) {
    (void)lan;
    return true;
  }
  virtual bool SendRemoteIO(std::string_view ansi_text) {
    (void)ansi_text;
    return false;
  }
  // The settings file read again into `record`, its in-memory serial counters
  // kept; 0 on failure.
  virtual int RefreshMPSettingIni(_stDIDeroSetting& record) {
    const auto count = record.ProductInfo.SNCount;
    const int ok = LoadMPSettingIni(record);
    record.ProductInfo.SNCount = count;
    return ok;
  }

  virtual ui::Prompts& Prompts() = 0;
  virtual void Trace(const std::u16string& line) = 0;

  // The finished-product question at start, over `owner`; it writes its answers
  // into `settings_file` itself.
  virtual void FinishedProductSetting(QWidget* owner, std::u16string_view settings_file,
                                      resources::UiLanguage language) {
    (void)owner;
    (void)settings_file;
    (void)language;
  }

  // Whole files the window keeps beside the program (the port-location map):
  // empty optional when missing; the write replaces the file at once.
  virtual std::optional<std::string> ReadFileBytes(std::u16string_view path) {
    return platform::ReadProfileBytes(path);
  }
  virtual bool WriteFileBytes(std::u16string_view path, std::string_view bytes) {
    return platform::WriteProfileBytes(path, bytes);
  }

  // The clock of the window's own threads.
  virtual platform::Clock& WindowClock() { return platform::SystemClock(); }
  // PortSentry's drive letters of a device (any thread); 1 when found.
  virtual int GetDriverLetterByDeviceInstanceID(const char16_t* instance_id, char16_t* letters) {
    (void)instance_id;
    (void)letters;
    return 0;
  }
};

// The program's services: the process's PortSentry, shared memory, settings
// file, worker pool and desktop.
class SystemServices : public StationServices {
 public:
  explicit SystemServices(ui::Prompts& prompts);
  ~SystemServices() override;

  std::u16string ModulePath() override;
  std::u16string ProgramFolder() override;
  std::u16string ProgramName() override;
  std::u16string FileVersion() override;
  settings::LocalTime Now() override;
  std::u16string ComputerName() override;
  int ReadProfileInt(std::u16string_view section, std::u16string_view key, int def,
                     std::u16string_view file) override;
  bool WriteProfileString(std::u16string_view section, std::u16string_view key,
                          std::u16string_view value, std::u16string_view file) override;
  bool FileExists(std::u16string_view path) override;
  bool WriteSettingKey(const _stDIDeroSetting& record, std::u16string_view section,
                       std::u16string_view key, std::u16string_view file) override;
  bool WriteVendorIndexKey(const _stDIDeroSetting& record, std::u16string_view file) override;
  bool SaveMPSettingIni(const _stDIDeroSetting& record) override;
  bool SaveQCSettingIni(const _stDIDeroSetting& record) override;
  bool AllocateDeviceTable() override;
  void FreeDeviceTable() override;
  int StartUSBDeviceChangeNotification(const std::u16string& name) override;
  int StopUSBDeviceChangeNotification() override;
  int RefreshAllUSBDevice(int reenumerate, int descriptors, int notify) override;
  int InstallPopupHook() override;
  int RemovePopupHook() override;
  int CopySharedSlots(UsbDeviceRecord* out) override;
  SharedDeviceTable* OpenMapping(const std::u16string& name, std::u16string* step,
                                 std::u16string* error) override;
  void CloseMapping() override;
  int LoadMPSettingIni(_stDIDeroSetting& record) override;
  void LoadQCSettingIni(_stDIDeroSetting& record) override;
  std::unique_ptr<jobs::CDeviceFactory> CreatePool(_stDIDeroSetting* settings) override;
  void OpenStationLog(std::u16string_view path) override;
  void WriteStationLog(std::u16string_view line) override;
  void CloseStationLog() override;
  bool TriggerWindowPresent() override;
  bool StartProgram(const std::u16string& program, const std::u16string& argument) override;
  bool StartDetachedProgram(const std::u16string& program) override;
  void OpenDocument(const std::u16string& path) override;
  int PasswordDialog(QWidget* owner, _stDIDeroSetting* record, std::u16string_view password,
                     std::u16string_view settings_file, resources::UiLanguage language) override;
  int MPSettingDialog(QWidget* owner, _stDIDeroSetting* record, resources::UiLanguage language) override;
  int QCSettingDialog(QWidget* owner, _stDIDeroSetting* record, resources::UiLanguage language) override;
  bool OpenRemoteIO(const _stRemoteIOSetting& remote) override;
  bool CloseRemoteIO(bool lan) override;
  bool SendRemoteIO(std::string_view ansi_text) override;
  int RefreshMPSettingIni(_stDIDeroSetting& record) override;
  ui::Prompts& Prompts() override { return prompts_; }
  void Trace(const std::u16string& line) override;
  void FinishedProductSetting(QWidget* owner, std::u16string_view settings_file,
                              resources::UiLanguage language) override;
  // Without a display: the dialogs that have a console form print through `print`.
  void SetConsole(std::function<void(const std::string&)> print) { console_ = std::move(print); }
  int GetDriverLetterByDeviceInstanceID(const char16_t* instance_id, char16_t* letters) override;

 private:
  struct Impl;
  ui::Prompts& prompts_;
  std::function<void(const std::string&)> console_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::window
