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

#ifdef __cplusplus
}
#endif

#endif /* PORTSENTRY_PORTSENTRY_H_ */
