// Loading the codec by name, and what a caller sees when it is not there.
#include <gtest/gtest.h>

#include "loaded_codec.h"
#include "platform/debug_output.h"

namespace qvecc_test {
namespace {

TEST(CodecLibrary, LoadsByItsWindowsNameWithEveryExport) {
  EXPECT_EQ(platform::SharedLibraryFileName(qvecc::kLibraryName), "libqvecc.so");
  EXPECT_TRUE(LoadCodec(u"QVEcc.dll").Complete());
  EXPECT_TRUE(LoadCodec(u"qvecc.dll").Complete());  // the engines' spelling
}

TEST(CodecLibrary, ExportsOnlyItsInterface) {
  const LoadedCodec& codec = Codec();
  ASSERT_TRUE(codec.Complete());
  // The codec core is linked in hidden: nothing but the C exports is visible.
  EXPECT_EQ(codec.library->Symbol("_ZN5qvecc11ReedSolomonILi128EE6EncodeEPKhPh"), nullptr);
  EXPECT_EQ(codec.library->Symbol("_ZN5qvecc13BlockChecksumEPKhm"), nullptr);
}

TEST(CodecLibrary, MissingLibraryFailsCleanlyWithATrace) {
  platform::DebugCapture capture;
  const LoadedCodec missing = LoadCodec(u"QVEccMissing.dll");
  EXPECT_FALSE(missing.library);
  EXPECT_FALSE(missing.Complete());
  EXPECT_TRUE(capture.Contains(u"[LoadLibrary]."));
  EXPECT_TRUE(capture.Contains(u"libqveccmissing.so"));
}

}  // namespace
}  // namespace qvecc_test
