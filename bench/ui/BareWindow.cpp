// A plain Qt 6 window with the widgets of the program's window (labels, eight line edits, the log
// list, two buttons, a status bar with three panels), made the toolkit's usual way and nothing
// more: the yardstick of the window's start.
#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Bare"));
  auto* column = new QVBoxLayout(&window);
  column->addWidget(new QLabel(QStringLiteral("Easy sending of e-mail from command line")));
  column->addWidget(new QPushButton(QStringLiteral("Save Settings")));
  auto* form = new QFormLayout;
  for (const char* label : {"Server name or IP address :", "TCP port :", "User name :",
                            "Password :", "From :", "To :", "Subject :", "Body :"})
    form->addRow(QString::fromLatin1(label), new QLineEdit(QStringLiteral("text")));
  column->addLayout(form);
  column->addWidget(new QPushButton(QStringLiteral("Test Send")));
  column->addWidget(new QPlainTextEdit);
  auto* status = new QStatusBar;
  for (int i = 0; i < 3; ++i) status->addWidget(new QLabel(QStringLiteral("panel")));
  column->addWidget(status);
  window.resize(465, 310);
  window.show();
  return QApplication::exec();
}
