// The settings a board file brings: the keys of its [Station] section, each
// "<section>.<key>=<value>" of the settings file, so a board runs with the
// settings its drives need (the bin, the path, the capacity).
#pragma once

#include <string>

namespace settings {

// Writes the board's [Station] keys into the settings file at `settings_path`
// (Windows-style paths). A missing settings file first gets every default;
// with `only_if_missing` an existing one is left as it is. False when the
// settings file cannot be written; a board without the section changes
// nothing else.
bool ApplyBoardSettings(const std::u16string& board_path, const std::u16string& settings_path,
                        bool only_if_missing = false);

}  // namespace settings
