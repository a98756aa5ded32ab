// The window's whole flow on the offscreen platform, with in-memory device sources and short periods.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "AppTestBundle.h"
#include "DeviceSearch/KMDevice.h"
#include "app/DownloadFineReaderView.h"
#include "app/MainWindow.h"
#include "platform/usb/HeldPrinter.h"

namespace km::app {

using namespace std::chrono_literals;
using test::AppTestBundle;
using test::modelRow;

class FlowTest : public QObject {
  Q_OBJECT

 private:
  static constexpr auto kPeriod = 150ms;
  static constexpr int kDecisionTimeout = 5000;

  struct App {
    explicit App(const AppTestBundle& bundle,
                 std::shared_ptr<usb::test::MemoryBus> bus = std::make_shared<usb::test::MemoryBus>())
        : window(bundle.bundle(), {{[] { return nullptr; }, [] { return search::SnmpQuery(); }, {std::move(bus), bundle.bundle(), {}}},
                                   [this](const QUrl& url) { opened.push_back(url); },
                                   kPeriod,
                                   [this] { ++terminated; }}) {
      QVERIFY(window.load());
    }
    ViewController* controller() { return window.controller(); }
    SearchDeviceView* screen() { return controller()->searchDeviceViewController(); }
    QWidget* shownScreen() {
      auto* container = window.window()->findChild<QWidget*>("mainView");
      const auto children = container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
      return children.isEmpty() ? nullptr : children.first();
    }
    QPushButton* closeButton() { return window.window()->findChild<QPushButton*>("closeButton"); }
    // The number of periods the search took, 0 when it did not end.
    int waitForDecision() {
      QSignalSpy decided(controller(), &ViewController::searchFinished);
      return decided.wait(kDecisionTimeout) ? decided.first().at(1).toInt() : 0;
    }
    void found(const char* model) { screen()->session().addKMDevice(device(model)); }
    void lost(const char* model) { screen()->session().removeKMDevice(device(model)); }
    static Dictionary device(const char* model) {
      return KMDevice::initWithUsbMFG("Kelmot", model, "usb://Kelmot/x");
    }

    MainWindow window;
    std::vector<QUrl> opened;
    int terminated = 0;
  };

  AppTestBundle table_{Value(Dictionary{{"KM-Both", modelRow(true, true)},
                                        {"KM-Pro", modelRow(true, false)},
                                        {"KM-Sprint", modelRow(false, true)},
                                        {"KM-None", modelRow(false, false)}})};

  // Which offers the download screen shows for the models found in the first period.
  void offersFor(const std::vector<const char*>& models, bool pro, bool sprint) {
    App app(table_);
    app.window.start();
    for (const char* model : models) app.found(model);
    QCOMPARE(app.waitForDecision(), 1);
    auto* download = qobject_cast<DownloadFineReaderView*>(app.shownScreen());
    QVERIFY(download);
    QCOMPARE(download->findChild<QLabel*>("proText")->isVisible(), pro);
    QCOMPARE(download->findChild<QPushButton*>("proDownloadBtn")->isVisible(), pro);
    QCOMPARE(download->findChild<QLabel*>("sprintText")->isVisible(), sprint);
    QCOMPARE(download->findChild<QPushButton*>("sprintDownloadBtn")->isVisible(), sprint);
    QVERIFY(app.closeButton()->isEnabled());
    QVERIFY(!app.controller()->alertSheet());
  }

 private slots:
  void offersFollowTheFoundModels_data() {
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<bool>("pro");
    QTest::addColumn<bool>("sprint");
    QTest::newRow("both flags") << QStringList{"KM-Both"} << true << true;
    QTest::newRow("pro only") << QStringList{"KM-Pro"} << true << false;
    QTest::newRow("pro and sprint models") << QStringList{"KM-Pro", "KM-Sprint"} << true << true;
    QTest::newRow("the same model twice") << QStringList{"KM-Sprint", "KM-Sprint"} << false << true;
    QTest::newRow("no flags") << QStringList{"KM-None"} << false << false;
  }
  void offersFollowTheFoundModels() {
    QFETCH(QStringList, models);
    QFETCH(bool, pro);
    QFETCH(bool, sprint);
    std::vector<std::string> names;
    for (const QString& m : models) names.push_back(m.toStdString());
    std::vector<const char*> pointers;
    for (const auto& n : names) pointers.push_back(n.c_str());
    offersFor(pointers, pro, sprint);
  }

  void aModelFoundInTheSecondPeriodStillLeadsToDownload() {
    App app(table_);
    app.window.start();
    QTimer::singleShot(kPeriod * 3 / 2, [&] { app.found("KM-Pro"); });
    QCOMPARE(app.waitForDecision(), 2);
    QVERIFY(qobject_cast<DownloadFineReaderView*>(app.shownScreen()));
  }

