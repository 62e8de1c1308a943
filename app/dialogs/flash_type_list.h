// The flash-type lists of the setting dialogs (the QC dialog's 2062, the flash
// page's 6058): the card-mode entries of the image containers that the
// station's settings file names.
#pragma once

#include <QComboBox>
#include <string_view>

namespace qv::dialogs {

// Fills `list` with the flash-type names that `station_file` names (the list is
// emptied first; nothing is selected and no signal fires).
void FillFlashTypeList(QComboBox* list, std::u16string_view station_file);
// Selects the first entry equal to `text`; without one the selection stays.
void SelectFlashType(QComboBox* list, std::u16string_view text);

}  // namespace qv::dialogs
