// Faults from outside the program while it writes a bid or a formal bid: a file-size limit, a
// full file system, a folder that refuses writes, a file taken away while the bid is packed, a
// key pulled out during generation and a PIN locked after wrong tries. Each must end with a
// clear message and lose nothing: the bid file byte for byte, the open document and its
// working folder as they were.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "certificates/DemoToken.h"
#include "certificates/Pkcs11CertDevice.h"
#include "certificates/TokenFixture.h"
#include "core/Errors.h"
#include "core/Paths.h"
#include "lifecycle/Conversion.h"
#include "lifecycle/DeviceKeys.h"
#include "lifecycle/FormalBid.h"
#include "support/SampleBids.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"
#include "workspace/BidSession.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using test::FilesBelow;
using test::ReadFile;

using test::kTestPin;

// A small file system of its own (tmpfs) mounted on a folder, unmounted at the end; empty
// reason() when it could be mounted.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& folder, const std::string& size) : folder_(folder) {
    fs::create_directories(folder);
    const std::string options = "size=" + size + ",mode=0700";
    if (::mount("tbm-trials", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
      reason_ = "cannot mount a tmpfs here (" + std::string(std::strerror(errno)) + ")";
  }
  ~SmallFileSystem() {
    if (reason_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  const std::string& reason() const { return reason_; }
  bool MakeReadOnly() { return ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
  // Fills the file system up to `keepFree` bytes.
  void Fill(std::uint64_t keepFree) {
    struct statvfs info {};
    ::statvfs(folder_.c_str(), &info);
    const std::uint64_t free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    if (free > keepFree) test::WriteFile(folder_ / "filler", std::string(free - keepFree, 'x'));
  }

 private:
  fs::path folder_;
  std::string reason_;
};

// The process's file-size limit while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &before_); }

 private:
  rlimit before_{};
};

// What must not change when a fault stops an operation.
struct Snapshot {
  std::string bidBytes;
  std::set<std::string> workFiles;
  std::string config;
  bool modified = false;
  fs::path file;

  static Snapshot Of(const BidSession& bid) {
    return {ReadFile(bid.FTBSFile()), FilesBelow(bid.FWorkDir()), ReadFile(bid.FConfigFile()), bid.IsModified(),
            bid.FTBSFile()};
  }
};

void ExpectUnchanged(const Snapshot& before, const BidSession& bid, const std::set<std::string>& gone = {}) {
  EXPECT_EQ(bid.FTBSFile(), before.file);
  EXPECT_TRUE(ReadFile(before.file) == before.bidBytes) << "the bid file changed";
  std::set<std::string> work = before.workFiles;
  for (const std::string& file : gone) work.erase(file);
  EXPECT_EQ(FilesBelow(bid.FWorkDir()), work);
  EXPECT_EQ(ReadFile(bid.FConfigFile()), before.config);
  EXPECT_EQ(bid.IsModified(), before.modified);
  for (const auto& entry : fs::directory_iterator(before.file.parent_path()))
    EXPECT_EQ(entry.path().filename().string().find(".tbm-partial-"), std::string::npos) << entry.path();
}

class FaultsTest : public test::AppTest {
 protected:
  void SetUp() override {
    // Like the programs: a write beyond the size limit fails instead of ending the process.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  void TearDown() override { std::signal(SIGXFSZ, previousHandler_); }

  // An open sample bid in folder with a 3 MB file added and not yet saved.
  void OpenChangedBid(BidSession& bid, const fs::path& folder) {
    const fs::path tbt = test::MakeSampleBid(Workspace(), folder);
    ASSERT_TRUE(bid.LoadTBS(tbt, ui));
    test::WriteFile(scratch / "技术标.pdf", "%PDF-1.4\n" + test::RandomBytes(3 << 20, 7));
    ui.openFiles.push_back(scratch / "技术标.pdf");
    ASSERT_TRUE(bid.AddFileToNode(*FindNodeByPath(*bid.Tree(), "TBS/JSBBF/JSBWJ"), ui));
    ASSERT_TRUE(bid.IsModified());
    ui.messages.clear();
  }

  ScriptedUserInterface ui;

 private:
  void (*previousHandler_)(int) = SIG_DFL;
};

// Saving the open bid in place when the system refuses the new file.
TEST_F(FaultsTest, ARefusedSaveKeepsTheBidAndTheOpenDocument) {
  struct Case {
    const char* name;
    // Prepares the folder the bid lives in; returns why the case cannot run here, or "".
    std::function<std::string(const fs::path& folder, std::optional<SmallFileSystem>& fileSystem)> place;
    // Brings the fault about just before the save; may return an object that keeps it.
    std::function<std::shared_ptr<void>(BidSession& bid, const fs::path& folder, SmallFileSystem* fileSystem)> fault;
    const char* cause;  // the system's reason in the message
  };
  auto plainFolder = [](const fs::path&, std::optional<SmallFileSystem>&) { return std::string(); };
  auto ownFileSystem = [](const fs::path& folder, std::optional<SmallFileSystem>& fileSystem) {
    fileSystem.emplace(folder, "8m");
    return fileSystem->reason();
  };
  const Case cases[] = {
      {"file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored)", plainFolder,
       [](BidSession&, const fs::path&, SmallFileSystem*) { return std::make_shared<FileSizeLimit>(1 << 20); },
       "File too large"},
      {"full file system (8 MB tmpfs, 1 MB left)", ownFileSystem,
       [](BidSession&, const fs::path&, SmallFileSystem* fileSystem) {
         fileSystem->Fill(1 << 20);
         return std::shared_ptr<void>();
       },
       "No space left on device"},
      {"folder that refuses writes (read-only mount)", ownFileSystem,
       [](BidSession&, const fs::path&, SmallFileSystem* fileSystem) {
         EXPECT_TRUE(fileSystem->MakeReadOnly()) << std::strerror(errno);
         return std::shared_ptr<void>();
       },
       "Read-only file system"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = scratch / ("case-" + std::to_string(n++));
    std::optional<SmallFileSystem> fileSystem;
    if (const std::string reason = c.place(folder, fileSystem); !reason.empty()) {
      std::cout << "[ SKIPPED  ] " << c.name << ": " << reason << "\n";
      continue;
    }
    BidSession bid(Workspace());
    OpenChangedBid(bid, folder);
    const Snapshot before = Snapshot::Of(bid);
    std::string message;
    {
      const auto fault = c.fault(bid, folder, fileSystem ? &*fileSystem : nullptr);
      try {
        bid.Save(ui);
        ADD_FAILURE() << "saved in spite of the fault";
      } catch (const TbmError& e) {
        message = e.what();
      }
    }
    EXPECT_EQ(message, "无法写入压缩包“" + PathToUtf8(bid.FTBSFile()) + "”：" + c.cause);
    EXPECT_TRUE(ui.messages.empty()) << "no success told";
    ExpectUnchanged(before, bid);
    std::cout << "[ FAULT    ] " << c.name << ": " << message << "\n";
  }
}

// The command-line tool under prlimit: the limit fails the first write beyond it (here
// unpacking the 3 MB file into the working folder; SIGXFSZ would end the process before it
// could tell anyone and clean up), the tool says why and exits with 1, and nothing is left.
TEST_F(FaultsTest, TheCommandLineToolTellsAFileSizeLimit) {
  const fs::path tbt = test::MakeSampleBid(Workspace(), scratch / "cli");
  BidSession bid(Workspace());
  OpenChangedBid(bid, app.UserDataDir);
  bid.SaveBidPackage(tbt);  // a bid of more than 3 MB
  bid.CloseDocument();
  const std::string bytes = ReadFile(tbt);
  const auto result = test::RunCommand("prlimit --fsize=1048576 " + test::Quote(TBM_CLI) + " --app-dir " +
                                       test::Quote(scratch / "cli-app") + " save " + test::Quote(tbt));
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_EQ(result.output.rfind("错误: 无法写入文件“", 0), 0u) << result.output;
  EXPECT_NE(result.output.find("”：File too large"), std::string::npos) << result.output;
  EXPECT_TRUE(ReadFile(tbt) == bytes);
  EXPECT_EQ(FilesBelow(tbt.parent_path()), (std::set<std::string>{PathToUtf8(tbt.filename()), "样例(招标).zbs"}));
  EXPECT_TRUE(fs::is_empty(scratch / "cli-app" / "temp")) << "the working folder of the failed open is removed";
  std::cout << "[ FAULT    ] tbm-cli save under prlimit --fsize: " << result.output;
}

// A file that disappears after the package's files were listed and before it is packed.
TEST_F(FaultsTest, AFileVanishingWhilePackingKeepsTheBid) {
  BidSession bid(Workspace());
  OpenChangedBid(bid, app.UserDataDir);
  const Snapshot before = Snapshot::Of(bid);
  const auto added = bid.LinkedFile(FindNodeByPath(*bid.Tree(), "TBS/JSBBF/JSBWJ")->children.back()->element);
  ASSERT_TRUE(added);
  OperationControl control;
  control.progress = [&](std::uint64_t, std::uint64_t) { fs::remove(*added); };
  std::string message;
  try {
    bid.Save(ui, control);
    ADD_FAILURE() << "saved without the file";
  } catch (const TbmError& e) {
    message = e.what();
  }
  EXPECT_NE(message.find("无法读取文件"), std::string::npos) << message;
  EXPECT_NE(message.find(PathToUtf8(added->filename())), std::string::npos) << message;
  ExpectUnchanged(before, bid, {fs::relative(*added, bid.FWorkDir()).generic_string()});
  std::cout << "[ FAULT    ] file vanishing between listing and packing: " << message << "\n";
}

// The key during generation, through a module that behaves like a USB key (FaultyToken.cpp).
class KeyFaultsTest : public FaultsTest {
 protected:
  void SetUp() override {
    FaultsTest::SetUp();
    tokenFolder = scratch / "tokens";
    DemoTokenOptions options;
    options.label = "bidder";
    CreateDemoToken(DefaultPkcs11Module(), tokenFolder, options, kTestPin);
    module_ = dlopen(TBM_FAULTY_TOKEN_MODULE, RTLD_NOW);
    ASSERT_TRUE(module_) << dlerror();
    pull_ = reinterpret_cast<void (*)(bool)>(dlsym(module_, "FaultyTokenPull"));
    lockAfter_ = reinterpret_cast<void (*)(int)>(dlsym(module_, "FaultyTokenLockAfter"));
    ASSERT_TRUE(pull_ && lockAfter_);
    pull_(false);
    lockAfter_(-1);

    const fs::path tbt = test::MakeSampleBid(Workspace(), app.UserDataDir, "工程(投标).tbt");
    ASSERT_TRUE(bid.LoadTBS(tbt, ui));
    test::WriteFile(scratch / "技术标.pdf", "%PDF-1.4\n" + test::RandomBytes(3 << 20, 11));
    ui.openFiles.push_back(scratch / "技术标.pdf");
    ASSERT_TRUE(bid.AddFileToNode(*FindNodeByPath(*bid.Tree(), "TBS/JSBBF/JSBWJ"), ui));
    BidInfoDialog confirm = [this](const fs::path& pbbf, const fs::path& record, bool) {
      return test::FillAndConfirmBidInfo(pbbf, record, ui);
    };
    ASSERT_FALSE(ConvertAndOpen(bid, confirm, ui).empty());
    ui.messages.clear();
  }
  void TearDown() override {
    if (pull_) pull_(false);
    if (lockAfter_) lockAfter_(-1);
    FaultsTest::TearDown();
  }

  CertDeviceSettings Settings() const {
    CertDeviceSettings settings;
    settings.module = TBM_FAULTY_TOKEN_MODULE;
    settings.tokenLabel = "bidder";
    settings.softhsmConfig = tokenFolder / "softhsm2.conf";
    return settings;
  }

  // Generates; true when a formal bid was written.
  bool Generate(CertDevice& key, const OperationControl& control = {}) {
    ui.answers = {MsgResult::Yes, MsgResult::Yes};
    return GenerateFormalBidFiles(bid, key, ProposedFormalBidName(bid), false, ui, control).has_value();
  }

  fs::path tokenFolder;
  BidSession bid{Workspace()};
  void (*pull_)(bool) = nullptr;
  void (*lockAfter_)(int) = nullptr;

 private:
  void* module_ = nullptr;
};

TEST_F(KeyFaultsTest, AKeyPulledOutDuringGenerationLeavesNoFormalBid) {
  Pkcs11CertDevice key(Settings());
  const Snapshot before = Snapshot::Of(bid);
  const std::set<std::string> dataFiles = FilesBelow(app.UserDataDir);
  const std::string records = ReadFile(bid.FCAInfoFile());
  ui.pins.push_back(kTestPin);
  // Pulled once the package is being written, after the key was opened and asked for the
  // package password's envelope.
  OperationControl control;
  bool pulled = false;
  control.progress = [&](std::uint64_t done, std::uint64_t) {
    if (done > 0 && !pulled) pull_(pulled = true);
  };
  bool generated = false;
  std::string error;
  try {
    generated = Generate(key, control);
  } catch (const TbmError& e) {
    error = e.what();
  }
  EXPECT_TRUE(pulled) << "generation reported no progress";
  EXPECT_FALSE(generated);
  const std::string told = error.empty() ? (ui.Last() ? ui.Last()->text : "") : error;
  std::cout << "[ FAULT    ] key pulled out during generation: " << told << " (" << key.LastDetail() << ")\n";
  EXPECT_FALSE(told.empty());
  EXPECT_EQ(FilesBelow(app.UserDataDir), dataFiles) << "no formal bid or part of one";
  EXPECT_EQ(ReadFile(bid.FCAInfoFile()), records);
  ExpectUnchanged(before, bid);

  // Put back, the key works again.
  pull_(false);
  key.Close();
  ui.pins.push_back(kTestPin);
  EXPECT_TRUE(Generate(key));
}

TEST_F(KeyFaultsTest, APinLockedAfterWrongTriesIsToldAndLeavesNoFormalBid) {
  lockAfter_(3);
  const Snapshot before = Snapshot::Of(bid);
  const std::set<std::string> dataFiles = FilesBelow(app.UserDataDir);
  for (int attempt = 1; attempt <= 4; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    Pkcs11CertDevice key(Settings());
    ui.messages.clear();
    ui.pins.push_back(attempt <= 3 ? std::string("000000") : std::string(kTestPin));  // the 4th is right, too late
    EXPECT_FALSE(Generate(key));
    ASSERT_TRUE(ui.Last());
    std::cout << "[ FAULT    ] PIN " << (attempt <= 3 ? "wrong" : "right but locked") << ": " << ui.Last()->text << " ("
              << key.LastDetail() << ")\n";
    EXPECT_EQ(ui.Last()->text, kMsgCertInitFailed);
    // The window tells only the message above; the detail (the command-line tool prints it)
    // names the lock.
    if (attempt >= 3) {
      EXPECT_NE(key.LastDetail().find("PIN locked"), std::string::npos) << key.LastDetail();
    }
    EXPECT_EQ(key.LastDetail().find(kTestPin), std::string::npos);
    EXPECT_EQ(FilesBelow(app.UserDataDir), dataFiles);
    ExpectUnchanged(before, bid);
  }
}

}  // namespace
}  // namespace tbm
