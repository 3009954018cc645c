#include "ui/uQuilletMain.h"

#include <QAccessible>
#include <QCheckBox>
#include <QKeyEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <csignal>
#include <filesystem>
#include <unistd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "FakeClock.h"
#include "LogText.h"
#include "LoopbackPort.h"
#include "ScopedEnvironment.h"
#include "SmtpTestServer.h"
#include "TempFolder.h"
#include "Unprivileged.h"
#include "platform/IniProfile.h"
#include "platform/PasswordProtection.h"
#include "app/HeadlessRun.h"
#include "app/ProgramWindowHost.h"
#include "app/QuilletShell.h"
#include "ui/CloseSignals.h"

namespace quillet {
namespace {

using test::LogText;
using test::TEnvironment;
using test::TFakeClock;
using test::TTempFolder;

// A window over a shell whose program sits in a temporary folder.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A settings file in place, holding no setting: the log starts with the launch line alone.
    folder_.Write("quillet.Ini", "[Cfg]\r\n");
    window_ = std::make_unique<TfQuilletMain>(host_);
    ASSERT_EQ(window_->Scaled(100), 100) << "the offscreen screen is not at 96 pixels per inch";
  }

  template <class TWidget>
  TWidget* Child(const char* name) {
    auto* widget = window_->findChild<TWidget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  std::vector<std::string> LogList() {
    std::vector<std::string> lines;
    const QTextDocument* document = Child<QPlainTextEdit>("mo")->document();
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
      lines.push_back(b.text().toStdString());
    return lines;
  }

  // The program's shell behind the window.
  TQuilletShell& Shell() { return static_cast<TQuilletShell&>(window_->Shell()); }

  TTempFolder folder_;
  TEnvironment dataHome_{"XDG_DATA_HOME", folder_.File("data").c_str()};
  TFakeClock clock_;
  TStopSource stop_;
  TProgramWindowHost host_{clock_, folder_.File("quillet"), "", "", stop_};
  std::unique_ptr<TfQuilletMain> window_;
};

TEST_F(MainWindow, ObjectsHaveTheirNamesTextsAndPlaces) {
  EXPECT_EQ(window_->windowTitle(), "Quillet");
  EXPECT_EQ(window_->size(), QSize(465, 310));

  const struct {
    const char* name;
    const char* parent;
    const char* kind;
    QRect geometry;
    const char* text;  // nullptr: the widget has no text
    bool bold;
  } cases[] = {
      {"pnl2", "", "QFrame", {0, 0, 465, 37}, nullptr, false},
      {"pnl1", "", "QFrame", {0, 37, 465, 85}, nullptr, false},
      {"Panel1", "", "QFrame", {0, 122, 465, 114}, nullptr, false},
      {"mo", "", "QPlainTextEdit", {0, 236, 465, 55}, nullptr, false},
      {"stat1", "", "QStatusBar", {0, 291, 465, 19}, nullptr, false},
      {"Label9", "pnl2", "QLabel", {4, 4, 238, 13}, "Easy sending of e-mail from command line", true},
      {"lbl3", "pnl2", "QLabel", {3, 20, 271, 13}, "Contents of the command line will be sent as e-mail body", false},
      {"btnSave", "pnl2", "QPushButton", {360, 9, 95, 20}, "Save Settings", false},
      {"Label6", "pnl1", "QLabel", {8, 4, 225, 13}, "SMTP server / My mail server / Account", true},
      {"Label3", "pnl1", "QLabel", {7, 24, 135, 13}, "Server name or IP address :", false},
      {"edtHost", "pnl1", "QLineEdit", {148, 23, 109, 21}, "smtp.example.com", false},
      {"Label4", "pnl1", "QLabel", {271, 26, 49, 13}, "TCP port :", false},
      {"edtPort", "pnl1", "QLineEdit", {324, 22, 77, 21}, "25", false},
      {"Label7", "pnl1", "QLabel", {7, 52, 58, 13}, "User name :", false},
      {"edtUser", "pnl1", "QLineEdit", {148, 51, 109, 21}, "smsmail", false},
      {"Label8", "pnl1", "QLabel", {271, 54, 53, 13}, "Password :", false},
      {"edtPass", "pnl1", "QLineEdit", {324, 50, 77, 21}, "", false},
      {"chk1", "pnl1", "QCheckBox", {404, 52, 49, 17}, "show", false},
      {"Label5", "Panel1", "QLabel", {8, 4, 97, 13}, "E-mail / Message", true},
      {"lbl1", "Panel1", "QLabel", {8, 25, 31, 13}, "From :", false},
      {"edtFrom", "Panel1", "QLineEdit", {56, 21, 161, 21}, "sender@example.com", false},
      {"lbl2", "Panel1", "QLabel", {8, 46, 19, 13}, "To :", false},
      {"edtTo", "Panel1", "QLineEdit", {56, 42, 161, 21}, "recipient@example.com", false},
      {"Label1", "Panel1", "QLabel", {8, 70, 43, 13}, "Subject :", false},
      {"edtSubj", "Panel1", "QLineEdit", {57, 66, 396, 21}, "any subject", false},
      {"Label2", "Panel1", "QLabel", {8, 93, 31, 13}, "Body :", false},
      {"edtBody", "Panel1", "QLineEdit", {58, 89, 395, 21}, "any text", false},
      {"Button1", "Panel1", "QPushButton", {375, 4, 80, 20}, "Test Send", false},
  };
  for (const auto& c : cases) {
    auto* widget = Child<QWidget>(c.name);
    if (widget == nullptr) continue;
    EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(c.parent)) << c.name;
    EXPECT_STREQ(widget->metaObject()->className(), c.kind) << c.name;
    EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
    if (c.text != nullptr) {
      EXPECT_EQ(widget->property("text").toString().toStdString(), c.text) << c.name;
    }
    EXPECT_EQ(widget->font().bold(), c.bold) << c.name;
    EXPECT_EQ(widget->font().pixelSize(), 11) << c.name;
  }

