#include "gui/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>

#include "gui/QtText.h"

namespace tbm {

namespace {

constexpr char kActivate[] = "activate\n";
constexpr char kAnswer[] = "shown\n";

QString FolderKey(const std::filesystem::path& folder) {
  // Local socket names live in one namespace per machine: tie ours to the folder and the
  // user, so two users or two copies in different folders never meet.
  QByteArray seed = QDir(QPath(folder)).absolutePath().toUtf8();
  seed += '\n';
  seed += qgetenv("USER");
  seed += qgetenv("USERNAME");
  return QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha1).toHex().left(12));
}

}  // namespace

SingleInstance::SingleInstance(const QString& name, const std::filesystem::path& lockFolder, QObject* parent)
    : QObject(parent),
      lock_(QDir(QPath(lockFolder)).filePath(name + QStringLiteral(".lock"))),
      serverName_(name + QLatin1Char('-') + FolderKey(lockFolder)) {
  QDir().mkpath(QPath(lockFolder));
  // Never stale by age: a copy may run for days. A lock left by a crashed copy is still
  // recognised, by its process id.
  lock_.setStaleLockTime(0);
  if (lock_.tryLock(0)) {
    primary_ = true;
  } else {
    primary_ = lock_.error() != QLockFile::LockFailedError;
  }
  if (primary_) Serve();
}

SingleInstance::~SingleInstance() {
  server_.close();
  if (lock_.isLocked()) lock_.unlock();
}

void SingleInstance::Serve() {
  QLocalServer::removeServer(serverName_);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(serverName_)) return;
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) return;
        const QByteArray request = socket->readLine();
        if (request == kActivate) {
          emit activationRequested();
          socket->write(kAnswer);
          socket->flush();
        }
        socket->disconnectFromServer();
      });
    }
  });
}

bool SingleInstance::NotifyPrimary(int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(int(std::min<qint64>(500, deadline.remainingTime())))) {
      QThread::msleep(100);  // the running copy may not listen yet
      continue;
    }
    socket.write(kActivate);
    socket.waitForBytesWritten(1000);
    while (!socket.canReadLine() && !deadline.hasExpired())
      if (!socket.waitForReadyRead(int(deadline.remainingTime()))) break;
    return socket.canReadLine() && socket.readLine() == kAnswer;
  }
  return false;
}

}  // namespace tbm
