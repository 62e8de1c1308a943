// Names of the registered window messages between the station's modules.
//
// Each module registers the names it uses at start (the system gives one number
// per name); the texts are fixed, GUID letter case included.
#pragma once

#include <array>
#include <cstddef>

// The device group: registered by the detection library and by every module of
// the main program that handles device messages, in this order.
inline constexpr char16_t UWM_USB_DEVICE_ARRIVAL_MSG_NAME[] =
    u"UWM_USB_DEVICE_ARRIVAL_MSG-{E166CDD5-867A-42ec-B618-F67B89B7C70E}";
// Stands second in kDeviceMessageNames. The word EXIST and the GUID both set it apart from the
// arrival message above, so the system gives the two different numbers.
inline constexpr char16_t UWM_EXIST_USB_DEVICE_ARRIVAL_MSG_NAME[] =
    u"UWM_EXIST_USB_DEVICE_ARRIVAL_MSG-{B51CF5CF-DCD6-4ab5-AC76-CA942A44A023}";
inline constexpr char16_t UWM_USB_VOLUME_ARRIVAL_MSG_NAME[] =
    u"UWM_USB_VOLUME_ARRIVAL_MSG-{A0696FE0-FD1B-4089-B028-BFF596A709C9}";
inline constexpr char16_t UWM_USB_DEVICE_REMOVE_MSG_NAME[] =
    u"UWM_USB_DEVICE_REMOVE_MSG-{FF653EA9-16E0-4278-812F-EF1D6F2532E8}";
// DRIVEADD and DRIVEREMOVED are spelled unevenly, and both spellings are part of the registered
// texts. A module that registered a tidied form would get another number and miss the message.
inline constexpr char16_t UWM_USB_DEVICE_DRIVEADD_MSG_NAME[] =
    u"UWM_USB_DEVICE_DRIVEADD_MSG-{62079B15-90A8-484c-BC0F-8BBD78F3D592}";
inline constexpr char16_t UWM_USB_DEVICE_DRIVEREMOVED_MSG_NAME[] =
    u"UWM_USB_DEVICE_DRIVEREMOVED_MSG-{265ED85F-EED8-46c0-BAC0-68F532C31548}";
inline constexpr char16_t UWM_USB_DEVICE_MEDIAINSERTED_MSG_NAME[] =
    u"UWM_USB_DEVICE_MEDIAINSERTED_MSG-{45F5698E-CD0D-486d-9F12-117B5A376CB5}";
inline constexpr char16_t UWM_USB_DEVICE_MEDIAREMOVED_MSG_NAME[] =
    u"UWM_USB_DEVICE_MEDIAREMOVED_MSG-{7FC2003E-8968-4ff7-9E07-3C9C255290E6}";
// Two messages share the identifier; only the second is sent (the end of an
// asynchronous refresh).
inline constexpr char16_t UWM_USB_DEVICE_FREESPACE_MSG_NAME[] =
    u"UWM_USB_DEVICE_FREESPACE_MSG-{42D5E3F3-06B8-4d5d-B571-0AD8C2F92F67}";
// The part before the dash equals that of the previous text and only the GUID differs. The whole
// text has to be registered, as the leading part alone would not tell the two messages apart.
inline constexpr char16_t UWM_USB_DEVICE_FREESPACE_MSG_REFRESH_NAME[] =
    u"UWM_USB_DEVICE_FREESPACE_MSG-{5E7001FC-1528-435c-A5CC-343FB0859390}";

// Indexes into kDeviceMessageNames and into a module's array of their numbers.
enum DeviceMessage : std::size_t {
  // The enumerators count up from 0 and convert to an array index without a cast. A new message
  // needs its enumerator and its table entry at the same position, or a module would take one
  // message for another.
  kUsbDeviceArrivalMsg,
  kExistUsbDeviceArrivalMsg,
  kUsbVolumeArrivalMsg,
  kUsbDeviceRemoveMsg,
  kUsbDeviceDriveAddMsg,
  kUsbDeviceDriveRemovedMsg,
  kUsbDeviceMediaInsertedMsg,
  kUsbDeviceMediaRemovedMsg,
  kUsbDeviceFreeSpaceMsg,
  // Index 9, the refresh message; index 8 holds the other text with the same leading identifier.
  kUsbDeviceFreeSpaceRefreshMsg,
  // Has to stay last, since its value, now 10, sizes the name table.
  kDeviceMessageCount
};

// The order is that of DeviceMessage: kUsbDeviceDriveAddMsg is 4 and picks the fifth text. One
// initializer too many fails to compile, but one too few compiles and leaves a null pointer in the
// last place, so the enumerator and the text have to be added together.
inline constexpr std::array<const char16_t*, kDeviceMessageCount> kDeviceMessageNames = {
    UWM_USB_DEVICE_ARRIVAL_MSG_NAME,       UWM_EXIST_USB_DEVICE_ARRIVAL_MSG_NAME,
    UWM_USB_VOLUME_ARRIVAL_MSG_NAME,       UWM_USB_DEVICE_REMOVE_MSG_NAME,
    UWM_USB_DEVICE_DRIVEADD_MSG_NAME,      UWM_USB_DEVICE_DRIVEREMOVED_MSG_NAME,
    UWM_USB_DEVICE_MEDIAINSERTED_MSG_NAME, UWM_USB_DEVICE_MEDIAREMOVED_MSG_NAME,
    UWM_USB_DEVICE_FREESPACE_MSG_NAME,     UWM_USB_DEVICE_FREESPACE_MSG_REFRESH_NAME};