  auto* mo = Child<QPlainTextEdit>("mo");
  EXPECT_EQ(mo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(mo->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_EQ(mo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_FALSE(mo->isReadOnly());
  EXPECT_TRUE(mo->toPlainText().isEmpty());
  EXPECT_FALSE(Child<QCheckBox>("chk1")->isChecked());

  // The status bar's three panels, left to right, empty.
  std::vector<QLabel*> panels;
  for (auto* label : Child<QStatusBar>("stat1")->findChildren<QLabel*>()) panels.push_back(label);
  ASSERT_EQ(panels.size(), 3u);
  window_->show();  // the status bar lays its panels out once shown
  EXPECT_EQ(window_->frameGeometry().center(), window_->screen()->availableGeometry().center());
  std::sort(panels.begin(), panels.end(), [](QLabel* a, QLabel* b) { return a->x() < b->x(); });
  EXPECT_EQ(panels[0]->width(), 65);
  EXPECT_EQ(panels[1]->width(), 130);
  // The last one is at least 50 wide and takes what the bar has left.
  EXPECT_GE(panels[2]->width(), 50);
  EXPECT_GT(panels[2]->x() + panels[2]->width(), 465 - 20);
  for (QLabel* panel : panels) EXPECT_TRUE(panel->text().isEmpty());

  // Whatever font stands in for Tahoma, every label's text fits the width made for it.
  for (const QLabel* label : window_->findChildren<QLabel*>()) {
    if (label->parentWidget()->objectName() == "stat1") continue;
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width())
        << label->objectName().toStdString();
  }

  auto* timer = Child<QTimer>("tmr1");
  EXPECT_EQ(timer->interval(), 300);
  EXPECT_TRUE(timer->isActive());
}

TEST_F(MainWindow, TabGoesThroughTheServerPanelTheLogTheMessageAndSave) {
  const char* expected[] = {"edtHost", "edtPort", "edtUser", "edtPass", "chk1",    "mo",
                            "edtFrom", "edtTo",   "edtSubj", "edtBody", "Button1", "btnSave"};
  std::vector<std::string> order;
  QWidget* first = Child<QWidget>("edtHost");
  QWidget* w = first;
  do {
    if ((w->focusPolicy() & Qt::TabFocus) && w->focusProxy() == nullptr)
      order.push_back(w->objectName().toStdString());
    w = w->nextInFocusChain();
  } while (w != first && order.size() < 50);
  EXPECT_EQ(order, std::vector<std::string>(std::begin(expected), std::end(expected)));
}

TEST_F(MainWindow, PasswordShowsStarsUntilShowIsChecked) {
  auto* pass = Child<QLineEdit>("edtPass");
  auto* show = Child<QCheckBox>("chk1");
  window_->show();
  window_->SetFieldText(TSetting::Pass, "s3cret");
  EXPECT_EQ(pass->displayText(), "******");

  QTest::mouseClick(show, Qt::LeftButton);
  EXPECT_TRUE(show->isChecked());
  EXPECT_EQ(pass->displayText(), "s3cret");

  QTest::mouseClick(show, Qt::LeftButton);
  EXPECT_FALSE(show->isChecked());
  EXPECT_EQ(pass->displayText(), "******");
  EXPECT_EQ(window_->FieldText(TSetting::Pass), "s3cret");

  // Typed characters are masked at once too.
  pass->clear();
  QTest::keyClicks(pass, "ab");
  EXPECT_EQ(pass->displayText(), "**");
  EXPECT_EQ(window_->FieldText(TSetting::Pass), "ab");
}

TEST_F(MainWindow, WideningStretchesSubjectAndBodyAndKeepsTheButtonsAtTheRightEdge) {
  const auto rightGap = [this](const char* name) {
    auto* w = Child<QWidget>(name);
    return w->parentWidget()->width() - (w->x() + w->width());
  };
  const int saveGap = rightGap("btnSave"), sendGap = rightGap("Button1");
  const int subjWidth = Child<QWidget>("edtSubj")->width();
  const int bodyWidth = Child<QWidget>("edtBody")->width();

  window_->show();  // a hidden window learns of its new size only when shown
  window_->resize(465 + 200, 310 + 100);

  EXPECT_EQ(rightGap("btnSave"), saveGap);
  EXPECT_EQ(rightGap("Button1"), sendGap);
  EXPECT_EQ(Child<QWidget>("btnSave")->width(), 95);
  EXPECT_EQ(Child<QWidget>("edtSubj")->width(), subjWidth + 200);
  EXPECT_EQ(Child<QWidget>("edtBody")->width(), bodyWidth + 200);
  EXPECT_EQ(Child<QWidget>("edtSubj")->x(), 57);
  // Fields anchored to the left stay as they were.
  EXPECT_EQ(Child<QWidget>("edtHost")->geometry(), QRect(148, 23, 109, 21));
  for (const char* panel : {"pnl2", "pnl1", "Panel1"})
    EXPECT_EQ(Child<QWidget>(panel)->width(), 665) << panel;
  // The log list takes the extra height; the status bar stays at the bottom.
  EXPECT_EQ(Child<QWidget>("mo")->geometry(), QRect(0, 236, 665, 155));
  EXPECT_EQ(Child<QWidget>("stat1")->geometry(), QRect(0, 391, 665, 19));
}

TEST_F(MainWindow, TextsAreUtf8InTheShell) {
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";  // "Grüße €"
  window_->SetFieldText(TSetting::Subj, text);
  EXPECT_EQ(Child<QLineEdit>("edtSubj")->text(), QString::fromUtf8(text.c_str()));
  EXPECT_EQ(window_->FieldText(TSetting::Subj), text);
  window_->SetPanelText(2, text);
  window_->AddLogLine(text);
  EXPECT_EQ(LogList().back(), text);
}

TEST_F(MainWindow, FieldsTakeTextOfAnyLength) {
  const std::string text(40000, 'x');
  for (TSetting setting : AllSettings) {
    window_->SetFieldText(setting, text);
    EXPECT_EQ(window_->FieldText(setting).size(), text.size()) << SettingKey(setting);
  }
  // Text put in as the user does (typing, pasting) too.
  auto* body = Child<QLineEdit>("edtBody");
  body->clear();
  body->insert(QString(33000, u'y'));
  EXPECT_EQ(window_->FieldText(TSetting::Body), std::string(33000, 'y'));
}

TEST_F(MainWindow, AValueThatCannotBeShownKeepsItsBytesUntilEdited) {
  const std::string latin1Subject = "Caf\xE9 r\xE9sum\xE9";  // "Café résumé" in Latin-1
  folder_.Write("quillet.Ini", "[Cfg]\r\nHost=mail.example\r\nUser=old\r\nSubj=" +
                                   latin1Subject + "\r\n");
  ASSERT_TRUE(Shell().StartUp());
  window_->show();
  // Sent as stored.
  EXPECT_EQ(window_->FieldText(TSetting::Subj), latin1Subject);

  auto* user = Child<QLineEdit>("edtUser");
  user->selectAll();
  user->insert(QStringLiteral("n\u00E9w"));
  QTest::mouseClick(Child<QPushButton>("btnSave"), Qt::LeftButton);

  const std::string saved = folder_.Read("quillet.Ini");
  EXPECT_NE(saved.find("Subj=" + latin1Subject + "\r\n"), std::string::npos) << saved;
  // What the user edited is saved as edited.
  EXPECT_EQ(ReadProfileString(folder_.File("quillet.Ini"), "Cfg", "User", ""), "n\xC3\xA9w");

  // Once edited, the field holds what is shown.
  auto* subject = Child<QLineEdit>("edtSubj");
  subject->setText(subject->text() + QStringLiteral("!"));
  EXPECT_EQ(window_->FieldText(TSetting::Subj), subject->text().toStdString());
}

// No icon theme here holds the program's icon: the window shows the pictures compiled in, one for
// each size of the theme, not one picture scaled.
TEST_F(MainWindow, ShowsTheProgramsIconWhereNoIconThemeHoldsIt) {
  window_->show();  // the icon comes once the window is shown
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->windowIcon().isNull(); }, 5000));
  const QIcon icon = window_->windowIcon();
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  for (int size : {16, 24, 32, 48, 64, 128, 256})
    EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
  EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("quillet"));
}

