// Progress texts of the port board and the labels of the device information text.

#include "resources/string_texts.h"

namespace qv::resources {

namespace {

// clang-format off
constexpr StringEntry kStrings[] = {
    {63002, u"Scanning Bad Blocks...", u"正在掃描壞區塊...", u"正在扫描坏块..."},
    {63004, u"Initializing...", u"初始化中...", u"初始化中..."},
    {63005, u"File System Formatting...", u"檔案系統格式化中...", u"文件系统格式化中..."},
    {63007, u"Do Copy Testing...", u"正在執行複製測試...", u"正在执行复制测试..."},
    {63008, u"Check Capacity...", u"檢查容量...", u"检查容量..."},
    {63009, u"Open Short Testing Done", u"開短路測試完成", u"开短路测试完成"},
    {63010, u"Exec Init I Complete", u"執行初始化 I 完成", u"执行初始化 I 完成"},
    {63011, u"Exec Init II Complete", u"執行初始化 II 完成", u"执行初始化 II 完成"},
    {63012, u"Writing ISP & CIS", u"正在寫入 ISP 與 CIS", u"正在写入 ISP 与 CIS"},
    {63013, u"Write ISP & CIS Complete", u"寫入 ISP 與 CIS 完成", u"写入 ISP 与 CIS 完成"},
    {63014, u"File System Format Complete", u"檔案系統格式化完成", u"文件系统格式化完成"},
    {63017, u"Erase Complete. Elapsed Time: %s", u"抹除完成。耗時：%s", u"擦除完成。耗时：%s"},
    {63018, u"After Production:", u"量產後：", u"量产后："},
    {63019, u"Firmware Version:", u"韌體版本：", u"固件版本："},
    {63020, u"Controller Type:", u"控制器類型：", u"控制器类型："},
    {63021, u"Serial Number:", u"序號：", u"序列号："},
    {63022, u"VID:", u"VID：", u"VID："},
    {63023, u"PID:", u"PID：", u"PID："},
    {63024, u"Vendor String:", u"廠商字串：", u"厂商字符串："},
    {63025, u"Product String:", u"產品字串：", u"产品字符串："},
    {63026, u"Device Capacity:", u"裝置容量：", u"设备容量："},
    {63028, u"MP Date:", u"量產日期：", u"量产日期："},
    {63030, u"Time", u"時間", u"时间"},
    {63032, u"Bad Block", u"壞區塊", u"坏块"},
    {63033, u"Serial", u"序號", u"序列号"},
    {63062, u"Self-Test Device : ", u"自我測試裝置： ", u"自测设备： "},
    {63063, u"Switch to High Speed", u"切換到高速", u"切换到高速"},
    {63065, u"Executing Init I", u"正在執行初始化 I", u"正在执行初始化 I"},
    {63067, u"LLF setting:", u"LLF 設定：", u"LLF 设置："},
    {63069, u"MP Version:", u"量產版本：", u"量产版本："},
    {63074, u"BinSort Version:", u"BinSort 版本：", u"BinSort 版本："},
    {63075, u"ISP Version:", u"ISP 版本：", u"ISP 版本："},
};
// clang-format on

}  // namespace

// The span refers to a constant array with static storage, so the entry pointers that Find takes
// from it, and the texts behind them, stay valid for the life of the program. Find searches this
// part by halving, so a new row has to go in at its place by id; a row out of order could make its
// neighbours unfindable too. Gaps are fine: 63015 falls between 63014 and 63017 and simply has no
// match here. The %s of 63017 has to stay in all three languages, and a row added or removed
// changes the total of 403 that the string table test expects.
std::span<const StringEntry> StatusStrings() { return kStrings; }

}  // namespace qv::resources
