// tbm-cli: the bid workbench's operations from the command line, on the same core and the
// same settings, data folder and working folders as the desktop program.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "certificates/Pkcs11CertDevice.h"
#include "cli/BidCommands.h"
#include "cli/CliArgs.h"
#include "cli/ConsoleUserInterface.h"
#include "cli/PdfCommands.h"
#include "cli/PreviewCommands.h"
#include "cli/TokenCommands.h"
#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/AtomicFile.h"
#include "core/CommUtil.h"
#include "core/Errors.h"
#include "core/Paths.h"
#include "lifecycle/NewBid.h"
#include "quantities/QDChecks.h"
#include "sample/SampleTender.h"
#include "workspace/WorkspaceSetup.h"

namespace fs = std::filesystem;
using namespace tbm;

namespace {

// CommandHelp cuts per-command help out of this text by layout alone. A command's first line must
// start with two spaces, its name and a space. Its continuation lines must start with at least 33
// spaces. The shared notes must begin with the paragraph "使用证书的命令…". Changing any of these changes
// what `--help` after a command prints.
constexpr const char* kUsage = R"(用法: tbm-cli [--app-dir DIR] COMMAND ...

  sample-tender OUT.zbs          写出示例招标文件
  new TENDER.zbs [-o TARGET]     由招标文件新建投标书 (.tbt)，打印其路径
  tree FILE [--check]            打印投标书的内容树（每行一个节点，缩进，节点路径与标志）；
                                 --check 另外解压并校验投标书中的全部文件
  add FILE NODE-PATH SOURCE      把文件添加到节点下并保存投标书
  rename FILE NODE-PATH NAME     重命名文件节点并保存投标书
  delete FILE NODE-PATH          删除文件节点及其文件并保存投标书
  export FILE NODE-PATH TARGET   把文件节点的文件导出到 TARGET
  preview FILE NODE-PATH -o OUT.pdf
                                 把节点在页面上显示的内容写成 PDF（PDF 原样；Word、Excel 经 LibreOffice 转换）
  save FILE [-o TARGET]          打开投标书并重新打包保存（或另存为 TARGET）；
                                 正式投标书只能另存为，按原样复制，不需要证书
  bidinfo FILE                   打印投标信息（代码、名称、类型、值）
  bidinfo FILE --set CODE=VALUE ... [--date YYYY-MM-DD]
                                 填写并确认投标信息（数字以 . 为小数点），保存投标书
  inspection FILE [--table JC1|JC2]
                                 打印投标书的检（监）测清单：行路径、序号、名称、数量、单价、合价，
                                 然后是表的合价与填报日期
  inspection FILE --price ROW-PATH=VALUE ... [--total ROW-PATH=VALUE ...]
                                 像表格中一样填写单价或合价并保存投标书（仅 .tbt）
  respond FILE FACTOR-CODE FILE-NAME PAGES
                                 填写评审因素在响应文件中的页码（FILE-NAME 为响应文件列表中的文件名），保存投标书
  respond FILE                   列出响应文件、评审因素及其响应页码
  convert FILE [-o TARGET]       把已确认投标信息的 .tbt 转换为待签章投标书 (.tbz)，打印其路径
  generate FILE.tbz [-o TARGET] [--plain-copy] [--overwrite]
                                 用数字证书生成正式投标书 (.tbs/.zgs) 并校验，打印其路径
  open FORMAL -d DIR             用数字证书打开正式投标书，把其中的文件放到 DIR
  verify FORMAL [--require-chain]
                                 按接收平台的方式校验正式投标书，每项一行，最后一行是结论及未检查的项目；
                                 有失败时退出码非零，带 --require-chain 时未检查证书链也算失败
  token init-demo|list|info      演示证书令牌（见 tbm-cli token）
  pdf seal|signatures|signed-version
                                 在 PDF（或待签章投标书中的 PDF 节点）上加盖电子印章；
                                 列出 PDF 的签名；写出签名时的版本（见 tbm-cli pdf）
  boq check FILE.xml [--bid BID] 工程量清单：标准代码、XSD校验报告；带 --bid 时再与投标书的标段核对
  boq show FILE.xml [PATH-CODE]  工程量清单：工程树（不带代码），或该行的各页表格（每页一段，制表符分隔）

使用证书的命令和打开投标书的命令（正式投标书须用证书打开）接受 --token LABEL 与 --pin-file F。

NODE-PATH 是 XMXX 以下的元素名路径，例如 TBS/JSBBF/JSBWJ；文件节点的最后一级是它的 WJM。
ROW-PATH 是表（JC1 检测、JC2 监测）加上各级行在同级中的序号（从 1 起），例如 JC1/1/2。

--app-dir DIR  使用 DIR 作为程序数据目录（设置文件、UserData、temp）
)";