TEST_F(MainWindow, ServerNameHasTheFocusWhenTheWindowOpens) {
  window_->show();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  EXPECT_EQ(QApplication::focusWidget(), Child<QLineEdit>("edtHost"));
}

TEST_F(MainWindow, LogListKeepsTheNewest51LinesWhateverTheUserTyped) {
  ASSERT_TRUE(Shell().StartUp());
  auto* mo = Child<QPlainTextEdit>("mo");
  EXPECT_EQ(window_->LogLineCount(), 1);
  mo->setPlainText("typed\nby the user");
  EXPECT_EQ(window_->LogLineCount(), 2);
  for (int i = 1; i <= 50; ++i) Shell().LogLine("line " + std::to_string(i));
  const auto lines = LogList();
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines.front(), "by the user");
  EXPECT_EQ(LogText(lines.back()), "line 50");

  // A text that ends in a line break shows as its line and an empty one.
  Shell().LogLine("! 550 Relaying denied\r\n");
  const auto after = LogList();
  ASSERT_EQ(after.size(), 51u);
  EXPECT_EQ(LogText(after[49]), "! 550 Relaying denied");
  EXPECT_EQ(after[50], "");
  EXPECT_EQ(LogText(after[0]), "line 2");

  // Emptied by the user, the list starts again with its first line.
  mo->clear();
  EXPECT_EQ(window_->LogLineCount(), 0);
  Shell().LogLine("again");
  ASSERT_EQ(LogList().size(), 1u);
  EXPECT_EQ(LogText(LogList()[0]), "again");
}

