/*
 * Opens the desktop file manager on a folder, or on a file's folder with the file selected. On
 * Windows a folder goes straight to its URL, and a file goes to explorer.exe with /select.
 * Elsewhere, in a build with D-Bus, an asynchronous FileManager1 call is sent, and the plain
 * folder URL is opened only when the session bus is down or the call ends in an error. Neither
 * public function waits for the file manager or reports whether anything opened.
 */
#include "gui/DesktopShell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#ifdef TBM_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#endif

#include "gui/QtText.h"

namespace tbm {

namespace {

void OpenFolderUrl(const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); }

#ifdef TBM_HAVE_DBUS
// Asks the FileManager1 service (Nautilus, Dolphin, Nemo, Thunar ... implement it) and falls
// back to opening the folder when no file manager answers. The call is asynchronous: a slow
// or absent service never holds up the window.
bool AskFileManager(const char* method, const QString& item, const QString& fallbackFolder) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QString::fromLatin1(method));
  // FileManager1 takes a list of URIs and a startup id, and the id is sent empty.
  call << QStringList{QUrl::fromLocalFile(item).toString()} << QString();
  // 5000 is the time-out in milliseconds, and a time-out ends as an error, so it takes the
  // fallback. The watcher is parented to the application so it outlives this function, and the
  // lambda deletes it once the reply arrives.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [fallbackFolder](QDBusPendingCallWatcher* w) {
    if (w->isError()) OpenFolderUrl(fallbackFolder);
    w->deleteLater();
  });
  // True means only that the call went out, not that a file manager answered; the caller then
  // returns without opening the folder itself.
  return true;
}
#endif

}  // namespace

void ShowFolderInFileManager(const std::filesystem::path& folder) {
  // cleanPath collapses '.', '..' and doubled separators and uses '/' throughout.
  const QString path = QDir::cleanPath(QPath(folder));
#if defined(Q_OS_WIN)
  OpenFolderUrl(path);
#else
#ifdef TBM_HAVE_DBUS
  if (AskFileManager("ShowFolders", path, path)) return;
#endif
  OpenFolderUrl(path);
#endif
}

void ShowFileInFileManager(const std::filesystem::path& file) {
  const QString path = QDir::cleanPath(QPath(file));
  const QString folder = QDir::cleanPath(QPath(file.parent_path()));
#if defined(Q_OS_WIN)
  // explorer.exe needs "/select," joined to the backslashed path as one argument. If the process
  // cannot start, the plain folder is opened instead.
  if (!QProcess::startDetached(QStringLiteral("explorer.exe"),
                               {QStringLiteral("/select,") + QDir::toNativeSeparators(path)}))
    OpenFolderUrl(folder);
#else
#ifdef TBM_HAVE_DBUS
  if (AskFileManager("ShowItems", path, folder)) return;
#endif
  OpenFolderUrl(folder);
#endif
}

}  // namespace tbm
