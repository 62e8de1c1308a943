/*
 * Loads flash-type names into a combo box and selects one by its text, blocking the box's signals
 * during changes so that connected handlers do not run.
 */
#include "dialogs/flash_type_list.h"

#include <QSignalBlocker>
#include <string>
#include <vector>

#include "dialogs/qc_setting_rules.h"
#include "ui/qt_text.h"

namespace qv::dialogs {

void FillFlashTypeList(QComboBox* list, std::u16string_view station_file) {
  QSignalBlocker block(list);
  list->clear();
  for (const std::u16string& name : ReadFlashTypeNames(station_file)) list->addItem(ui::ToQ(name));
  // Qt selects the first item added to an empty combo box; this clears that selection.
  list->setCurrentIndex(-1);
}

void SelectFlashType(QComboBox* list, std::u16string_view text) {
  std::vector<std::u16string> names;
  names.reserve(static_cast<std::size_t>(list->count()));
  for (int i = 0; i < list->count(); ++i) names.push_back(ui::FromQ(list->itemText(i)));
  const int at = FindFlashType(names, text);
  if (at < 0) return;
  QSignalBlocker block(list);
  list->setCurrentIndex(at);
}

}  // namespace qv::dialogs
