// What the dialog tests read back from the scripted prompts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/prompts.h"

namespace dialogs_test {

// The texts of the message boxes shown so far, each checked for the
// station's caption.
inline std::vector<std::u16string> MessageTexts(const qv::ui::ScriptedPrompts& prompts) {
  std::vector<std::u16string> out;
  for (const qv::ui::Prompt& p : prompts.Shown()) {
    if (p.kind == qv::ui::PromptKind::kMessage) {
      EXPECT_EQ(p.caption, u"QV520DIDero");
      out.push_back(p.text);
    }
  }
  return out;
}

}  // namespace dialogs_test
