/* PortSentry: the station's device-detection library (libportsentry.so).
 *
 * Plain C exports with integer results; text arguments are UTF-16 (char16_t),
 * NUL-terminated. The host calls StartUSBDeviceChangeNotification with a fresh
 * mapping name, opens or creates the same mapping itself, writes the table's
 * header (its window handle and board settings) and handles the registered
 * device messages on that window; at exit it calls
 * StopUSBDeviceChangeNotification. Layouts: shared/device_table.h. */
#ifndef PORTSENTRY_PORTSENTRY_H_
#define PORTSENTRY_PORTSENTRY_H_

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

/* One SCSI request (shared/spti_command.h): direction byte (0 out, 1 in, other
 * values no data), CDB length byte, CDB pointer, 32-bit data length, data
 * pointer; natural alignment. */
struct SptiCommand;
/* shared/device_info.h: one volume of a device (1,600 bytes) and the identity of
 * one device (7,105 bytes). */
struct VolumeEntry;
struct DeviceInfoRecord;

#define PORTSENTRY_API __attribute__((visibility("default")))

/* Starts the hidden notification window and creates (or opens and clears) the
 * shared device table named `mapping_name` (at most 259 characters). 1 when the
 * window is up, the table mapped and device notifications registered; 0 when
 * already started, on bad arguments, or on any failure, after undoing what the
 * call had done. Call from one thread (the host's UI thread). */
PORTSENTRY_API int StartUSBDeviceChangeNotification(const char16_t* mapping_name);

/* Releases the notifications and the mapping, closes the window and clears the
 * tables. Always 1, also without a start. */
PORTSENTRY_API int StopUSBDeviceChangeNotification(void);

/* Rebuilds the device table from the attached USB storage devices.
 * `reenumerate` non-zero: the slots are made anew from the owners of the present
 * disk and CD-ROM interfaces; 0: the known slots are kept, their volumes read
 * again. `get_descriptors`: read VID, PID, strings and the configuration.
 * `notify` non-zero: runs on a thread of its own that sends
 * UWM_EXIST_USB_DEVICE_ARRIVAL_MSG per device found and then the refresh's
 * UWM_USB_DEVICE_FREESPACE_MSG; 1 when that thread started. `notify` 0: runs on
 * the caller's thread and sends nothing; 1 when a device was found (with
 * `reenumerate`) or the table was refreshed. Do not call it synchronously from
 * a handler of the library's messages. */
PORTSENTRY_API int RefreshAllUSBDevice(int reenumerate, int get_descriptors, int notify);

/* The services below need no start; they keep no state and may run on any
 * thread at once, each for its own device. They use the process's SCSI, volume
 * and device-node backends (platform/scsi.h, volumes.h, device_nodes.h). */

/* Sends one SCSI command to `device_path` (a disk or CD-ROM interface path, or
 * "\\.\X:"). Commands with up to 2,048 data bytes are copied through the
 * request block, larger ones use the caller's buffer directly. A request that
 * fails is tried again after 100 ms, 33 attempts in all, each opening and
 * closing the path; a failed open ends the call at once. 1 when the command
 * completed with SCSI status good (data-in bytes are then in the command's
 * buffer); 0 otherwise. After a status other than good the sense bytes (up to
 * 18) are in `sense`, when given. The thread's last error (platform/
 * system_error.h) says why a call failed: kErrorFileNotFound when the path is
 * not there (a drive that re-enumerates), the request's error after 33 failed
 * attempts, kErrorSuccess after a SCSI status, kErrorInvalidParameter for a null
 * argument, a CDB of 0 or more than 16 bytes, or data without a buffer. */
PORTSENTRY_API int IssueScsiCmdBySpti(const char16_t* device_path, struct SptiCommand* command,
                                      unsigned char* sense, unsigned short timeout_seconds);

/* Writes the drive letters of the USB device `instance_id` (exact comparison)
 * to letters[0..2] in alphabetical order, at most three; the caller zeroes the
 * array, only found letters are written. 1 when any letter was found. A
 * UsbDeviceRecord may be passed as the instance ID: its InstanceID comes first. */
PORTSENTRY_API int GetDriverLetterByDeviceInstanceID(const char16_t* instance_id,
                                                     char16_t* letters);

/* Writes the instance ID of the USB device that owns drive `letter` to
 * `instance_id` (260 units, terminated). 1 or 0. */
PORTSENTRY_API int GetDevInstIDByDrvLetter(char16_t letter, char16_t* instance_id);

/* Locks and dismounts the volume behind `device_path`, allows media removal and
 * ejects the medium. -1 when the path cannot be opened, 0 when a volume stays
 * mounted (nothing is ejected) or the eject (or closing the path) failed, 1 when
 * the medium was ejected. */
PORTSENTRY_API int EjectUSBDevice(const char16_t* device_path);

/* Up to three volumes of the USB device `instance_id` into entries[0..2] (the
 * caller zeroes them): path, letter and, when they can be read, sizes, label,
 * serial and file system. 1 when the device has a drive letter. */
PORTSENTRY_API int GetVolumeInfoByDeviceInstanceID(const char16_t* instance_id,
                                                   struct VolumeEntry* entries);

/* Identifies one USB device on demand: topology, INQUIRY, the maker's
 * identification block, board port. 1 with `info` filled; 0 leaves it as it
 * was. May renumber the ports of shared slots behind the same hubs, under the
 * lock the library holds while it sends a device message: do not call it from a
 * handler of those messages (call it from another thread). */
PORTSENTRY_API int GetUSBDeviceInfoByDeviceInstanceID(const char16_t* instance_id,
                                                      struct DeviceInfoRecord* info);

/* Copies the 64 slots of the shared device table into `out` (64 records of
 * shared/device_table.h) under the lock the library holds while it writes a
 * slot or sends a device message, so each copied slot is whole. 1 while a table
 * is mapped, else 0 (`out` untouched). Do not call it from a handler of the
 * library's messages: the sender holds that lock while it waits. */
struct UsbDeviceRecord;
PORTSENTRY_API int CopySharedDeviceSlots(struct UsbDeviceRecord* out);

/* Installs the pop-up closer on the process's desktop (platform/desktop.h): a
 * window titled "System Settings Change" (also in traditional and simplified
 * Chinese) gets its No button pressed, one titled "Unsafe Removal of Device"
 * (also in traditional Chinese) its OK button, as it is activated; the wait for
 * the button ends after about a second. A hook installed before is replaced.
 * 1 when installed, 0 otherwise. */
PORTSENTRY_API int InstallHook_CloseDeviceChangeNotificationWindowProc(void);
/* Removes the pop-up closer: non-zero when it was removed, 0 when there was none. */
PORTSENTRY_API int UnInstallHook_CloseDeviceChangeNotificationWindowProc(void);

#ifdef __cplusplus
}
#endif

#endif /* PORTSENTRY_PORTSENTRY_H_ */
