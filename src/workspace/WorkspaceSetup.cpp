/*
 * Fills a WorkspaceSetup from the application context's folders, password and settings.
 */
#include "workspace/WorkspaceSetup.h"

#include "core/AppContext.h"

namespace tbm {

WorkspaceSetup WorkspaceSetupOf(AppContext& app) {
  return {app.UserDataDir, app.TempDir, app.ArchivePassword(), app.Settings.get(), ArchiveLimitsOf(app.Settings.get())};
}

}  // namespace tbm
