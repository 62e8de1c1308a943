// The tables of a run's end in their order.
#include "binsort/final_tables.h"

#include "binsort/bb_table.h"
#include "binsort/sort_out_sections.h"
#include "binsort/text_dumps.h"
#include "pass_common.h"

namespace binsort {

BBTableKind S_ChooseBBTable(const sThrd& t) {
  if (pass::DfsMode(t)) return BBTableKind::kDfs;
  if (t.xAllBad) return BBTableKind::kAllBad;
  return BBTableKind::kNormal;
}

void S_WriteSectionsAndBBTable(sThrd& t) {
  // The sections first: their copy-out clears what the table then writes over.
  S_FinishSortOut(t);
  switch (S_ChooseBBTable(t)) {
    case BBTableKind::kDfs: S_BuildBBTable_DFS(t); break;
    case BBTableKind::kAllBad: S_BuildBBTable_AllBad(t); break;
    case BBTableKind::kNormal: S_BuildBBTable(t); break;
  }
}

void S_WriteFinalTables(sThrd& t) {
  S_WriteSectionsAndBBTable(t);
  // After the build: an ED3 SLC table (mode bit 2) takes the SLC part of the map.
  S_CopyStatusFailMaps(t);
  S_DumpGoodBlocks(t, true);
  S_DumpGoodBlocks(t, false);
}

}  // namespace binsort
