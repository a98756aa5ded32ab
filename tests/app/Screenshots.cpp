// Takes the README's screenshots of each screen: run under Xvfb with the real window system, so
// that what is saved is what a user sees. Usage: app_screenshots OUTPUT_DIR LANGUAGE
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>

#include "AppTestBundle.h"
#include "LoopbackListener.h"
#include "search/ScriptedSource.h"
#include "app/MainWindow.h"
#include "platform/dnssd/MemoryDnssd.h"

namespace {

using namespace km;
using namespace km::app;

constexpr auto kPeriod = std::chrono::milliseconds(400);

bool save(const QString& directory, const QString& name, QWidget* window, QWidget* sheet = nullptr) {
  QTest::qWait(250);  // let the window manager and the animations settle
  QPixmap shot;
  if (sheet) {
    // The sheet is a window of its own: take the screen area around both.
    const QRect area = window->frameGeometry().united(sheet->frameGeometry());
    shot = window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  } else {
    shot = window->grab();
  }
  const QString path = directory + "/" + name + ".png";
  if (!shot.save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

// Runs one search that finds the given models and saves what the window shows. Without a daemon,
// the network source cannot search and the sheet says so.
bool shoot(const QString& directory, const std::shared_ptr<const Bundle>& bundle, const QString& name,
           std::vector<const char*> models, bool withoutDaemon = false) {
  auto dnssd = std::make_shared<dnssd::test::MemoryDnssd>();
  dnssd->stopDaemon();
  std::function<std::unique_ptr<KMBonjourSearch>()> network = [] { return nullptr; };
  if (withoutDaemon) network = [dnssd] { return std::make_unique<KMBonjourSearch>(std::vector<std::string>{"_pdl-datastream._tcp."}, dnssd); };
  auto script = std::make_shared<search::test::SourceScript>();
  search::SearchEnvironment environment{network, [] { return search::SnmpQuery(); }, [] { return search::WsdQuery(); }, [] { return search::ScannerQuery(); }, {}};
  environment.makeWideAreaQuery = [] { return search::WideAreaQuery(); };
  environment.extra = [script] { return std::make_unique<search::test::ScriptedSource>(search::SourceKind::Usb, script); };
  MainWindow main(bundle, {std::move(environment), [](const QUrl&) { return true; }, kPeriod, [] {}});
  if (!main.load()) return false;
  main.window()->move(160, 80);  // room for the sheet, which is wider than the window
  main.start();
  if (name == "search" && !save(directory, name, main.window())) return false;
  // The search starts after the window's first frame.
  if (!QTest::qWaitFor([&main] { return main.controller()->searchDeviceViewController()->browsing(); })) return false;
  for (const char* model : models) script->found(search::test::usbWay(model));
  QSignalSpy decided(main.controller(), &ViewController::searchFinished);
  if (!decided.wait(10000)) return false;
  if (name == "search") return true;
  return save(directory, name, main.window(), main.controller()->alertSheet());
}

// What a device of a model not supported answers at host.
KMProbeResult unsupportedDevice(const std::string& host) {
  KMProbeResult result;
  result.host = host;
  result.maker = "Kelmot";
  result.model = "KM-Other 100";
  result.answers = {{KMProbeWay::Ipp, KMProbeFailure::None, "ipp://" + host + ":631/ipp/print"},
                    {KMProbeWay::Snmp, KMProbeFailure::None, "snmp://" + host}};
  result.answers[0].model = result.model;
  return result;
}

// The sheet's button of key, clicked.
bool clickSheetButton(const MainWindow& main, const Bundle& bundle, const char* key) {
  QMessageBox* sheet = main.controller()->alertSheet();
  if (!sheet) return false;
  for (QAbstractButton* button : sheet->buttons()) {
    if (button->text() == QString::fromStdString(bundle.localizedString(key))) {
      button->click();
      return true;
    }
  }
  return false;
}

// The range dialog after a sweep of loopback, where the listener takes 127.0.0.1's connects and a
// device of a model not supported answers the probe.
bool shootRange(const QString& directory, const std::shared_ptr<const Bundle>& bundle) {
  const km::test::LoopbackListener ipp;
  search::SearchEnvironment environment{[] { return nullptr; }, [] { return search::SnmpQuery(); }, [] { return search::WsdQuery(); }, [] { return search::ScannerQuery(); }, {}};
  environment.makeWideAreaQuery = [] { return search::WideAreaQuery(); };
  environment.addresses = [] { return std::vector<std::string>{}; };
  environment.ranges = [] { return std::vector<std::string>{}; };
  environment.probe = [](const std::string& host, const StopToken&) { return unsupportedDevice(host); };
  KMSweepOptions sweep;
  sweep.ippPort = ipp.port();
  sweep.answerWait = std::chrono::milliseconds(300);
  environment.rangeSweep = sweep;
  MainWindow main(bundle, {std::move(environment), [](const QUrl&) { return true; }, kPeriod, [] {}});
  if (!main.load()) return false;
  main.window()->move(160, 80);
  main.start();
  QSignalSpy decided(main.controller(), &ViewController::searchFinished);
  if (!decided.wait(10000) || !clickSheetButton(main, *bundle, "BTN_SEARCH_RANGE")) return false;
  if (!QTest::qWaitFor([&main] { return main.controller()->rangeDialog() != nullptr; })) return false;
  RangeDialog* dialog = main.controller()->rangeDialog();
  auto* edit = dialog ? dialog->findChild<QLineEdit*>("range") : nullptr;
  if (!edit) return false;
  edit->setText("127.0.0.0/30");
  QSignalSpy answered(dialog, &RangeDialog::answered);
  dialog->ask();
  if (!answered.wait(10000)) return false;
  return save(directory, "range", main.window(), dialog);
}

// The address dialog after a device that is not supported answered there.
bool shootAddress(const QString& directory, const std::shared_ptr<const Bundle>& bundle) {
  search::SearchEnvironment environment{[] { return nullptr; }, [] { return search::SnmpQuery(); }, [] { return search::WsdQuery(); }, [] { return search::ScannerQuery(); }, {}};
  environment.makeWideAreaQuery = [] { return search::WideAreaQuery(); };
  environment.addresses = [] { return std::vector<std::string>{}; };
  environment.probe = [](const std::string& host, const StopToken&) { return unsupportedDevice(host); };
  MainWindow main(bundle, {std::move(environment), [](const QUrl&) { return true; }, kPeriod, [] {}});
  if (!main.load()) return false;
  main.window()->move(160, 80);
  main.start();
  QSignalSpy decided(main.controller(), &ViewController::searchFinished);
  if (!decided.wait(10000)) return false;
  if (!clickSheetButton(main, *bundle, "BTN_ENTER_ADDRESS")) return false;
  if (!QTest::qWaitFor([&main] { return main.controller()->addressDialog() != nullptr; })) return false;
  AddressDialog* dialog = main.controller()->addressDialog();
  auto* edit = dialog ? dialog->findChild<QLineEdit*>("address") : nullptr;
  if (!edit) return false;
  edit->setText("192.0.2.10");
  QSignalSpy answered(dialog, &AddressDialog::answered);
  dialog->ask();
  if (!answered.wait(10000)) return false;
  return save(directory, "address", main.window(), dialog);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: app_screenshots OUTPUT_DIR LANGUAGE\n");
    return 64;
  }
  const QString directory = argv[1];
  QDir().mkpath(directory);
  const auto bundle = std::make_shared<const Bundle>(KM_APP_RESOURCES, std::vector<std::string>{argv[2]});
  const bool ok = shoot(directory, bundle, "search", {}) &&
                  shoot(directory, bundle, "download-one-offer", {"KM-MFP 7700"}) &&
                  shoot(directory, bundle, "download-two-offers", {"KM-MFP 5500"}) &&
                  shoot(directory, bundle, "download-no-edition", {"KM-Print 450"}) &&
                  shoot(directory, bundle, "not-found", {}) &&
                  shoot(directory, bundle, "not-found-reason", {"KM-Other 100"}, true) &&
                  shootAddress(directory, bundle) && shootRange(directory, bundle);
  return ok ? 0 : 1;
}
