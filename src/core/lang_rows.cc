#include "core/lang_rows.h"

#include "core/lang.h"

namespace {
struct Row {
  const char *key;
  const char *chinese;
  const char *english;
};

// The texts are exact, spaces and full-width punctuation included: devices' documentation and
// users' screenshots quote them.
constexpr Row kRows[] = {
    {"lang_Main_Title", "Olvex网页固件升级工具研发测试", "Olvex Upgrade Html For Test"},
    {"lang_Main_AppTitle", "Olvex网页固件升级工具研发测试", "Olvex Upgrade Html For Test"},
    {"lang_Menu_Lang", "English", "Chinese"},
    {"lang_lbl2", "目 标 IP", "Destination IP"},
    {"lang_lbl_ver", "选择系列", "Select Product"},
    {"lang_Label3", "端口", "Port"},
    {"lang_Label1", "起始地址", "Start Address"},
    {"lang_Label2", "最大长度", "MaxSize"},
    {"lang_lbl1", "选择路径", "Select Path"},
    {"lang_Upgrade", "升级", "Upgrade"},
    {"lang_TsSelectWeb", "请选择网页文件夹", "Please select folder included web"},
    {"lang_SelectPath", "请选择升级文件夹路径。", "Please select upgrade folder path."},
    {"lang_Scanning", "正在搜索文件...", "Scanning file..."},
    {"lang_Init", "正在初始化...", "Initializing..."},
    {"lang_Completed", "处理完毕，文件大小", "Completed, size of file "},
    {"lang_CanUp", "，可以开始升级...", ",Can start to upgrade"},
    {"lang_SaveOk", "Bin文件保存完毕", "Bin save finished"},
    {"lang_SizeBe", "文件大小不能大于133,120个字节。", "File size should < 133,120 bytes"},
    {"lang_SelectProduct", "请选择产品系列", "Please select a product series"},
    {"lang_NoConn", " 未连接", "Not Connected"},
    {"lang_YesConn", " 已连接", "Connected"},
    {"lang_NowConn", " 正在连接", "Connecting"},
    {"lang_UpOk", " 升级完成。", " Upgrade complete."},
    {"lang_RcvOut", " 接收超时！", " receive timeout!"},
    {"lang_Input", "开始地址或者最大长度为空！", "StartAddress or MaxLength is null！"},

    // Rows webup adds: refusals that keep a build or an upgrade from going wrong quietly.
    // Texts followed by a detail (a file's path) end where the detail begins.
    {"lang_TooManyFiles", "文件太多：最多只能打包65,536个文件。",
     "Too many files: at most 65,536 files can be packed."},
    {"lang_NamesTooLong", "文件名太长：所有文件名合计最多65,535个字节。",
     "File names too long: at most 65,535 bytes of names in all."},
    {"lang_ImageTooLong", "镜像太大：长度必须小于4 GiB。",
     "Image too large: its length must be below 4 GiB."},
    {"lang_FileChanged", "打包时文件发生了变化，请重试：",
     "A file changed during the build, try again: "},
    {"lang_BadName", "文件名无法用GBK编码保存：", "A file name cannot be stored in GBK: "},
    {"lang_UpTooBig", "镜像太大，无法发送：必须小于33,553,920个字节。",
     "Image too large to send: it must be shorter than 33,553,920 bytes."},
    {"lang_PortRange", "端口必须是1到65535之间的数字。",
     "The port must be a number from 1 to 65535."},
    // A transfer the session stopped because the device kept starting it over.
    {"lang_UpLoop", " 设备不断重新请求，升级已停止。",
     " Upgrade stopped: the device kept asking again."},
    // lang_SizeBe with the maximum typed in place of the default's 133,120 (%1, grouped).
    {"lang_SizeMax", "文件大小不能大于%1个字节。", "File size should < %1 bytes"},
    // A build from a folder with a project file (webup.json): what was built, after the save.
    // %1 files, %2 bytes, %3 what the file asked for (the rows below, joined), %4 the file.
    {"lang_SaveProject", "Bin文件保存完毕：%1个文件，%2个字节%3；项目文件 %4",
     "Bin save finished: %1 files, %2 bytes%3; project file %4"},
    {"lang_GzipSaved", "，gzip节省%1个字节", ", gzip saved %1 bytes"},
    {"lang_BuiltVersion", "，版本 %1", ", version %1"},
    {"lang_SignedBy", "，签名密钥 %1", ", signed by %1"},
    // References a device on a closed LAN cannot load (%1: "index.htm:3 https://...", ...).
    {"lang_Online", "；需要互联网：%1", "; needs the internet: %1"},
    // Upgrade refuses to send an image its fields no longer describe (%1 address, %2 folder).
    {"lang_BuildAgain", " 请重新生成：内存中的镜像是为地址%1、从%2生成的",
     " Build again: the image held was built for %1 from %2"},
    {"lang_NoImage", " 请先生成镜像：内存中没有镜像，未连接设备。",
     " Build first: no image is held, nothing was sent."},
};
}  // namespace

void LoadUpgradeLang(TLangList &table) {
  for (const Row &row : kRows)
    table.AddLang(QString::fromUtf8(row.key), QString::fromUtf8(row.chinese),
                  QString::fromUtf8(row.english));
}
