// The bid information dialog driven like a person would: typing into the editors found by
// their names, clicking 确定 and 取消, with the record file checked afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Resources.h"
#include "core/XmlUtil.h"
#include "fixtures/SampleTender.h"
#include "gui/QtText.h"
#include "gui/editors/TfrmTbxx.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// This is the single message expected whenever any required row is empty, trailing CRLF included.
const std::string kNotFilled = std::string("投标信息所有内容") + "必须填写" + "\r\n";

// The sample's rows in order: every field with TBRTX "1", then the date row.
const std::vector<std::string> kSampleCodes = {"TBDWMC", "XMJL", "XMJLZSBH", "TBBJ", "AQWMSGF",
                                               "GQ",     "KGRQ", "ZLMB",     "RQ"};

// One reply a bidder types: a field code and the UTF-8 text entered for it, both string literals.
struct Answer {
  const char* code;
  const char* typed;
};
// What a bidder types into the sample's text and numeric rows.
const std::vector<Answer> kAnswers = {{"TBDWMC", "浙江临平建设集团有限公司"},
                                      {"XMJL", "王建国"},
                                      {"XMJLZSBH", "浙133201520160123"},
                                      {"TBBJ", "45678901.23"},
                                      {"AQWMSGF", "1234567.8"},
                                      {"GQ", "540"},
                                      {"ZLMB", "合格"}};

// Finds a child by object name. A missing child records a non-fatal failure and returns nullptr,
// so the test keeps running.
template <typename T>
T* Child(const QObject& parent, const std::string& name) {
  T* child = parent.findChild<T*>(QStr(name));
  EXPECT_NE(child, nullptr) << "no " << name;
  return child;
}

// Editors are named FIELD_ plus the field code; for example, code TBBJ gives FIELD_TBBJ.
template <typename T>
T* Field(const QObject& dialog, const std::string& code) {
  return Child<T>(dialog, "FIELD_" + code);
}

// Sends only a focus-out event. The number editors show grouped text only after it, as the number
// tests check.
void LeaveField(QWidget* editor) {
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(editor, &out);
}

// Replaces the editor's text by typing, then moves on to the next field. Chinese arrives the
// way an input method delivers it: committed text.
void Type(QLineEdit* edit, const QString& text) {
  // Focus-in comes first, so a number editor switches to its bare form before the selection is
  // replaced.
  QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
  QApplication::sendEvent(edit, &in);
  edit->selectAll();
  // Pure ASCII goes key by key. Any character at or above 0x80 sends the whole string as one
  // input-method commit instead.
  const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
  // Empty text deletes the selection with a single Backspace, leaving the box blank.
  if (text.isEmpty()) {
    QTest::keyClick(edit, Qt::Key_Backspace);
  } else if (ascii) {
    QTest::keyClicks(edit, text);
  } else {
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(edit, &commit);
  }
  LeaveField(edit);
}

void Type(const QObject& dialog, const std::string& code, const std::string& text) {
  Type(Field<QLineEdit>(dialog, code), QStr(text));
}

// Types every kAnswers entry in order. Both date editors keep whatever date they already show.
void FillAll(const QObject& dialog) {
  for (const auto& answer : kAnswers) Type(dialog, answer.code, answer.typed);
}

// The record's VALUE per field code, and its root DATE under "DATE".
std::map<std::string, std::string> RecordValues(const fs::path& file) {
  // The record is loaded expecting an SGTBS root. A failed load is reported as a non-fatal
  // failure.
  auto doc = NewXmlDoc("SGTBS");
  EXPECT_TRUE(LoadXmlDoc(*doc, file, false, nullptr));
  std::map<std::string, std::string> values;
  XmlNode root = RootOf(*doc);
  values["DATE"] = Attr(root, "DATE");
  // Each child of SGTBSFIELDS maps its CODE to its VALUE. A repeated code overwrites the earlier
  // entry.
  for (XmlNode field : root.child("SGTBSFIELDS").children()) values[Attr(field, "CODE")] = Attr(field, "VALUE");
  return values;
}

