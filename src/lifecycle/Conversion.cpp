#include "lifecycle/Conversion.h"

#include <ctime>
#include <system_error>

#include "core/CommUtil.h"
#include "core/Errors.h"
#include "core/IniFile.h"
#include "core/Paths.h"
#include "core/Resources.h"
#include "core/Settings.h"
#include "core/UserInterface.h"
#include "core/zip/Archive.h"
#include "workspace/BidSession.h"
#include "workspace/DocumentTypes.h"
#include "workspace/PackageFiles.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInternalError = "施工投标书-内部错误";
constexpr const char* kRecordName = "sgtbs.xml";

std::string RecordFolderLink(const BidSession& bid) {
  return ReplaceChar(NodePathOf(bid.TBS(), bid.SGTBS()).names, '\\', '/');
}

int CountResponseFiles(const BidSession& bid) {
  std::vector<XmlNode> nodes;
  ListFileNodes(*bid.FConfigDoc(), nodes);
  int count = 0;
  for (XmlNode node : nodes) {
    auto file = bid.LinkedFile(node);
    if (file && bid.WorkingFileSize(*file) && !EqualsNoCase(PathToUtf8(file->filename()), kRecordName)) ++count;
  }
  return count;
}

// Opens the editable bid that the conversion saved, in place of the half-converted one. Not
// to be cancelled: a cancel that stopped the conversion must not leave the stripped document
// open. When it cannot be opened, nothing stays open that could be saved over it.
void ReopenSavedBid(BidSession& bid, UserInterface& ui, const OperationControl& control) {
  OperationControl reopening;
  reopening.progress = control.progress;
  const fs::path saved = bid.FTBSFile();
  std::string problem;
  try {
    if (bid.LoadTBS(saved, ui, reopening)) return;
  } catch (const std::exception& error) {
    problem = std::string("\r\n") + error.what();
  }
  bid.CloseDocument();
  ui.ShowMsgBox("无法重新打开投标书：" + PathToUtf8(saved) + problem + "\r\n请重新打开该文件。", "转换失败",
                ErrorFlags());
}

}  // namespace

fs::path BidInformationFile(const BidSession& bid) {
  if (!bid.SGTBS() || bid.FWorkDir().empty()) return {};
  auto folder = ResolveInside(bid.FWorkDir(), RecordFolderLink(bid));
  return folder ? *folder / kRecordName : fs::path();
}

bool ConfirmBidInformation(BidSession& bid, bool readOnly, const BidInfoDialog& dialog, UserInterface& ui) {
  if (!bid.SGTBS()) {
    ui.ShowMsgBox("找不到施工投标书节点", kInternalError, ErrorFlags());
    return false;
  }
  const fs::path record = BidInformationFile(bid);
  std::error_code ec;
  fs::create_directories(record.parent_path(), ec);
  if (!fs::exists(record, ec)) {
    try {
      SaveXmlResource(record, "SGTBSXML");
    } catch (const TbmError&) {
      ui.ShowMsgBox("资源保存失败！", kInternalError, ErrorFlags());
      return false;
    }
  }
  bid.UseBidInformationRecord(record);
  const bool confirmed = dialog(bid.FPbbfFile(), record, readOnly);
  if (readOnly) return true;
  if (!confirmed) return false;

  bid.LinkBidInformation(record, "/" + RecordFolderLink(bid) + kRecordName);
  return true;
}

bool ConfirmForConversion(BidSession& bid, const BidInfoDialog& dialog, UserInterface& ui) {
  if (ConfirmBidInformation(bid, false, dialog, ui)) return true;
  ui.ShowMsgBox("必须确认 施工投标书！", "转换", ErrorFlags());
  return false;
}

namespace {

// Steps 5 on: the saved editable bid becomes the bid ready for sealing in the working folder
// and is packed into target.
ConversionResult ConvertSavedBid(BidSession& bid, const fs::path& target, UserInterface& ui, WaitingWindow& waiting,
                                 const OperationControl& control) {
  bid.StripTenderSide();
  SetAttr(bid.TBS(), "TBSLX", "TBZ");
  SetAttr(bid.SGTBS(), "MC", "投标函");
  bid.SaveConfig();
  ui.Pause(std::chrono::milliseconds(500));

  // Counting and sizes take members still awaiting extraction from the archive's catalogue,
  // and packing copies them from the bid just saved: nothing waits for the extraction.
  if (CountResponseFiles(bid) == 0) {
    waiting.Close();
    ui.ShowMsgBox("缺少投标响应文件！\r\n请在相应的节点添加投标响应文件。", "缺少投标文件", ErrorFlags());
    return ConversionResult::Failed;
  }

  std::vector<std::string> members = RelativeFileLinks(*bid.FConfigDoc());
  members.insert(members.end(), {"config.xml", "CAInfo.xml", "pbbf.xml"});
  // The technical response is packed when the bid has one, as a save packs it: every file
  // listed for packing must be there.
  if (bid.WorkingFileSize(bid.FTbxyFile())) members.push_back("tbxy.xml");

  std::vector<XmlNode> linked;
  ListFileNodes(*bid.FConfigDoc(), linked);
  for (XmlNode node : linked) {
    auto file = bid.LinkedFile(node);
    const auto size = file ? bid.WorkingFileSize(*file) : std::nullopt;
    SetAttr(node, "fnWjdx", static_cast<long long>(size.value_or(0)));
  }
  bid.SaveConfig();
  ui.Pause(std::chrono::milliseconds(500));
  bid.RefuseSavingWithFailedMembers();

  // The files the conversion left alone come from the editable bid just saved, as they are.
  ZipFiles(members, bid.FWorkDir(), target, bid.Setup().archivePassword, bid.OpenArchive(), control);
  return ConversionResult::Converted;
}

}  // namespace

