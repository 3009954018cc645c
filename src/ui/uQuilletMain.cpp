#include "ui/uQuilletMain.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextDocument>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace quillet {
namespace {

// Heights of the three top panels, the status bar, and the status panels' widths.
constexpr int HeaderPanelHeight = 37;
constexpr int ServerPanelHeight = 85;
constexpr int MessagePanelHeight = 114;
constexpr int StatusBarHeight = 19;
constexpr std::array<int, StatusPanelCount> StatusPanelWidths = {65, 130, 50};

// Left and width of the controls that follow the right edge.
constexpr int SubjLeft = 57, SubjWidth = 396;
constexpr int BodyLeft = 58, BodyWidth = 395;
constexpr int SaveLeft = 360, SaveWidth = 95;
constexpr int TestSendLeft = 375, TestSendWidth = 80;

QString FromBytes(const std::string& text) { return QString::fromStdString(text); }
std::string ToBytes(const QString& text) { return text.toStdString(); }

}  // namespace

TfQuilletMain::TfQuilletMain(TWindowHost& host) : Host_(host) {
  if (const QScreen* s = screen()) Scale_ = s->logicalDotsPerInch() / 96.0;

  setWindowTitle(QStringLiteral("Quillet"));
  // 8 points at 96 pixels per inch; where Tahoma is missing, the desktop's sans-serif.
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"),
                    QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(Scaled(11));
  setFont(font);
  resize(Scaled(DesignWidth), Scaled(DesignHeight));
  // Smaller, controls would be cut off: the panels keep their heights and their controls their
  // places.
  setMinimumSize(Scaled(DesignWidth), Scaled(DesignHeight));

  CreatePanels();
  CreateHeaderControls();
  CreateServerControls();
  CreateMessageControls();
  FitFontToLabels();
  SetFocusOrder();
  ApplyAnchors();

  ApplicationEvents1.OnException = [this](const std::string& message) {
    ApplicationEvents1Exception(message);
  };
  Shell_ = Host_.MakeShell(*this);

  tmr1 = new QTimer(this);
  tmr1->setObjectName(QStringLiteral("tmr1"));
  tmr1->setInterval(TickIntervalMs);
  connect(tmr1, &QTimer::timeout, this, [this] { tmr1Timer(); });
  tmr1->start();
}

TfQuilletMain::~TfQuilletMain() {
  // The shell waits for an attempt under way, which the stop ends at once.
  Host_.RequestStop();
  FormDestroy();
}

int TfQuilletMain::Scaled(int designPixels) const {
  return static_cast<int>(designPixels * Scale_ + 0.5);
}

void TfQuilletMain::Place(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(Scaled(left), Scaled(top), Scaled(width), Scaled(height));
}

void TfQuilletMain::CreatePanels() {
  const auto makePanel = [this](const char* name) {
    auto* panel = new QFrame(this);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return panel;
  };
  pnl2 = makePanel("pnl2");
  pnl1 = makePanel("pnl1");
  Panel1 = makePanel("Panel1");

  mo = new QPlainTextEdit(this);
  mo->setObjectName(QStringLiteral("mo"));
  mo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  mo->setAccessibleName(QStringLiteral("Activity log"));
  mo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lines wrap; a list longer than its height scrolls.
  mo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Tab moves on to the next control, as in the other fields.
  mo->setTabChangesFocus(true);

  stat1 = new QStatusBar(this);
  stat1->setObjectName(QStringLiteral("stat1"));
  stat1->setAccessibleName(QStringLiteral("Status"));
  const char* panelNames[StatusPanelCount] = {"Version", "Time from start", "Number of attempts"};
  for (int i = 0; i < StatusPanelCount; ++i) {
    auto* panel = new QLabel(stat1);
    panel->setObjectName(QStringLiteral("stat1Panel%1").arg(i));
    panel->setAccessibleName(QString::fromLatin1(panelNames[i]));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    const int width = Scaled(StatusPanelWidths[static_cast<std::size_t>(i)]);
    // The last panel runs on to the right edge, as status bars do, so the count is not cut off.
    const bool last = i == StatusPanelCount - 1;
    if (last)
      panel->setMinimumWidth(width);
    else
      panel->setFixedWidth(width);
    stat1->addWidget(panel, last ? 1 : 0);
    StatusPanels_[static_cast<std::size_t>(i)] = panel;
  }
}