// The editors in the order of their rows on the screen.
std::vector<QWidget*> EditorsTopDown(const QObject& dialog) {
  std::vector<QWidget*> editors;
  for (QWidget* widget : dialog.findChildren<QWidget*>())
    if (widget->objectName().startsWith(QLatin1String("FIELD_"))) editors.push_back(widget);
  // Sorting by y alone matches screen order because each row holds one editor at its own height.
  std::sort(editors.begin(), editors.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
  return editors;
}

// Wraps field definitions in a minimal method list whose CUR "A" names its only method, so the
// dialog builds rows from exactly these definitions.
std::string Fields(const std::string& definitions) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PBBFLB CUR=\"A\"><PBBF CODE=\"A\" NAME=\"a\"><SGTBS BBH=\"1\">"
         "<SGTBSFIELDS>" +
         definitions + "</SGTBSFIELDS></SGTBS></PBBF></PBBFLB>";
}

class BidInformationDialogTest : public ::testing::Test {
 protected:
  // Each test gets a fresh folder holding the sample method file and a placeholder record written
  // from the SGTBSXML resource at TBS/SGTBS/sgtbs.xml.
  void SetUp() override {
    dir = test::NewScratchFolder();
    pbbf = dir / "pbbf.xml";
    record = dir / "TBS" / "SGTBS" / "sgtbs.xml";
    WriteFile(pbbf, fixtures::SamplePbbfXml());
    fs::create_directories(record.parent_path());
    SaveXmlResource(record, "SGTBSXML");
  }

  // Rows come from an explicit BuildRows call after construction. A method file changed before
  // Open is therefore what the rows follow.
  std::unique_ptr<TfrmTbxx> Open(bool readOnly) {
    auto dialog = std::make_unique<TfrmTbxx>(pbbf, record, readOnly, ui);
    dialog->BuildRows();
    dialog->show();
    return dialog;
  }

  // A real mouse click on the button, so the button's own signal path is exercised.
  void ClickOK(TfrmTbxx& dialog) { QTest::mouseClick(Child<QPushButton>(dialog, "btnOK"), Qt::LeftButton); }

  // A record answered through the dialog: the kAnswers, the start 2026-05-01 and the date
  // 2026-03-05.
  void Answer() {
    // The ASSERTs below return from this helper only, so the calling test continues after a
    // failure here.
    auto dialog = Open(false);
    FillAll(*dialog);
    Field<QDateEdit>(*dialog, "KGRQ")->setDate(QDate(2026, 5, 1));
    Field<QDateEdit>(*dialog, "RQ")->setDate(QDate(2026, 3, 5));
    ClickOK(*dialog);
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    ASSERT_TRUE(ui.messages.empty()) << ui.Texts().front();
  }

  fs::path dir, pbbf, record;
  ScriptedUserInterface ui;
};