ConversionResult ConvertConfirmedBid(BidSession& bid, const fs::path& target, UserInterface& ui,
                                     const OperationControl& control) {
  WaitingWindow waiting(ui, "转换标书", "正在转换投标书，请等待...");
  bid.SaveConfig();
  // A bid whose file already holds all of it is not written again.
  bid.SaveBidPackage(bid.FTBSFile(), control, BidSession::SameArchive::Keep);

  // From here on the open document is no longer the editable bid it claims to be. However the
  // rest ends, the person hears how, and the bid just saved is opened again (FinishConversion),
  // so the stripped state can never be saved into the editable bid.
  try {
    return ConvertSavedBid(bid, target, ui, waiting, control);
  } catch (const CancelledError&) {
    waiting.Close();
    ui.ShowMsgBox("标书转换已取消，未生成待签章投标书。\r\n投标书已恢复为转换前保存的内容。", "提示", InfoFlags());
  } catch (const std::exception& error) {
    waiting.Close();
    ui.ShowMsgBox(std::string("标书转换失败！\r\n") + error.what() + "\r\n投标书已恢复为转换前保存的内容。", "转换失败",
                  ErrorFlags());
  }
  return ConversionResult::Failed;
}

ConversionResult ConvertForSealing(BidSession& bid, const fs::path& target, const BidInfoDialog& dialog,
                                   UserInterface& ui, const OperationControl& control) {
  if (!ConfirmForConversion(bid, dialog, ui)) return ConversionResult::NotConfirmed;
  return ConvertConfirmedBid(bid, target, ui, control);
}

fs::path FinishConversion(BidSession& bid, ConversionResult result, const fs::path& target, UserInterface& ui,
                          const OperationControl& control) {
  if (result == ConversionResult::NotConfirmed) return {};
  if (result == ConversionResult::Failed) {
    ReopenSavedBid(bid, ui, control);
    return {};
  }
  bid.MarkSaved();
  ui.Pause(std::chrono::milliseconds(1000));
  ui.ShowMsgBox("标书转换成功！", "提示", InfoFlags());
  bid.LoadTBS(target, ui, control);
  return target;
}

fs::path ConvertAndOpen(BidSession& bid, const BidInfoDialog& dialog, UserInterface& ui,
                        const OperationControl& control) {
  if (!bid.CanConvert()) return {};
  const fs::path target = SealNameFromBid(bid.FTBSFile(), bid.Setup().userDataDir, true);
  ConversionResult result = ConvertForSealing(bid, target, dialog, ui, control);
  return FinishConversion(bid, result, target, ui, control);
}

std::string FormatDateTime(const std::string& pattern, std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  const std::tm t = LocalTimeOf(seconds);
  const std::string upper = ToUpperAscii(pattern);
  std::string out;
  auto number = [](long value, int width) {
    std::string text = std::to_string(value);
    return std::string(text.size() < static_cast<size_t>(width) ? width - text.size() : 0, '0') + text;
  };
  for (size_t i = 0; i < upper.size();) {
    auto at = [&](const char* token) { return upper.compare(i, std::char_traits<char>::length(token), token) == 0; };
    if (at("YYYY")) {
      out += number(t.tm_year + 1900, 4);
      i += 4;
    } else if (at("YY")) {
      out += number((t.tm_year + 1900) % 100, 2);
      i += 2;
    } else if (at("MM")) {
      out += number(t.tm_mon + 1, 2);
      i += 2;
    } else if (at("DD")) {
      out += number(t.tm_mday, 2);
      i += 2;
    } else if (at("HH")) {
      out += number(t.tm_hour, 2);
      i += 2;
    } else if (at("NN")) {
      out += number(t.tm_min, 2);
      i += 2;
    } else if (at("SS")) {
      out += number(t.tm_sec, 2);
      i += 2;
    } else if (at("ZZZ")) {
      out += number(static_cast<long>(millis), 3);
      i += 3;
    } else {
      out += pattern[i];
      ++i;
    }
  }
  return out;
}

std::string WatermarkSettings::Text(std::chrono::system_clock::time_point when) const {
  std::string once = prefix + FormatDateTime(datePattern, when) + suffix;
  std::string text;
  for (int i = 0; i < textRepeat; ++i) text += once;
  return text;
}

WatermarkSettings ReadWatermarkSettings(const IniFile& settings) {
  const auto integer = [&](Setting setting, int index = -1) {
    return static_cast<int>(ReadIntegerSetting(settings, setting, index));
  };
  WatermarkSettings w;
  w.count = integer(Setting::WatermarkCount);
  w.red = integer(Setting::WatermarkRed);
  w.green = integer(Setting::WatermarkGreen);
  w.blue = integer(Setting::WatermarkBlue);
  w.fontName = ReadSetting(settings, Setting::WatermarkFontName);
  w.fontSize = integer(Setting::WatermarkFontSize);
  w.textRepeat = integer(Setting::WatermarkTextRepeat);
  w.prefix = ReadSetting(settings, Setting::WatermarkPrefix);
  w.datePattern = ReadSetting(settings, Setting::WatermarkDatePattern);
  w.suffix = ReadSetting(settings, Setting::WatermarkSuffix);
  for (int i = 0; i < w.count; ++i)
    w.positions.emplace_back(integer(Setting::WatermarkX, i), integer(Setting::WatermarkY, i));
  return w;
}

}  // namespace tbm
