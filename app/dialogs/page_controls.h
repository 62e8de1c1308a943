// Small control helpers of the setting pages. The typing rules of the edits, as
// the templates' edit styles give them: digits only, or every letter turned to
// upper case; both act on what the operator types or pastes, text the program
// sets is shown as it is. And a radio group set to one button or to none.
#pragma once

#include <QLineEdit>
#include <QRadioButton>
#include <initializer_list>

namespace qv::dialogs {

void AcceptDigitsOnly(QLineEdit* edit);
void ForceUpperCase(QLineEdit* edit);
// Checks button `index` of `group` and clears the others; an index outside the
// group clears them all.
void CheckRadio(std::initializer_list<QRadioButton*> group, int index);
// The index of the checked button of `group`, -1 when none is.
int CheckedRadio(std::initializer_list<QRadioButton*> group);

}  // namespace qv::dialogs
