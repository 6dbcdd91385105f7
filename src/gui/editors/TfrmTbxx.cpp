/*
 * Builds the bid information dialog: a title band, a scrolling client area with one row per field,
 * and a band with 确定 and 取消. BuildRows must run after construction and before exec. It builds the
 * fields from the method file, loads earlier answers from the record, lays out a caption, an
 * editor and a red star per row, and locks the editors in read-only mode. editors_ keeps the
 * editors in the order of info_'s rows. ReadEditors relies on that order when 确定 copies their
 * values back before the fill check and the save. Number rows use TNumberEdit, which keeps its
 * value apart from the text it shows.
 */
#include "gui/editors/TfrmTbxx.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QFocusEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QValidator>

#include <algorithm>
#include <utility>

#include "core/UserInterface.h"
#include "gui/QtText.h"
#include "gui/editors/EditorFonts.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr int kTitleHeight = 57;
constexpr int kBottomHeight = 41;
// Each row is 40 pixels high including the one-pixel rule at its top. The client area is 40 × rows
// + 1 high, so the rule under the last row fits too.
constexpr int kRowHeight = 40;
constexpr int kLabelRight = 150;   // right edge of the captions, and the vertical rule
constexpr int kEditorGap = 10;     // from the rule to the editors
constexpr int kEditorWidth = 440;  // text and numeric boxes with the usual captions
constexpr int kDateWidth = 200;
// The star label starts kStarFromRight pixels from the client's right edge, kEditorToStar pixels
// to the right of the full-width editors.
constexpr int kStarFromRight = 32;
constexpr int kEditorToStar = 8;
// Rows the dialog shows before its client area starts to scroll; with the bands this still
// fits a 1366x768 screen.
constexpr int kVisibleRows = 12;

const QColor kRuleColour(0xb8, 0xc2, 0xcc);

// The program speaks Chinese whatever the desktop's language, and so do its dates.
QLocale DateLocale() { return QLocale(QLocale::Chinese, QLocale::China); }

// Strips group separators and outer spaces, e.g. " 1,234.50" becomes "1234.50". That way the
// grouped display form parses and validates like the bare one.
QString Bare(QString text) { return text.remove(QLatin1Char(',')).trimmed(); }

// Empty text, or text that does not parse, gives no value. An empty box therefore means "not
// filled in" rather than zero.
std::optional<double> ParseTyped(const QString& text) {
  const QString bare = Bare(text);
  if (bare.isEmpty()) return std::nullopt;
  bool ok = false;
  const double value = bare.toDouble(&ok);
  if (!ok) return std::nullopt;
  return value;
}

// Digits with "," as group separator; amounts up to two decimals. Anything beyond the
// largest amount the record takes is refused while typing.
class NumberValidator : public QValidator {
 public:
  NumberValidator(bool whole, QObject* parent)
      : QValidator(parent), pattern_(whole ? QStringLiteral("^[0-9]*$") : QStringLiteral("^[0-9]*(\\.[0-9]{0,2})?$")) {}

  // Empty text is acceptable so a box can be cleared; it is the fill check on 确定 that demands a
  // value.
  State validate(QString& input, int&) const override {
    const QString bare = Bare(input);
    if (bare.isEmpty()) return Acceptable;
    // Whole numbers refuse "12.5" here, and amounts refuse "1.234" (three decimals), both
    // outright.
    if (!pattern_.match(bare).hasMatch()) return Invalid;
    // A lone "." fits the amount pattern but does not parse. Intermediate lets the person go on
    // typing digits after it.
    if (bare == QStringLiteral(".")) return Intermediate;
    const auto value = ParseTyped(bare);
    if (!value || *value > BidInfoRow::kMaxNumber) return Invalid;
    return Acceptable;
  }

 private:
  QRegularExpression pattern_;
};

// The rows' captions sit left of a vertical rule, their editors right of it; a rule runs
// under every row.
class ClientArea : public QWidget {
 public:
  explicit ClientArea(QWidget* parent) : QWidget(parent) {}
  int rows = 0;
  int rule = kLabelRight;

 protected:
  void paintEvent(QPaintEvent*) override {
    // With no rows nothing is drawn. Otherwise there are rows + 1 horizontal rules at y = 0, 40,
    // …, 40 × rows, and one vertical rule at the caption edge.
    if (rows == 0) return;
    QPainter painter(this);
    painter.setPen(kRuleColour);
    const int right = width() - 4;
    for (int j = 0; j <= rows; ++j) painter.drawLine(1, kRowHeight * j, right, kRowHeight * j);
    painter.drawLine(rule, 0, rule, kRowHeight * rows - 1);
  }
};

QLabel* RowLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

}  // namespace

