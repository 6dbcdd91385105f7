#pragma once
// The tender's evaluation method, read-only, on the main window's evaluation page.
#include <QWidget>

#include <filesystem>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QTreeWidget;

namespace tbm {

class UserInterface;
struct EvaluationMethodView;

// Three pages: the current method with its procedure and standards (评标办法), the
// shortlisting methods (入围方法) and the bid-opening parameters (开标参数). Nothing here
// can be changed; the method list only shows which method the tender applies.
class TfrmPBSZ : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmPBSZ(QWidget* parent);

  // Loads the method file and fills the pages afresh. A missing or unreadable file has been
  // told to the person and leaves the viewer empty; so does a file without a current method,
  // apart from the list of methods it holds.
  void ShowEvaluationMethod(const std::filesystem::path& pbbfFile, UserInterface& ui);

  // Header rows of the trees carry this text in their last, hidden column.
  static constexpr const char* kHeaderMarker = "title";

 private:
  void Clear();
  void FillMethodPage(const EvaluationMethodView& view);
  void FillShortlistPage(const EvaluationMethodView& view);
  void FillOpeningPage(const EvaluationMethodView& view);

  QTabWidget* pcPBSZ_ = nullptr;
  QWidget* pnlPBBF_ = nullptr;
  QComboBox* cbbPBBF_ = nullptr;
  QLineEdit* edtCODE_ = nullptr;
  QLineEdit* edtNAME_ = nullptr;
  QLineEdit* edtZBLX_ = nullptr;
  QLineEdit* edtSSJG_ = nullptr;
  QWidget* pnlPBLC_ = nullptr;
  QCheckBox* steps_[5] = {};
  QTreeWidget* tvPBBZ_ = nullptr;
  QTreeWidget* tvRWFF_ = nullptr;
  QLineEdit* edtKBCSCODE_ = nullptr;
  QLineEdit* edtKBCSNAME_ = nullptr;
  QPlainTextEdit* mmoKBCSTEXT_ = nullptr;
  QTreeWidget* lvKBCS_ = nullptr;
};

}  // namespace tbm
