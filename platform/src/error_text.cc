/*
 * Turns a Win32 error code into English text from two fixed tables, trying the system table before
 * the network one. A code found in neither gives nullopt, so the caller needs wording of its own
 * for that case. The tables are constant, so calls from several threads do not disturb each other.
 */
#include "platform/error_text.h"

#include <span>

namespace platform {
namespace {

// text points at a string literal, which lives as long as the program. Rows are written without a
// final line break, because Find adds it.
struct Message {
  std::uint32_t code;
  const char16_t* text;
};

// The codes the programs' device, file and process calls meet.
constexpr Message kSystemMessages[] = {
    {0, u"The operation completed successfully."},
    {1, u"Incorrect function."},
    {2, u"The system cannot find the file specified."},
    {3, u"The system cannot find the path specified."},
    {5, u"Access is denied."},
    {6, u"The handle is invalid."},
    {8, u"Not enough memory resources are available to process this command."},
    {15, u"The system cannot find the drive specified."},
    {19, u"The media is write protected."},
    {21, u"The device is not ready."},
    {23, u"Data error (cyclic redundancy check)."},
    {31, u"A device attached to the system is not functioning."},
    {32, u"The process cannot access the file because it is being used by another process."},
    {38, u"Reached the end of the file."},
    {55, u"The specified network resource or device is no longer available."},
    {80, u"The file exists."},
    {87, u"The parameter is incorrect."},
    {112, u"There is not enough space on the disk."},
    {121, u"The semaphore timeout period has expired."},
    {122, u"The data area passed to a system call is too small."},
    {123, u"The filename, directory name, or volume label syntax is incorrect."},
    {145, u"The directory is not empty."},
    {183, u"Cannot create a file when that file already exists."},
    {259, u"No more data is available."},
    {267, u"The directory name is invalid."},
    {1005, u"The volume does not contain a recognized file system.\r\nPlease make sure that all required file system drivers are loaded and that the volume is not corrupted."},
    {1117, u"The request could not be performed because of an I/O device error."},
    {1167, u"The device is not connected."},
    {1460, u"This operation returned because the timeout period expired."},
};

// The network message table.
constexpr Message kNetworkMessages[] = {
    {2102, u"The workstation driver is not installed."},
    {2221, u"The user name could not be found."},
    {2250, u"The network connection could not be found."},
    {2310, u"This shared resource does not exist."},
};

// A linear search, so rows need no order, and the first row with the code wins. Code 5 gives
// "Access is denied." plus a carriage return and line feed, which a caller wanting a single line
// has to strip.
std::optional<std::u16string> Find(std::span<const Message> table, std::uint32_t code) {
  for (const Message& m : table)
    if (m.code == code) return std::u16string(m.text) + u"\r\n";
  return std::nullopt;
}

}  // namespace

std::optional<std::u16string> GetWin32ErrorText(std::uint32_t code) {
  // Code 0 is an ordinary row and gives the success text, not nullopt.
  if (auto text = Find(kSystemMessages, code)) return text;
  // Code 2250 is found here, while code 4 is in neither table.
  return Find(kNetworkMessages, code);
}

}  // namespace platform