// ---------------------------------------------------------------------------------------

TNumberEdit::TNumberEdit(BidInfoRow::Kind kind, QWidget* parent) : QLineEdit(parent), kind_(kind) {
  // The validator is parented to this box and picks whole-number or amount rules from the kind.
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setValidator(new NumberValidator(WholeNumbers(), this));
  // textEdited fires only for the person's edits, not for setText, so ShowValue can rewrite the
  // text without touching value_. While typing, value_ follows the text, and empty or unparsable
  // text gives no value.
  connect(this, &QLineEdit::textEdited, this, [this](const QString& text) { value_ = ParseTyped(text); });
}

void TNumberEdit::SetValue(std::optional<double> value) {
  // value_ is what the box holds; the text is always derived from it, and in bare form when the
  // box is focused and editable.
  value_ = value;
  ShowValue(hasFocus() && !isReadOnly());
}

void TNumberEdit::ShowValue(bool typing) {
  if (!value_) {
    setText(QString());
    return;
  }
  if (typing) {
    // While typing, the plain stored number is shown, so the validator and cursor work on bare
    // digits.
    setText(QStr(StoredNumber(*value_)));
    return;
  }
  // A throwaway row of the same kind formats the value, so the box shows the row's own display
  // form.
  BidInfoRow shown;
  shown.kind = kind_;
  shown.number = value_;
  setText(QStr(shown.DisplayValue()));
}

void TNumberEdit::focusInEvent(QFocusEvent* event) {
  // Read-only boxes keep the grouped form even when focused.
  if (!isReadOnly()) ShowValue(true);
  QLineEdit::focusInEvent(event);
}

void TNumberEdit::focusOutEvent(QFocusEvent* event) {
  // The base handler runs first, then the grouped form is shown. This also happens in read-only
  // mode, where the form is the same.
  QLineEdit::focusOutEvent(event);
  ShowValue(false);
}

// ---------------------------------------------------------------------------------------