  void aDeviceSlowToAnswerHoldsNeitherTheWindowNorTheDecision() {
    usb::test::HeldPrinter printer({kKMUSBMakerVendorID, 0x0042, 0x01100000, "KM-Pro"}, "MFG:Kelmot;MDL:KM-Pro;");
    auto bus = std::make_shared<usb::test::MemoryBus>();
    bus->plug({printer.device});
    App app(table_, bus);
    // Let go of the device before the search goes, whatever the checks say.
    const struct Release {
      usb::test::HeldPrinter& printer;
      ~Release() { printer.release(); }
    } release{printer};
    app.window.start();
    // The device is asked and does not answer; the window's loop goes on and the search ends on time.
    QCOMPARE(app.waitForDecision(), 2);
    QVERIFY(printer.asked);
    QVERIFY(app.controller()->alertSheet());
  }

  void aModelFoundAndLostAgainLeadsToTheSheet() {
    App app(table_);
    app.window.start();
    app.found("KM-Pro");
    app.lost("KM-Pro");
    QCOMPARE(app.waitForDecision(), 2);
    QVERIFY(app.controller()->alertSheet());
  }

  void theSheetRetriesWithANewScreenOrQuits() {
    App app(table_);
    app.window.start();
    QVERIFY(!app.closeButton()->isEnabled());
    SearchDeviceView* first = app.screen();
    QCOMPARE(app.waitForDecision(), 2);

    QMessageBox* sheet = app.controller()->alertSheet();
    QVERIFY(sheet && sheet->isVisible());
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QCOMPARE(sheet->text(), QString("No supported printer or scanner was found."));
    QVERIFY(sheet->informativeText().startsWith("• Check that the device"));
    QVERIFY(!app.closeButton()->isEnabled());
    QCOMPARE(app.shownScreen(), first);  // the finished search screen stays behind the sheet
    QVERIFY(!first->findChild<QWidget*>("progressBar")->isVisible());

    QSignalSpy decided(app.controller(), &ViewController::searchFinished);
    sheet->buttons().at(0)->click();  // Retry
    QVERIFY(app.screen() != first);
    QVERIFY(app.screen()->findChild<QWidget*>("progressBar")->isVisible());
    QVERIFY(decided.wait(kDecisionTimeout));
    app.controller()->alertSheet()->buttons().at(1)->click();  // Quit
    QCOMPARE(app.terminated, 1);
  }

  void downloadButtonsOpenTheirAddressOnEveryClick() {
    App app(table_);
    app.window.start();
    app.found("KM-Both");
    QCOMPARE(app.waitForDecision(), 1);
    auto* download = qobject_cast<DownloadFineReaderView*>(app.shownScreen());
    QVERIFY(download);
    download->findChild<QPushButton*>("proDownloadBtn")->click();
    download->findChild<QPushButton*>("proDownloadBtn")->click();
    download->findChild<QPushButton*>("sprintDownloadBtn")->click();
    QCOMPARE(app.opened.size(), size_t{3});
    QCOMPARE(app.opened[0].toString(), QString("http://download.kelmot.example/pub/com/duvazar/durerediv/FRPro_Mac.dmg"));
    QCOMPARE(app.opened[1], app.opened[0]);
    QCOMPARE(app.opened[2].path(), QString("/pub/com/duvazar/durerediv/FR12Sprint_Mac.dmg"));
    app.closeButton()->click();
    QCOMPARE(app.terminated, 1);
  }

  void theMenuIsRetitledWithEnglishFallbacks() {
    const auto titles = [](const AppTestBundle& bundle) {
      App app(bundle);
      auto* menu = app.window.window()->findChild<QMenu*>("downloaderMenu");
      QStringList result{menu->title()};
      for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) result << action->text();
      }
      return result;
    };
    QCOMPARE(titles(table_), (QStringList{"FineReader Downloader", "About FineReader Downloader", "Hide",
                                          "Hide Others", "Show All", "Quit"}));
    const AppTestBundle german(Value(Dictionary{}), {"de"});
    QCOMPARE(titles(german).at(2), QString("Ausblenden"));
    const AppTestBundle untranslated(Value(Dictionary{}), {"xx"}, false);
    QCOMPARE(titles(untranslated),
             (QStringList{"FineReader Downloader", "About", "Hide", "Hide Others", "Show All", "Quit"}));
  }
};

}  // namespace km::app

QTEST_MAIN(km::app::FlowTest)
#include "FlowTest.moc"
