#pragma once
#include <filesystem>

#include "core/Progress.h"

namespace tbm {

class UserInterface;
struct WorkspaceSetup;

// Writes tbxyFile (root TBXY) holding a copy of the evaluation procedure PBLC of the
// current method of pbbfFile. Fails, writing nothing, when tbxyFile exists already, the
// method file cannot be loaded, or there is no current method or procedure.
bool BuildTechnicalResponse(const std::filesystem::path& pbbfFile, const std::filesystem::path& tbxyFile,
                            UserInterface& ui);

// Turns the bid seed (folder "convert") of a tender file into an editable bid document at
// target, unpacked in a scratch folder below the setup's temp folder. Refusals are told to
// the person and return false without writing a target; an unreadable tender archive throws
// ArchiveError.
bool CreateBidDocument(const std::filesystem::path& tenderFile, const std::filesystem::path& target,
                       const WorkspaceSetup& setup, UserInterface& ui, const OperationControl& control = {});

}  // namespace tbm
