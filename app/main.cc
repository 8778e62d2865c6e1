// kav-update: the upgrade tool.

#include <QApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "app/desktop_session.h"
#include "app/kav_main.h"
#include "platform/ui/qt/ending_signals.h"
#include "platform/ui/qt/qt_message_boxes.h"

int main(int argc, char** argv) {
  // Without a desktop session Qt would end the tool in an abort whose
  // message advises reinstalling it: the tool says what is missing instead.
  const std::string no_session = WhyNoDesktopSession([](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value == nullptr ? "" : value);
  });
  if (!no_session.empty()) {
    std::fprintf(stderr, "kav-update: %s\n", no_session.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("KAV");
  // The update note's date follows the user's regional settings.
  std::setlocale(LC_TIME, "");
  ui::QtMessageBoxes boxes;
  // Every window's event loop returns, and every window opened after
  // returns at once: Main ends as when the user closes its windows.
  ui::EndingSignals ending([] { QCoreApplication::exit(0); });
  Main();
  return 0;
}
