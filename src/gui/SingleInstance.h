#pragma once
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <filesystem>

namespace tbm {

// The program runs once per application folder. The first start takes a lock file in that
// folder and listens on a local socket; a later start finds the lock taken, asks the running
// copy over the socket to show its window (and to open the file it was started with), and
// ends without touching the folder (its temp folder holds the running copy's open documents).
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  SingleInstance(const QString& name, const std::filesystem::path& lockFolder, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True in the copy that holds the lock (also when no lock can be made at all: a program
  // that cannot write its folder should still start).
  bool IsPrimary() const { return primary_; }

  // In a later start: asks the running copy to show itself and, when file is not empty, to
  // open that file (an absolute path). Waits at most timeoutMs for its answer (it may itself
  // still be starting); true when it answered.
  bool NotifyPrimary(const QString& file = QString(), int timeoutMs = 5000);

  QString ServerName() const { return serverName_; }

 signals:
  // A later start asked this copy to show its window, and to open file unless it is empty.
  void activationRequested(const QString& file);

 private:
  void Serve();
  void Answer(QLocalSocket* socket);

  QLockFile lock_;
  QString serverName_;
  QLocalServer server_;
  bool primary_ = false;
};

}  // namespace tbm