TEST_F(BidInformationDialogTest, RowsOfTheSample) {
  auto dialog = Open(false);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("投标信息"));
  EXPECT_EQ(Child<QLabel>(*dialog, "lblTitle")->text(), QStringLiteral("投标信息"));
  EXPECT_TRUE(ui.messages.empty());

  // Editors ordered by screen position must match the sample codes exactly. ZBKZJ is left out,
  // because its value is taken from the tender, not asked.
  const std::vector<QWidget*> editors = EditorsTopDown(*dialog);
  std::vector<std::string> names;
  for (QWidget* editor : editors) names.push_back(StdStr(editor->objectName()));
  std::vector<std::string> expected;
  for (const auto& code : kSampleCodes) expected.push_back("FIELD_" + code);
  EXPECT_EQ(names, expected) << "ZBKZJ is carried, not asked";

  struct Kind {
    const char* code;
    const char* caption;
    enum { Text, Amount, Count, Date } kind;
  };
  const Kind kinds[] = {{"TBDWMC", "投标单位名称:", Kind::Text},
                        {"XMJL", "项目经理:", Kind::Text},
                        {"XMJLZSBH", "项目经理注册证书编号:", Kind::Text},
                        {"TBBJ", "投标报价（元）:", Kind::Amount},
                        {"AQWMSGF", "安全文明施工费（元）:", Kind::Amount},
                        {"GQ", "工期（日历天）:", Kind::Count},
                        {"KGRQ", "计划开工日期:", Kind::Date},
                        {"ZLMB", "质量目标:", Kind::Text},
                        {"RQ", "日期:", Kind::Date}};
  QWidget* client = Child<QWidget>(*dialog, "pnlClient");
  const auto labels = client->findChildren<QLabel*>();
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.code);
    QWidget* editor = Field<QWidget>(*dialog, k.code);
    ASSERT_NE(editor, nullptr);
    // A TNumberEdit is also a QLineEdit, so the Text case must also rule out a number editor.
    auto* number = qobject_cast<TNumberEdit*>(editor);
    auto* date = qobject_cast<QDateEdit*>(editor);
    switch (k.kind) {
      case Kind::Text: EXPECT_TRUE(qobject_cast<QLineEdit*>(editor) && !number); break;
      case Kind::Amount: EXPECT_TRUE(number && !number->WholeNumbers()); break;
      case Kind::Count: EXPECT_TRUE(number && number->WholeNumbers()); break;
      case Kind::Date: EXPECT_TRUE(date && date->calendarPopup()); break;
    }
    // New dates default to today. Text boxes start empty because the placeholder record holds no
    // answers.
    if (date) {
      EXPECT_EQ(date->date(), QDate::currentDate());
    } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
      EXPECT_EQ(edit->text(), QString()) << "the placeholder holds no answers";
    }

    // The caption of the row: whole, left of the editor; the red star right of it.
    const QRect row(0, editor->y(), client->width(), editor->height());
    QLabel* caption = nullptr;
    QLabel* star = nullptr;
    for (QLabel* label : labels) {
      if (!label->geometry().intersects(row)) continue;
      (label->text() == QLatin1String("*") ? star : caption) = label;
    }
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), QString::fromUtf8(k.caption));
    EXPECT_GE(caption->x(), 0);
    // A width of at least the size hint means the caption is not clipped.
    EXPECT_GE(caption->width(), caption->sizeHint().width()) << "caption cut";
    EXPECT_LT(caption->geometry().right(), editor->x());
    ASSERT_NE(star, nullptr);
    EXPECT_GT(star->x(), editor->geometry().right());
    EXPECT_LE(star->geometry().right(), client->width());
  }
  EXPECT_EQ(Child<QPushButton>(*dialog, "btnOK")->isDefault(), true);
  EXPECT_FALSE(Child<QPushButton>(*dialog, "btnCancel")->isHidden());
}

TEST_F(BidInformationDialogTest, FontsHoldUnderASkin) {
  // Skins are application style sheets; the rows must not fall back to the desktop font.
  qApp->setStyleSheet(QStringLiteral("QMainWindow, QDialog { background: #f2f8fd; } QPushButton { color: #153a57; }"));
  auto dialog = Open(false);
  const QFont title = Child<QLabel>(*dialog, "lblTitle")->font();
  EXPECT_EQ(title.pixelSize(), 27);
  EXPECT_TRUE(title.bold());
  for (const auto& code : kSampleCodes) {
    SCOPED_TRACE(code);
    QWidget* editor = Field<QWidget>(*dialog, code);
    // pixelSize() is -1 for a font sized in points, so these checks also require the dialog to
    // size its fonts in pixels.
    EXPECT_EQ(editor->font().pixelSize(), qobject_cast<QDateEdit*>(editor) ? 15 : 19);
  }
  for (QLabel* label : Child<QWidget>(*dialog, "pnlClient")->findChildren<QLabel*>())
    EXPECT_EQ(label->font().pixelSize(), 19) << StdStr(label->text());
  qApp->setStyleSheet(QString());
}

