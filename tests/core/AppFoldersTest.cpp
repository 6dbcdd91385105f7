/*
 * Tests where ChooseAppFolders and UserAppFolders put the settings folder, the bid-document folder
 * and the temp folder. An installed program, recognised by share/tbm beside its bin folder, uses
 * the desktop's XDG folders, while a program in a build tree keeps everything beside itself.
 * FakeDesktop builds a home folder and XDG variables inside a scratch folder and hands the code a
 * lookup for them.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/AppContext.h"
#include "core/AppFolders.h"
#include "core/Paths.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;

using test::NewScratchFolder;
using test::WriteFile;

// A home folder and XDG variables inside a scratch folder, so no case reads the real ones.
struct FakeDesktop {
  fs::path root = NewScratchFolder();
  fs::path home = root / "home";
  std::map<std::string, std::string> variables{{"HOME", PathToUtf8(home)}};

  // The lambda copies the map when Env is called, so later changes to variables do not reach a
  // lookup already returned. Names that are not set give an empty string.
  EnvironmentLookup Env() const {
    return [vars = variables](const char* name) {
      auto found = vars.find(name);
      return found == vars.end() ? std::string() : found->second;
    };
  }
  fs::path Folder(const std::string& relative) const {
    const fs::path folder = root / PathFromUtf8(relative);
    fs::create_directories(folder);
    return folder;
  }
  // A program file inside root; prefix/share/tbm beside its bin/ when installed.
  fs::path Program(const std::string& prefix, bool installed) const {
    // The program file always lives in prefix/bin. Only the installed layout also gets
    // prefix/share/tbm.
    const fs::path program = Folder(prefix + "/bin") / "tbm-cli";
    WriteFile(program, "");
    if (installed) Folder(prefix + "/share/tbm");
    return program;
  }
};

TEST(AppFolders, InstalledCopyUsesTheDesktopsFoldersAndTheBuildTreeItsOwn) {
  FakeDesktop desktop;
  desktop.variables["XDG_DATA_HOME"] = PathToUtf8(desktop.Folder("data"));
  desktop.variables["XDG_CACHE_HOME"] = PathToUtf8(desktop.root / "cache");
  desktop.variables["XDG_CONFIG_HOME"] = PathToUtf8(desktop.root / "config");
  // user-dirs.dirs is read from XDG_CONFIG_HOME, and $HOME in it expands to the fake home.
  WriteFile(desktop.root / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
  const fs::path documents = desktop.Folder("home/文档");

  // The installed bin/ is writable here, as every folder is to root (CI): the layout decides.
  const AppFolders installed = ChooseAppFolders(desktop.Program("usr", true), desktop.Env());
  EXPECT_EQ(installed.appDir, desktop.root / "data" / "tbm");
  EXPECT_EQ(installed.userDataDir, documents / "投标文件");
  EXPECT_EQ(installed.tempDir, desktop.root / "cache" / "tbm" / "temp");

  const fs::path buildTree = desktop.Program("build", false);
  const AppFolders beside = ChooseAppFolders(buildTree, desktop.Env());
  EXPECT_EQ(beside.appDir, buildTree.parent_path());
  EXPECT_EQ(beside.userDataDir, buildTree.parent_path() / "UserData");
  EXPECT_EQ(beside.tempDir, buildTree.parent_path() / "temp");

  // Start-up makes what it needs of the installed folders; nothing lands beside the program.
  const std::unique_ptr<AppContext> app = InitApplication(installed);
  EXPECT_TRUE(fs::exists(desktop.root / "data" / "tbm" / kSettingsFileName));
  EXPECT_EQ(app->LogFile, desktop.root / "data" / "tbm" / kLogFileName);
  for (const fs::path& folder : {app->UserDataDir, app->TempDir}) {
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  }
  // Start-up for an installed copy writes nothing under the prefix.
  EXPECT_EQ(test::FilesBelow(desktop.root / "usr"), (std::set<std::string>{"bin/tbm-cli"}));
}

TEST(AppFolders, BidDocumentsGoWhereTheDesktopKeepsDocuments) {
  struct Case {
    const char* name;
    const char* userDirs;              // user-dirs.dirs; nullptr: none
    std::vector<std::string> folders;  // made below root
    std::string expected;              // below root; "" for the data folder's UserData
  };
  // The last uncommented assignment wins, and escaped quotes are undone. A value that is home
  // itself, a folder that is missing, or a relative path is not used. Without a named folder,
  // ~/Documents is used if it exists, and otherwise UserData in the data folder.
  const Case cases[] = {
      {"named below home", "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n", {"home/文档"}, "home/文档/投标文件"},
      {"named absolute", "XDG_DOCUMENTS_DIR=\"@/docs\"\n", {"docs"}, "docs/投标文件"},
      {"last assignment, escapes and comments",
       "# XDG_DOCUMENTS_DIR=\"$HOME/old\"\nXDG_DOCUMENTS_DIR=\"$HOME/old\"\n  XDG_DOCUMENTS_DIR=\"$HOME/My "
       "\\\"Docs\\\"\"\n",
       {"home/old", "home/My \"Docs\""},
       "home/My \"Docs\"/投标文件"},
      {"set to home: the desktop has none", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", {"home/Documents"}, ""},
      {"named folder missing", "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n", {"home/Documents"}, ""},
      {"relative value ignored",
       "XDG_DOCUMENTS_DIR=\"文档\"\n",
       {"home/文档", "home/Documents"},
       "home/Documents/投标文件"},
      {"no user-dirs.dirs, ~/Documents", nullptr, {"home/Documents"}, "home/Documents/投标文件"},
      {"no documents folder at all", nullptr, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    desktop.Folder("home");
    for (const std::string& folder : c.folders) desktop.Folder(folder);
    if (c.userDirs) {
      std::string text = c.userDirs;
      // The '@' marks where the absolute root path goes.
      if (auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, PathToUtf8(desktop.root));
      WriteFile(desktop.home / ".config" / "user-dirs.dirs", text);
    }
    const fs::path expected =
        c.expected.empty() ? desktop.home / ".local/share/tbm/UserData" : desktop.root / PathFromUtf8(c.expected);
    EXPECT_EQ(UserAppFolders(desktop.Env()).userDataDir, expected);
  }
}

// A relative XDG_DATA_HOME and an empty XDG_CACHE_HOME are ignored in favour of ~/.local/share and
// ~/.cache, while an absolute XDG_CONFIG_HOME is still used to find user-dirs.dirs.
TEST(AppFolders, BaseFoldersDefaultBelowHomeAndIgnoreRelativeValues) {
  FakeDesktop desktop;
  desktop.variables["XDG_DATA_HOME"] = "relative/data";
  desktop.variables["XDG_CACHE_HOME"] = "";
  desktop.variables["XDG_CONFIG_HOME"] = PathToUtf8(desktop.root / "config");
  WriteFile(desktop.root / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  desktop.Folder("home/Docs");
  const AppFolders folders = UserAppFolders(desktop.Env());
  EXPECT_EQ(folders.appDir, desktop.home / ".local/share/tbm");
  EXPECT_EQ(folders.tempDir, desktop.home / ".cache/tbm/temp");
  EXPECT_EQ(folders.userDataDir, desktop.home / "Docs/投标文件");
}

}  // namespace
}  // namespace tbm