TEST_F(MainWindow, SaveSettingsWritesTheFields) {
  ASSERT_TRUE(Shell().StartUp());
  window_->show();
  const std::pair<TSetting, std::string> values[] = {
      {TSetting::Host, "127.0.0.1"}, {TSetting::Port, "2525"},       {TSetting::User, "me"},
      {TSetting::Pass, "p4ss"},      {TSetting::From, "a@b.example"}, {TSetting::To, "c@d.example"},
      {TSetting::Subj, "Subject"},   {TSetting::Body, "Body text"}};
  for (const auto& [setting, value] : values) window_->SetFieldText(setting, value);

  QTest::mouseClick(Child<QPushButton>("btnSave"), Qt::LeftButton);

  const std::string file = folder_.File("quillet.Ini");
  for (const auto& [setting, value] : values) {
    const std::string stored = ReadProfileString(file, "Cfg", SettingKey(setting), "(missing)");
    if (setting == TSetting::Pass) {
      EXPECT_NE(stored, value);
      EXPECT_EQ(UnprotectPassword(stored), value);
    } else {
      EXPECT_EQ(stored, value) << SettingKey(setting);
    }
  }
  // The launch line, then where the settings went.
  const std::vector<std::string> texts = test::WithoutTimeStamps(LogList());
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0].starts_with("---- Program launched ")) << texts[0];
  EXPECT_EQ(texts[1], "Settings saved to " + file);
}

