/*
 * Carries out the window's service calls by passing them on to PortSentry, the settings functions,
 * the platform layer, the dialogs and the remote link client. Most methods keep no state. The
 * exceptions are the device table, the shared mapping and the station log, which Impl owns from
 * the call that opens them until they are replaced, released or destroyed with this object. A
 * pointer from OpenMapping is therefore valid only until CloseMapping or the next OpenMapping. Log
 * lines written before OpenStationLog are dropped.
 */
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <new>

#include <QDesktopServices>
#include <QUrl>

#include "dialogs/finished_product_dlg.h"
#include "dialogs/mp_setting_dlg.h"
#include "dialogs/password_dlg.h"
#include "dialogs/qc_setting_dlg.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/shm.h"
#include "platform/text.h"
#include "platform/window.h"
#include "portsentry/portsentry.h"
#include "settings/settings_file.h"
#include "utility/utility.h"
#include "window/remote_link.h"
#include "window/station_services.h"
#include "window/ui_device_table.h"

namespace qv::window {

// Each member is null until its opening call has run. Keeping them here spares the header the
// includes for their types.
struct SystemServices::Impl {
  std::unique_ptr<UIDeviceTable> device_table;
  std::unique_ptr<platform::SharedMemory> mapping;
  std::unique_ptr<settings::CLog> log;
};

SystemServices::SystemServices(ui::Prompts& prompts)
    : prompts_(prompts), impl_(std::make_unique<Impl>()) {}

SystemServices::~SystemServices() {
  if (impl_->log) impl_->log->CloseLogFile();
}

std::u16string SystemServices::ModulePath() {
  std::u16string path, folder;
  utility::GetModuleNameInfo(&path, &folder);
  return path;
}

std::u16string SystemServices::ProgramFolder() {
  std::u16string path, folder;
  utility::GetModuleNameInfo(&path, &folder);
  return folder;
}

// Accepts both kinds of slash and ignores the case of the extension: D:\tools\Station.EXE gives
// Station. The length must exceed 4, so a file named just .exe keeps its name instead of becoming
// empty.
std::u16string SystemServices::ProgramName() {
  std::u16string path = ModulePath();
  std::size_t slash = path.find_last_of(u"\\/");
  std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  if (name.size() > 4 && platform::EqualsNoCase(std::u16string_view(name).substr(name.size() - 4), u".exe"))
    name.resize(name.size() - 4);
  return name;
}

std::u16string SystemServices::FileVersion() {
  std::u16string version;
  utility::GetFileVerInfo(ModulePath(), &version);
  return version;
}

settings::LocalTime SystemServices::Now() { return settings::SystemLocalTime(); }

std::u16string SystemServices::ComputerName() {
  // The buffer is zero-filled and its last byte is withheld from gethostname, so the name is
  // terminated even if it was cut short.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return u"PC";
  return platform::FromUtf8(name);
}

int SystemServices::ReadProfileInt(std::u16string_view section, std::u16string_view key, int def,
                                   std::u16string_view file) {
  return platform::GetPrivateProfileIntW(section, key, def, file);
}

bool SystemServices::WriteProfileString(std::u16string_view section, std::u16string_view key,
                                        std::u16string_view value, std::u16string_view file) {
  return platform::WritePrivateProfileStringW(section, key, value, file);
}

bool SystemServices::FileExists(std::u16string_view path) {
  // With the error code overload, a failed status query gives false instead of throwing. A
  // directory gives false too.
  std::error_code ec;
  return std::filesystem::is_regular_file(platform::NativePath(path), ec);
}

bool SystemServices::WriteSettingKey(const _stDIDeroSetting& record, std::u16string_view section,
                                     std::u16string_view key, std::u16string_view file) {
  return settings::WriteSettingKey(record, section, key, file);
}

bool SystemServices::WriteVendorIndexKey(const _stDIDeroSetting& record, std::u16string_view file) {
  return settings::WriteVendorIndexKey(record, file);
}

bool SystemServices::SaveMPSettingIni(const _stDIDeroSetting& record) {
  return settings::SaveMPSettingIni(record);
}

bool SystemServices::SaveQCSettingIni(const _stDIDeroSetting& record) {
  return settings::SaveQCSettingIni(record);
}

bool SystemServices::AllocateDeviceTable() {
  // The nothrow form turns a failed allocation into a null pointer, which the caller sees as
  // false, instead of an exception.
  impl_->device_table.reset(new (std::nothrow) UIDeviceTable());
  SetUIDeviceTable(impl_->device_table.get());
  return impl_->device_table != nullptr;
}

void SystemServices::FreeDeviceTable() {
  // The shared pointer is cleared before the table is destroyed, so that it does not refer to
  // freed memory.
  SetUIDeviceTable(nullptr);
  impl_->device_table.reset();
}

int SystemServices::StartUSBDeviceChangeNotification(const std::u16string& name) {
  // The leading :: selects the global PortSentry function. Without it the name would resolve to
  // this method. The same holds for the other forwarders whose global function shares the method's
  // name.
  return ::StartUSBDeviceChangeNotification(name.c_str());
}
int SystemServices::StopUSBDeviceChangeNotification() { return ::StopUSBDeviceChangeNotification(); }
int SystemServices::GetDriverLetterByDeviceInstanceID(const char16_t* instance_id, char16_t* letters) {
  return ::GetDriverLetterByDeviceInstanceID(instance_id, letters);
}

int SystemServices::RefreshAllUSBDevice(int reenumerate, int descriptors, int notify) {
  return ::RefreshAllUSBDevice(reenumerate, descriptors, notify);
}
int SystemServices::InstallPopupHook() { return InstallHook_CloseDeviceChangeNotificationWindowProc(); }
int SystemServices::RemovePopupHook() { return UnInstallHook_CloseDeviceChangeNotificationWindowProc(); }
int SystemServices::CopySharedSlots(UsbDeviceRecord* out) { return ::CopySharedDeviceSlots(out); }

SharedDeviceTable* SystemServices::OpenMapping(const std::u16string& name, std::u16string* step,
                                               std::u16string* error) {
  // Assigning the new mapping releases an earlier one, so pointers into the old mapping must no
  // longer be used.
  impl_->mapping = platform::SharedMemory::OpenOrCreate(name, kMappingBytes);
  // Opening, creating and mapping are a single call here, so every failure is reported under this
  // one step name. Both output pointers are written without a check and must not be null; on
  // success they are left untouched.
  if (!impl_->mapping) {
    *step = u"CreateFileMapping";
    *error = u"The system cannot create the mapping.";
    return nullptr;
  }
  return static_cast<SharedDeviceTable*>(impl_->mapping->data());
}

void SystemServices::CloseMapping() { impl_->mapping.reset(); }

int SystemServices::LoadMPSettingIni(_stDIDeroSetting& record) {
  return settings::LoadMPSettingIni(record);
}
void SystemServices::LoadQCSettingIni(_stDIDeroSetting& record) { settings::LoadQCSettingIni(record); }

std::unique_ptr<jobs::CDeviceFactory> SystemServices::CreatePool(_stDIDeroSetting* settings) {
  return std::make_unique<jobs::CDeviceFactory>(settings);
}

void SystemServices::OpenStationLog(std::u16string_view path) {
  // A new log object replaces any earlier one. The switches are set before OpenLogFile, so they
  // are already in force when the file is opened.
  impl_->log = std::make_unique<settings::CLog>();
  impl_->log->set_enabled(1);
  impl_->log->set_time_prefix(0);
  impl_->log->set_debug_copy(0);
  impl_->log->set_overwrite(0);
  impl_->log->OpenLogFile(path);
}

void SystemServices::WriteStationLog(std::u16string_view line) {
  if (impl_->log) impl_->log->WriteLogLine(line);
}

void SystemServices::CloseStationLog() {
  // The log object is kept after closing, so later lines still reach WriteLogLine and the
  // destructor calls CloseLogFile once more. CLog has to accept both on a closed file.
  if (impl_->log) impl_->log->CloseLogFile();
}

bool SystemServices::TriggerWindowPresent() { return platform::FindWindow(u"QV520MPTrigger") != 0; }

bool SystemServices::StartProgram(const std::u16string& program, const std::u16string& argument) {
  // The trigger program keeps running after the station, and is no child of it.
  platform::ProcessOptions options;
  options.quiet = true;
  // The argument is passed as one list element in UTF-8, so spaces in it do not split it into
  // several.
  return platform::Process::StartDetached(platform::NativePath(program), {platform::ToUtf8(argument)}, options);
}

bool SystemServices::StartDetachedProgram(const std::u16string& program) {
  platform::ProcessOptions options;
  options.quiet = true;
  return platform::Process::StartDetached(platform::NativePath(program), {}, options);
}

void SystemServices::OpenDocument(const std::u16string& path) {
  // fromLocalFile treats the text as a path, not as a URL, so characters such as # or % in a file
  // name keep their plain meaning.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(platform::NativePath(path).string())));
}

int SystemServices::PasswordDialog(QWidget* owner, _stDIDeroSetting* record, std::u16string_view password,
                                   std::u16string_view settings_file, resources::UiLanguage language) {
  // The dialog lives on the stack and DoModal returns only when it is finished, so the views
  // passed in need to stay valid just for this call. The other setting dialogs run the same way.
  dialogs::CPasswordDlg dlg(record, password, settings_file, prompts_, language, ProgramName(), owner);
  return dlg.DoModal();
}

int SystemServices::MPSettingDialog(QWidget* owner, _stDIDeroSetting* record, resources::UiLanguage language) {
  dialogs::CMPSettingDlg dlg(record, prompts_, language, owner);
  return dlg.DoModal();
}

int SystemServices::QCSettingDialog(QWidget* owner, _stDIDeroSetting* record, resources::UiLanguage language) {
  dialogs::CQCSettingDlg dlg(record, prompts_, language, owner);
  return dlg.DoModal();
}

bool SystemServices::OpenRemoteIO(const _stRemoteIOSetting& remote) {
  // Received bytes go to AutoHandlerCallback, which is given a function that sends its replies
  // back over the same client. Neither lambda captures anything, so the callback does not depend
  // on this object's lifetime.
  return RemoteLinkClient::Open(remote, [](std::string_view bytes) {
    AutoHandlerCallback(bytes, [](std::string_view reply) { return RemoteLinkClient::Send(reply); });
  });
}

bool SystemServices::CloseRemoteIO(bool lan) { return RemoteLinkClient::Close(lan); }

bool SystemServices::SendRemoteIO(std::string_view ansi_text) { return RemoteLinkClient::Send(ansi_text); }

int SystemServices::RefreshMPSettingIni(_stDIDeroSetting& record) { return settings::RefreshMPSettingIni(record); }

void SystemServices::Trace(const std::u16string& line) { platform::OutputDebugText(line); }

void SystemServices::FinishedProductSetting(QWidget* owner, std::u16string_view settings_file,
                                            resources::UiLanguage language) {
  // console_ is empty unless SetConsole was called, so it has to be set before this question is
  // asked for the console form to print.
  dialogs::AskFinishedProduct(owner, settings_file, language, console_);
}

}  // namespace qv::window
