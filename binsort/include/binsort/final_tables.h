// The tables of a run's end, written in the order the driver's last step needs them:
// the sort-out sections (which clear the first 0xA000 bytes), the bad-block table of
// the run's kind over them, the status-fail bitmap read against the table's mode byte,
// and the good-block pictures of the finished areas.
#pragma once

#include "binsort/context.h"

namespace binsort {

// The bad-block table builder of a run: DFS runs first, then a run whose page
// pre-test found no usable page, else the normal builder.
enum class BBTableKind { kDfs, kAllBad, kNormal };
BBTableKind S_ChooseBBTable(const sThrd& t);

// S_FinishSortOut, then the chosen table builder.
void S_WriteSectionsAndBBTable(sThrd& t);

// S_FinishSortOut, the chosen table builder, S_CopyStatusFailMaps, then SLCGBlk.txt
// and XLCGBlk.txt. Runs on every run, failed ones included; it reads no controller
// memory. The summary fields and the share image of the last step lie outside the
// areas written here.
void S_WriteFinalTables(sThrd& t);

}  // namespace binsort