TEST_F(BidInformationDialogTest, RowsFollowTheCurrentMethod) {
  struct Case {
    const char* cur;
    std::vector<std::string> names;
    std::vector<std::string> messages;
  };
  // PBBF02 yields a smaller row set. PBBF09 matches no method in the sample, so no rows are built
  // and one load message appears.
  const Case cases[] = {
      {"PBBF02", {"FIELD_TBDWMC", "FIELD_TBBJ", "FIELD_GQ", "FIELD_RQ"}, {}},
      {"PBBF09", {}, {"加载失败，无法定位当前评标办法设置！"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cur);
    // The fixture's ui is shared across iterations, so messages are cleared for each case.
    ui.messages.clear();
    WriteFile(pbbf, fixtures::SamplePbbfXml(c.cur));
    auto dialog = Open(false);
    std::vector<std::string> names;
    for (QWidget* editor : EditorsTopDown(*dialog)) names.push_back(StdStr(editor->objectName()));
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(ui.Texts(), c.messages);
  }
}

TEST_F(BidInformationDialogTest, NumbersShowGroupedAndAreStoredBare) {
  struct Case {
    const char* code;
    const char* typed;
    const char* shown;
    const char* stored;
  };
  // "shown" is the grouped text after leaving the field; "stored" is the bare text seen on focus
  // and written to the record. For example, 1234.5 in an amount shows 1,234.50 but is stored as
  // 1234.5, while a count such as GQ shows no decimals.
  const Case cases[] = {
      {"TBBJ", "1234.5", "1,234.50", "1234.5"},
      {"TBBJ", "0", "0.00", "0"},
      {"AQWMSGF", "99999999999", "99,999,999,999.00", "99999999999"},
      {"AQWMSGF", "0.05", "0.05", "0.05"},
      {"GQ", "1200", "1,200", "1200"},
      {"GQ", "0", "0", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.typed);
    // The placeholder is rewritten so each case starts unanswered.
    SaveXmlResource(record, "SGTBSXML");
    {
      // The inner block destroys this dialog before the record is read back and a new dialog is
      // opened.
      auto dialog = Open(false);
      FillAll(*dialog);
      auto* edit = Field<TNumberEdit>(*dialog, c.code);
      // This replaces the value FillAll already typed for the same code.
      Type(edit, QString::fromUtf8(c.typed));
      EXPECT_EQ(edit->text(), QString::fromUtf8(c.shown));
      // Typing again starts from the bare number, not from the grouped text.
      QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
      QApplication::sendEvent(edit, &in);
      EXPECT_EQ(edit->text(), QString::fromUtf8(c.stored));
      LeaveField(edit);
      ClickOK(*dialog);
      ASSERT_EQ(dialog->result(), QDialog::Accepted) << testing::PrintToString(ui.Texts());
    }
    EXPECT_EQ(RecordValues(record)[c.code], c.stored);
    // Opened again, the stored answer is shown the same way.
    auto again = Open(false);
    EXPECT_EQ(Field<QLineEdit>(*again, c.code)->text(), QString::fromUtf8(c.shown));
  }
}

TEST_F(BidInformationDialogTest, EnterConfirmsWithTheNumberBeingTyped) {
  auto dialog = Open(false);
  FillAll(*dialog);
  auto* edit = Field<TNumberEdit>(*dialog, "TBBJ");
  QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
  QApplication::sendEvent(edit, &in);
  edit->selectAll();
  QTest::keyClicks(edit, QStringLiteral("7654321.09"));
  // Return is pressed while the editor still has focus and before any focus-out. The confirmation
  // must therefore pick up the number as typed.
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(dialog->result(), QDialog::Accepted) << testing::PrintToString(ui.Texts());
  EXPECT_EQ(RecordValues(record).at("TBBJ"), "7654321.09");
}

TEST_F(BidInformationDialogTest, NumberBoxesTakeOnlyWhatTheRecordCanHold) {
  struct Case {
    const char* code;
    const char* typed;
    const char* kept;
  };
  // Keystrokes are filtered. Letters and the minus sign are dropped, a second point is ignored,
  // and amounts keep two decimals and at most 11 integer digits. Counts drop the point and letters
  // too, so 3e2 keeps 32.
  const Case cases[] = {
      {"TBBJ", "12a3", "123"},
      {"TBBJ", "-5", "5"},
      {"TBBJ", "1.234", "1.23"},
      {"TBBJ", "1.2.3", "1.23"},
      {"TBBJ", "100000000000", "10000000000"},  // one digit past 99,999,999,999
      {"GQ", "1.5", "15"},
      {"GQ", "3e2", "32"},
  };
  // One dialog serves all cases, since each case selects all and replaces the previous text.
  auto dialog = Open(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.typed);
    auto* edit = Field<TNumberEdit>(*dialog, c.code);
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(edit, &in);
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromUtf8(c.typed));
    EXPECT_EQ(edit->text(), QString::fromUtf8(c.kept));
    // Value() must parse to the same number as the kept text.
    ASSERT_TRUE(edit->Value().has_value());
    EXPECT_EQ(*edit->Value(), QString::fromUtf8(c.kept).toDouble());
    LeaveField(edit);
  }
}

