// Embeds the build's file version into a program or library, where
// utility::GetFileVerInfo finds it (the counterpart of a version resource).
#pragma once

#define QV_FILE_VERSION_MARKER "\x01QVFILEVERSION="

#ifndef QV_FILE_VERSION
#define QV_FILE_VERSION "1.0.0.0"
#endif

// Place once in one source file of the deliverable.
#define QV_EMBED_FILE_VERSION()                                                   \
  extern "C" __attribute__((used, visibility("default"))) const char qv_file_version[] = \
      QV_FILE_VERSION_MARKER QV_FILE_VERSION
