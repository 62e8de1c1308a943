// The shared library BinSort: loaded by the flash initialisation engine as
// "BinSort_K537.dll" or "BinSort_K537_B.dll" for each sorting run. Nothing leaves it
// but its exports; no exception crosses its boundary.
#include "utility/file_version.h"

QV_EMBED_FILE_VERSION();
