/*
 * Starts the search window. --help and --version are answered before Qt starts, and without a
 * display the program ends with status 1. Qt's fatal message during QApplication's construction
 * becomes a one-line error with status 1. The main window is loaded from the bundle's resources:
 * if that fails the status is 1, otherwise it is the status of the event loop.
 */
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/MainWindow.h"

namespace {

constexpr char kHelp[] =
    "usage: kmsearch [--help] [--version] [QT OPTIONS]\n"
    "\n"
    "Finds the printers and scanners on the local network and on USB and offers the download of the\n"
    "OCR software that goes with them, in a window. Without a display, 'kmdev search' runs the same\n"
    "search in a terminal.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "  -v, --version  print the version and exit\n"
    "\n"
    "Qt's own options (-platform NAME, -style NAME, -reverse, ...) are passed on to Qt.\n"
    "See kmsearch(1).\n";

constexpr char kNoDisplay[] = "; 'kmdev search' runs the same search in a terminal\n";

// An empty value counts as unset, just as a missing one does.
bool isSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

QtMessageHandler qtHandler = nullptr;

// Qt aborts when no platform plugin can open a window (a display that does not answer); that is the
// user's environment, not a crash, so it is said in one line and ends with status 1.
void exitOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Non-fatal messages go on to the handler Qt had before, which was saved at installation.
  if (type != QtFatalMsg) {
    qtHandler(type, context, message);
    return;
  }
  // Qt's message suggests reinstalling; the warnings before it name the display that failed.
  std::fprintf(stderr, "kmsearch: cannot open a window: no platform plugin could connect to a display%s", kNoDisplay);
  // _Exit ends at once, without atexit handlers or static destructors, while QApplication is still
  // being constructed.
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  bool platformGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--version" || arg == "-v") {
      std::printf("kmsearch %s\n", KM_VERSION);
      return 0;
    }
    // Naming a platform skips the display check, as QT_QPA_PLATFORM does below.
    platformGiven = platformGiven || arg == "-platform" || arg == "--platform";
  }
  if (!platformGiven && !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM")) {
    std::fprintf(stderr, "kmsearch: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)%s", kNoDisplay);
    return 1;
  }
  // The platform plugin opens during QApplication's construction, so the handler covers only that
  // step. Qt's own handler is restored right after.
  qtHandler = qInstallMessageHandler(exitOnFatal);
  QApplication application(argc, argv);
  qInstallMessageHandler(qtHandler);
  QApplication::setApplicationName("kmsearch");
  QApplication::setApplicationVersion(KM_VERSION);
  QApplication::setDesktopFileName("kmsearch");
  int status = 1;
  {
    // The inner block destroys main before status is returned, while application still exists.
    km::app::MainWindow main(km::Bundle::main(), {});
    if (!main.load()) {
      std::fprintf(stderr, "kmsearch: cannot load the main window from %s\n",
                   km::Bundle::main()->resourceDirectory().c_str());
      return 1;
    }
    main.start();
    status = QApplication::exec();
  }
  return status;
}
