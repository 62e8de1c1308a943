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
 * ejects the medium. -1 when the path cannot be opened, 0 when the eject (or
 * closing the path) failed, 1 when the medium was ejected. */
PORTSENTRY_API int EjectUSBDevice(const char16_t* device_path);

#ifdef __cplusplus
}
#endif

#endif /* PORTSENTRY_PORTSENTRY_H_ */
