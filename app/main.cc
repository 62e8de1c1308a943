// qv520didero: the MP station. It loads the settings file beside the program and
// shows what it loaded.
#include <cstdio>
#include <memory>

#include "platform/paths.h"
#include "platform/text.h"
#include "settings/settings_file.h"
#include "window/registered_messages.h"
#include "window/single_instance.h"

namespace {

const char* BoardName(int vendor_index) {
  switch (vendor_index) {
    case 0: return "16 ports";
    case 1: return "32 ports";
    case 2: return "8 ports";
    case 3: return "16 ports";
    default: return "8 ports";
  }
}

const char* ActionName(int action) {
  switch (action) {
    case 0: return "MP Mode";
    case 1: return "Update Information";
    case 2: return "Open/Short Test";
    case 3: return "QC Mode";
    default: return "unknown";
  }
}

std::string Utf8(const char16_t* field) { return platform::ToUtf8(field); }

// The process-wide objects, in the order they come into being. The mutex comes
// first: a second start of the station ends at once, without a window or a
// message.
const app::SingleInstanceMutex g_single_instance_mutex(app::kSingleInstanceMutexName);
// The application module registers the device group (and uses none of it).
const app::DeviceMessageIds g_application_messages = app::RegisterDeviceMessages();

}  // namespace

int main() {
  if (g_single_instance_mutex.LastError() == app::kErrorAlreadyExists) return 0;
  // The ANSI code page of the station's locale (or of QV_ANSI_CODE_PAGE), set
  // before anything reads a file or starts a thread.
  platform::SetStationAnsiCodePage();
  auto record = std::make_unique<_stDIDeroSetting>();  // zero-filled, as before the first load
  std::u16string path = settings::StationSettingsPath();
  std::printf("QV520 MP station\nprogram folder: %s\nsettings file:  %s\nANSI code page: %d\n",
              platform::ToUtf8(platform::ProgramFolder()).c_str(), platform::ToUtf8(path).c_str(),
              platform::AnsiCodePage());
  if (settings::LoadMPSettingIni(*record) != 1) {
    std::fprintf(stderr, "[OnInitDialog].Load MP Setting Ini File Fail !!\n");
    return 1;
  }
  const _stDIDeroOption& o = record->DIDeroOption;
  std::printf("action:         %s\n", ActionName(o.ActionItem));
  std::printf("board:          %s (VendorIndex %d)\n", BoardName(o.VendorIndex), o.VendorIndex);
  std::printf("automatic MP:   %s\n", o.DoAutoMP == 1 ? "on" : "off");
  std::printf("file system:    %s\n",
              record->PartitionSetting.DisableFSFormat == 1 ? "not formatted" : "formatted");
  std::printf("firmware image: \"%s\" / \"%s\"\n", Utf8(o.MPBinFileName).c_str(),
              Utf8(o.MPBinFileName_BA).c_str());
  std::printf("station log:    %s\n", o.EnableLogResult == 1 ? "on" : "off");
  return 0;
}
