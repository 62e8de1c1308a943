/*
 * Writes a GUID as lower-case hex in braces, grouped 8-4-4-4-12, the last two groups coming from
 * data4.
 */
#include "platform/guid.h"

#include "platform/format.h"

namespace platform {

std::u16string GuidText(const Guid& g) {
  return Format(u"{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                g.data4[7]);
}

}  // namespace platform
