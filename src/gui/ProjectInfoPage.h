#pragma once
#include <QWidget>

#include <vector>

#include "core/XmlUtil.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;

namespace tbm {

// The project information page (tsXMXX): one read-only row per attribute of XMXX, centred
// in a scroll box.
class TProjectInfoPage : public QWidget {
  Q_OBJECT
 public:
  explicit TProjectInfoPage(QWidget* parent = nullptr);

  // The four tender types, code attached to the caption, in their fixed order.
  void FillTenderTypes();
  // Shows the attributes of the project element; missing attributes show empty.
  void FillProjectInfo(XmlNode project);

  // x of the caption column for scroll box width w, field width e and caption width l:
  // the rows are centred, with 88 pixels of margins and gap shared out; may be negative.
  static int CaptionColumnX(int w, int e, int l) { return (w - e - l - 88) / 2; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Re-centres the rows for the scroll box's current width.
  void scrlbxXMXXResize();

  QScrollArea* scrlbxXMXX_;
  QWidget* content_;
  std::vector<QLabel*> labels_;
  std::vector<QWidget*> fields_;
  std::vector<QLineEdit*> lines_;
  std::vector<const char*> lineAttributes_;
  QComboBox* cmbZBLX_;
  QPlainTextEdit* mmoGCGM_;
  QLineEdit* edtXMBH_ = nullptr;
  QLabel* lblZBRLXRDH_ = nullptr;
};

}  // namespace tbm