using Context = CliContext;

// Writes the sample tender, protected with the archive password from the settings or its default,
// then prints its absolute path. Any count of outputs other than one gives the usage text and exit
// code 2.
int CmdSampleTender(Context& c) {
  if (c.args.positionals.size() != 1) return Usage("sample-tender 需要一个输出文件");
  fs::path out = AbsolutePathArg(c.args.positionals[0]);
  sample::WriteSampleTender(out, c.app.ArchivePassword());
  std::cout << PathToUtf8(out) << "\n";
  return 0;
}

int CmdNew(Context& c) {
  if (c.args.positionals.size() != 1) return Usage("new 需要一个招标文件");
  fs::path tender = AbsolutePathArg(c.args.positionals[0]);
  std::error_code ec;
  // A missing path, a folder, or a path whose status cannot be read all get the same message and
  // exit code 1.
  if (!fs::is_regular_file(tender, ec)) {
    c.ui.ShowMsgBox("请选择已发布的有效招标文件！", "提示", InfoFlags());
    return 1;
  }
  // With -o the bid goes exactly there; otherwise BidNameFromTender picks a name for it in the
  // user data folder.
  fs::path target =
      c.args.Value("-o") ? AbsolutePathArg(*c.args.Value("-o")) : BidNameFromTender(tender, c.app.UserDataDir, true);
  if (!CreateBidDocument(tender, target, WorkspaceSetupOf(c.app), c.ui, c.control)) return 1;
  std::cout << PathToUtf8(target) << "\n";
  return 0;
}

// run is the command's handler. flags lists the options that the usage shows without a value
// (--check, --overwrite, …), which main hands to CliArgs::Parse for this command only.
struct Command {
  std::function<int(Context&)> run;
  std::set<std::string> flags;
};

// A function-local static, built on first call, so main's find and end compare iterators of the
// same map. A new command needs an entry here and its lines in kUsage for help to show it.
const std::map<std::string, Command>& Commands() {
  static const std::map<std::string, Command> commands = {
      {"sample-tender", {CmdSampleTender, {}}},
      {"new", {CmdNew, {}}},
      {"tree", {CmdTree, {"--check"}}},
      {"add", {CmdAdd, {}}},
      {"rename", {CmdRename, {}}},
      {"delete", {CmdDelete, {}}},
      {"export", {CmdExport, {}}},
      {"preview", {CmdPreview, {}}},
      {"save", {CmdSave, {}}},
      {"bidinfo", {CmdBidInfo, {}}},
      {"inspection", {CmdInspection, {}}},
      {"respond", {CmdRespond, {}}},
      {"convert", {CmdConvert, {}}},
      {"generate", {CmdGenerate, {"--plain-copy", "--overwrite"}}},
      {"open", {CmdOpen, {}}},
      {"verify", {CmdVerify, {"--require-chain"}}},
      {"token", {CmdToken, {}}},
      {"boq", {CmdBoq, {}}},
      {"pdf", {CmdPdf, {"--across"}}},
  };
  return commands;
}

// The lines of the overview that describe one command (its line and the indented lines that
// continue it), the subcommands' own overview for token and pdf, and the notes every
// command shares.
std::string CommandHelp(const std::string& name) {
  // These two have subcommands, and their own overviews replace the slicing below.
  if (name == "token") return TokenUsageText();
  if (name == "pdf") return PdfUsageText();
  const std::string usage = kUsage;
  // Width of the indentation that marks a line as continuing the command above it.
  const std::string continuation(33, ' ');
  std::string lines;
  bool inCommand = false;
  for (std::size_t start = 0; start < usage.size();) {
    // The last line may lack a newline: find then returns npos, which std::min turns into the
    // text's end, and start moves past the size to end the loop.
    const std::size_t end = std::min(usage.find('\n', start), usage.size());
    const std::string line = usage.substr(start, end - start);
    start = end + 1;
    // For "bidinfo", both lines starting "  bidinfo " switch collection on. Their 33-space
    // continuations keep it on, and "  inspection …" switches it off, so both forms and their
    // explanations are returned.
    if (line.rfind("  " + name + " ", 0) == 0) inCommand = true;
    else if (line.rfind(continuation, 0) != 0) inCommand = false;
    if (inCommand) lines += line + "\n";
  }
  // Everything from the notes paragraph to the end, including the --app-dir note, is appended to
  // every command's help.
  const std::size_t notes = usage.find("\n使用证书的命令");
  return "用法: tbm-cli [--app-dir DIR] " + name + " ...\n\n" + lines + usage.substr(notes);
}