TfrmTbxx::TfrmTbxx(fs::path pbbfFile, fs::path sgtbsFile, bool readOnly, UserInterface& ui, QWidget* parent)
    : QDialog(parent), pbbfFile_(std::move(pbbfFile)), sgtbsFile_(std::move(sgtbsFile)), readOnly_(readOnly), ui_(ui) {
  setObjectName(QStringLiteral("TfrmTbxx"));
  setWindowTitle(QStringLiteral("投标信息"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  auto* pnlTitle = new QFrame(this);
  pnlTitle->setObjectName(QStringLiteral("pnlTitle"));
  pnlTitle->setFixedHeight(kTitleHeight);
  pnlTitle->setStyleSheet(QStringLiteral("#pnlTitle { background: #ffffff; border-bottom: 1px solid #cbd5e1; }"));
  auto* lblTitle = new QLabel(QStringLiteral("投标信息"), pnlTitle);
  lblTitle->setObjectName(QStringLiteral("lblTitle"));
  lblTitle->setFont(SongFont(27, true));
  lblTitle->setAlignment(Qt::AlignCenter);
  auto* titleLayout = new QHBoxLayout(pnlTitle);
  titleLayout->setContentsMargins(0, 0, 0, 0);
  titleLayout->addWidget(lblTitle);

  scrlbxClient_ = new QScrollArea(this);
  scrlbxClient_->setObjectName(QStringLiteral("scrlbxClient"));
  scrlbxClient_->setFrameShape(QFrame::NoFrame);
  scrlbxClient_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrlbxClient_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Not resizable: the client keeps the fixed size LayOutRows gives it and the area scrolls
  // vertically. Horizontal scrolling is off because the dialog's width is fitted to the client.
  scrlbxClient_->setWidgetResizable(false);
  scrlbxClient_->setFocusPolicy(Qt::NoFocus);
  scrlbxClient_->setBackgroundRole(QPalette::Base);

  auto* pnlBottom = new QFrame(this);
  pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
  pnlBottom->setFixedHeight(kBottomHeight);
  btnOK_ = new QPushButton(QStringLiteral("确定(&O)"), pnlBottom);
  btnOK_->setObjectName(QStringLiteral("btnOK"));
  // 确定 is the default button, so Enter in an editor confirms. 取消 is not auto-default, so it never
  // takes Enter.
  btnOK_->setDefault(true);
  btnCancel_ = new QPushButton(QStringLiteral("取消(&C)"), pnlBottom);
  btnCancel_->setObjectName(QStringLiteral("btnCancel"));
  btnCancel_->setAutoDefault(false);
  for (QPushButton* button : {btnOK_, btnCancel_}) {
    button->setFixedHeight(27);
    button->setMinimumWidth(80);
  }
  auto* bottomLayout = new QHBoxLayout(pnlBottom);
  bottomLayout->setContentsMargins(0, 0, 12, 0);
  bottomLayout->setSpacing(0);
  bottomLayout->addStretch(1);
  bottomLayout->addWidget(btnCancel_);
  bottomLayout->addSpacing(16);
  bottomLayout->addWidget(btnOK_);
  connect(btnOK_, &QPushButton::clicked, this, &TfrmTbxx::btnOKClick);
  connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(pnlTitle);
  layout->addWidget(scrlbxClient_, 1);
  layout->addWidget(pnlBottom);
}

void TfrmTbxx::BuildRows() {
  // Order matters. Fields come first, then the record's answers go into them, then editors are
  // built from the filled rows, and last comes read-only locking, which needs editors_.
  info_.Build(pbbfFile_, ui_);
  info_.LoadAnswers(sgtbsFile_);
  LayOutRows();
  ApplyReadOnly();
}

QWidget* TfrmTbxx::NewEditor(const BidInfoRow& row, QWidget* client) {
  switch (row.kind) {
    // Text rows get a plain box holding the stored text.
    case BidInfoRow::Kind::Text: return new QLineEdit(QStr(row.text), client);
    case BidInfoRow::Kind::Decimal:
    case BidInfoRow::Kind::Whole: {
      auto* edit = new TNumberEdit(row.kind, client);
      edit->SetValue(row.number);
      return edit;
    }
    // Date rows use the Chinese locale and its long date format on both the box and its pop-up
    // calendar. They keep their own 15-point font, which LayOutRows leaves alone.
    case BidInfoRow::Kind::Date: {
      auto* edit = new QDateEdit(client);
      edit->setLocale(DateLocale());
      edit->setCalendarPopup(true);
      edit->calendarWidget()->setLocale(DateLocale());
      edit->setDisplayFormat(DateLocale().dateFormat(QLocale::LongFormat));
      edit->setFont(SongFont(15));
      edit->setDate(QDate(row.date.year, row.date.month, row.date.day));
      return edit;
    }
  }
  return nullptr;
}

void TfrmTbxx::LayOutRows() {
  auto* client = new ClientArea(scrlbxClient_);
  client->setObjectName(QStringLiteral("pnlClient"));
  client->setFont(SongFont(19));
  client->setAutoFillBackground(true);
  client->setBackgroundRole(QPalette::Base);

  const auto& rows = info_.Rows();
  std::vector<QString> captions;
  // Long captions ("项目经理注册证书编号") would be cut at the usual rule; the rule moves right
  // instead and the dialog grows with it.
  const QFontMetrics metrics(client->font());
  int rule = kLabelRight;
  for (const auto& row : rows) {
    captions.push_back(QStr(row.name) + QStringLiteral(":"));
    // rule = max(150, widest caption + 12). Example: a caption 200 pixels wide moves the rule to
    // 212, the editors to 222 and the client width to 222 + 440 + 8 + 32 = 702.
    rule = std::max(rule, metrics.horizontalAdvance(captions.back()) + 12);
  }
  const int editorLeft = rule + kEditorGap;
  const int clientWidth = editorLeft + kEditorWidth + kEditorToStar + kStarFromRight;
  const int clientHeight = kRowHeight * static_cast<int>(rows.size()) + 1;
  // ClientArea paints its rules from rows and rule, so both are set before it is shown.
  client->rows = static_cast<int>(rows.size());
  client->rule = rule;
  client->setFixedSize(clientWidth, clientHeight);

  editors_.clear();
  for (size_t j = 0; j < rows.size(); ++j) {
    const int top = kRowHeight * static_cast<int>(j);
    QLabel* caption = RowLabel(captions[j], client);
    caption->setFont(client->font());
    // The caption spans from x = 4 to 4 pixels short of the rule and starts just below the row's
    // top rule.
    caption->setGeometry(4, top + 1, rule - 4 - 4, kRowHeight - 1);

    QWidget* editor = NewEditor(rows[j], client);
    editor->setObjectName(QStringLiteral("FIELD_") + QStr(rows[j].code));
    // Set on each editor: under a skin's style sheet the boxes would not take it from the
    // client area.
    if (rows[j].kind != BidInfoRow::Kind::Date) editor->setFont(client->font());
    const int width = rows[j].kind == BidInfoRow::Kind::Date ? kDateWidth : kEditorWidth;
    // The editor's height is its size hint held to 26–34 pixels, centred in the 39 pixels under
    // the rule. Example: a 30-pixel box sits 1 + 4 = 5 pixels below the row's top.
    const int height = std::clamp(editor->sizeHint().height(), 26, kRowHeight - 6);
    editor->setGeometry(editorLeft, top + 1 + (kRowHeight - 1 - height) / 2, width, height);
    // Editors are pushed in row order, keeping editors_[j] paired with rows[j].
    editors_.push_back(editor);

    auto* star = new QLabel(QStringLiteral("*"), client);
    star->setObjectName(QStringLiteral("lblRequired_") + QStr(rows[j].code));
    star->setFont(SongFont(19));
    star->setStyleSheet(QStringLiteral("color: red;"));
    star->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The star takes the row's last 32 pixels less 4 and appears on every row.
    star->setGeometry(clientWidth - kStarFromRight, top + 1, kStarFromRight - 4, kRowHeight - 1);
  }
  // Handing the client to the scroll area makes the area its owner.
  scrlbxClient_->setWidget(client);

  // As many rows as fit on the screen, at most kVisibleRows; the rest scroll.
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  // With no screen at all, a height of 768 pixels is assumed.
  const int available = screen ? screen->availableGeometry().height() : 768;
  // The number of whole rows that fit in the available height after both bands and an 80-pixel
  // margin. Example: 728 pixels gives (728 − 57 − 41 − 80) / 40 = 13, which kVisibleRows cuts to
  // 12.
  const int roomForRows = (available - kTitleHeight - kBottomHeight - 80) / kRowHeight;
  // At least one row and no more than there are; an empty dialog still counts one.
  const int visibleRows = std::clamp(std::min(kVisibleRows, roomForRows), 1, std::max(1, client->rows));
  // Example: with 20 rows and 12 visible, the view is 40 × 12 + 1 = 481 pixels high while the
  // 801-pixel client scrolls.
  const int viewHeight = client->rows <= visibleRows ? clientHeight : kRowHeight * visibleRows + 1;
  const bool scrolls = viewHeight < clientHeight;
  // Only a scrolling view adds the scrollbar's width, so the scrollbar never covers the stars.
  const int width = clientWidth + (scrolls ? scrlbxClient_->verticalScrollBar()->sizeHint().width() : 0);
  setFixedWidth(width);
  // The height may range from one row (or the whole client, if that is shorter) up to the whole
  // client. The dialog opens at the visible rows' height.
  setMinimumHeight(kTitleHeight + kBottomHeight + std::min(clientHeight, kRowHeight + 1));
  setMaximumHeight(kTitleHeight + kBottomHeight + std::max(clientHeight, kRowHeight + 1));
  resize(width, kTitleHeight + kBottomHeight + std::max(viewHeight, kRowHeight + 1));
}

void TfrmTbxx::ApplyReadOnly() {
  if (!readOnly_) return;
  for (QWidget* editor : editors_) {
    // TNumberEdit is a QLineEdit too, so number boxes become read-only here and stay readable and
    // selectable. Date boxes are disabled instead.
    if (auto* edit = qobject_cast<QLineEdit*>(editor)) edit->setReadOnly(true);
    else editor->setEnabled(false);
  }
  // Only 确定 remains, and in read-only mode it just accepts.
  btnCancel_->hide();
}

void TfrmTbxx::ReadEditors() {
  auto& rows = info_.Rows();
  for (size_t j = 0; j < rows.size(); ++j) {
    BidInfoRow& row = rows[j];
    // TNumberEdit must be tested before QLineEdit, its base, or numbers would be read back as
    // text. The number comes from the kept value, not from the grouped text shown.
    if (auto* number = qobject_cast<TNumberEdit*>(editors_[j])) {
      row.number = number->Value();
    } else if (auto* text = qobject_cast<QLineEdit*>(editors_[j])) {
      row.text = StdStr(text->text());
    } else if (auto* date = qobject_cast<QDateEdit*>(editors_[j])) {
      const QDate value = date->date();
      row.date = {value.year(), value.month(), value.day()};
    }
  }
}

void TfrmTbxx::btnOKClick() {
  if (readOnly_) {
    accept();
    return;
  }
  ReadEditors();
  // An unfilled answer keeps the dialog open with the editors as they are.
  if (!info_.CheckFilled(ui_)) return;
  // A record that was not written is no confirmation: the person has read why and stays
  // here, to try again or to cancel.
  if (!info_.Save(pbbfFile_, sgtbsFile_, ui_)) return;
  accept();
}

bool ExecTbxx(const fs::path& pbbfFile, const fs::path& sgtbsFile, bool readOnly, UserInterface& ui, QWidget* parent) {
  TfrmTbxx dialog(pbbfFile, sgtbsFile, readOnly, ui, parent);
  // The rows are built before exec; the dialog lives only for this call.
  dialog.BuildRows();
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace tbm
