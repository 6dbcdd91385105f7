/*
 * Builds a read-only form of project attributes, placed by absolute geometry inside a scroll area,
 * and fills it from an XML project node. The constructor makes one caption and one field per kRows
 * entry, stacking them at fixed pitches. Line edits are kept with their attribute names so
 * FillProjectInfo can fill them in table order, while the list and memo fields have members of
 * their own. The page watches the scroll area and its viewport for resizes, keeping the content
 * panel as wide as the viewport and recomputing the caption column's x.
 */
#include "gui/ProjectInfoPage.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "gui/QtText.h"

namespace tbm {

namespace {

enum class FieldKind { Line, List, Memo };

struct Row {
  const char* attribute;
  const char* caption;
  FieldKind kind;
};

// Row order is display order, and each attribute becomes part of the object names, so "XMBH" gives
// "lblXMBH" and "edtXMBH". The constructor and the fill and resize methods use the members set by
// the List row, the Memo row, the XMBH row and the ZBRLXRDH row, so each of these must be present.
constexpr Row kRows[] = {
    {"XMBH", "项目编号：", FieldKind::Line},       {"XMMC", "项目名称：", FieldKind::Line},
    {"BDBH", "标段编号：", FieldKind::Line},       {"BDMC", "标段名称：", FieldKind::Line},
    {"ZBXMBH", "招标项目编号：", FieldKind::Line}, {"ZBXMMC", "招标项目名称：", FieldKind::Line},
    {"ZBLX", "招标类型：", FieldKind::List},       {"ZBR", "招标人：", FieldKind::Line},
    {"ZBRLXR", "招标人联系人：", FieldKind::Line}, {"ZBRLXRDH", "招标人联系电话：", FieldKind::Line},
    {"ZBRFR", "招标人法人：", FieldKind::Line},    {"ZBDL", "招标代理：", FieldKind::Line},
    {"JSDW", "建设单位：", FieldKind::Line},       {"JDBM", "监督部门：", FieldKind::Line},
    {"GQYQ", "工期要求：", FieldKind::Line},       {"GCDZ", "工程地址：", FieldKind::Line},
    {"ZLYQ", "质量要求：", FieldKind::Line},       {"GCGM", "工程规模：", FieldKind::Memo},
    {"CJSJ", "创建时间：", FieldKind::Line},
};

struct TenderType {
  const char* code;
  const char* caption;
};
// The code is stored as the combo item's data and is what FillProjectInfo matches the attribute
// value against.
constexpr TenderType kTenderTypes[] = {{"SG", "施工"}, {"JL", "监理"}, {"JC", "检(监)测"}, {"ZJL", "总价评标"}};

// Sizes are in pixels. Rows sit kRowPitch apart, leaving an 8 px gap under a 24 px field, and the
// memo takes 139 px plus the same gap.
constexpr int kTop = 20;
constexpr int kRowPitch = 32;
constexpr int kFieldWidth = 360;
constexpr int kFieldHeight = 24;
constexpr int kMemoHeight = 139;
constexpr int kBottom = 20;

// The person reads these fields but never changes them: the list swallows every attempt.
class ReadOnlyFilter : public QObject {
 public:
  using QObject::QObject;
  // Returns true to consume mouse, wheel and key events, so the combo box cannot be opened or
  // changed. Every other event, paint included, passes through.
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseButtonRelease:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease: return true;
      default: return false;
    }
  }
};

}  // namespace

