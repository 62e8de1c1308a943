// What both flash initialisation engines (DgInitK641, DgInitK537) share with
// their hosts: the status every procedure returns, the step and error codes with
// the host's texts, the stop answer of the progress callback and the host's
// page-table record.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The status byte a host's progress callback leaves to ask the engine to stop.
inline constexpr std::uint8_t kStopStatus = 0x84;

#pragma pack(push, 1)
// The host's page-table record: two pairs of a count and a handle of a table of
// 16-bit big-endian pages.
struct _stPageTblRecord {
  std::uint16_t wCount0;
  std::uint32_t hTable0;
  std::uint16_t wCount1;
  std::uint32_t hTable1;
};
static_assert(sizeof(_stPageTblRecord) == 12);
#pragma pack(pop)
using _stPageTblRecord_K641 = _stPageTblRecord;
using _stPageTblRecord_K537 = _stPageTblRecord;

// What every procedure of an engine returns by value (never stored: natural layout).
struct DgInitStatus {
  std::int32_t xResult;     // 1 success, 0 failure
  std::uint8_t bStep;       // enDgInitStep
  std::uint8_t bErrorCode;  // enDgInitError
};
using _stDll_Status_K641 = DgInitStatus;
using _stDll_Status_K537 = DgInitStatus;

enum enDgInitStep : std::uint8_t {
  STEP_DG_SORT = 1,
  STEP_SORT_CHECK = 2,
  STEP_RETURN_PROGRESS = 3,
  STEP_BUILD_ZONE_INFO = 4,
  STEP_BUILD_LBA_LINK_TBL = 5,
  STEP_BUILD_BOOT_TBL = 6,
  STEP_STORE_TABLE = 7,
  STEP_FUNCTION_SCAN = 8,
  STEP_FUNCTION_CONFIG = 9,
  STEP_READ_REMP_TABLES = 10,
  STEP_WRITE_ROOT_BLOCK = 16,
  STEP_WRITE_BACKUP_ROOT_BLOCK = 17,
  STEP_WRITE_ROOT_BAD_COLM_BLOCK = 18,
  STEP_WRITE_BACKUP_ROOT_BAD_COLM_BLOCK = 19,
  STEP_WRITE_BOOT_BLOCK = 20,
  STEP_WRITE_BACKUP_BOOT_BLOCK = 21,
  STEP_WRITE_BITMAP_BLOCK = 22,
  STEP_WRITE_BACKUP_BITMAP_BLOCK = 23,
  STEP_WRITE_LINK_BLOCK = 24,
  STEP_WRITE_BACKUP_LINK_BLOCK = 25,
  STEP_WRITE_LAST_LINK_BLOCK = 26,
  STEP_WRITE_BACKUP_LAST_LINK_BLOCK = 27,
  STEP_WRITE_POWER_BLOCK = 28,
  STEP_WRITE_BACKUP_POWER_BLOCK = 29,
  STEP_WRITE_BAD_BLOCK = 30,
  STEP_WRITE_BACKUP_BAD_BLOCK = 31,
  STEP_WRITE_ZONEINFO_BLOCK = 32,
  // Steps without a host text.
  STEP_READ_SYSTEM_TABLES = 33,
  STEP_READ_BAD_BLOCK = 35,
  STEP_READ_CIS_PAGE = 36,
  STEP_WRITE_ISP = 37,
  STEP_WRITE_BACKUP_ISP = 38,
  STEP_WRITE_CIS = 39,
};

enum enDgInitError : std::uint8_t {
  DG_TOO_MANY_BAD_BLOCKS = 1,
  DG_USER_STOP = 2,
  DG_ED3_PLANE_MODE_ERROR = 3,
  DG_ED3_SLC_PAGE_NUM_UNCORRECT = 4,
  DG_PLANE_SIZE_LESS_1K = 5,
  DG_PLANE_MODE_UNCORRECT = 6,
  DG_NO_ENOUGH_GOOD_BLOCK = 7,
  DG_NO_ROOT_BLOCK_FOUND = 8,
  DG_NOT_SUPPORT_VX_TYPE = 9,
  DG_READ_WRITE_COMPARE_FAIL = 10,
  DG_LOAD_MEMORY_ERROR = 11,
  DG_GOOD_BLOCK_NOT_ENOUGH = 12,
  DG_ED3_ONLY_1_STRONG_PAGE = 13,
  DG_RESERVED_HIDDEN_FAIL = 14,
  DG_BLK_SIZE_LESS_4K = 15,
  DG_CMD_SET_BOOT_FAIL = 16,
  DG_CMD_JUMP_ROM_FAIL = 17,
  DG_CMD_PHY_WRITE_FAIL = 18,
  DG_CMD_VX_WRITE_FAIL = 19,
  DG_CMD_PHY_READ_FAIL = 20,
  DG_CMD_VX_READ_FAIL = 21,
  DG_CMD_READ_MEM_FAIL = 22,
  DG_CMD_WRITE_MEM_FAIL = 23,
  DG_NOT_ENOUGH_PAGE_PER_BLOCK = 24,
  DG_WRITE_ROOT_BLOCK_FAIL = 25,
  DG_BUILD_LINK_TABLE_FAIL = 32,
  DG_BUILD_BOOT_DATA_FAIL = 33,
  DG_LOAD_SORTOUT_FILE_FAIL = 34,
  DG_NOT_SUPPORT_FLASH_MODEL = 36,
  DG_WRITE_ROOT_BLOCK_FAILED = 37,
  REBUILD_SYS_BLOCK_FAIL = 38,
  DG_CLOCK_SETTING_ERROR = 39,
  DG_WRITE_CIS_UPDATE_PIA_ERROR = 40,
  DG_WRITE_ROOT_BLOCK_FAIL_ROM_CODE_IGNORE_RB = 41,
  DG_NO_ROOT_BLOCK_FOUND_ROM_CODE_IGNORE_RB = 42,
  DG_NOT_SUPPORT_RB_FAIL_FLASH = 43,
  DG_PLANE_SIZE_LESS_2K = 44,
  DG_LOAD_BIN_FILE_ERROR = 45,
  DG_PAGE_HTEST_FAIL = 46,
  UFD_EXECUTE_INIT_I_FAIL = 47,
  DG_ERASE_FS_BLOCK_FAIL = 48,
  UFD_DLL_SECTOR_TEST_FAIL = 49,
  UFD_DLL_DDR_TEST_FAIL = 50,
  UFD_DLL_CACHE_TEST_FAIL = 51,
};