TEST_F(MainWindow, SaveIntoAReadOnlyFolderLogsExceptionAndTheWindowStaysOpen) {
  // The key's folder is open to the unprivileged user; the program's folder is read-only.
  TTempFolder data;
  ASSERT_EQ(::chmod(data.Path().c_str(), 0777), 0);
  TEnvironment openData("XDG_DATA_HOME", data.Path().c_str());
  ASSERT_TRUE(Shell().StartUp());
  window_->show();
  ASSERT_EQ(::chmod(folder_.Path().c_str(), 0555), 0);
  test::TUnprivileged user;
  if (!user.Active()) GTEST_SKIP() << "root cannot drop its rights here, so modes stop no write";

  QTest::mouseClick(Child<QPushButton>("btnSave"), Qt::LeftButton);

  const auto lines = LogList();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(8),
            "  Exception: cannot write " + folder_.File("quillet.Ini") + ": Permission denied");
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(Shell().TickBusy());
}

// Asks the window to close the way the user or the system does, and checks that the close is
// refused once and the close sequence follows on the next tick.
class CloseRequest : public MainWindow {
 protected:
  void ExpectCloseOnNextTick(const std::function<void()>& request) {
    ASSERT_TRUE(Shell().StartUp());
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), 5000));

    request();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window_->isVisible()) << "the first request is refused";
    EXPECT_EQ(LogList().size(), 1u);

    clock_.Advance(1);  // the close is due on the first tick later than the request
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window_->isVisible(); }, 5000));
    const auto lines = LogList();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(LogText(lines[1]), "---- Program closed ----");
    EXPECT_EQ(Shell().State().AttemptCount, 0);

    // Ticks that the event loop could still deliver before it ends find nothing to do.
    clock_.Advance(1000);
    QTest::qWait(3 * TickIntervalMs);
    EXPECT_EQ(LogList().size(), 2u);
  }
};

TEST_F(CloseRequest, CloseButton) {
  ExpectCloseOnNextTick([this] { window_->close(); });
}

TEST_F(CloseRequest, Sigterm) {
  TCloseSignals closeSignals(stop_);
  TCloseSignalNotifier notifier(stop_.Token().WakeFd(), [this] { window_->close(); });
  ExpectCloseOnNextTick([] { ::raise(SIGTERM); });
}

// An attempt waits for a server that never answers beside the window, not in it: the window's
// timers fire, a typed key reaches a field and the attempt's lines show while it waits. A close
// request stops it at once (its own limit is a minute), with one connection made, and the window
// closes after its last line.
class CloseDuringAnAttempt : public CloseRequest {
 protected:
  void ExpectAttemptStoppedBy(const std::function<void()>& request) {
    test::TLoopbackListener silent;  // takes the connection and never answers
    ASSERT_TRUE(Shell().StartUp());
    window_->SetFieldText(TSetting::Host, "127.0.0.1");
    window_->SetFieldText(TSetting::Port, std::to_string(silent.Port()));
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), 5000));
    int fired = 0;
    QTimer probe(window_.get());
    probe.setInterval(50);
    QObject::connect(&probe, &QTimer::timeout, [&fired] { ++fired; });
    probe.start();

    QTest::mouseClick(Child<QPushButton>("Button1"), Qt::LeftButton);
    clock_.Advance(1);  // the attempt starts on the first tick later than the click
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return LogText(LogList().back()) == "Status : Connected."; }, 10000));
    EXPECT_TRUE(Shell().AttemptRunning());
    const int firedBefore = fired;
    auto* body = Child<QLineEdit>("edtBody");
    body->setText(QStringLiteral("typed"));
    body->setCursorPosition(5);
    // Through the event queue, as keys come from the display.
    QCoreApplication::postEvent(
        body, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")));
    QTest::qWait(1000);
    EXPECT_GE(fired - firedBefore, 10) << "a 50 ms timer in a second";
    EXPECT_EQ(body->text(), QStringLiteral("typedx"));
    ASSERT_TRUE(Shell().AttemptRunning()) << "the server never answered";

    request();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return LogText(LogList().back()).starts_with(">> Sent result"); }, 10000));
    EXPECT_TRUE(window_->isVisible()) << "the close follows the attempt's end";
    clock_.Advance(1);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window_->isVisible(); }, 5000));
    const std::vector<std::string> texts = test::WithoutTimeStamps(LogList());
    ASSERT_GE(texts.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(texts.end() - 6, texts.end()),
              (std::vector<std::string>{"Status : Connected.", "Status : Disconnecting.",
                                        "Status : Disconnected.",
                                        "! Attempt stopped: the program was asked to close.",
                                        ">> Sent result = Error <<", "---- Program closed ----"}));
    EXPECT_EQ(Shell().State().AttemptCount, 1);
    EXPECT_GE(silent.Accept(0), 0);
    EXPECT_LT(silent.Accept(0), 0) << "one connection only";
  }
};

