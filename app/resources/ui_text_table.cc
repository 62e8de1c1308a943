/*
 * Keeps the window texts in three constant arrays and hands out a reference to one of them. The
 * position in the array is the only key, so an entry inserted, removed or moved in one array needs
 * the same change in the other two, and a new length needs a new kUiTextCount. UiTexts only picks
 * the array and the caller indexes it. Arrays and literals have static storage, so the reference
 * and the pointers in it stay valid and need no release.
 */
#include "resources/ui_text_table.h"

namespace qv::resources {
namespace {

// One text too many does not compile, but one too few does and leaves the last pointer null. A
// forgotten comma has that effect, because adjacent literals join: "Start MP" and "Setting" would
// become one entry and all later ones would move down by one. The numbers at the line ends give
// the index range reached there and help to find such a slip. Trailing spaces, as in "Enable ",
// belong to the text and are compared by the test.
constexpr UiTextTable kEnglish = {
    u"Finish", u"Abort", u"Skip", u"Locate USB Port Order",
    u"Before start to locat port, please eject all USB storage device.",
    u"Are you sure to give up the port location map?",
    u"Not yet all ports are located, sure to stop it?",
    u"Total located port map number is %d, Skip %d port(s)", u"Complete all ports location map",
    u"You had set USB port location order, sure for relocation ?",
    u"Start MP", u"Setting", u"Refresh", u"Stop MP", u"Status",  // 10-14
    u"MP Mode", u"Update Information", u"Open/Short Test", u"QC Mode", u"Version :",  // 15-19
    u"Auto MP", u"Reserve MP Result", u"Enable ", u"Erase FW Code", u"Current Setting",  // 20-24
    u"Partition : ", u"Optimize : ", u"Capacity : ", u"Scan Mode : ", u"SN : ",  // 25-29
    u"Scan Level : ", u"(Quick Sort)", u"Public", u"CD-ROM", u"Public + Public",  // 30-34
    u"Public + Security", u"CD-ROM + Public", u"CD-ROM + Security",
    u"Public + Public + Security", u"CD-ROM + Public + Security",  // 35-39
    u"Speed Optimize", u"Capacity Optimize", u"LLF Set Optimize", u"Auto Check",
    u"Dynamic Set",  // 40-44
    u"Fix Capacity", u"Percent", u"High Level Format", u"LLF", u"Natural Check",  // 45-49
    u"Half Cap(Default)", u"Force Half Cap Check", u"Random Set", u"Fix Set",
    u"Increase",  // 50-54
    u"Don't Modify", u"Full Scan 1", u"Full Scan 2", u"Full Scan 3", u"Full Scan 4",  // 55-59
    u"NewMP Or ReMP", u"Erase(Mark FDB)", u"Erase(Mark FDB + RBB)", u"Erase All",
    u"EraseMP",  // 60-64
    u"Erase All + MP", u"NewMP + Erase(Mark FDB)", u"ECC = Default", u"Preparing ...",
    u"File System Formatting...",  // 65-69
    u"Time", u"Capacity", u"Bad Block", u"Card Mode Not Found", u"Serial",  // 70-74
    u"MP Time :", u"No Serial", u"Press F1 to Show Support List", u"-Port",
    u"Total Block Number :",  // 75-79
    u"Original Bad Number :", u"Runtime Bad Number :", u"Auto Locate USB Hub Port",
    u"Speed + SLC Mode Optimize", u"Location(Default)",  // 80-84
    u"Location(By Hub)", u"Location(By Device)", u"Auto Mode", u"Manual Mode",
    u"Parse Location File FAIL !!",  // 85-89
    u"Old Records EXIST. Use Old Record?", u"Auto MP", u"Keep Rslt", u" ", u"Erase FW",  // 90-94
};

// Entry 7 takes its two numbers in the same order as the English text, first the located ports and
// then the skipped ones, so the same arguments fit every language. Entries 20 and 91 share one
// English text but differ here, so an entry cannot be identified by its English wording.
constexpr UiTextTable kSimplified = {
    u"完成定位", u"放弃定位", u"跳过", u"定位 USB 端口顺序",
    u"开始定位端口前, 请先移除所有 USB 存储设备.",
    u"确定要放弃端口定位表吗?",
    u"尚未定位所有端口, 确定要停止吗?",
    u"已定位端口数为 %d, 跳过 %d 个端口", u"已完成所有端口定位",
    u"已设定 USB 端口定位顺序, 确定要重新定位吗 ?",
    u"开始", u"设定", u"刷新", u"停止", u"状态",  // 10-14
    u"量产模式", u"更新信息", u"开路/短路测试", u"QC 模式", u"版本 :",  // 15-19
    u"自动量产", u"保留量产结果", u"启用 ", u"清除固件", u"当前设定",  // 20-24
    u"分区 : ", u"优化 : ", u"容量 : ", u"扫描模式 : ", u"序列号 : ",  // 25-29
    u"扫描等级 : ", u"(快速分类)", u"公共区", u"光盘", u"公共区 + 公共区",  // 30-34
    u"公共区 + 加密区", u"光盘 + 公共区", u"光盘 + 加密区", u"公共区 + 公共区 + 加密区",
    u"光盘 + 公共区 + 加密区",  // 35-39
    u"速度优化", u"容量优化", u"低格设定优化", u"自动检测", u"动态设定",  // 40-44
    u"固定容量", u"百分比", u"高级格式化", u"低级格式化", u"自然检测",  // 45-49
    u"半容量(默认)", u"强制半容量检测", u"随机设定", u"固定设定", u"递增",  // 50-54
    u"不修改", u"全扫描 1", u"全扫描 2", u"全扫描 3", u"全扫描 4",  // 55-59
    u"新量产或重量产", u"擦除(标记 FDB)", u"擦除(标记 FDB + RBB)", u"全部擦除",
    u"擦除量产",  // 60-64
    u"全部擦除 + 量产", u"新量产 + 擦除(标记 FDB)", u"ECC = 默认", u"准备中 ...",
    u"文件系统格式化中...",  // 65-69
    u"时间", u"容量", u"坏块", u"找不到卡模式", u"序列号",  // 70-74
    u"工作时间 :", u"无序列号", u"按 F1 显示支持列表", u"-端口", u"总块数 :",  // 75-79
    u"原始坏块数 :", u"运行坏块数 :", u"自动定位 USB Hub 端口", u"速度 + SLC 模式优化",
    u"定位(默认)",  // 80-84
    u"依 Hub 接入顺序定位", u"依设备定位", u"自动模式", u"手动模式",
    u"解析定位文件失败 !!",  // 85-89
    u"旧记录已存在. 使用旧记录?", u"Auto MP", u"Keep Rslt", u" ", u"Erase FW",  // 90-94
};

// These texts are independent of the string table with ids: entry 72 reads 壞塊 here while id 63032
// reads 壞區塊, so a change of wording in one does not reach the other.
constexpr UiTextTable kTraditional = {
    u"完成定位", u"放棄定位", u"跳過", u"定位 USB 埠順序",
    u"開始定位埠前, 請先移除所有 USB 儲存裝置.",
    u"確定要放棄埠定位表嗎?",
    u"尚未定位所有埠, 確定要停止嗎?",
    u"已定位埠數為 %d, 跳過 %d 個埠", u"已完成所有埠定位",
    u"已設定 USB 埠定位順序, 確定要重新定位嗎 ?",
    u"開始", u"設定", u"更新", u"停止", u"狀態",  // 10-14
    u"量產模式", u"更新資訊", u"開路/短路測試", u"QC 模式", u"版本 :",  // 15-19
    u"自動量產", u"保留量產結果", u"啟用 ", u"清除韌體", u"目前設定",  // 20-24
    u"分割區 : ", u"最佳化 : ", u"容量 : ", u"掃描模式 : ", u"序號 : ",  // 25-29
    u"掃描等級 : ", u"(快速分類)", u"公用區", u"光碟", u"公用區 + 公用區",  // 30-34
    u"公用區 + 加密區", u"光碟 + 公用區", u"光碟 + 加密區", u"公用區 + 公用區 + 加密區",
    u"光碟 + 公用區 + 加密區",  // 35-39
    u"速度最佳化", u"容量最佳化", u"低格設定最佳化", u"自動檢測", u"動態設定",  // 40-44
    u"固定容量", u"百分比", u"高階格式化", u"低階格式化", u"自然檢測",  // 45-49
    u"半容量(預設)", u"強制半容量檢測", u"隨機設定", u"固定設定", u"遞增",  // 50-54
    u"不修改", u"全掃描 1", u"全掃描 2", u"全掃描 3", u"全掃描 4",  // 55-59
    u"新量產或重量產", u"抹除(標記 FDB)", u"抹除(標記 FDB + RBB)", u"全部抹除",
    u"抹除量產",  // 60-64
    u"全部抹除 + 量產", u"新量產 + 抹除(標記 FDB)", u"ECC = 預設", u"準備中 ...",
    u"檔案系統格式化中...",  // 65-69
    u"時間", u"容量", u"壞塊", u"找不到卡模式", u"序號",  // 70-74
    u"工作時間 :", u"無序號", u"按 F1 顯示支援清單", u"-埠", u"總區塊數 :",  // 75-79
    u"原始壞塊數 :", u"執行壞塊數 :", u"自動定位 USB Hub 埠", u"速度 + SLC 模式最佳化",
    u"定位(預設)",  // 80-84
    u"依 Hub 接入順序定位", u"依裝置定位", u"自動模式", u"手動模式",
    u"解析定位檔失敗 !!",  // 85-89
    u"舊記錄已存在. 使用舊記錄?", u"Auto MP", u"Keep Rslt", u" ", u"Erase FW",  // 90-94
};

}  // namespace

const UiTextTable& UiTexts(UiLanguage language) {
  // A value that matches neither Chinese case gets the English table, so the reference is to a
  // full table whatever is passed. LoadStringText differs: it returns an empty text for an
  // unmatched language.
  switch (language) {
    case UiLanguage::kSimplifiedChinese: return kSimplified;
    case UiLanguage::kTraditionalChinese: return kTraditional;
    default: return kEnglish;
  }
}

}  // namespace qv::resources
