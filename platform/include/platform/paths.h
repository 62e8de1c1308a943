// Program folder and Windows-style paths.
//
// The station's code builds Windows-style paths ("Configuration\DIDero.ini",
// "C:\QVLOG\"). They map onto this machine the way a Windows-compatibility prefix
// does: drive Z: is the file-system root, every other drive letter is a folder
// "drive_<letter>" under a configurable drive root, backslashes become slashes and
// a name that does not exist exactly is matched case-insensitively, as Windows
// matches names. The program folder is shown as "Z:\...\" so that code splitting
// paths at backslashes works unchanged. All functions are thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Folder of the running executable, native form.
const std::filesystem::path& ProgramFolderNative();
// The same folder in Windows form, ending with a backslash ("Z:\work\build\bin\").
std::u16string ProgramFolder();
// Full path of the running executable in Windows form.
std::u16string ProgramPath();

// Folder that holds the drives other than Z: ("<root>/drive_c" is C:). Default:
// $QV_DRIVE_ROOT, else $XDG_DATA_HOME/qv520, else ~/.local/share/qv520.
std::filesystem::path DriveRoot();
void SetDriveRoot(const std::filesystem::path& root);

// Maps a Windows-style or native path to a native one. Relative paths stay relative.
std::filesystem::path NativePath(std::u16string_view path);
// The same mapping with every part as spelt, without looking at the file system:
// what NativePath gives whenever that path exists.
std::filesystem::path NativePathAsSpelt(std::u16string_view path);
// Windows form of a native path: absolute paths get "Z:", separators become '\'.
std::u16string WindowsPath(const std::filesystem::path& native);

}  // namespace platform