TEST_F(CloseDuringAnAttempt, CloseButton) {
  ExpectAttemptStoppedBy([this] { window_->close(); });
}

TEST_F(CloseDuringAnAttempt, Sigterm) {
  TCloseSignals closeSignals(stop_);
  TCloseSignalNotifier notifier(stop_.Token().WakeFd(), [this] { window_->close(); });
  ExpectAttemptStoppedBy([] { ::raise(SIGTERM); });
}

// Every field is named by its label, for screen readers and for the label's mnemonic; the log
// list and the status panels have names of their own.
TEST_F(MainWindow, EveryFieldIsNamedByItsLabel) {
  const std::pair<const char*, const char*> fields[] = {
      {"edtHost", "Label3"}, {"edtPort", "Label4"}, {"edtUser", "Label7"}, {"edtPass", "Label8"},
      {"edtFrom", "lbl1"},   {"edtTo", "lbl2"},     {"edtSubj", "Label1"}, {"edtBody", "Label2"}};
  for (const auto& [fieldName, labelName] : fields) {
    auto* field = Child<QLineEdit>(fieldName);
    auto* label = Child<QLabel>(labelName);
    EXPECT_EQ(label->buddy(), field) << fieldName;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(accessible, nullptr) << fieldName;
    EXPECT_EQ(accessible->text(QAccessible::Name), label->text()) << fieldName;
    bool labelled = false;
    for (const auto& [other, relation] : accessible->relations(QAccessible::Label))
      labelled = labelled || other->object() == label;
    EXPECT_TRUE(labelled) << fieldName;
  }
  const std::pair<const char*, const char*> named[] = {{"mo", "Activity log"},
                                                       {"stat1Panel0", "Version"},
                                                       {"stat1Panel1", "Time from start"},
                                                       {"stat1Panel2", "Number of attempts"}};
  for (const auto& [name, accessibleName] : named) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(Child<QWidget>(name));
    ASSERT_NE(accessible, nullptr) << name;
    EXPECT_EQ(accessible->text(QAccessible::Name), accessibleName) << name;
  }
}

TEST_F(MainWindow, ReturnPressesTheFocusedButtonAndNothingElse) {
  ASSERT_TRUE(Shell().StartUp());
  window_->show();
  const struct {
    const char* focused;
    Qt::Key key;
    bool saved;
    bool sendDue;
  } cases[] = {
      {"btnSave", Qt::Key_Return, true, false},
      {"Button1", Qt::Key_Enter, false, true},
      {"edtHost", Qt::Key_Return, false, false},
      {"chk1", Qt::Key_Return, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.focused);
    std::filesystem::remove(folder_.File("quillet.Ini"));
    Shell().State().NextAttemptTime = NotSet;
    auto* focused = Child<QWidget>(c.focused);
    focused->setFocus();
    QTest::keyClick(focused, c.key);
    EXPECT_EQ(std::filesystem::exists(folder_.File("quillet.Ini")), c.saved);
    EXPECT_EQ(IsSet(Shell().State().NextAttemptTime), c.sendDue);
    EXPECT_FALSE(Child<QCheckBox>("chk1")->isChecked());
  }
}

// The window is never smaller than its design, at which every control shows whole; the log list
// scrolls once it holds more than it shows.
TEST_F(MainWindow, KeepsItsControlsWholeAndTheLogListScrolls) {
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), 5000));
  EXPECT_EQ(window_->minimumSize(), QSize(465, 310));
  window_->resize(300, 200);
  EXPECT_EQ(window_->size(), QSize(465, 310));

  auto* mo = Child<QPlainTextEdit>("mo");
  EXPECT_FALSE(mo->verticalScrollBar()->isVisible());
  for (int i = 1; i <= 10; ++i) Shell().LogLine("line " + std::to_string(i));
  QCoreApplication::processEvents();
  EXPECT_TRUE(mo->verticalScrollBar()->isVisible());
  // The newest line is in sight, and the first can be scrolled to.
  EXPECT_EQ(mo->verticalScrollBar()->value(), mo->verticalScrollBar()->maximum());
  EXPECT_GT(mo->verticalScrollBar()->maximum(), 0);
}

