/*
 * Translates the engine's status bytes for display: an error byte to a string-table id by table
 * lookup, and a step byte to a short text built around its name.
 */
#include "jobs/dg_errors.h"

#include <array>
#include <utility>

#include "platform/text.h"
#include "shared/dginit_k641_records.h"

namespace qv::jobs {
namespace {

// The ids do not run in step with the codes (11 gives 62539, 12 gives 62546), so an offset cannot
// replace the table.
constexpr std::array<std::pair<std::uint8_t, std::uint32_t>, 43> kErrorIds = {{
    {1, 62529},  {2, 62530},  {3, 62531},  {4, 62532},  {5, 62533},  {6, 62534},  {7, 62535},
    {8, 62536},  {9, 62537},  {10, 62538}, {11, 62539}, {12, 62546}, {13, 62566}, {14, 62567},
    {15, 62568}, {16, 62540}, {17, 62541}, {18, 62542}, {19, 62543}, {20, 62544}, {21, 62545},
    {22, 62564}, {23, 62565}, {24, 62563}, {25, 62573}, {32, 62595}, {33, 62596}, {34, 62597},
    {36, 62570}, {37, 62603}, {38, 62605}, {39, 62562}, {40, 62519}, {41, 62606}, {42, 62607},
    {43, 62608}, {44, 62620}, {45, 62621}, {46, 62622}, {47, 61102}, {48, 62613}, {49, 63076},
    {51, 63077},
}};

}  // namespace

std::uint32_t DGErrorToStringID(std::uint8_t error) {
  for (const auto& [code, id] : kErrorIds)
    if (code == error) return id;
  // A code absent from the table, such as 26, comes back widened to 32 bits.
  return error;
}

std::u16string DGStepText(std::uint8_t step) {
  return u"Step: " + platform::FromUtf8(std::string(DgInitStepName(step))) + u", ";
}

}  // namespace qv::jobs
