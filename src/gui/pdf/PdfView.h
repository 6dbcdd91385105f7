#pragma once
// The PDF page of the program: a PDF file's pages with zoom, paging, text selection and
// search, the signatures panel beside them, and, where the bid may be sealed, the "盖章" and
// "骑缝章" buttons with which the bidder places the company's seal by mouse. The view reads
// the file (poppler, off the window's thread) and never writes it: placing a seal ends in
// sealRequested, the caller seals the file (SealPdf) and calls Reload.
//
// Used by the main window's PDF page and by the technical response dialog.
//
// objectNames, for the window tests and the style sheets:
//   pnlPdfTools      the tool bar:
//     btnSeal          "盖章" (sealing modes only)
//     btnSealAcross    "骑缝章" (sealing modes only)
//     lblPdfHint       what to do while a seal is being placed
//     btnPdfZoomOut, cmbPdfZoom, btnPdfZoomIn
//     edtPdfPage, lblPdfPageCount    the page box and "/ N"
//     btnPdfFind       shows the find bar (Ctrl+F)
//     btnPdfSignatures shows or hides the signatures panel
//   pnlPdfFind       the find bar: edtPdfFind, btnPdfFindPrevious, btnPdfFindNext,
//                    lblPdfFindStatus, btnPdfFindClose
//   splPdf           pages | signatures
//   scrlbxPdfPages   the pages (PdfPagesArea); lblPdfNotice on it when the file cannot be shown
//   pnlPdfSignatures the signatures (PdfSignaturesPanel): lblPdfSignatures, tvPdfSignatures
//
// Keys on the pages: PgUp/PgDn, Home/End, Ctrl+wheel and Ctrl+plus/minus zoom, Ctrl+C copies
// the selection, Esc gives up placing a seal. Ctrl+F, F3 and Shift+F3 anywhere in the view.
#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>

#include "gui/pdf/PdfPagesArea.h"
#include "viewers/PdfSealer.h"

class QComboBox;
class QIntValidator;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QToolButton;

namespace tbm {

class PdfSignaturesPanel;
class UserInterface;

// What the view offers besides showing and verifying.
enum class PdfSealMode {
  ReadOnly,     // formal bids, the tender's files: no sealing controls at all
  Sealing,      // "盖章" and "骑缝章"
  Unavailable,  // the buttons are there but disabled; their tooltip and a click tell why
};

class PdfView : public QWidget {
  Q_OBJECT
 public:
  explicit PdfView(UserInterface& ui, QWidget* parent = nullptr);
  ~PdfView() override;

  // Shows a file from its first page (the same path again is read afresh). A file that
  // cannot be shown leaves a notice on the page, never a message box.
  void ShowPDFFile(const std::filesystem::path& file);
  void CloseDocument();
  // Reads the file again after the caller changed it (sealed it); keepPosition keeps the
  // page, the place on it and the zoom.
  void Reload(bool keepPosition = true);
  const std::filesystem::path& FilePath() const;
  bool IsShown() const;    // the file is open and its pages are shown
  bool IsOpening() const;  // the file is being opened
  QString Notice() const;  // why the file cannot be shown, else empty

  int PageCount() const;
  int CurrentPage() const;  // from 1; 0 when nothing is shown
  // Brings a page (from 1) to the top of the view; asked while the file is opening, it is
  // shown once the file is open.
  void ShowPage(int page);
  void SetZoom(PdfZoomMode mode, double percent = 100);

  void SetSealMode(PdfSealMode mode, const QString& unavailableReason = {});
  PdfSealMode SealMode() const { return sealMode_; }
  // The seal picture (PNG bytes) and how wide it is put on paper; it goes into every
  // sealRequested. Without one the preview is an outline and the request's picture empty.
  void SetSealPicture(const std::string& png, double widthMm = kDefaultSealWidthMm);
  // The authorities a signer's certificate must chain to (PEM); empty: not judged.
  void SetTrustedCaFile(const std::filesystem::path& pem);

  // What "盖章" (across = false) and "骑缝章" do; "骑缝章" asks first.
  void StartSealing(bool across);
  void CancelSealing();
  bool IsPlacingSeal() const;

  void ShowSignaturesPanel(bool shown);
  bool SignaturesPanelShown() const;

  PdfPagesArea* Pages() const { return pages_; }
  PdfSignaturesPanel* Signatures() const { return signatures_; }

 signals:
  // The bidder placed a seal: page from 1, the seal centre in millimetres from the shown
  // page's top-left corner, across for "骑缝章", the picture and width given to the view.
  // signingTime is left 0 (now).
  void sealRequested(const tbm::SealRequest& request);
  // Emitted before the preview starts: a slot may still call SetSealPicture.
  void sealPlacementStarting(bool across);
  void documentShown(bool shown);
  void currentPageChanged(int page);  // from 1
  void signaturesRead(int count);

 private:
  QWidget* CreateTools();
  QWidget* CreateFindBar();
  void CreateActions();
  void UpdateSealButtons();
  void UpdatePageBox();
  void UpdateZoomBox();
  void UpdateFindStatus();
  void ZoomBoxChosen();
  void PageBoxEntered();
  void OpenFindBar();
  void CloseFindBar();
  void FindTextEntered();
  void SealButtonClicked(bool across);
  void RefuseSealing();
  void SealPlaced(int page, QPointF points, bool across);
  void PlacementEnded();
  void DocumentOpened(bool shown);
  void SignaturesFound(int count);
  bool eventFilter(QObject* watched, QEvent* event) override;

  UserInterface& ui_;
  PdfPagesArea* pages_ = nullptr;
  PdfSignaturesPanel* signatures_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QPushButton* btnSeal_ = nullptr;
  QPushButton* btnSealAcross_ = nullptr;
  QLabel* lblHint_ = nullptr;
  QComboBox* cmbZoom_ = nullptr;
  QLineEdit* edtPage_ = nullptr;
  QIntValidator* pageValidator_ = nullptr;
  QLabel* lblPageCount_ = nullptr;
  QToolButton* btnSignatures_ = nullptr;
  QWidget* findBar_ = nullptr;
  QLineEdit* edtFind_ = nullptr;
  QLabel* lblFindStatus_ = nullptr;
  QTimer* findDelay_ = nullptr;

  PdfSealMode sealMode_ = PdfSealMode::ReadOnly;
  QString unavailableReason_;
  bool placingAcross_ = false;
  std::string sealPng_;
  QImage sealImage_;
  double sealWidthMm_ = kDefaultSealWidthMm;
  std::filesystem::path trustedCaFile_;
  std::optional<bool> panelChosen_;  // the person's own choice, once made
};

}  // namespace tbm

Q_DECLARE_METATYPE(tbm::SealRequest)
