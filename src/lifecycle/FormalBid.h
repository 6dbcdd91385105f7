#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <map>

#include "core/Progress.h"
#include "lifecycle/Hashing.h"

namespace tbm {

class BidSession;
class CertDevice;
class UserInterface;
class WrittenBytes;
struct WorkspaceSetup;

// One finding of the verifier.
struct VerifyCheck {
  enum class Kind { Content, CertificateChain };
  std::string what;  // what was checked
  bool passed = false;
  std::string detail;   // why it failed, or what was found
  bool checked = true;  // false: left out (nothing to check it against); passed says nothing then
  Kind kind = Kind::Content;
  std::string leftOut;  // when not checked: what was left out and why, in a few words ("证书链：未设置受信任的CA")
};

// The closing line over a verification's checks. A check that was left out does not fail it,
// but the verdict names it, so that nobody reads "校验通过" as "everything was checked"; when
// the chain is required, a chain left out fails it.
struct VerifyVerdict {
  bool passed = false;               // no check failed, and there was something to check
  std::vector<std::string> leftOut;  // what was not checked, once each
  std::string text;  // "校验通过", "校验通过（未检查证书链：未设置受信任的CA）" or "校验未通过，失败 N 项"
};
VerifyVerdict VerdictOf(const std::vector<VerifyCheck>& checks, bool chainRequired = false);

// What a generation wrote.
struct FormalBidOutput {
  std::filesystem::path target;        // the formal bid (.tbs / .zgs)
  std::filesystem::path plainCopy;     // the unencrypted copy (.tbswjm), empty when none
  std::filesystem::path innerPackage;  // the inner package in the working folder
  std::vector<VerifyCheck> checks;     // the checks the written files passed before they were moved into place
};

// Writes a signature record: the signed file's name, "MD5 = " and its digest, "sign = ", the
// signature, each line ended by CR LF.
void WriteSignRecord(const std::filesystem::path& record, const std::string& signedName, const std::string& digest,
                     const std::string& signature);

// The generation proper, in the working folder of the open bid ready for sealing: the
// bidder's record, digests and signatures of every linked file, the signature records, the
// inner package under password and the outer formal bid (and the unencrypted copy when asked
// for). proposedTarget names the formal bid; a taken name is replaced only when the person
// agrees, else numbered. The files are written beside their names and checked there
// (CheckWrittenFormalBid: read back against what was written, and read as the platform reads
// them); only when every check passed are they moved into place. When it stops (no key, a missing file, a packing
// error, a failed check, a cancel) the person has been told or an exception carries the reason, nothing was written
// under the formal bid's names, and the working folder is as it was before.
std::optional<FormalBidOutput> DoGenTBS_v2(BidSession& bid, CertDevice& key, const std::string& packagePassword,
                                           const std::string& sealedPassword, bool plainCopy,
                                           const std::filesystem::path& proposedTarget, UserInterface& ui,
                                           const OperationControl& control = {});

// What the generation dialog's button starts: the person's confirmation, a fresh package
// password sealed for the key's encryption certificate, then the generation.
std::optional<FormalBidOutput> GenerateFormalBidFiles(BidSession& bid, CertDevice& key,
                                                      const std::filesystem::path& proposedTarget, bool plainCopy,
                                                      UserInterface& ui, const OperationControl& control = {});

// After the dialog closed with a formal bid: the success message, the files shown in the
// file manager, and the formal bid opened in place of the bid ready for sealing.
bool FinishGeneration(BidSession& bid, const FormalBidOutput& output, UserInterface& ui,
                      const OperationControl& control = {});

// The name a formal bid is proposed under for the open bid ready for sealing.
std::filesystem::path ProposedFormalBidName(const BidSession& bid);

// Checks a formal bid the way the receiving platform reads it: both layers and their members
// in order, the inner package's size and digest, that the inserted key opens the sealed
// password and the inner package unpacks, every digest against its file, every signature
// against the bidder's signature certificate, the signature records and the bidder's
// certificate record; then each signer certificate's validity period, and its chain to the
// CAs of the key's trusted CA file (setting TrustedCAFile) when one is named, otherwise that
// check is reported as left out. A .tbswjm copy is checked without a key; the outer layer of
// any other opens with the setup's archive password. Only the formal bid itself is read: the
// inner package is decrypted out of the outer layer as that is read, on a second core, and
// nothing large is written (the small members go to scratch folders below the temp folder).
std::vector<VerifyCheck> VerifyFormalBid(const std::filesystem::path& formalBid, const WorkspaceSetup& setup,
                                         CertDevice& key, UserInterface& ui, const OperationControl& control = {});

// What generation knows of a formal bid it has just written.
struct WrittenFormalBid {
  const WrittenBytes& bytes;                  // every byte put into the formal bid
  const WrittenBytes& innerBytes;             // every byte put into the inner package
  std::filesystem::path innerPackage;         // the inner package that was packed into it
  FileDigest inner;                           // the inner package, read once for its digest
  std::map<std::string, FileDigest> members;  // the inner package's large members by entry name, each
                                              // read once for its digest
};

// VerifyFormalBid's checks for a formal bid just written, at a fraction of the cost: the file
// and the inner package beside it are read back and compared with what was written (any
// changed bit, a short or long file fails), the small members of both layers are decrypted and read as the platform
// reads them (the inner ones with the password the key opens from the envelope), and the large
// ones are taken from the reads that gave their digests, which the archives' CRCs and sizes
// must match. Falls back to VerifyFormalBid when the writing cannot be compared.
std::vector<VerifyCheck> CheckWrittenFormalBid(const std::filesystem::path& formalBid, const WrittenFormalBid& written,
                                               const WorkspaceSetup& setup, CertDevice& key, UserInterface& ui,
                                               const OperationControl& control = {});

}  // namespace tbm
