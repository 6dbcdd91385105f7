// One running copy per application folder: the lock, the call to the running copy, and the
// real program started twice.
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

constexpr const char* kName = "B5A10787-E5A7-42C3-AF6A-F80AD24AC362";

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
  std::atomic<bool> done{false};
  bool answered = false;
  // The later copy waits for the answer; the running one answers from its event loop.
  std::thread later([&] {
    answered = second.NotifyPrimary(5000);
    done = true;
  });
  EXPECT_TRUE(WaitFor([&] { return done.load(); }, 8000));
  later.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(activated.count(), 1);
  EXPECT_EQ(other.count(), 0);
}

TEST(SingleInstanceTest, SecondStartOfTheProgramEndsAtOnceAndLeavesTempAlone) {
  const fs::path folder = NewScratchFolder() / "app";
  fs::create_directories(folder);
  const fs::path program = folder / "tbm";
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
  WriteFile(temp / "TBS20260101000000000" / "config.xml", "<QVRDZBS/>");

  QProcess second;
  second.setProcessEnvironment(environment);
  QElapsedTimer clock;
  clock.start();
  second.start(QPath(program), {});
  ASSERT_TRUE(second.waitForFinished(15000));
  EXPECT_LT(clock.elapsed(), 4000) << "it waited for an answer that never came";
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(fs::exists(temp / "TBS20260101000000000" / "config.xml")) << "the running copy's work was wiped";
  EXPECT_EQ(running.state(), QProcess::Running);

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