// Main window, worker and remote-handler messages.
inline constexpr char16_t UWM_MP_GET_DRIVE_INFO_MSG_NAME[] =
    u"UWM_MP_GET_DRIVE_INFO_MSG-{7a5b1ee5-655f-4d27-a754-57ae692ce046}";
// This text and the others of its group are not in kDeviceMessageNames, so a loop over that table
// does not register them. A module has to register each one it uses by its own constant.
inline constexpr char16_t UWM_MP_SETUP_FINISH_MSG_NAME[] =
    u"UWM_MP_SETUP_FINISH_MSG-{E4ED525F-6A19-4120-BDCF-B8C8656C1A26}";
inline constexpr char16_t UWM_CLOSE_PROGRAM_MSG_NAME[] =
    u"UWM_CLOSE_PROGRAM_MSG-{CD407E69-BD4B-4528-9CFF-951C011F8FE4}";
inline constexpr char16_t UWM_CLOSE_ALL_MSG_NAME[] =
    u"UWM_CLOSE_ALL_MSG-{39E7D2E5-6810-423f-AE44-012C20E46E0E}";
inline constexpr char16_t UWM_HANDLER_DOWNLOAD_INI_MSG_NAME[] =
    u"UWM_HANDLER_DOWNLOAD_INI_MSG-{50C3EF9E-9DEA-42c0-BA6F-C25023D59ADE}";
inline constexpr char16_t UWM_HANDLER_AUTO_DOWNLOAD_MSG_NAME[] =
    u"UWM_HANDLER_AUTO_DOWNLOAD_MSG-{30D7D4C5-3EAF-409d-BCBB-C10D58EFA13B}";
inline constexpr char16_t UWM_HANDLER_STOP_MP_MSG_NAME[] =
    u"UWM_HANDLER_STOP_MP_MSG-{C516F210-FF0E-4650-B643-0838FC9C475D}";
inline constexpr char16_t UWM_HANDLER_START_MP_MSG_NAME[] =
    u"UWM_HANDLER_START_MP_MSG-{6C754E33-0F86-431c-BF70-CFF72A90C364}";
inline constexpr char16_t UWM_SWITCH_TO_HIGH_SPEED_MSG_NAME[] =
    u"UWM_SWITCH_TO_HIGH_SPEED_MSG-{67A7AA7B-3DDC-471b-A08A-DB79104A6D83}";
// The spelling FROMM is part of the text that gets registered, so sender and receiver both have to
// keep it.
inline constexpr char16_t UWM_CLOSE_AP_FROMM_HANDLER_MSG_NAME[] =
    u"UWM_CLOSE_AP_FROMM_HANDLER_MSG-{51C6595A-C610-4E5F-940E-9B1D172BA2E5}";
inline constexpr char16_t UWM_ADD_MP_FAIL_COUNT_MSG_NAME[] =
    u"UWM_ADD_MP_FAIL_COUNT_MSG-{A822A82A-1C66-4625-99F0-5523926D6FC8}";
inline constexpr char16_t UWM_ADD_MP_SUCCESS_COUNT_MSG_NAME[] =
    u"UWM_ADD_MP_SUCCESS_COUNT_MSG-{364C9EFD-C268-4E0A-B968-8FD09A2BB1EE}";
inline constexpr char16_t UWM_SHOW_MSG_TO_PORT_MSG_NAME[] =
    u"UWM_SHOW_MSG_TO_PORT_MSG-{9B464A1A-E2EC-43f0-9ABB-F6BB329DC368}";
inline constexpr char16_t UWM_REFRESH_PORT_INFO_MSG_NAME[] =
    u"UWM_REFRESH_PORT_INFO_MSG-{F902083D-9625-474b-B980-19BA8B706BFF}";
inline constexpr char16_t UWM_RESTART_PROGRAM_MSG_NAME[] =
    u"UWM_RESTART_PROGRAM_MSG-{36D8755B-8FF8-4057-B72E-2B633FB35568}";
inline constexpr char16_t UWM_CLOSE_TRIGGER_MSG_NAME[] =
    u"UWM_CLOSE_TRIGGER_MSG-{8BFB94D5-27D2-475e-8363-8C1D5B1B1CAC}";
// A text added to this group needs a GUID of its own and no change to DeviceMessage or its table.
inline constexpr char16_t UWM_CLICK_MPSETTINGDLG_OK_MSG_NAME[] =
    u"UWM_CLICK_MPSETTINGDLG_OK_MSG-{F4116120-F76C-4113-918E-5B50E0C64710}";
