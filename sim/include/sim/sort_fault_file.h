// A fault profile of the sorting firmware's flash: one small settings-style file per
// scenario, section [Faults]. Blocks are written CE.die.plane.block (the physical block
// counted within its die); lists are separated by blanks or commas.
//
//   FactoryBad=0.0.1.3 0.0.0.7          erase and program fail, reads 0xFF
//   ReadyBusy=0.0.0.2:1 0.0.1.5:3       ready/busy code of an erase (1 high, 2 bad, 3 long)
//   HighDie=0.1                         CE.die: every block answers "high"
//   SlcBase=1  NativeBase=4             base bits per frame of every block
//   BaseErrors=0.0.0.4:10/30            bits of one block for SLC / native access
//   FrameSpread=0  ReprogramBits=4      jitter per frame; bits per extra program
//   WeakPage=0.0.0.4@3:20               page 3 of the block has 20 more bits
//   Uncorrectable=0.0.0.4@5             page 5 of the block reads 0xCC
//   NoErase=0.0.1.2                     the block never reads blank
//   FirstPageNotBlank=0.0.0.6           page 0 reads data bits after an erase
//   Disturb=0.0.1.0>0.0.1.4/0.0.1.8     erasing the first leaves the others reading 0xCC
//   SlcReadyBusy=0.0.0.2:0              the code an SLC erase leaves instead
//   EraseStatusFail=0.0.0.5             its erase reports a failed status
//   ProgramStatusFail=0.0.1.5           its program reports a failed status
//   MultiProgram=0.0.0.3@1:30/20/8      frame bits after the first, second, third program
//   TwoPlaneFail=0.0.0.4                the pair of this even block fails a two-plane program
//   SlcCache=0.0.1.6                    absorbed by the SLC cache while its test runs
//   SectorIndex=0.0.1.1@0               reads 0xCC while sector-index mode is on
//   RetryItems=5                        read-retry items of the firmware
//   RetryPage=0.0.0.4@3:60/50/50/2      page 3 reads 60 bits normally, 50, 50 and 2 with
//                                       items 0, 1 and 2 (later items read as normally)
//   WeakWordLine=0.0.0.4@100:16        word line 100 of the block: 16 more bits on its lower
//                                       page, 24 on the upper, 32 on the top page (native)
//   FailingWordLine=0.0.0.4@101         every page of word line 101 reads 0xCC (native)
//   RetryWordLine=0.0.0.4@7:60/50/6     word line 7 reads as a read-retry page, the counts
//                                       weighted per page as for a weak word line
//   FailedRead=0x23:0.0.0.4@5+1         the second 0x23 read of page 5 of the block fails
//                                       (0x24, 0x33 likewise; 0x10:0x0E00 a controller-
//                                       memory read of that address), the drive present
//   ProgramTime=300                     ms a list program takes per block
//   BadColumn=0.1:300/15/100            CE 0 plane 1: column 300 flips bits 0x0F on 100 % of
//                                       the pages (bits default 15, share 100)
//   BadPlane=0.3                        most columns of CE 0 plane 3 flip
//   ColumnNoise=20  ColumnSeed=1        single-bit flips per million bytes; their seed
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sim/flash_profile.h"
#include "sim/sort_flash.h"

namespace sim {

// The faults of the file's bytes for a flash; unset with `error` set when an entry
// cannot be read or lies outside the flash.
std::optional<SortFaults> ParseSortFaults(std::string_view bytes, const FlashProfile& profile,
                                          std::string* error = nullptr);
// The same for a file (Windows-style or native path).
std::optional<SortFaults> LoadSortFaults(std::u16string_view path, const FlashProfile& profile,
                                         std::string* error = nullptr);

}  // namespace sim
