// ProbeHook's exports, for a host that loads "ProbeHook.dll" by name and for the
// library itself. No arguments, int results; nothing is thrown across them.
#pragma once

#define PROBEHOOK_API __attribute__((visibility("default")))

extern "C" {
// With the shared record mapped and a desktop there: installs the capacity-test
// tool's hook (a second call replaces the first); 1 when installed, else 0.
PROBEHOOK_API int InstallHook_InputDiskNameProc(void);
// Removes it: non-zero when a hook was removed, 0 otherwise.
PROBEHOOK_API int UnInstallHook_InputDiskNameProc(void);
// Installs the system pop-up closer (a second call replaces the first); 1 when
// installed, else 0.
PROBEHOOK_API int InstallHook_CloseH2TestWProc(void);
// Removes it: non-zero when a hook was removed, 0 otherwise.
PROBEHOOK_API int UnInstallHook_CloseH2TestWProc(void);
}