TEST_F(BidInformationDialogTest, AnEmptyRowRefusesTheConfirmation) {
  struct Case {
    const char* code;
    const char* typed;
  };
  const Case cases[] = {
      {"TBDWMC", ""},   // the first text box
      {"ZLMB", ""},     // the last one
      {"XMJL", "   "},  // only spaces
      {"TBBJ", ""},     // an amount
      {"GQ", ""},       // a count
  };
  // The placeholder bytes are kept to prove that a refused confirmation writes nothing.
  const std::string placeholder = ReadFile(record);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ui.messages.clear();
    auto dialog = Open(false);
    FillAll(*dialog);
    // One row is cleared after every row was filled, so only that row is empty. Spaces alone count
    // as empty.
    Type(*dialog, c.code, c.typed);
    ClickOK(*dialog);
    EXPECT_EQ(ui.Texts(), std::vector<std::string>{kNotFilled});
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(ReadFile(record), placeholder) << "nothing saved";

    // Filled in, the same dialog confirms.
    Type(*dialog, c.code, "1");
    ClickOK(*dialog);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    // A successful confirmation wrote the record, so the placeholder is restored because the next
    // case compares against it.
    SaveXmlResource(record, "SGTBSXML");
  }
}

TEST_F(BidInformationDialogTest, ConfirmingWritesTheAnsweredRecord) {
  Answer();
  const auto values = RecordValues(record);
  // Every typed answer is stored as typed; the amounts here have no group separators.
  for (const auto& answer : kAnswers) EXPECT_EQ(values.at(answer.code), answer.typed) << answer.code;
  // Dates are stored as midnight UTC in ISO form, so 2026-05-01 becomes 2026-05-01T00:00:00Z.
  EXPECT_EQ(values.at("KGRQ"), "2026-05-01T00:00:00Z");
  EXPECT_EQ(values.at("DATE"), "2026-03-05T00:00:00Z");

  // The carried field keeps what the tender gave it; the placeholder's shape is gone.
  auto method = NewXmlDoc("PBBFLB");
  ASSERT_TRUE(LoadXmlDoc(*method, pbbf, false, nullptr));
  const std::string control =
      Attr(RootOf(*method).child("PBBF").child("SGTBS").child("SGTBSFIELDS").find_child_by_attribute("CODE", "ZBKZJ"),
           "VALUE");
  EXPECT_FALSE(control.empty());
  EXPECT_EQ(values.at("ZBKZJ"), control);
  const std::string text = ReadFile(record);
  EXPECT_EQ(text.find("SGTBSXX"), std::string::npos);
  EXPECT_EQ(text.find("TBXX_SG"), std::string::npos);

  // Opened again, every answer is back in its editor.
  auto dialog = Open(false);
  EXPECT_EQ(Field<QLineEdit>(*dialog, "TBDWMC")->text(), QStringLiteral("浙江临平建设集团有限公司"));
  EXPECT_EQ(Field<QLineEdit>(*dialog, "TBBJ")->text(), QStringLiteral("45,678,901.23"));
  EXPECT_EQ(Field<QLineEdit>(*dialog, "GQ")->text(), QStringLiteral("540"));
  EXPECT_EQ(Field<QDateEdit>(*dialog, "KGRQ")->date(), QDate(2026, 5, 1));
  EXPECT_EQ(Field<QDateEdit>(*dialog, "RQ")->date(), QDate(2026, 3, 5));
}