QLabel* TfQuilletMain::AddLabel(QWidget* panel, const char* name, const char* text, int left,
                                int top, int width, bool bold) {
  auto* label = new QLabel(QString::fromLatin1(text), panel);
  label->setObjectName(QString::fromLatin1(name));
  if (bold) {
    // Only the weight is the label's own; the rest follows the window's font.
    QFont boldFont;
    boldFont.setBold(true);
    label->setFont(boldFont);
  }
  Place(label, left, top, width, 13);
  return label;
}

QLineEdit* TfQuilletMain::AddEdit(QWidget* panel, const char* name, TSetting setting,
                                  QLabel* label, int left, int top, int width) {
  auto* edit = new QLineEdit(FromBytes(DefaultFieldText(setting)), panel);
  edit->setObjectName(QString::fromLatin1(name));
  // A screen reader names the field by its label.
  label->setBuddy(edit);
  edit->setAccessibleName(label->text());
  // No cut: a body from the command line may be far longer than the toolkit's default limit.
  edit->setMaxLength(std::numeric_limits<int>::max());
  Place(edit, left, top, width, 21);
  Fields_[static_cast<std::size_t>(setting)] = edit;
  return edit;
}

QPushButton* TfQuilletMain::AddButton(QWidget* panel, const char* name, const char* text,
                                      int left, int top, int width,
                                      void (TfQuilletMain::*onClick)()) {
  auto* button = new QPushButton(QString::fromLatin1(text), panel);
  button->setObjectName(QString::fromLatin1(name));
  Place(button, left, top, width, 20);
  connect(button, &QPushButton::clicked, this, onClick);
  return button;
}

void TfQuilletMain::FitFontToLabels() {
  // The labels are as wide as their texts in Tahoma; a wider fallback font is narrowed until
  // every text fits, keeping its height. The narrower fonts are tried apart from the widgets,
  // and the window takes the one that fits once: every font it takes is laid out anew in each
  // of its widgets. A face is measured only where it may be shown: the bold one at the width the
  // window starts with only when the regular labels fit at that width.
  const auto fit = [this](const QFont& regular, bool withBold) {
    QFont bold = regular;
    bold.setBold(true);
    const QFontMetrics regularMetrics(regular);
    std::optional<QFontMetrics> boldMetrics;
    if (withBold) boldMetrics.emplace(bold);
    double ratio = 1.0;
    for (const QLabel* label : findChildren<QLabel*>()) {
      if (label->parentWidget() == stat1 || (label->font().bold() && !withBold)) continue;
      const QFontMetrics& metrics = label->font().bold() ? *boldMetrics : regularMetrics;
      const int needed = metrics.horizontalAdvance(label->text());
      if (needed > label->width()) ratio = std::min(ratio, double(label->width()) / needed);
    }
    return ratio;
  };
  QFont narrowed = font();
  int stretch = QFont::Unstretched;
  double ratio = fit(narrowed, false);
  if (ratio >= 1.0) ratio = fit(narrowed, true);
  // Glyph widths round to whole pixels, so a first guess can be a little short.
  for (; ratio < 1.0 && stretch > QFont::UltraCondensed; ratio = fit(narrowed, true)) {
    stretch = std::max<int>(QFont::UltraCondensed,
                            std::min(stretch - 1, static_cast<int>(stretch * ratio)));
    narrowed.setStretch(stretch);
  }
  if (stretch != QFont::Unstretched) setFont(narrowed);
}

void TfQuilletMain::CreateHeaderControls() {
  Label9 = AddLabel(pnl2, "Label9", "Easy sending of e-mail from command line", 4, 4, 238, true);
  lbl3 = AddLabel(pnl2, "lbl3", "Contents of the command line will be sent as e-mail body", 3,
                  20, 271);
  btnSave = AddButton(pnl2, "btnSave", "Save Settings", SaveLeft, 9, SaveWidth,
                      &TfQuilletMain::btnSaveClick);
}