// The host's text of a step ("STEP_DG_SORT"); empty for a step without one.
constexpr std::string_view DgInitStepName(std::uint8_t step) {
  constexpr std::array<std::string_view, 33> kNames = {
      "", "STEP_DG_SORT", "STEP_SORT_CHECK", "STEP_RETURN_PROGRESS", "STEP_BUILD_ZONE_INFO",
      "STEP_BUILD_LBA_LINK_TBL", "STEP_BUILD_BOOT_TBL", "STEP_STORE_TABLE", "STEP_FUNCTION_SCAN",
      "STEP_FUNCTION_CONFIG", "", "", "", "", "", "", "STEP_WRITE_ROOT_BLOCK",
      "STEP_WRITE_BACKUP_ROOT_BLOCK", "STEP_WRITE_ROOT_BAD_COLM_BLOCK",
      "STEP_WRITE_BACKUP_ROOT_BAD_COLM_BLOCK", "STEP_WRITE_BOOT_BLOCK", "STEP_WRITE_BACKUP_BOOT_BLOCK",
      "STEP_WRITE_BITMAP_BLOCK", "STEP_WRITE_BACKUP_BITMAP_BLOCK", "STEP_WRITE_LINK_BLOCK",
      "STEP_WRITE_BACKUP_LINK_BLOCK", "STEP_WRITE_LAST_LINK_BLOCK", "STEP_WRITE_BACKUP_LAST_LINK_BLOCK",
      "STEP_WRITE_POWER_BLOCK", "STEP_WRITE_BACKUP_POWER_BLOCK", "STEP_WRITE_BAD_BLOCK",
      "STEP_WRITE_BACKUP_BAD_BLOCK", "STEP_WRITE_ZONEINFO_BLOCK"};
  return step < kNames.size() ? kNames[step] : std::string_view{};
}

// The host's text of an error code; empty for a code without one (50 and unknown codes).
constexpr std::string_view DgInitErrorText(std::uint8_t code) {
  constexpr std::array<std::string_view, 52> kTexts = {
      "",
      "DG_TOO_MANY_BAD_BLOCKS",
      "DG_USER_STOP",
      "DG_ED3_PLANE_MODE_ERROR",
      "DG_ED3_SLC_PAGE_NUM_UNCORRECT",
      "DG_PLANE_SIZE_LESS_1K",
      "DG_PLANE_MODE_UNCORRECT",
      "DG_NO_ENOUGH_GOOD_BLOCK",
      "DG_NO_ROOT_BLOCK_FOUND",
      "DG_NOT_SUPPORT_VX_TYPE",
      "DG_READ_WRITE_COMPARE_FAIL",
      "DG_LOAD_MEMORY_ERROR",
      "DG_GOOD_BLOCK_NOT_ENOUGH",
      "DG_ED3_ONLY_1_STRONG_PAGE",
      "DG_RESERVED_HIDDEN_FAIL",
      "DG_BLK_SIZE_LESS_4K",
      "DG_CMD_SET_BOOT_FAIL",
      "DG_CMD_JUMP_ROM_FAIL",
      "DG_CMD_PHY_WRITE_FAIL",
      "DG_CMD_VX_WRITE_FAIL",
      "DG_CMD_PHY_READ_FAIL",
      "DG_CMD_VX_READ_FAIL",
      "DG_CMD_READ_MEM_FAIL",
      "DG_CMD_WRITE_MEM_FAIL",
      "DG_NOT_ENOUGH_PAGE_PER_BLOCK",
      "DG_WRITE_ROOT_BLOCK_FAIL",
      "", "", "", "", "", "",
      "Build Link Table failed",
      "Build Boot Data failed",
      "Load SortOut File failed",
      "",
      "Can't support the Flash Model",
      "DG_WRITE_ROOT_BLOCK_FAILED",
      "REBUILD_SYS_BLOCK_FAIL",
      "Clock Setting Error",
      "Write CIS - UpdatePIA Error",
      "DG_WRITE_ROOT_BLOCK_FAIL_ROM_CODE_IGNORE_RB",
      "DG NO ROOT BLOCK FOUND ROM CODE IGNORE RB",
      "DG_NOT_SUPPORT_RB_FAIL_FLASH",
      "DG_PLANE_SIZE_LESS_2K",
      "DG_LOAD_BIN_FILE_ERROR",
      "DG PAGE HTEST FAIL",
      "UFD_EXECUTE_INIT_I_FAIL",
      "Erase FS Block Fail",
      "UFD_DLL_SECTOR_TEST_FAIL",
      "",
      "UFD_DLL_CACHE_TEST_FAIL"};
  return code < kTexts.size() ? kTexts[code] : std::string_view{};
}
