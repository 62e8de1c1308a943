// The text dumps of a run: the set-up dump SInit.txt, the good-page and good-block
// pictures and the page picture of a test block. Each is a formatter over the context
// or sort-out areas; the writers put the text into the port's log folder.
#pragma once

#include <cstdint>
#include <string>

#include "binsort/context.h"

namespace binsort {

// SInit.txt as its lines read ("\n" line ends); the file holds it in text mode.
std::string S_FormatSInit(const sThrd& t);
// Text mode: every "\n" becomes "\r\n".
std::string S_TextMode(const std::string& text);
void S_WriteSInit(sThrd& t);

// SLCGBlk.txt (slc) or XLCGBlk.txt from the sort-out buffer.
std::string S_FormatGoodBlocks(const sThrd& t, bool slc);
// Writes the picture (LogAtt bit 1; XLC only for ED3 flash).
void S_DumpGoodBlocks(sThrd& t, bool slc);

// The page picture of one test block: "*" for a set page bit, "x" for a clear one.
std::string S_FormatPagePicture(int test_block, int page, int good_block, int good_page,
                                const std::uint8_t* page_bitmap, int pages);
// Writes SLCPage.txt or XLCPage.txt (LogAtt bit 0).
void S_DumpPagePicture(sThrd& t, bool slc, int test_block, int page, int good_block, int good_page,
                       const std::uint8_t* page_bitmap, int pages);

}  // namespace binsort
