// The station's file version ("YY.MMDD", set by the build), which the MP
// records of the drives it produces carry and which its own ReMP gate reads
// back. Linked into every program that runs jobs.
#include "utility/file_version.h"

QV_EMBED_FILE_VERSION();
