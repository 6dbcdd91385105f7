#include "gui/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>
#include <optional>

#include "gui/QtText.h"

namespace tbm {

namespace {

// One request a line: "activate", or "open " and the file's UTF-8 path in Base64 (a path may
// hold any character but the line's end).
constexpr char kActivate[] = "activate\n";
constexpr char kOpenPrefix[] = "open ";
constexpr char kAnswer[] = "shown\n";
// Far more than any path; a peer that sends more is not one of ours.
constexpr qint64 kMaxRequest = 64 * 1024;

QByteArray Request(const QString& file) {
  if (file.isEmpty()) return kActivate;
  return kOpenPrefix + file.toUtf8().toBase64() + '\n';
}

// The file a request names: empty for "activate", nullopt for anything not understood.
std::optional<QString> RequestedFile(const QByteArray& request) {
  if (request == kActivate) return QString();
  if (!request.startsWith(kOpenPrefix) || !request.endsWith('\n')) return std::nullopt;
  const auto decoded = QByteArray::fromBase64Encoding(request.mid(qsizetype(sizeof(kOpenPrefix) - 1)).chopped(1),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.isEmpty()) return std::nullopt;
  return QString::fromUtf8(decoded.decoded);
}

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
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Answer(socket); });
    }
  });
}

void SingleInstance::Answer(QLocalSocket* socket) {
  if (!socket->canReadLine()) {
    if (socket->bytesAvailable() > kMaxRequest) socket->disconnectFromServer();
    return;
  }
  const std::optional<QString> file = RequestedFile(socket->readLine(kMaxRequest));
  if (file) {
    emit activationRequested(*file);
    socket->write(kAnswer);
    socket->flush();
  }
  socket->disconnectFromServer();
}

bool SingleInstance::NotifyPrimary(const QString& file, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(int(std::min<qint64>(500, deadline.remainingTime())))) {
      QThread::msleep(100);  // the running copy may not listen yet
      continue;
    }
    socket.write(Request(file));
    socket.waitForBytesWritten(1000);
    while (!socket.canReadLine() && !deadline.hasExpired())
      if (!socket.waitForReadyRead(int(deadline.remainingTime()))) break;
    return socket.canReadLine() && socket.readLine() == kAnswer;
  }
  return false;
}

}  // namespace tbm