void TfQuilletMain::CreateServerControls() {
  Label6 = AddLabel(pnl1, "Label6", "SMTP server / My mail server / Account", 8, 4, 225, true);
  Label3 = AddLabel(pnl1, "Label3", "Server name or IP address :", 7, 24, 135);
  edtHost = AddEdit(pnl1, "edtHost", TSetting::Host, Label3, 148, 23, 109);
  Label4 = AddLabel(pnl1, "Label4", "TCP port :", 271, 26, 49);
  edtPort = AddEdit(pnl1, "edtPort", TSetting::Port, Label4, 324, 22, 77);
  Label7 = AddLabel(pnl1, "Label7", "User name :", 7, 52, 58);
  edtUser = AddEdit(pnl1, "edtUser", TSetting::User, Label7, 148, 51, 109);
  Label8 = AddLabel(pnl1, "Label8", "Password :", 271, 54, 53);
  edtPass = AddEdit(pnl1, "edtPass", TSetting::Pass, Label8, 324, 50, 77);
  // "*" for each character whatever the style would draw, and never the last one typed shown
  // for a moment.
  edtPass->setStyleSheet(QStringLiteral(
      "QLineEdit { lineedit-password-character: 42; lineedit-password-mask-delay: 0; }"));
  edtPass->setEchoMode(QLineEdit::Password);

  chk1 = new QCheckBox(QStringLiteral("show"), pnl1);
  chk1->setObjectName(QStringLiteral("chk1"));
  Place(chk1, 404, 52, 49, 17);
  connect(chk1, &QCheckBox::toggled, this, [this] { chk1Click(); });
}

void TfQuilletMain::CreateMessageControls() {
  Label5 = AddLabel(Panel1, "Label5", "E-mail / Message", 8, 4, 97, true);
  lbl1 = AddLabel(Panel1, "lbl1", "From :", 8, 25, 31);
  edtFrom = AddEdit(Panel1, "edtFrom", TSetting::From, lbl1, 56, 21, 161);
  lbl2 = AddLabel(Panel1, "lbl2", "To :", 8, 46, 19);
  edtTo = AddEdit(Panel1, "edtTo", TSetting::To, lbl2, 56, 42, 161);
  Label1 = AddLabel(Panel1, "Label1", "Subject :", 8, 70, 43);
  edtSubj = AddEdit(Panel1, "edtSubj", TSetting::Subj, Label1, SubjLeft, 66, SubjWidth);
  Label2 = AddLabel(Panel1, "Label2", "Body :", 8, 93, 31);
  edtBody = AddEdit(Panel1, "edtBody", TSetting::Body, Label2, BodyLeft, 89, BodyWidth);
  Button1 = AddButton(Panel1, "Button1", "Test Send", TestSendLeft, 4, TestSendWidth,
                      &TfQuilletMain::Button1Click);
}

void TfQuilletMain::SetFocusOrder() {
  // The server panel, the log list, the message panel, then the header panel.
  const QWidget* order[] = {edtHost, edtPort, edtUser, edtPass, chk1,    mo,
                            edtFrom, edtTo,   edtSubj, edtBody, Button1, btnSave};
  for (std::size_t i = 1; i < std::size(order); ++i)
    setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
}

void TfQuilletMain::ApplyAnchors() {
  const int w = width();
  // How far the right edge is from where it was designed.
  const int dx = w - Scaled(DesignWidth);
  int top = 0;
  for (auto [panel, height] : {std::pair<QFrame*, int>{pnl2, HeaderPanelHeight},
                               {pnl1, ServerPanelHeight},
                               {Panel1, MessagePanelHeight}}) {
    panel->setGeometry(0, top, w, Scaled(height));
    top += Scaled(height);
  }
  const int statusHeight = Scaled(StatusBarHeight);
  mo->setGeometry(0, top, w, std::max(0, height() - statusHeight - top));
  stat1->setGeometry(0, std::max(top, height() - statusHeight), w, statusHeight);

  const auto stretch = [&](QWidget* widget, int left, int width) {
    widget->setGeometry(Scaled(left), widget->y(), std::max(0, Scaled(width) + dx),
                        widget->height());
  };
  const auto followRight = [&](QWidget* widget, int left) { widget->move(Scaled(left) + dx, widget->y()); };
  stretch(edtSubj, SubjLeft, SubjWidth);
  stretch(edtBody, BodyLeft, BodyWidth);
  followRight(btnSave, SaveLeft);
  followRight(Button1, TestSendLeft);
}

