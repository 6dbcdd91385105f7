#pragma once
#include <filesystem>
#include <string>

#include "core/zip/Archive.h"  // ArchiveLimits

namespace tbm {

struct AppContext;
class IniFile;

// Where bid documents and working folders live and how bid packages are locked: what the
// program's start-up decided, handed to the sessions and flows that open, write or check bid
// documents. A test fills one in with folders of its own.
struct WorkspaceSetup {
  std::filesystem::path userDataDir;  // default folder of bid documents (dialogs start there)
  std::filesystem::path tempDir;      // parent of working and scratch folders
  std::string archivePassword;        // tender files, .tbt, .tbz and the outer layer of formal bids
  IniFile* settings = nullptr;        // where the recent files are kept; null keeps none. Must
                                      // outlive whatever it is given to.
  ArchiveLimits archiveLimits = {};   // how far a bid or tender file may expand when unpacked
};

// The setup of the program's application context.
WorkspaceSetup WorkspaceSetupOf(AppContext& app);

}  // namespace tbm
