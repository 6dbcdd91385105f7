// One running copy per application folder: the lock, the call to the running copy, and the
// real program started twice.
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>

#include <chrono>
#include <thread>

#include "GuiTestSupport.h"
#include "gui/SingleInstance.h"

namespace tbm {

namespace fs = std::filesystem;
namespace {

using namespace test;

// All instances share this name; only the application folder passed with it decides which of them
// lock each other out.
constexpr const char* kName = "B5A10787-E5A7-42C3-AF6A-F80AD24AC362";

// first and second share a folder, so only first holds the lock. elsewhere uses another folder, so
// it is primary too and gets a server name of its own.
TEST(SingleInstanceTest, OnlyTheFirstCopyPerFolderRunsAndLaterOnesCallIt) {
  const fs::path folder = NewScratchFolder();
  SingleInstance first(QString::fromLatin1(kName), folder / "app");
  SingleInstance second(QString::fromLatin1(kName), folder / "app");
  SingleInstance elsewhere(QString::fromLatin1(kName), folder / "other");
  EXPECT_TRUE(first.IsPrimary());
  EXPECT_FALSE(second.IsPrimary());
  EXPECT_TRUE(elsewhere.IsPrimary());
  EXPECT_NE(first.ServerName(), elsewhere.ServerName());

  QSignalSpy activated(&first, &SingleInstance::activationRequested);
  QSignalSpy other(&elsewhere, &SingleInstance::activationRequested);
  // Without a file the running copy only shows itself; a file reaches it as it was given,
  // whatever characters its path holds.
  for (const QString& file : {QString(), QStringLiteral("/home/张三/投标 文件/a\nb&c.tbt")}) {
    // done is atomic because the worker thread sets it while the test thread polls it; answered is
    // read only after join.
    std::atomic<bool> done{false};
    bool answered = false;
    // The later copy waits for the answer; the running one answers from its event loop.
    std::thread later([&] {
      // NotifyPrimary blocks for up to 5000 ms, so it runs on a worker thread while WaitFor keeps
      // the test thread serving the running copy.
      answered = second.NotifyPrimary(file, 5000);
      done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, 8000));
    later.join();
    EXPECT_TRUE(answered);
    ASSERT_EQ(activated.count(), 1);
    // takeFirst removes the signal just checked, so the next round again expects a count of
    // exactly 1.
    EXPECT_EQ(activated.takeFirst().at(0).toString(), file);
  }
  // The copy in the other folder never receives the notifications meant for the first folder.
  EXPECT_EQ(other.count(), 0);
}

TEST(SingleInstanceTest, RequestsItDoesNotUnderstandGoUnansweredAndChangeNothing) {
  const fs::path folder = NewScratchFolder();
  SingleInstance running(QString::fromLatin1(kName), folder / "app");
  ASSERT_TRUE(running.IsPrimary());
  QSignalSpy activated(&running, &SingleInstance::activationRequested);
  // None of these is a request the running copy accepts: a bare "show", an empty path, a path of
  // asterisks, and an "open" line of 70000 bytes.
  const QByteArray requests[] = {"show\n", "open \n", "open ***\n", "open " + QByteArray(70000, 'A') + "\n"};
  for (const QByteArray& request : requests) {
    SCOPED_TRACE(request.left(20).toStdString());
    std::atomic<bool> done{false};
    QByteArray answer;
    std::thread peer([&] {
      QLocalSocket socket;
      socket.connectToServer(running.ServerName());
      if (socket.waitForConnected(2000)) {
        socket.write(request);
        socket.waitForBytesWritten(2000);
        // Reading goes on until the running copy closes the connection or sends nothing for 2 s.
        // Any byte received at all counts as an answer.
        while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(2000))
          answer += socket.readAll();
      }
      done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, 8000));
    peer.join();
    EXPECT_TRUE(answer.isEmpty());
  }
  EXPECT_EQ(activated.count(), 0);
}

class ProgramStartTest : public GuiTest {};

TEST_F(ProgramStartTest, LaterStartsEndAtOnceLeaveTempAloneAndHandTheirFileToTheRunningWindow) {
  const fs::path folder = NewScratchFolder() / "app";
  fs::create_directories(folder);
  const fs::path program = folder / "tbm";
  // A copy of the program runs from the scratch folder; the test then expects its settings file
  // and its temp folder to appear in that folder.
  fs::copy_file(fs::path(TBM_PROGRAM_FILE), program);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

  QProcess running;
  running.setProcessEnvironment(environment);
  running.start(QPath(program), {});
  ASSERT_TRUE(running.waitForStarted());
  const fs::path temp = folder / "temp";
  // The running copy is ready once it made its settings file and its temp folder.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(folder / "tbm.ini") && fs::exists(temp); }, 15000));
  // This planted working folder stands for the running copy's work. Later starts must leave it in
  // place.
  WriteFile(temp / "TBS20260101000000000" / "config.xml", "<QVRDZBS/>");

  // This counts the temp subfolders that hold a config.xml. The planted folder makes 1, and the
  // bid opened in the running window is expected to make it 2.
  auto workingFolders = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(temp)) count += fs::exists(entry.path() / "config.xml");
    return count;
  };
  // A start without a file only shows the running window; one with a bid has it opened there
  // (in a working folder of its own).
  const fs::path bid = MakeBid();
  for (const QStringList& arguments : {QStringList(), QStringList{QPath(bid)}}) {
    SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
    QProcess later;
    later.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    later.start(QPath(program), arguments);
    ASSERT_TRUE(later.waitForFinished(15000));
    EXPECT_LT(clock.elapsed(), 4000) << "it waited for an answer that never came";
    EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later.exitCode(), 0);
    EXPECT_TRUE(fs::exists(temp / "TBS20260101000000000" / "config.xml")) << "the running copy's work was wiped";
    EXPECT_EQ(running.state(), QProcess::Running);
  }
  EXPECT_TRUE(WaitFor([&] { return workingFolders() == 2; }, 15000)) << "the bid was not opened";

  // Nothing asks the running copy to close, so it is killed so that it does not outlive the test.
  running.kill();
  running.waitForFinished(5000);
}

TEST(ProgramTest, WithoutADisplayItSaysHowToRunUnderXvfb) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    environment.remove(QString::fromLatin1(name));
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(QString::fromUtf8(TBM_PROGRAM_FILE), {});
  ASSERT_TRUE(program.waitForFinished(10000));
  EXPECT_EQ(program.exitCode(), 2);
  const QString said = QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_TRUE(said.contains(QStringLiteral("xvfb-run -a"))) << said.toStdString();
}

}  // namespace
}  // namespace tbm