TEST_F(MainWindow, TestSendMakesOneAttemptAndLogsItsResultWithoutClosing) {
  test::TSmtpTestServer server;
  server.Start();
  ASSERT_TRUE(Shell().StartUp());
  const std::pair<TSetting, std::string> values[] = {
      {TSetting::Host, "127.0.0.1"}, {TSetting::Port, std::to_string(server.Port())},
      {TSetting::User, "tester"},    {TSetting::Pass, "TestPass-1"},
      {TSetting::To, "to@test"},     {TSetting::Body, "from the window"}};
  for (const auto& [setting, value] : values) window_->SetFieldText(setting, value);
  window_->show();

  QTest::mouseClick(Child<QPushButton>("Button1"), Qt::LeftButton);
  clock_.Advance(1);  // the attempt is due on the first tick later than the click
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return LogText(LogList().back()).starts_with(">> Sent result"); }, 20000));
  // Ticks go on, on a clock far past any close the attempt could have scheduled.
  clock_.Advance(60'000);
  QTest::qWait(3 * TickIntervalMs);

  const std::vector<std::string> texts = test::WithoutTimeStamps(LogList());
  EXPECT_EQ(texts, (std::vector<std::string>{
                       texts.front(), "Status : Connecting to 127.0.0.1.", "Status : Connected.",
                       "Status : Encoding text", "> Sending : from the window",
                       "Status : Disconnecting.", "Status : Disconnected.",
                       ">> Sent result = OK <<"}));
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(Shell().State().AttemptCount, 1);
  EXPECT_EQ(Child<QStatusBar>("stat1")->findChild<QLabel*>("stat1Panel2")->text(),
            " Number of attempts : 1");
  ASSERT_TRUE(server.WaitForMessages(1));
  EXPECT_EQ(server.MessageCount(), 1u);
  EXPECT_EQ(server.Message(0).Login, "tester");
  EXPECT_NE(server.Message(0).Data.find("\r\n\r\nfrom the window\r\n"), std::string::npos);
}

// A settings file with a key the program does not know: the window opens all the same and its
// log names the key; "Test Send" names it again and connects nowhere.
TEST_F(MainWindow, AnUnknownKeyIsShownAndTestSendRefuses) {
  test::TLoopbackListener server;
  folder_.Write("quillet.Ini", "[Cfg]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(server.Port()) +
                                   "\r\nHots=mx.test\r\n");
  ASSERT_TRUE(Shell().StartUp());
  window_->show();
  const std::string line = "! " + folder_.File("quillet.Ini") +
                           ":4: unknown key \"Hots\" in section [Cfg]; did you mean Host?";
  EXPECT_EQ(LogText(LogList().back()), line);

  QTest::mouseClick(Child<QPushButton>("Button1"), Qt::LeftButton);
  clock_.Advance(1);  // "Test Send" is due on the first tick later than the click
  ASSERT_TRUE(QTest::qWaitFor([this] { return LogList().size() >= 3; }, 20000));
  QTest::qWait(3 * TickIntervalMs);
  const std::vector<std::string> texts = test::WithoutTimeStamps(LogList());
  EXPECT_EQ(texts, (std::vector<std::string>{texts.front(), line, line}));
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(Shell().State().AttemptCount, 0);
  EXPECT_LT(server.Accept(0), 0) << "connected to the server";
}

// The picture of the window in the documentation: settings loaded, one tick, a masked password.
TEST_F(MainWindow, Screenshot) {
  // The version block belongs to the running program: let the shell's program be this one.
  std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"),
                                  folder_.File("quillet"));
  ASSERT_TRUE(Shell().StartUp());
  window_->SetFieldText(TSetting::Pass, "secret");
  Shell().tmr1Timer();
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), 5000));
  const QImage image = window_->grab().toImage();
  EXPECT_EQ(image.size(), QSize(465, 310));
  EXPECT_TRUE(image.save(QStringLiteral(QUILLET_SCREENSHOT), "PNG")) << QUILLET_SCREENSHOT;
}

}  // namespace
}  // namespace quillet
