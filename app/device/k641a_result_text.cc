// CK641A: the port display record of a finished drive.
#include "device/k641a.h"
#include "jobs/result_text.h"
#include "shared/dev_info.h"
#include "shared/show_msg_to_port.h"

namespace qv::device {

void CK641A::BuildResultText(std::uint32_t code, _stShowMsgToPort* out, const _stDevInfo* info) {
  if (!out || !m_pSettings) return;
  const jobs::ResultFacts facts = info ? jobs::ResultFactsOf(*info) : jobs::ResultFacts{};
  jobs::BuildResultRecord(code, m_nPort, *m_pSettings, facts, m_UiLanguage, *out);
}

}  // namespace qv::device
