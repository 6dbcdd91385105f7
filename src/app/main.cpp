// tbm: the desktop bid workbench.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "certificates/Pkcs11CertDevice.h"
#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/AtomicFile.h"
#include "gui/Icons.h"
#include "gui/QtText.h"
#include "gui/QtUserInterface.h"
#include "gui/SingleInstance.h"
#include "gui/TfrmTBMain.h"
#include "quantities/QDChecks.h"
#include "viewers/OfficePreview.h"

namespace {

constexpr const char* kSingleInstanceName = "B5A10787-E5A7-42C3-AF6A-F80AD24AC362";

// Qt's own dialogs (file chooser, input boxes) speak the program's language.
void InstallChineseTranslations(QApplication& app) {
  auto* translator = new QTranslator(&app);
  if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(translator);
}

// Without a display the platform plugin would abort with a message few people understand.
bool DisplayMissing() {
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
  auto empty = [](const char* name) {
    const char* value = std::getenv(name);
    return !value || !*value;
  };
  return empty("DISPLAY") && empty("WAYLAND_DISPLAY") && empty("QT_QPA_PLATFORM");
#else
  return false;
#endif
}

constexpr const char* kHelp = R"(用法: tbm [FILE]

打开投标文件管理程序；给出 FILE 时打开这个文件（招标文件 .zbs/.zgy、投标书 .tbt/.tbz、
正式投标书 .tbs/.zgs/.tbswjm）。程序已在运行时，把文件交给运行中的窗口。

  -h, --help     显示本帮助并退出
  -v, --version  显示版本并退出

命令行工具 tbm-cli 在同一套功能上工作，不需要图形界面（见 tbm-cli --help）。
)";

// Help and version need no display and no application folder: answered before either.
std::optional<int> AnswerInformationRequest(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "-v" || arg == "--version") {
      std::printf("tbm (%s) %s\n", tbm::kAppName, tbm::kAppVersion);
      return 0;
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> answered = AnswerInformationRequest(argc, argv)) return *answered;
#if !defined(_WIN32)
  // A full disk or a file-size limit must fail a write with an error the window can show.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  if (DisplayMissing()) {
    std::fprintf(stderr,
                 "tbm: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                 "Run it on a desktop, or under a virtual X server:\n"
                 "  xvfb-run -a %s [FILE.tbt]\n",
                 argv[0]);
    return 2;
  }

  QApplication app(argc, argv);
  // The desktop matches the window to its entry (tbm.desktop) and icon by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("tbm"));
  const tbm::AppFolders folders =
      tbm::ChooseAppFolders(tbm::FsPath(QCoreApplication::applicationFilePath()), tbm::ProcessEnvironment());
  const auto& appDir = folders.appDir;

  // Before anything touches the application folder: a second copy must leave the running
  // copy's temporary folder alone. It hands its document to the running copy, which opens it
  // (a double-click in the file manager while the program runs).
  tbm::SingleInstance instance(QString::fromLatin1(kSingleInstanceName), appDir);
  if (!instance.IsPrimary()) {
    instance.NotifyPrimary(tbm::QPath(tbm::DocumentArgument(QCoreApplication::arguments().mid(1))));
    return 0;
  }

  QApplication::setApplicationName(QString::fromUtf8(tbm::kAppName));
  QApplication::setWindowIcon(tbm::AppIcon());
  InstallChineseTranslations(app);
  const std::unique_ptr<tbm::AppContext> context = tbm::InitApplication(folders);
  tbm::ProgramRunLog run(context->LogFile, "tbm", context->AppVersion);
  tbm::RemoveAbandonedPartials(context->UserDataDir);

  // The bidder's key for the whole run; closed when main returns, while the libraries it
  // uses are still there. With CaTypeCode 2 it is opened now, and a program that cannot reach
  // it does not start.
  tbm::Pkcs11CertDevice key(tbm::ReadCertDeviceSettings(*context->Settings, context->AppDir));
  {
    tbm::QtUserInterface startupUi;
    if (!tbm::OpenCertDeviceAtStartup(key, key.Settings(), startupUi)) return run.Exit(1);
  }

  const auto log = [logFile = context->LogFile](const std::string& text) { tbm::WriteAppLogTo(logFile, text); };
  tbm::TfrmTBMain window({tbm::WorkspaceSetupOf(*context), context->SkinName, context->LogFile, key,
                          tbm::MakeQuantityChecks(context->TempDir, log)});
  window.SetSealSettings(tbm::ReadSealSettings(*context->Settings, context->AppDir));
  window.SetOfficePreview(context->TempDir, tbm::ReadOfficePreviewSettings(*context->Settings, context->AppDir));
  QObject::connect(&instance, &tbm::SingleInstance::activationRequested, &window,
                   &tbm::TfrmTBMain::ActivateFromAnotherStart);
  window.Startup(QCoreApplication::arguments().mid(1));
  return run.Exit(app.exec());
}