TProjectInfoPage::TProjectInfoPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tsXMXX"));

  scrlbxXMXX_ = new QScrollArea(this);
  scrlbxXMXX_->setObjectName(QStringLiteral("scrlbxXMXX"));
  scrlbxXMXX_->setWidgetResizable(false);
  scrlbxXMXX_->setFrameShape(QFrame::NoFrame);
  scrlbxXMXX_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("pnlXMXX"));
  // The box and its viewport both report their resizes to this page's eventFilter.
  scrlbxXMXX_->installEventFilter(this);
  scrlbxXMXX_->viewport()->installEventFilter(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scrlbxXMXX_);

  // The fields are painted in the current palette's tooltip colours.
  QPalette info = palette();
  info.setColor(QPalette::Base, info.color(QPalette::ToolTipBase));
  info.setColor(QPalette::Button, info.color(QPalette::ToolTipBase));
  info.setColor(QPalette::Text, info.color(QPalette::ToolTipText));
  info.setColor(QPalette::ButtonText, info.color(QPalette::ToolTipText));
  // A single filter object, owned by the page, serves the combo box.
  auto* readOnly = new ReadOnlyFilter(this);

  int y = kTop;
  for (const Row& row : kRows) {
    const QString attribute = QString::fromLatin1(row.attribute);
    auto* label = new QLabel(QString::fromUtf8(row.caption), content_);
    label->setObjectName(QStringLiteral("lbl") + attribute);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->adjustSize();
    labels_.push_back(label);

    QWidget* field = nullptr;
    int height = kFieldHeight;
    switch (row.kind) {
      case FieldKind::Line: {
        auto* edit = new QLineEdit(content_);
        edit->setObjectName(QStringLiteral("edt") + attribute);
        edit->setReadOnly(true);
        lines_.push_back(edit);
        lineAttributes_.push_back(row.attribute);
        field = edit;
        break;
      }
      case FieldKind::List:
        cmbZBLX_ = new QComboBox(content_);
        cmbZBLX_->setObjectName(QStringLiteral("cmb") + attribute);
        cmbZBLX_->setFocusPolicy(Qt::NoFocus);
        cmbZBLX_->installEventFilter(readOnly);
        field = cmbZBLX_;
        break;
      case FieldKind::Memo:
        mmoGCGM_ = new QPlainTextEdit(content_);
        mmoGCGM_->setObjectName(QStringLiteral("mmo") + attribute);
        mmoGCGM_->setReadOnly(true);
        mmoGCGM_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        mmoGCGM_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        height = kMemoHeight;
        field = mmoGCGM_;
        break;
    }
    field->setPalette(info);
    field->setGeometry(0, y, kFieldWidth, height);
    // Labels keep their natural width from adjustSize for now, and all of them are widened after
    // the loop.
    label->setGeometry(0, y, label->width(), kFieldHeight);
    fields_.push_back(field);
    if (row.kind == FieldKind::Line && attribute == QLatin1String("XMBH")) edtXMBH_ = static_cast<QLineEdit*>(field);
    if (attribute == QLatin1String("ZBRLXRDH")) lblZBRLXRDH_ = label;
    // A line or list row advances 32, and the memo row advances 139 + 8 = 147.
    y += row.kind == FieldKind::Memo ? kMemoHeight + (kRowPitch - kFieldHeight) : kRowPitch;
  }
  // The height drops the last row's 8 px gap and adds the bottom margin. With 18 other rows and
  // the memo, y ends at 20 + 18×32 + 147 = 743, giving 743 − 8 + 20 = 755.
  content_->resize(kFieldWidth, y - (kRowPitch - kFieldHeight) + kBottom);

  // Captions share the width of the longest one and sit right-aligned against the fields.
  const int captionWidth = lblZBRLXRDH_->width();
  // The ZBRLXRDH caption's width, measured by adjustSize in the loop, becomes every caption's
  // width.
  for (QLabel* label : labels_) label->resize(captionWidth, kFieldHeight);
  FillTenderTypes();
  // Given to the scroll box complete, so every row is shown with it.
  scrlbxXMXX_->setWidget(content_);
}

void TProjectInfoPage::FillTenderTypes() {
  cmbZBLX_->clear();
  for (const TenderType& type : kTenderTypes)
    cmbZBLX_->addItem(QString::fromUtf8(type.caption), QString::fromLatin1(type.code));
  // Index -1 leaves no type selected until FillProjectInfo matches one.
  cmbZBLX_->setCurrentIndex(-1);
}

// Fills every field from the node's attributes. A ZBLX value that matches no code makes findData
// return -1, which leaves no type selected.
void TProjectInfoPage::FillProjectInfo(XmlNode project) {
  // lines_ and lineAttributes_ were pushed together, so index i pairs each edit with its
  // attribute.
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    lines_[i]->setText(QStr(Attr(project, lineAttributes_[i])));
    // Moving the cursor back to 0 shows a long value from its start.
    lines_[i]->setCursorPosition(0);
  }
  mmoGCGM_->setPlainText(QStr(Attr(project, "GCGM")));
  // MatchFixedString compares without regard to letter case.
  cmbZBLX_->setCurrentIndex(cmbZBLX_->findData(QStr(Attr(project, "ZBLX")), Qt::UserRole, Qt::MatchFixedString));
}

bool TProjectInfoPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    // The box's own resize moves the columns, and the viewport's resize sets the panel's width,
    // held at 1 px or more.
    if (watched == scrlbxXMXX_) scrlbxXMXXResize();
    // The rows live on a panel as wide as the visible part of the box.
    else if (watched == scrlbxXMXX_->viewport())
      content_->resize(std::max(scrlbxXMXX_->viewport()->width(), 1), content_->height());
  }
  // Resize events are only observed here; returning the base result lets them reach the watched
  // widgets.
  return QWidget::eventFilter(watched, event);
}

void TProjectInfoPage::scrlbxXMXXResize() {
  // CaptionColumnX gets the box width, the field width and the caption width, and the fields then
  // sit 8 px to the right of the captions.
  const int x = CaptionColumnX(scrlbxXMXX_->width(), edtXMBH_->width(), lblZBRLXRDH_->width());
  const int fieldX = x + lblZBRLXRDH_->width() + 8;
  for (QLabel* label : labels_) label->move(x, label->y());
  for (QWidget* field : fields_) field->move(fieldX, field->y());
}

}  // namespace tbm
