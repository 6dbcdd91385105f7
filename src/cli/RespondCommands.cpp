// The technical response from the command line: the factors with the pages that answer them,
// or one factor's pages in one file written the way the dialog's "填写对应页码" writes them.
#include <iostream>
#include <system_error>

#include "cli/BidCommands.h"
#include "editors/TechnicalResponse.h"
#include "lifecycle/Hashing.h"
#include "viewers/PdfPageCount.h"
#include "workspace/BidSession.h"
#include "workspace/DocumentTypes.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCaption = "投标响应";
constexpr const char* kUsageText =
    "respond FILE FACTOR-CODE FILE-NAME PAGES   填写技术标响应页码（FILE-NAME 为响应文件列表中的文件名）\n"
    "respond FILE                              列出评审因素及其响应页码";

// "文件 <name> <n 页>" per response file, then each factor with its responses below it.
void PrintResponses(const TechnicalResponse& response) {
  // A page count that cannot be read prints "无法读取". Each stored response is printed indented under
  // its factor as its YWJM and Pages attributes.
  for (std::size_t row = 0; row < response.FileRows().size(); ++row) {
    const auto count = response.PageCountOf(row);
    std::cout << "文件\t" << response.FileRowName(row) << "\t"
              << (count ? std::to_string(*count) + " 页" : std::string("无法读取")) << "\n";
  }
  for (const ResponseTreeRow* factor : response.Factors()) {
    std::cout << factor->code << "\t" << factor->name << "\n";
    for (XmlNode stored : TechnicalResponse::ResponsesOf(*factor))
      std::cout << "\t" << Attr(stored, "YWJM") << "\t" << Attr(stored, "Pages") << "\n";
  }
}

// The pages of one factor in one file, as the dialog's button writes them.
bool WriteResponse(CliContext& c, TechnicalResponse& response, const std::string& code, const std::string& fileName,
                   const std::string& pages) {
  // A read-only response, an unknown factor code and a file name not in the list are each refused
  // with a message. The first file row whose name matches exactly is used.
  if (response.ReadOnly()) {
    c.ui.ShowMsgBox("正式投标书的投标响应只能查看，不能修改", kCaption, ErrorFlags());
    return false;
  }
  const ResponseTreeRow* factor = response.FindFactor(code);
  if (!factor) {
    c.ui.ShowMsgBox("评标步骤中没有代码为 " + code + " 的评审因素", kCaption, ErrorFlags());
    return false;
  }
  int fileRow = -1;
  for (std::size_t row = 0; row < response.FileRows().size() && fileRow < 0; ++row)
    if (response.FileRowName(row) == fileName) fileRow = static_cast<int>(row);
  if (fileRow < 0) {
    c.ui.ShowMsgBox("响应文件列表中没有文件“" + fileName + "”", kCaption, ErrorFlags());
    return false;
  }
  // FillPages takes no row arguments, so these two selections pick the factor and the file whose
  // pages it writes.
  response.SelectTreeRow(factor);
  response.SelectFileRow(fileRow);
  if (!response.FillPages(pages)) return false;
  const ResponseFileRow& written = response.FileRows()[fileRow];
  std::cout << factor->code << "\t" << factor->name << "\t" << fileName << "\t" << written.pages << "\n";
  // A non-empty note from OutsidePagesNote is only shown as information; the write still counts as
  // done.
  const std::string note = response.OutsidePagesNote(static_cast<std::size_t>(fileRow));
  if (!note.empty()) c.ui.ShowMsgBox(note, kCaption, InfoFlags());
  return true;
}

}  // namespace

int CmdRespond(CliContext& c) {
  const std::size_t count = c.args.positionals.size();
  // One positional lists the responses and four write one; any option at all is a usage error.
  if ((count != 1 && count != 4) || !c.args.options.empty()) return Usage(kUsageText);
  BidSession bid = NewSession(c);
  if (!OpenBidArg(c, bid)) return 1;
  if (!bid.CanRespond()) {
    c.ui.ShowMsgBox("投标响应只用于待签章投标书 (.tbz) 和正式投标书 (.tbs)", kCaption, ErrorFlags());
    return 1;
  }
  bool done = false;
  // The response reads the PDF files' pages and digests.
  bid.EnsureAllExtracted(c.control);
  // readOnly is set for every bid type except kTypeTbz, so a write on any other bid stops at
  // WriteResponse's read-only check.
  const TechnicalResponseTarget target{bid.FTBSFile(), bid.FWorkDir(), bid.FConfigFile(), bid.FTbxyFile(),
                                       bid.FBSType() != kTypeTbz};
  // run returns nothing to RunTechnicalResponse, so done carries its result out. It stays false if
  // run never completes, which also exits 1.
  auto run = [&](const TechnicalResponseTarget& t) {
    TechnicalResponse response(std::chrono::system_clock::now, PdfPageCount);
    response.Load(t.workDir, t.configFile, t.tbxyFile, t.readOnly, c.ui);
    if (count == 1) {
      PrintResponses(response);
      done = true;
    } else {
      const auto& args = c.args.positionals;
      done = WriteResponse(c, response, args[1], args[2], args[3]);
    }
  };
  RunTechnicalResponse(
      target, run, [](const fs::path& file) { return HashFile(file); }, [&bid] { bid.NotifyDocumentChanged(); }, c.ui);
  if (!done) return 1;
  // The bid is saved only when the session reports a modification; a failed save exits 1.
  if (bid.IsModified() && !SaveBid(c, bid)) return 1;
  return 0;
}

}  // namespace tbm
