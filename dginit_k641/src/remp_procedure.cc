// State 3, the ReMP without a sort-out table: the drive's own tables are read
// back instead of sorting. Until that procedure is built it reports its step.
#include "dginit_k641/dginit_k641.h"

_stDll_Status_K641 CDgInitK641::DoReMPProcedure() {
  DbgTcharPrint(u"[DoReMPProcedure] ReMP without sort out table is not built in this engine\n");
  m_stStatus.xResult = 0;
  m_stStatus.bStep = STEP_READ_REMP_TABLES;
  return m_stStatus;
}
