#pragma once
// The main window's office page (tsOffice): a word-processor or spreadsheet file of the bid,
// shown read-only as LibreOffice converts it to PDF. A band on top names the file, says
// "只读预览" and offers "用外部程序打开", which hands a read-only copy (never the working file)
// to the desktop's own application. Conversion runs behind the waiting window; a file shown
// before and unchanged since comes from the working folder's cache at once. What cannot be
// shown (no LibreOffice, a file it cannot read, a time-out, a cancel) is said on the page.
//
// objectNames, for the window tests and the style sheets:
//   pnlOfficeBand          the band: lblOfficeIcon, lblOfficeFile (the file's name),
//                          lblOfficeReadOnly ("只读预览"), btnOfficeOpenExternal
//   pdfOffice              the converted document (PdfView, read-only)
//   pnlOfficeNotice        in its place when there is nothing to show: lblOfficeNotice and
//                          btnOfficeRetry ("重新预览")
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "viewers/OfficePreview.h"

class QLabel;
class QPushButton;

namespace tbm {

class PdfView;
class UserInterface;

// What the page holds: nothing, a word-processor document or a spreadsheet.
enum class OfficeKind { None = 0, WordProcessor = 1, Spreadsheet = 2 };

struct OfficeDocument {
  std::filesystem::path file;     // in the working folder
  std::filesystem::path workDir;  // the working folder; its cache keeps the PDF
  std::string name;               // what the bid calls the file (UTF-8); the file's extension is
                                  // added where it lacks it
};

class TOfficePage : public QWidget {
  Q_OBJECT
 public:
  // Opens copies with the desktop's default application for the file's type; false when the
  // desktop found none.
  static bool OpenWithDesktop(const std::filesystem::path& file);

  explicit TOfficePage(UserInterface& ui, QWidget* parent = nullptr);
  ~TOfficePage() override;

  // tempDir: the program's temporary folder, where LibreOffice keeps its own profile and the
  // copies for other programs go; empty: the folder that holds the working folder. Takes
  // effect with the next conversion.
  void SetPreviewSettings(std::filesystem::path tempDir, OfficePreviewSettings settings);
  // How "用外部程序打开" hands over the copy (OpenWithDesktop by default).
  void SetExternalOpener(std::function<bool(const std::filesystem::path&)> opener);

  // Hosts the document (kind WordProcessor or Spreadsheet) in place of the one before. The
  // page shows its band at once; the PDF comes from the cache or, on the next turn of the
  // event loop, from a conversion behind the waiting window.
  void OpenOfficeDocument(OfficeKind kind, const OfficeDocument& document);
  // Lets go of the hosted document: a conversion under way is ended (LibreOffice with it),
  // the page is empty and its kind None.
  void Release();
  // "用外部程序打开": a read-only copy of the file in the temporary folder, handed to the
  // desktop. Failures are told to the person.
  void OpenExternally();

  OfficeKind Kind() const { return kind_; }
  const OfficeDocument& Document() const { return document_; }
  PdfView* View() const { return view_; }
  // The PDF shown (in the cache), else empty.
  const std::filesystem::path& ShownPdf() const { return shownPdf_; }
  // Why there is no preview, else empty.
  QString Notice() const;
  // A conversion was asked for and has not ended yet.
  bool IsConverting() const { return converting_; }

 signals:
  // The conversion asked for by OpenOfficeDocument or "重新预览" ended (shown or not).
  void previewFinished();

 private:
  void StartPreview();
  void Convert(std::uint64_t generation);
  void ShowPdf(const std::filesystem::path& pdf);
  void ShowNotice(const QString& text, bool canRetry);
  std::filesystem::path TempDir() const;
  std::shared_ptr<OfficePreview> Preview();

  UserInterface& ui_;
  QWidget* band_ = nullptr;
  QLabel* lblIcon_ = nullptr;
  QLabel* lblFile_ = nullptr;
  QPushButton* btnOpenExternal_ = nullptr;
  PdfView* view_ = nullptr;
  QWidget* notice_ = nullptr;
  QLabel* lblNotice_ = nullptr;
  QPushButton* btnRetry_ = nullptr;

  std::filesystem::path tempDir_;
  OfficePreviewSettings settings_;
  // One LibreOffice profile for the program's run: made on the first conversion.
  std::shared_ptr<OfficePreview> preview_;
  std::function<bool(const std::filesystem::path&)> opener_;

  OfficeKind kind_ = OfficeKind::None;
  OfficeDocument document_;
  std::filesystem::path shownPdf_;
  // Counts what the page was asked to show: a conversion whose number is no longer current
  // was for a document let go since, and its outcome is dropped.
  std::uint64_t generation_ = 0;
  bool converting_ = false;
  // Ends the conversion under way when the document is let go.
  std::shared_ptr<std::atomic<bool>> stop_;
};

}  // namespace tbm
