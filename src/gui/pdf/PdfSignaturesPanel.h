#pragma once
// The signatures of the shown PDF, as PDF readers list them beside the pages: one row per
// signature naming the signer, with the details below it (organisation, signing time, page,
// state, whether it covers the whole file), which keeps the panel narrow. Reading and checking run off the window's
// thread (a scanned bid of hundreds of megabytes takes a while to hash); a click on a row asks for its page.
//
// objectNames: lblPdfSignatures (what the reading found), tvPdfSignatures (the rows).
#include <QWidget>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "viewers/PdfSignatures.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace tbm {

class PdfSignaturesPanel : public QWidget {
  Q_OBJECT
 public:
  // The detail rows below a signature's row, in this order.
  enum Detail { DetailOrganisation, DetailTime, DetailPage, DetailState, DetailCoversFile };

  explicit PdfSignaturesPanel(QWidget* parent = nullptr);
  ~PdfSignaturesPanel() override;

  // Reads the file's signatures; the signers' certificates are judged against the
  // authorities in the PEM file trustedCaFile (empty: not judged).
  void Read(const std::filesystem::path& pdf, const std::filesystem::path& trustedCaFile);
  void Clear();
  bool IsReading() const { return reading_; }
  const std::vector<PdfSignatureInfo>& Signatures() const { return rows_; }
  QTreeWidget* List() const { return list_; }

 signals:
  void pageWanted(int page);  // from 1
  void signaturesRead(int count);

 private:
  struct Outcome {
    std::vector<PdfSignatureInfo> rows;
    QString failure;    // the file's signatures could not be read
    QString trustNote;  // the trusted authorities could not be read
  };
  void Finished(int generation, const Outcome& outcome);
  void RowClicked(QTreeWidgetItem* item);
  void StopReading();

  QLabel* status_ = nullptr;
  QTreeWidget* list_ = nullptr;
  std::vector<PdfSignatureInfo> rows_;
  std::thread thread_;
  int generation_ = 0;
  bool reading_ = false;
};

}  // namespace tbm