TEST_F(BidInformationDialogTest, ReadOnlyChangesNothing) {
  Answer();
  const std::string answered = ReadFile(record);
  // The write time catches a rewrite even when the contents come out identical.
  const auto written = fs::last_write_time(record);

  auto dialog = Open(true);
  // Line edits must reject keystrokes. Every other editor, meaning the dates, must be disabled.
  for (QWidget* editor : EditorsTopDown(*dialog)) {
    SCOPED_TRACE(StdStr(editor->objectName()));
    if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
      EXPECT_TRUE(edit->isReadOnly());
      const QString before = edit->text();
      edit->selectAll();
      QTest::keyClicks(edit, QStringLiteral("99"));
      QTest::keyClick(edit, Qt::Key_Backspace);
      LeaveField(edit);
      EXPECT_EQ(edit->text(), before);
    } else {
      EXPECT_FALSE(editor->isEnabled());
    }
  }
  EXPECT_EQ(EditorsTopDown(*dialog).size(), kSampleCodes.size());
  // In read-only mode only OK remains, and it accepts without saving or messaging.
  EXPECT_TRUE(Child<QPushButton>(*dialog, "btnCancel")->isHidden());
  EXPECT_FALSE(Child<QPushButton>(*dialog, "btnOK")->isHidden());

  ClickOK(*dialog);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(ReadFile(record), answered);
  EXPECT_EQ(fs::last_write_time(record), written);
}

TEST_F(BidInformationDialogTest, AFailedSaveKeepsTheDialogOpen) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> before;  // done to the method file
    bool rows;
    std::function<std::vector<std::string>(const fs::path&)> messages;
  };
  // In the first case the rows are built, then the method file is swapped for one whose CUR
  // matches nothing, so only the save fails. In the second the file is removed before Open, so
  // there are no rows and both the missing-file and the save messages appear.
  const Case cases[] = {
      {"current method gone after the rows were built", [](const fs::path&) {}, true,
       [](const fs::path&) { return std::vector<std::string>{"保存失败，无法定位当前评标办法设置！"}; }},
      {"no method file at all", [](const fs::path& file) { fs::remove(file); }, false,
       [](const fs::path& file) {
         return std::vector<std::string>{"文件<" + PathToUtf8(file) + ">不存在，请确认!",
                                         "保存失败，无法定位当前评标办法设置！"};
       }},
  };
  const std::string placeholder = ReadFile(record);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui.messages.clear();
    // The method file is rewritten for each case because the previous case changed or removed it.
    WriteFile(pbbf, fixtures::SamplePbbfXml());
    c.before(pbbf);
    auto dialog = Open(false);
    EXPECT_EQ(!EditorsTopDown(*dialog).empty(), c.rows);
    if (c.rows) {
      FillAll(*dialog);
      WriteFile(pbbf, fixtures::SamplePbbfXml("PBBF09"));
    }
    ClickOK(*dialog);
    EXPECT_EQ(ui.Texts(), c.messages(pbbf));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(ReadFile(record), placeholder);
  }
}