bool IsHelpFlag(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// Its folder decides where settings and data live, so on Linux the real executable behind
// /proc/self/exe is used. This holds even when the program was started through a symlink or a PATH
// lookup. Elsewhere argv0 is joined to the current folder. On error the path is empty, and
// ChooseAppFolders then falls back to the per-user folders.
fs::path ProgramFile(const char* argv0) {
  std::error_code ec;
#if !defined(_WIN32)
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return self;
#endif
  return fs::absolute(argv0, ec);
}

}  // namespace

// Exit code 2 marks a usage mistake, apart from 1 for a command that failed. An empty problem
// prints only the overview.
int tbm::Usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << problem << "\n\n";
  std::cerr << kUsage;
  return 2;
}

int main(int argc, char** argv) {
#if !defined(_WIN32)
  // A file-size limit or a full disk must fail the write with an error we can report, not
  // end the process before it could tell the user and clean up.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  fs::path appDir;
  // Recognised only as the very first argument. Anywhere else it reaches the command's own parser.
  if (args.size() >= 2 && args[0] == "--app-dir") {
    appDir = AbsolutePathArg(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return Usage("");
  // Asked-for help and the version go to standard output and end well, before anything
  // touches the application folder.
  if (args[0] == "help" || IsHelpFlag(args[0])) {
    std::cout << kUsage;
    return 0;
  }
  if (args[0] == "--version") {
    std::cout << "tbm-cli " << kAppVersion << "\n";
    return 0;
  }
  auto command = Commands().find(args[0]);
  if (command == Commands().end()) return Usage("未知命令：" + args[0]);
  // Any -h or --help after the command shows that command's help and runs nothing, even where it
  // stands as the value of another option.
  if (std::any_of(args.begin() + 1, args.end(), IsHelpFlag)) {
    std::cout << CommandHelp(args[0]);
    return 0;
  }

  // An explicit --app-dir always gets the portable layout inside it. Otherwise the program's
  // location and the environment choose.
  const std::unique_ptr<AppContext> appContext = InitApplication(
      appDir.empty() ? ChooseAppFolders(ProgramFile(argv[0]), ProcessEnvironment()) : AppFoldersBeside(appDir));
  AppContext& app = *appContext;
  // Only the command's name: its arguments may carry bid contents (bidinfo --set).
  ProgramRunLog run(app.LogFile, "tbm-cli " + args[0], app.AppVersion);
  RemoveAbandonedPartials(app.UserDataDir);
  ConsoleUserInterface ui(std::cerr);
  // Opened on first use; closed when the command is done, before the libraries it uses go.
  Pkcs11CertDevice key(ReadCertDeviceSettings(*app.Settings, app.AppDir));
  // Parse errors are only checked once the run log exists, so the usage failure is logged with its
  // exit code.
  Context context{CliArgs::Parse({args.begin() + 1, args.end()}, command->second.flags), ui, app, key};
  context.logFile = app.LogFile;
  context.quantityChecks =
      MakeQuantityChecks(app.TempDir, [&app](const std::string& text) { WriteAppLogTo(app.LogFile, text); });
  if (!context.args.error.empty()) return run.Exit(Usage(context.args.error));
  context.control.progress = [&ui](std::uint64_t done, std::uint64_t total) { ui.Progress(done, total); };
  try {
    int rc = command->second.run(context);
    // A handler can return 0 after messages it reported as errors through the console interface.
    // Those runs still exit 1.
    return run.Exit(rc == 0 && ui.errorCount > 0 ? 1 : rc);
  } catch (const CancelledError& e) {
    WriteAppLogTo(app.LogFile, e.what());
    std::cerr << e.what() << "\n";
    return run.Exit(1);
  } catch (const std::exception& e) {
    LogShownError(app.LogFile, e.what());
    std::cerr << "错误: " << e.what() << "\n";
    return run.Exit(1);
  }
}
