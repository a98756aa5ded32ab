// The window's whole flow on the offscreen platform, with in-memory device sources and short periods.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QLineEdit>
#include <QProgressBar>

#include "AppTestBundle.h"
#include "TempDir.h"
#include "DeviceSearch/KMDevice.h"
#include "app/DownloadFineReaderView.h"
#include "app/MainWindow.h"
#include "platform/dnssd/MemoryDnssd.h"
#include "platform/usb/HeldPrinter.h"
#include "search/Addresses.h"
#include "search/Worker.h"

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
                 std::shared_ptr<usb::test::MemoryBus> bus = std::make_shared<usb::test::MemoryBus>(),
                 std::function<std::unique_ptr<KMBonjourSearch>()> network = [] { return nullptr; },
                 search::AddressProbe probe = {})
        : window(bundle.bundle(), {{std::move(network), [] { return search::SnmpQuery(); }, [] { return search::WsdQuery(); }, {std::move(bus), bundle.bundle(), {}},
                                    {}, std::move(probe)},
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
    // Once the window has gone, whatever the checks say: let go of the device, and wait until the
    // window's search, which its worker takes down after the window, no longer uses it.
    const struct Release {
      usb::test::HeldPrinter& printer;
      ~Release() {
        printer.release();
        search::Worker::waitForAll(std::chrono::seconds(10));
      }
    } release{printer};
    auto bus = std::make_shared<usb::test::MemoryBus>();
    bus->plug({printer.device});
    App app(table_, bus);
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
    QCOMPARE(sheet->windowTitle(), QString("FineReader Downloader"));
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

  void theMenusAreFileAndHelpWithEnglishFallbacks_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("translations");
    QTest::addColumn<QStringList>("titles");
    QTest::newRow("English") << "en" << true
                             << QStringList{"&File", "Quit", "&Help", "About FineReader Downloader"};
    QTest::newRow("German") << "de" << true << QStringList{"&Datei", "Beenden", "&Hilfe", "Über FineReader Downloader"};
    QTest::newRow("untranslated") << "xx" << false << QStringList{"&File", "Quit", "&Help", "About"};
  }
  void theMenusAreFileAndHelpWithEnglishFallbacks() {
    QFETCH(QString, language);
    QFETCH(bool, translations);
    QFETCH(QStringList, titles);
    const AppTestBundle bundle(Value(Dictionary{}), {language.toStdString()}, translations);
    App app(bundle);
    QStringList shown;
    for (QAction* menu : app.window.window()->menuBar()->actions()) {
      shown << menu->text();
      for (QAction* item : menu->menu()->actions()) shown << item->text();
    }
    QCOMPARE(shown, titles);
    QCOMPARE(app.window.window()->findChild<QAction*>("actionQuit")->shortcut(), QKeySequence("Ctrl+Q"));
    QCOMPARE(QGuiApplication::applicationDisplayName(), QString("FineReader Downloader"));
  }

  // A source that could not search says so on the sheet, and the devices seen but not supported
  // are in its details.
  void theSheetGivesTheReasonsAndTheUnsupportedDevices() {
    auto dnssd = std::make_shared<dnssd::test::MemoryDnssd>();
    dnssd->stopDaemon();
    App app(table_, std::make_shared<usb::test::MemoryBus>(),
            [dnssd] { return std::make_unique<KMBonjourSearch>(std::vector<std::string>{"_pdl-datastream._tcp."}, dnssd); });
    app.window.start();
    app.found("KM-Unknown 1");
    QCOMPARE(app.waitForDecision(), 2);
    QMessageBox* sheet = app.controller()->alertSheet();
    QVERIFY(sheet);
    QVERIFY2(sheet->informativeText().startsWith("The network could not be searched: avahi-daemon is not running."),
             qPrintable(sheet->informativeText()));
    QVERIFY(sheet->informativeText().contains("• Check that the device"));
    QCOMPARE(sheet->detailedText(), QString("Seen, but not supported:\n• Kelmot KM-Unknown 1"));
  }

  // A device on another subnet: its address, entered on the sheet, leads to the download screen, and
  // the next start finds it without input.
  void anAddressEnteredOnTheSheetLeadsToDownloadAndIsAskedAtTheNextStart() {
    TempDir config;
    qputenv("XDG_CONFIG_HOME", config.path().c_str());
    const auto probe = [](const std::string& host, const SnmpCancel&) {
      KMProbeResult result;
      result.host = host;
      const auto answer = [&](const char* model) {
        result.addresses = {"192.0.2.10"};
        result.model = model;
        result.answers = {{KMProbeWay::Ipp, KMProbeFailure::None, "ipp://192.0.2.10:631/ipp/print"},
                          {KMProbeWay::Snmp, KMProbeFailure::SnmpSilent, "snmp://192.0.2.10"}};
      };
      if (host == "printer.example") {
        answer("KM-Pro");
      } else if (host == "other.example") {
        answer("KM-Other");
      } else {
        result.answers = {{KMProbeWay::Ipp, KMProbeFailure::TimedOut, "ipp://" + host + ":631/ipp/print"}};
      }
      return result;
    };
    {
      App app(table_, std::make_shared<usb::test::MemoryBus>(), [] { return nullptr; }, probe);
      app.window.start();
      QCOMPARE(app.waitForDecision(), 2);
      QMessageBox* sheet = app.controller()->alertSheet();
      QVERIFY(sheet);
      QAbstractButton* enter = nullptr;
      for (QAbstractButton* button : sheet->buttons()) {
        if (button->text() == "Enter Address…") enter = button;
      }
      QVERIFY(enter);
      enter->click();
      QTRY_VERIFY(app.controller()->addressDialog());
      AddressDialog* dialog = app.controller()->addressDialog();
      QVERIFY(dialog->isVisible());
      QVERIFY(QTest::qWaitForWindowActive(dialog));
      auto* edit = dialog->findChild<QLineEdit*>("address");
      QVERIFY(edit && edit->hasFocus());
      QCOMPARE(edit->accessibleName(), QString("Host name or IP address of the printer or scanner:"));
      auto* status = dialog->findChild<QLabel*>("status");
      const auto ask = [&](const char* host) {
        edit->clear();
        QTest::keyClicks(edit, host);
        QSignalSpy answered(dialog, &AddressDialog::answered);
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(dialog->findChild<QProgressBar*>("progressBar")->isVisible());
        QVERIFY(!edit->isEnabled());
        QVERIFY(answered.wait(kDecisionTimeout));
      };
      ask("192.0.2.99");
      QVERIFY2(status->text().startsWith("Nothing answered at 192.0.2.99."), qPrintable(status->text()));
      QVERIFY(status->text().contains("ipp: timed out"));
      ask("other.example");
      QCOMPARE(status->text(), QString("At other.example, a KM-Other answered (IPP). This model is not supported."));
      QVERIFY(search::rememberedAddresses(*search::rememberedAddressesPath()).empty());
      ask("printer.example");
      auto* download = qobject_cast<DownloadFineReaderView*>(app.shownScreen());
      QVERIFY(download);
      QVERIFY(download->findChild<QPushButton*>("proDownloadBtn")->isVisible());
      QTRY_VERIFY(!app.controller()->addressDialog());
      QCOMPARE(search::rememberedAddresses(*search::rememberedAddressesPath()),
               (std::vector<search::RememberedAddress>{{"printer.example", "KM-Pro"}}));
    }
    App next(table_, std::make_shared<usb::test::MemoryBus>(), [] { return nullptr; }, probe);
    next.window.start();
    QCOMPARE(next.waitForDecision(), 1);
    QVERIFY(qobject_cast<DownloadFineReaderView*>(next.shownScreen()));
    qunsetenv("XDG_CONFIG_HOME");
  }

  // Esc closes the sheet and searches again, as Retry does; quitting stays an explicit choice.
  void escapeOnTheSheetRetries() {
    App app(table_);
    app.window.start();
    SearchDeviceView* first = app.screen();
    QCOMPARE(app.waitForDecision(), 2);
    QMessageBox* sheet = app.controller()->alertSheet();
    QVERIFY(sheet && sheet->detailedText().isEmpty());
    QTest::keyClick(sheet, Qt::Key_Escape);
    QVERIFY(app.screen() != first);
    QCOMPARE(app.terminated, 0);
  }

  void theDownloadScreenNamesTheDevicesAndAModelWithoutEdition_data() {
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<QString>("found");
    QTest::addColumn<bool>("noEdition");
    QTest::newRow("one") << QStringList{"KM-Pro"} << "Found: <b>KM-Pro</b>" << false;
    QTest::newRow("two, one twice") << QStringList{"KM-Pro", "KM-Sprint", "KM-Pro"}
                                    << "Found: <b>" + QLocale().createSeparatedList({"KM-Pro", "KM-Sprint"}) + "</b>"
                                    << false;
    QTest::newRow("no edition") << QStringList{"KM-None"} << "Found: <b>KM-None</b>" << true;
  }
  void theDownloadScreenNamesTheDevicesAndAModelWithoutEdition() {
    QFETCH(QStringList, models);
    QFETCH(QString, found);
    QFETCH(bool, noEdition);
    App app(table_);
    app.window.start();
    for (const QString& model : models) app.found(model.toUtf8().constData());
    QCOMPARE(app.waitForDecision(), 1);
    auto* download = qobject_cast<DownloadFineReaderView*>(app.shownScreen());
    QVERIFY(download);
    QCOMPARE(download->findChild<QLabel*>("foundText")->text(), found);
    auto* line = download->findChild<QLabel*>("noEditionText");
    QCOMPARE(line->isVisible(), noEdition);
    if (noEdition) QCOMPARE(line->text(), "KM-None is supported, but no edition of FineReader is offered for it.");
  }

  void eachDownloadButtonNamesItsEditionForAssistiveTechnology() {
    App app(table_);
    app.window.start();
    app.found("KM-Both");
    QCOMPARE(app.waitForDecision(), 1);
    auto* download = app.shownScreen();
    QCOMPARE(download->findChild<QPushButton*>("proDownloadBtn")->accessibleName(), QString("Download FineReader Pro"));
    QCOMPARE(download->findChild<QPushButton*>("sprintDownloadBtn")->accessibleName(),
             QString("Download FineReader Sprint"));
  }

  // At a large application font every label gets the room its text needs, in both languages, on
  // both screens: the screens lay themselves out for the font instead of a stored size.
  void noTextIsClippedAtALargeFont_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en";
    QTest::newRow("German") << "de";
  }
  void noTextIsClippedAtALargeFont() {
    QFETCH(QString, language);
    const QFont original = QApplication::font();
    QFont large = original;
    large.setPointSize(14);
    QApplication::setFont(large);
    const struct Restore {
      QFont font;
      ~Restore() { QApplication::setFont(font); }
    } restore{original};
    const AppTestBundle bundle(Value(Dictionary{{"KM-Both", modelRow(true, true)}}), {language.toStdString()});
    App app(bundle);
    app.window.start();
    app.found("KM-Both");
    const auto checkLabels = [&](const char* screen) {
      QApplication::processEvents();
      for (QLabel* label : app.window.window()->findChildren<QLabel*>()) {
        if (!label->isVisible()) continue;
        const QSize needed = label->wordWrap() ? QSize(label->minimumSizeHint().width(),
                                                       label->heightForWidth(label->width()))
                                               : label->sizeHint();
        QVERIFY2(needed.width() <= label->width() && needed.height() <= label->height(),
                 qPrintable(QString("%1: %2 needs %3x%4, has %5x%6").arg(screen, label->objectName())
                                .arg(needed.width()).arg(needed.height()).arg(label->width()).arg(label->height())));
      }
      for (QPushButton* button : app.window.window()->findChildren<QPushButton*>()) {
        if (!button->isVisible()) continue;
        QVERIFY2(button->sizeHint().width() <= button->width(), qPrintable(button->objectName()));
      }
    };
    checkLabels("search");
    QCOMPARE(app.waitForDecision(), 1);
    checkLabels("download");
  }
};

}  // namespace km::app

QTEST_MAIN(km::app::FlowTest)
#include "FlowTest.moc"