TEST_F(BidInformationDialogTest, ManyRowsScrollAndTheSampleDoesNot) {
  std::string many;
  // These are twenty required field definitions, yet 21 rows are expected below: one row beyond
  // the definitions.
  for (int i = 0; i < 20; ++i)
    many += "<FIELD CODE=\"F" + std::to_string(i) + "\" NAME=\"字段" + std::to_string(i) + "\" TBRTX=\"1\"/>";
  struct Case {
    const char* name;
    std::string xml;
    size_t rows;
    bool scrolls;
  };
  const Case cases[] = {{"sample", fixtures::SamplePbbfXml(), kSampleCodes.size(), false},
                        {"twenty fields", Fields(many), 21, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(pbbf, c.xml);
    auto dialog = Open(false);
    // Pending events are processed so the scroll area has laid out before its sizes are read.
    QApplication::processEvents();
    auto* area = Child<QScrollArea>(*dialog, "scrlbxClient");
    EXPECT_EQ(EditorsTopDown(*dialog).size(), c.rows);
    EXPECT_EQ(area->verticalScrollBar()->maximum() > 0, c.scrolls);
    // The dialog height has a fixed upper bound whatever the row count, so many rows must scroll
    // instead of growing the window.
    EXPECT_LE(dialog->height(), 57 + 41 + 12 * 40 + 1) << "fits a 1366x768 screen";
    EXPECT_GE(area->viewport()->width(), area->widget()->width()) << "nothing cut at the right";
    if (!c.scrolls) {
      EXPECT_GE(area->viewport()->height(), area->widget()->height());
    }

    // The last row can be reached.
    QWidget* last = EditorsTopDown(*dialog).back();
    // ensureWidgetVisible scrolls as needed. The last editor's top and bottom must then lie inside
    // the viewport.
    area->ensureWidgetVisible(last);
    const QPoint top = last->mapTo(area->viewport(), QPoint(0, 0));
    EXPECT_GE(top.y(), 0);
    EXPECT_LE(top.y() + last->height(), area->viewport()->height());
  }
}

// Acts on the modal dialog once exec() has shown it.
void WhenModal(std::function<void(QWidget*)> act) {
  // Polls every 10 ms until exec() has a modal widget showing, then stops before acting. It must
  // be armed before the blocking ExecTbxx call, which is why each caller sets it up first.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      timer->stop();
      // deleteLater defers deletion, so the timer is not destroyed inside its own timeout handler.
      timer->deleteLater();
      act(modal);
    }
  });
  timer->start();
}

TEST_F(BidInformationDialogTest, ExecTbxxAnswersHowTheDialogWasClosed) {
  const std::string placeholder = ReadFile(record);

  // Escape closes the dialog without accepting, so ExecTbxx returns false.
  WhenModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
  EXPECT_FALSE(ExecTbxx(pbbf, record, false, ui, nullptr));

  WhenModal([](QWidget* modal) {
    FillAll(*modal);
    QTest::mouseClick(Child<QPushButton>(*modal, "btnCancel"), Qt::LeftButton);
  });
  EXPECT_FALSE(ExecTbxx(pbbf, record, false, ui, nullptr));
  EXPECT_EQ(ReadFile(record), placeholder) << "cancelling saves nothing";

  WhenModal([](QWidget* modal) { QTest::mouseClick(Child<QPushButton>(*modal, "btnOK"), Qt::LeftButton); });
  // In read-only mode OK returns true and leaves the record byte for byte unchanged.
  EXPECT_TRUE(ExecTbxx(pbbf, record, true, ui, nullptr));
  EXPECT_EQ(ReadFile(record), placeholder);

  WhenModal([](QWidget* modal) {
    FillAll(*modal);
    QTest::mouseClick(Child<QPushButton>(*modal, "btnOK"), Qt::LeftButton);
  });
  EXPECT_TRUE(ExecTbxx(pbbf, record, false, ui, nullptr));
  EXPECT_EQ(RecordValues(record).at("TBBJ"), "45678901.23");
  EXPECT_TRUE(ui.messages.empty());
}

}  // namespace
}  // namespace tbm