std::string TfQuilletMain::FieldText(TSetting setting) const {
  const auto i = static_cast<std::size_t>(setting);
  const QString text = Fields_.at(i)->text();
  // A text the user left as it was shown is the bytes it was set from: bytes that are not
  // UTF-8 could not be shown, and must not come back changed.
  if (Stored_[i] && text == Stored_[i]->Shown) return Stored_[i]->Bytes;
  return ToBytes(text);
}

void TfQuilletMain::SetFieldText(TSetting setting, const std::string& text) {
  const auto i = static_cast<std::size_t>(setting);
  Stored_[i] = TStoredText{text, FromBytes(text)};
  Fields_.at(i)->setText(Stored_[i]->Shown);
}

int TfQuilletMain::LogLineCount() const {
  // An empty list is one empty block to the document, and no line to the user.
  const QTextDocument* document = mo->document();
  return document->isEmpty() ? 0 : document->blockCount();
}

void TfQuilletMain::DeleteFirstLogLine() {
  QTextCursor cursor(mo->document());
  cursor.movePosition(QTextCursor::Start);
  if (!cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor))
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
}

void TfQuilletMain::AddLogLine(const std::string& line) {
  mo->appendPlainText(FromBytes(line));
  // The newest line at the bottom, whatever the user scrolled to.
  mo->verticalScrollBar()->setValue(mo->verticalScrollBar()->maximum());
}

void TfQuilletMain::SetPanelText(int index, const std::string& text) {
  StatusPanels_.at(static_cast<std::size_t>(index))->setText(FromBytes(text));
}

void TfQuilletMain::ProcessMessages() { QCoreApplication::processEvents(); }

void TfQuilletMain::QueueCall(std::function<void()> call) {
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void TfQuilletMain::Close() { close(); }

void TfQuilletMain::closeEvent(QCloseEvent* event) {
  // Whatever is running or due stops now: the window is going.
  Host_.RequestStop();
  bool canClose = true;
  Shell_->FormCloseQuery(canClose);
  if (!canClose) {
    event->ignore();
    return;
  }
  // The event loop may still deliver a tick before it ends; a closed window has nothing left
  // to do (and must not run the close sequence again).
  tmr1->stop();
  event->accept();
}

void TfQuilletMain::keyPressEvent(QKeyEvent* event) {
  // A button outside a dialog leaves Return to its parent.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
      button->click();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

void TfQuilletMain::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (IconAsked_) return;
  IconAsked_ = true;
  // The icon once the window is on the screen: finding and reading it would hold up its start.
  QMetaObject::invokeMethod(
      this,
      [] {
        if (TQuilletApplication* application = TQuilletApplication::Instance())
          application->ShowProgramIcon();
      },
      Qt::QueuedConnection);
}

void TfQuilletMain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ApplyAnchors();
}

void TfQuilletMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (Centred_) return;
  Centred_ = true;
  // On opening, the server name has the keyboard focus.
  edtHost->setFocus();
  if (const QScreen* s = screen()) {
    QRect placed = frameGeometry();
    placed.moveCenter(s->availableGeometry().center());
    move(placed.topLeft());
  }
}

void TfQuilletMain::btnSaveClick() { Shell_->SaveSettings(); }

void TfQuilletMain::Button1Click() { Shell_->Button1Click(); }

void TfQuilletMain::chk1Click() {
  edtPass->setEchoMode(chk1->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

void TfQuilletMain::FormDestroy() {
  tmr1->stop();
  Shell_->FormDestroy();
}

void TfQuilletMain::tmr1Timer() { Shell_->tmr1Timer(); }

void TfQuilletMain::ApplicationEvents1Exception(const std::string& message) {
  Shell_->ApplicationEvents1Exception(message);
}

}  // namespace quillet
