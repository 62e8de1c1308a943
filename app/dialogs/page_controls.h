// Small control helpers of the setting pages. The typing rules of the edits, as
// the templates' edit styles give them: digits only, or every letter turned to
// upper case; both act on what the operator types or pastes, text the program
// sets is shown as it is. A radio group set to one button or to none, and the
// captions set at run time.
#pragma once

#include <QLineEdit>
#include <QRadioButton>
#include <initializer_list>

#include "resources/string_table.h"

namespace qv::dialogs {

void AcceptDigitsOnly(QLineEdit* edit);
void ForceUpperCase(QLineEdit* edit);
// Checks button `index` of `group` and clears the others; an index outside the
// group clears them all.
void CheckRadio(std::initializer_list<QRadioButton*> group, int index);
// The index of the checked button of `group`, -1 when none is.
int CheckedRadio(std::initializer_list<QRadioButton*> group);

// Control `id` under `root` (a text, group box or button) gets string `text`.
struct Caption {
  int id, text;
};
void SetCaptions(QWidget* root, std::initializer_list<Caption> captions, resources::UiLanguage language);

}  // namespace qv::dialogs
