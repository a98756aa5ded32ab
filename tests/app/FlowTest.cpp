// The window's whole flow on the offscreen platform, with in-memory device sources and short periods.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QLibraryInfo>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <QLineEdit>
#include <QProgressBar>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

#include "AppTestBundle.h"
#include "LoopbackListener.h"
#include "ProbeFakes.h"
#include "TempDir.h"
#include "DeviceSearch/KMDevice.h"
#include "app/DownloadFineReaderView.h"
#include "app/MainWindow.h"
#include "platform/dnssd/MemoryDnssd.h"
#include "platform/usb/HeldPrinter.h"
#include "search/Addresses.h"
#include "search/Worker.h"
#include "search/ScriptedSource.h"

namespace km::app {

using namespace std::chrono_literals;
using test::AppTestBundle;
using test::modelRow;

// A Qt Test class whose private slots each build an App, drive the real MainWindow through a
// search whose USB results come from a script, and check the screen, sheet or dialog it ends on.
// The static helpers read tab order and mnemonics, and slots named _data feed rows to the slot of
// the same name.
class FlowTest : public QObject {
  Q_OBJECT

 private:
  // Each period the window's search runs for. In these tests a device found in the first period is
  // decided at 1, and a search that finds nothing ends at 2.
  static constexpr auto kPeriod = 150ms;
  // Milliseconds to wait for searchFinished, far longer than the two periods a search takes here.
  static constexpr int kDecisionTimeout = 5000;

  // One MainWindow wired to test sources, with the URL opener and terminate callback recorded.
  // script is declared before window, so it already exists when window's constructor copies it
  // into the USB source factory.
  struct App {
    // Found and lost devices, as a source of the current search tells them.
    std::shared_ptr<search::test::SourceScript> script = std::make_shared<search::test::SourceScript>();
    // Each default is a source that finds nothing: an empty bus, no network search, a default
    // probe and no sweep options. The USB source always replays script, and the opener records
    // each URL and answers openable.
    explicit App(const AppTestBundle& bundle,
                 std::shared_ptr<usb::test::MemoryBus> bus = std::make_shared<usb::test::MemoryBus>(),
                 std::function<std::unique_ptr<KMBonjourSearch>()> network = [] { return nullptr; },
                 search::AddressProbe probe = {}, std::optional<KMSweepOptions> sweep = {})
        : window(bundle.bundle(), {{std::move(network), [] { return search::SnmpQuery(); }, [] { return search::WsdQuery(); }, [] { return search::ScannerQuery(); }, {std::move(bus), bundle.bundle(), {}},
                                    {}, std::move(probe),
                                    [script = script] { return std::make_unique<search::test::ScriptedSource>(search::SourceKind::Usb, script); },
                                    {}, [] { return search::WideAreaQuery(); }, {}, sweep},
                                   [this](const QUrl& url) {
                                     // Recorded before answering, so a URL that could not be
                                     // opened is still counted.
                                     opened.push_back(url);
                                     return openable;
                                   },
                                   kPeriod,
                                   [this] { ++terminated; }}) {
      // QVERIFY records a failed load and returns from the constructor, so later steps run only
      // after a successful load.
      QVERIFY(window.load());
    }
    // Shown, with its search started: that comes after the window's first frame.
    void start() {
      window.start();
      // Polls with QTest's default timeout, so a search that never starts fails here rather than
      // later in waitForDecision.
      QVERIFY(QTest::qWaitFor([this] { return screen()->browsing(); }));
    }
    ViewController* controller() { return window.controller(); }
    // After Retry or Search Again this is a new object, which tests tell apart by pointer.
    SearchDeviceView* screen() { return controller()->searchDeviceViewController(); }
    QWidget* shownScreen() {
      // The shown screen is the first direct child of the mainView container; null when none is in
      // place.
      auto* container = window.window()->findChild<QWidget*>("mainView");
      const auto children = container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
      return children.isEmpty() ? nullptr : children.first();
    }
    QPushButton* closeButton() { return window.window()->findChild<QPushButton*>("closeButton"); }
    // The number of periods the search took, 0 when it did not end.
    int waitForDecision() {
      QSignalSpy decided(controller(), &ViewController::searchFinished);
      // searchFinished carries the period count as its second argument. The spy is made inside
      // this call, so a search that ended before the call is missed and gives 0 after the timeout.
      return decided.wait(kDecisionTimeout) ? decided.first().at(1).toInt() : 0;
    }
    // A device of its own per model: the found list names each device once.
    void found(const char* model) { script->found(search::test::usbWay(model)); }
    // Withdraws the same way found made it, so a model found and then lost leaves nothing found.
    void lost(const char* model) { script->withdrawn(search::test::usbWay(model)); }

    // Null whenever the shown screen is not the download screen.
    DownloadFineReaderView* download() { return qobject_cast<DownloadFineReaderView*>(shownScreen()); }
    // Started, with the search ended on the download screen for models, or on the sheet for none.
    void decide(const QStringList& models) {
      start();
      // The window's activation first, so that it cannot come after the sheet's.
      QVERIFY(QTest::qWaitForWindowActive(window.window()));
      // Models are found before waiting, so with a period of 150 ms they land in the first period.
      for (const QString& model : models) found(model.toUtf8().constData());
      QVERIFY(waitForDecision() != 0);
      // With no models the search ends on the sheet, which becomes the window to activate;
      // otherwise the main window is.
      QWidget* shown = models.empty() ? static_cast<QWidget*>(controller()->alertSheet()) : window.window();
      QVERIFY(shown);
      shown->activateWindow();
      // Later steps send keys to the active window, so this polls until the intended window really
      // holds activation.
      QTRY_COMPARE(QApplication::activeWindow(), shown);
    }

    MainWindow window;
    std::vector<QUrl> opened;
    bool openable = true;
    int terminated = 0;
  };

  // Nothing answers at host.
  static KMProbeResult silentProbe(const std::string& host) {
    KMProbeResult result;
    result.host = host;
    // One IPP answer that timed out, with no address or model, as a host that never answers gives.
    result.answers = {{KMProbeWay::Ipp, KMProbeFailure::TimedOut, "ipp://" + host + ":631/ipp/print"}};
    return result;
  }

  // The widgets of window that Tab stops at, by their place on screen: top to bottom, left to right.
  static QList<QWidget*> readingOrder(QWidget* window) {
    QList<QWidget*> stops;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      // A Tab stop is visible, enabled and has Tab in its focus policy; widgets of another
      // top-level window, such as an open dialog, are left out.
      const bool stop = widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus);
      if (stop && widget->window() == window) stops << widget;
    }
    std::sort(stops.begin(), stops.end(), [window](QWidget* a, QWidget* b) {
      const QPoint pa = a->mapTo(window, QPoint()), pb = b->mapTo(window, QPoint());
      // Sorts by y first and x second in window coordinates, so a widget higher up always comes
      // first whatever its x.
      return std::pair(pa.y(), pa.x()) < std::pair(pb.y(), pb.x());
    });
    return stops;
  }

  // Where Tab goes from the focused widget, once round.
  static QList<QWidget*> tabCycle() {
    QList<QWidget*> visited{QApplication::focusWidget()};
    // Stops after 20 presses or when focus returns to its start, so a chain that never comes back
    // still ends; the start is listed once.
    for (int i = 0; i < 20; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      if (QApplication::focusWidget() == visited.first()) break;
      visited << QApplication::focusWidget();
    }
    return visited;
  }

  // The mnemonics of texts, each of which must have one, and none twice.
  static void checkMnemonics(const QString& where, const QStringList& texts) {
    QSet<QString> seen;
    for (const QString& text : texts) {
      // QKeySequence::mnemonic reads the & marker, so "&Quit" gives Alt+Q; an empty result means
      // the text has no marker.
      const QString key = QKeySequence::mnemonic(text).toString();
      QVERIFY2(!key.isEmpty(), qPrintable(where + ": no mnemonic in " + text));
      QVERIFY2(!seen.contains(key), qPrintable(where + ": " + key + " twice, again in " + text));
      seen.insert(key);
    }
  }
  static QStringList buttonTexts(QWidget* window) {
    QStringList texts;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
      // Only visible buttons count, since hidden ones take no key.
      if (button->isVisible()) texts << button->text();
    }
    return texts;
  }

  // Models keyed by name; modelRow's two flags decide whether the pro and the sprint offers show,
  // as the rows of offersFor pair them.
  AppTestBundle table_{Value(Dictionary{{"KM-Both", modelRow(true, true)},
                                        {"KM-Pro", modelRow(true, false)},
                                        {"KM-Sprint", modelRow(false, true)},
                                        {"KM-None", modelRow(false, false)}})};

  // Which offers the download screen shows for the models found in the first period.
  void offersFor(const std::vector<const char*>& models, bool pro, bool sprint) {
    App app(table_);
    app.start();
    for (const char* model : models) app.found(model);
    // 1 means the decision came in the first period, right after the devices were found.
    QCOMPARE(app.waitForDecision(), 1);
    auto* download = qobject_cast<DownloadFineReaderView*>(app.shownScreen());
    QVERIFY(download);
    QCOMPARE(download->findChild<QLabel*>("proText")->isVisible(), pro);
    QCOMPARE(download->findChild<QPushButton*>("proDownloadBtn")->isVisible(), pro);
    QCOMPARE(download->findChild<QLabel*>("sprintText")->isVisible(), sprint);
    QCOMPARE(download->findChild<QPushButton*>("sprintDownloadBtn")->isVisible(), sprint);
    // On the download screen Close is enabled and no sheet is up, whereas during the search and
    // under the sheet it stays disabled.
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
    // A model found twice shows its offer once, with no second pro offer appearing.
    QTest::newRow("the same model twice") << QStringList{"KM-Sprint", "KM-Sprint"} << false << true;
    QTest::newRow("no flags") << QStringList{"KM-None"} << false << false;
  }
  void offersFollowTheFoundModels() {
    QFETCH(QStringList, models);
    QFETCH(bool, pro);
    QFETCH(bool, sprint);
    // names owns the strings while pointers refers to their buffers, so both vectors must outlive
    // the offersFor call.
    std::vector<std::string> names;
    for (const QString& m : models) names.push_back(m.toStdString());
    std::vector<const char*> pointers;
    for (const auto& n : names) pointers.push_back(n.c_str());
    offersFor(pointers, pro, sprint);
  }

  void aModelFoundInTheSecondPeriodStillLeadsToDownload() {
    App app(table_);
    app.start();
    // Found half a period past the first, so the device lands in the second period and the
    // decision count is 2.
    QTimer::singleShot(kPeriod * 3 / 2, [&] { app.found("KM-Pro"); });
    QCOMPARE(app.waitForDecision(), 2);
    QVERIFY(qobject_cast<DownloadFineReaderView*>(app.shownScreen()));
  }

  void theFirstFrameComesBeforeTheSearch() {
    App app(table_);
    // What the search screen showed at the window's first paint.
    struct FirstPaint : QObject {
      App& app;
      std::optional<bool> browsing;
      std::optional<bool> busy;
      explicit FirstPaint(App& a) : app(a) {}
      bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !browsing) {
          browsing = app.screen()->browsing();
          busy = app.screen()->findChild<QProgressBar*>("progressBar")->isVisible();
        }
        return false;
      }
    } firstPaint(app);
    app.window.window()->installEventFilter(&firstPaint);
    app.window.start();
    QVERIFY(QTest::qWaitFor([&] { return app.screen()->browsing(); }));
    // At the first paint the search had not started, yet the busy bar was already shown.
    QCOMPARE(firstPaint.browsing, std::optional(false));
    QCOMPARE(firstPaint.busy, std::optional(true));
    app.found("KM-Pro");
    QCOMPARE(app.waitForDecision(), 1);
  }

  void aWindowNeverPaintedStillSearches() {
    App app(table_);
    // viewDidLoad without showing the window: the search must start though no paint ever happens,
    // and with nothing found it ends at 2.
    app.controller()->viewDidLoad();
    QVERIFY(!app.window.window()->isVisible());
    QVERIFY(QTest::qWaitFor([&] { return app.screen()->browsing(); }, 3000));
    QCOMPARE(app.waitForDecision(), 2);
  }

  // GLib wakes a waiting loop only for work posted from another thread; the window's own thread
  // posts to itself too (the search's list, when the session runs there), with or without GLib's
  // event dispatcher.
  void workTheWindowsThreadPostsToItselfRuns() {
    App app(table_);
    QTest::qWait(50);  // past the first pass of the loop, which runs whatever is waiting
    QEventLoop loop;
    bool ran = false;
    // g_main_context_default is GLib's global main context; work posted to it from the window's
    // own thread must still run, which it shows by quitting the loop.
    search::postTo(g_main_context_default(), [&] {
      ran = true;
      loop.quit();
    });
    // A 5-second timer ends the loop if the posted work never runs, so ran stays false and the
    // test fails instead of hanging.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    QVERIFY(ran);
  }

  void aDeviceSlowToAnswerHoldsNeitherTheWindowNorTheDecision() {
    // The printer carries the maker's vendor ID and a device ID naming a supported model, but
    // holds back its answer.
    usb::test::HeldPrinter printer({kKMUSBMakerVendorID, 0x0042, 0x01100000, "KM-Pro"}, "MFG:Kelmot;MDL:KM-Pro;");
    // The window's search ends the request it waits on when the window goes.
    auto bus = std::make_shared<usb::test::MemoryBus>();
    // The bus is the one passed to App, so the window's USB search meets the held printer there.
    bus->plug({printer.device});
    App app(table_, bus);
    app.start();
    // The device is asked and does not answer; the window's loop goes on and the search ends on time.
    QCOMPARE(app.waitForDecision(), 2);
    // asked shows the request was really made, so the on-time end does not come from the device
    // never being asked.
    QVERIFY(printer.asked);
    // The held printer never names its model, so nothing is found and the sheet follows.
    QVERIFY(app.controller()->alertSheet());
  }

  void aModelFoundAndLostAgainLeadsToTheSheet() {
    App app(table_);
    app.start();
    app.found("KM-Pro");
    // Lost within the first period, so that period ends with nothing and the search runs on to its
    // second.
    app.lost("KM-Pro");
    QCOMPARE(app.waitForDecision(), 2);
    QVERIFY(app.controller()->alertSheet());
  }

  void theSheetRetriesWithANewScreenOrQuits() {
    App app(table_);
    app.start();
    // Close stays disabled while the search runs.
    QVERIFY(!app.closeButton()->isEnabled());
    SearchDeviceView* first = app.screen();
    QCOMPARE(app.waitForDecision(), 2);

    QMessageBox* sheet = app.controller()->alertSheet();
    QVERIFY(sheet && sheet->isVisible());
    // Not modal, so that the window's close button and Ctrl+Q reach the window.
    QCOMPARE(sheet->windowModality(), Qt::NonModal);
    QCOMPARE(sheet->text(), QString("No supported printer or scanner was found."));
    QVERIFY(sheet->informativeText().startsWith("• Check that the device"));
    QCOMPARE(sheet->windowTitle(), QString("FineReader Downloader"));
    QVERIFY(!app.closeButton()->isEnabled());
    QCOMPARE(app.shownScreen(), first);  // the finished search screen stays behind the sheet
    QVERIFY(!first->findChild<QWidget*>("progressBar")->isVisible());

    // The spy is made before the click so the retried search's end is caught.
    QSignalSpy decided(app.controller(), &ViewController::searchFinished);
    sheet->buttons().at(0)->click();  // Retry
    // Retry builds a new search screen instead of reusing the first.
    QTRY_VERIFY(app.screen() != first);
    QVERIFY(app.screen()->findChild<QWidget*>("progressBar")->isVisible());
    QVERIFY(decided.wait(kDecisionTimeout));
    app.controller()->alertSheet()->buttons().at(1)->click();  // Quit
    // Quit reaches the terminate callback exactly once.
    QCOMPARE(app.terminated, 1);
  }

  void downloadButtonsOpenTheirAddressOnEveryClick() {
    App app(table_);
    app.start();
    app.found("KM-Both");
    QCOMPARE(app.waitForDecision(), 1);
    auto* download = qobject_cast<DownloadFineReaderView*>(app.shownScreen());
    QVERIFY(download);
    // Two clicks open the address twice: no click after the first is swallowed.
    download->findChild<QPushButton*>("proDownloadBtn")->click();
    download->findChild<QPushButton*>("proDownloadBtn")->click();
    download->findChild<QPushButton*>("sprintDownloadBtn")->click();
    // Every one of the three clicks reached the opener.
    QCOMPARE(app.opened.size(), size_t{3});
    QCOMPARE(app.opened[0].toString(), QString("http://download.kelmot.example/pub/com/duvazar/durerediv/FRPro_Mac.dmg"));
    QCOMPARE(app.opened[1], app.opened[0]);
    // The sprint offer opens a different file under the same path.
    QCOMPARE(app.opened[2].path(), QString("/pub/com/duvazar/durerediv/FR12Sprint_Mac.dmg"));
    app.closeButton()->click();
    // Close ends the application through the terminate callback.
    QCOMPARE(app.terminated, 1);
  }

  void theMenusAreFileAndHelpWithEnglishFallbacks_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("translations");
    QTest::addColumn<QStringList>("titles");
    // Each row gives a language, whether catalogues are bundled, and the four texts read in order:
    // the first menu, its item, the second menu, its item.
    QTest::newRow("English") << "en" << true
                             << QStringList{"&File", "&Quit", "&Help", "&About FineReader Downloader"};
    QTest::newRow("German") << "de" << true
                            << QStringList{"&Datei", "&Beenden", "&Hilfe", "Ü&ber FineReader Downloader"};
    // With no catalogue the texts fall back to English, and the About item carries no application
    // name.
    QTest::newRow("untranslated") << "xx" << false << QStringList{"&File", "&Quit", "&Help", "&About"};
  }
  void theMenusAreFileAndHelpWithEnglishFallbacks() {
    QFETCH(QString, language);
    QFETCH(bool, translations);
    QFETCH(QStringList, titles);
    // An empty model table, since only the language and catalogues matter here.
    const AppTestBundle bundle(Value(Dictionary{}), {language.toStdString()}, translations);
    App app(bundle);
    QStringList shown;
    for (QAction* menu : app.window.window()->menuBar()->actions()) {
      shown << menu->text();
      // The titles interleave each menu with its items, so the order of menus and items is checked
      // too.
      for (QAction* item : menu->menu()->actions()) shown << item->text();
    }
    QCOMPARE(shown, titles);
    QCOMPARE(app.window.window()->findChild<QAction*>("actionQuit")->shortcut(), QKeySequence("Ctrl+Q"));
    // The display name is set even without translations, so it is checked on every row.
    QCOMPARE(QGuiApplication::applicationDisplayName(), QString("FineReader Downloader"));
  }

  // A source that could not search says so on the sheet, and the devices seen but not supported
  // are in its details.
  void theSheetGivesTheReasonsAndTheUnsupportedDevices() {
    auto dnssd = std::make_shared<dnssd::test::MemoryDnssd>();
    dnssd->stopDaemon();
    App app(table_, std::make_shared<usb::test::MemoryBus>(),
            [dnssd] { return std::make_unique<KMBonjourSearch>(std::vector<std::string>{"_pdl-datastream._tcp."}, dnssd); });
    app.start();
    // A model missing from the table, so it counts as seen but not supported.
    app.found("KM-Unknown 1");
    QCOMPARE(app.waitForDecision(), 2);
    QMessageBox* sheet = app.controller()->alertSheet();
    QVERIFY(sheet);
    QVERIFY2(sheet->informativeText().startsWith("The network could not be searched: avahi-daemon is not running."),
             qPrintable(sheet->informativeText()));
    QVERIFY(sheet->informativeText().contains("• Check that the device"));
    // The command to copy stays on one line, however narrow the sheet: laid out as the sheet's label
    // lays it out, at a width that would break it at its hyphen. Copy Command copies it as it is.
    const QString command = "sudo systemctl enable --now avahi-daemon";
    // qt_msgbox_informativelabel is the object name Qt gives a message box's informative label.
    auto* label = sheet->findChild<QLabel*>("qt_msgbox_informativelabel");
    QVERIFY(label);
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setDefaultTextOption(QTextOption(Qt::AlignLeft));  // word wrap, as a label's
    QVERIFY(label->wordWrap());
    document.setPlainText(sheet->informativeText());
    // A width that ends partway into the command, so plain spaces and hyphens would let it break
    // there.
    document.setTextWidth(QFontMetrics(label->font()).horizontalAdvance("sudo systemctl enable --now av"));
    QVERIFY(document.size().height() > 0);  // laid out
    QStringList lines;
    // Reads every laid-out line of every block, so the check sees exactly where wrapping put the
    // breaks.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
      const QTextLayout* layout = block.layout();
      for (int i = 0; i < layout->lineCount(); ++i) {
        lines << block.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength()).trimmed();
      }
    }
    // The command as shown: each space a no-break space and each hyphen a non-breaking hyphen,
    // which keeps it on one line.
    const QString shown = QString(command).replace(' ', QChar(0x00A0)).replace('-', QChar(0x2011));
    QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(shown); }),
             qPrintable(lines.join(" | ")));
    QAbstractButton* copy = nullptr;
    for (QAbstractButton* button : sheet->buttons()) {
      if (button->text() == "Copy &Command") copy = button;
    }
    QVERIFY(copy);
    QTRY_VERIFY(sheet->isVisible());
    copy->click();
    // The clipboard gets the command with plain spaces and hyphens, not the no-break forms shown
    // on the sheet.
    QCOMPARE(QGuiApplication::clipboard()->text(), command);
    // Copying leaves the sheet open.
    QVERIFY(sheet->isVisible());
    // Details list each unsupported device seen, by maker and model, under one heading.
    QCOMPARE(sheet->detailedText(), QString("Seen, but not supported:\n• Kelmot KM-Unknown 1"));
  }

  // The download screen names the devices asked at their remembered addresses, and Forget takes one
  // off the screen and out of the file.
  void theDownloadScreenForgetsARememberedDevice() {
    // XDG_CONFIG_HOME points at an empty temporary directory so rememberedAddressesPath resolves
    // inside it; the guard unsets it when the test returns.
    TempDir config;
    qputenv("XDG_CONFIG_HOME", config.path().c_str());
    const auto restore = qScopeGuard([] { qunsetenv("XDG_CONFIG_HOME"); });
    const auto file = *search::rememberedAddressesPath();
    QCOMPARE(search::rememberAddress({"printer.example", "KM-Pro"}, file), PlistStatus::Ok);
    QCOMPARE(search::rememberAddress({"gone.example", "KM-Sprint"}, file), PlistStatus::Ok);
    // Only printer.example answers, naming a supported model; gone.example stays silent.
    const auto probe = [](const std::string& host, const StopToken&) {
      return host == "printer.example" ? test::probeNamingTwoModels(host, "192.0.2.10", "KM-Pro", "KM-Pro")
                                       : silentProbe(host);
    };
    App app(table_, std::make_shared<usb::test::MemoryBus>(), [] { return nullptr; }, probe);
    app.start();
    // The remembered printer alone leads to the download screen in the first period.
    QCOMPARE(app.waitForDecision(), 1);
    DownloadFineReaderView* download = app.download();
    QVERIFY(download);
    const QList<QPushButton*> forget = download->forgetButtons();
    QCOMPARE(forget.size(), 2);
    // forget[1] belongs to gone.example, as its accessible name checked below shows.
    QTRY_VERIFY(forget[1]->isVisible());
    QStringList shown;
    for (QLabel* label : download->findChildren<QLabel*>()) {
      if (label->isVisible()) shown << label->text();
    }
    QVERIFY2(shown.contains("Asked at remembered addresses:") && shown.contains("printer.example (KM-Pro)") &&
                 shown.contains("gone.example (KM-Sprint)"),
             qPrintable(shown.join(" | ")));
    QCOMPARE(forget[1]->accessibleName(), QString("Forget gone.example"));
    forget[1]->click();
    // Forget rewrites the file at once, leaving only printer.example.
    QCOMPARE(search::rememberedAddresses(file), (std::vector<search::RememberedAddress>{{"printer.example", "KM-Pro"}}));
    QCOMPARE(download->forgetButtons(), QList<QPushButton*>{forget[0]});
    const auto named = [download](const QString& text) {
      const auto labels = download->findChildren<QLabel*>();
      return std::any_of(labels.begin(), labels.end(), [&](QLabel* label) { return label->text() == text; });
    };
    // The label goes away after the button list changes, so it is polled for.
    QTRY_VERIFY(!named("gone.example (KM-Sprint)"));
    QVERIFY(named("printer.example (KM-Pro)"));
  }

  // A remembered device that did not answer: the sheet says so in plain words, with the probe's own
  // under Show Details, names one silent for the third search running as one to forget, and its
  // Forget button removes it and shows the sheet again without it.
  void theSheetForgetsARememberedDeviceThatDoesNotAnswer() {
    TempDir config;
    qputenv("XDG_CONFIG_HOME", config.path().c_str());
    const auto restore = qScopeGuard([] { qunsetenv("XDG_CONFIG_HOME"); });
    const auto file = *search::rememberedAddressesPath();
    QCOMPARE(search::rememberAddress({"late.example", "KM-Pro"}, file), PlistStatus::Ok);
    QCOMPARE(search::rememberAddress({"gone.example", "KM-Sprint"}, file), PlistStatus::Ok);
    // Two earlier silent searches are counted for gone.example, so this search makes its third.
    QCOMPARE(search::countAnswers({}, {"gone.example"}, file), PlistStatus::Ok);
    QCOMPARE(search::countAnswers({}, {"gone.example"}, file), PlistStatus::Ok);
    App app(table_, std::make_shared<usb::test::MemoryBus>(), [] { return nullptr; },
            [](const std::string& host, const StopToken&) { return silentProbe(host); });
    app.start();
    QCOMPARE(app.waitForDecision(), 2);
    QMessageBox* sheet = app.controller()->alertSheet();
    QVERIFY(sheet);
    const QString text = sheet->informativeText();
    // The sheet words a timeout plainly and leaves the probe's own "timed out" to the details.
    QVERIFY2(text.contains("The remembered device at gone.example has not answered in the last 3 searches") &&
                 text.contains("The device at late.example did not answer.") && !text.contains("timed out"),
             qPrintable(text));
    QVERIFY2(sheet->detailedText().contains("Asked at remembered addresses:\n• late.example (KM-Pro)\n"
                                            "• gone.example (KM-Sprint)") &&
                 sheet->detailedText().contains("• late.example: ipp: timed out"),
             qPrintable(sheet->detailedText()));
    QAbstractButton* forget = nullptr;
    for (QAbstractButton* button : sheet->buttons()) {
      // The & that marks the mnemonic is part of the text compared.
      if (button->text() == "&Forget gone.example") forget = button;
    }
    QVERIFY(forget);
    // Forget removes gone.example from the file and brings up a new sheet.
    forget->click();
    // This search counted late.example's silence too.
    QCOMPARE(search::rememberedAddresses(file),
             (std::vector<search::RememberedAddress>{{"late.example", "KM-Pro", 1}}));
    // A new sheet object replaces the old one rather than the old one being updated.
    QTRY_VERIFY(app.controller()->alertSheet() && app.controller()->alertSheet() != sheet);
    sheet = app.controller()->alertSheet();
    QVERIFY(!sheet->informativeText().contains("gone.example"));
    QVERIFY(!sheet->detailedText().contains("gone.example"));
    QStringList buttons;
    for (QAbstractButton* button : sheet->buttons()) {
      // Qt's own, which has no mnemonic in English.
      if (button->text() != "Show Details...") buttons << button->text();
    }
    // late.example still has its Forget button, and the buttons' mnemonics must stay distinct.
    QVERIFY2(buttons.contains("&Forget late.example"), qPrintable(buttons.join(", ")));
    checkMnemonics("the sheet", buttons);
  }

  // A device on another subnet: its address, entered on the sheet, leads to the download screen, and
  // the next start finds it without input.
  void anAddressEnteredOnTheSheetLeadsToDownloadAndIsAskedAtTheNextStart() {
    TempDir config;
    qputenv("XDG_CONFIG_HOME", config.path().c_str());
    // printer.example names a supported model, other.example an unsupported one, and any other
    // host times out on IPP.
    const auto probe = [](const std::string& host, const StopToken&) {
      KMProbeResult result;
      result.host = host;
      const auto answer = [&](const char* model) {
        result.addresses = {"192.0.2.10"};
        result.model = model;
        result.answers = {{KMProbeWay::Ipp, KMProbeFailure::None, "ipp://192.0.2.10:631/ipp/print"},
                          {KMProbeWay::Snmp, KMProbeFailure::SnmpSilent, "snmp://192.0.2.10"}};
        result.answers[0].model = model;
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
      app.start();
      QCOMPARE(app.waitForDecision(), 2);
      QMessageBox* sheet = app.controller()->alertSheet();
      QVERIFY(sheet);
      QAbstractButton* enter = nullptr;
      for (QAbstractButton* button : sheet->buttons()) {
        if (button->text() == "&Enter Address…") enter = button;
      }
      QVERIFY(enter);
      enter->click();
      // The dialog is created after the click is handled, so it is polled for.
      QTRY_VERIFY(app.controller()->addressDialog());
      AddressDialog* dialog = app.controller()->addressDialog();
      QVERIFY(dialog->isVisible());
      QVERIFY(QTest::qWaitForWindowActive(dialog));
      auto* edit = dialog->findChild<QLineEdit*>("address");
      QVERIFY(edit && edit->hasFocus());
      QCOMPARE(edit->accessibleName(), QString("Host name or IP address of the printer or scanner:"));
      auto* status = dialog->findChild<QLabel*>("status");
      // Types host, presses Return and checks that the busy bar shows and the field is locked
      // until answered arrives.
      const auto ask = [&](const char* host) {
        edit->clear();
        QTest::keyClicks(edit, host);
        // The spy is made before Return so an answer given at once is not missed.
        QSignalSpy answered(dialog, &AddressDialog::answered);
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(dialog->findChild<QProgressBar*>("progressBar")->isVisible());
        QVERIFY(!edit->isEnabled());
        QVERIFY(answered.wait(kDecisionTimeout));
      };
      ask("192.0.2.99");
      QVERIFY2(status->text().startsWith("Nothing answered at 192.0.2.99."), qPrintable(status->text()));
      // The ways' reasons are the probe's words: beside the sentence, not in it.
      QVERIFY(!status->text().contains("timed out"));
      // The probe's per-way reasons go in the status's tool tip.
      QVERIFY(status->toolTip().contains("ipp: timed out"));
      ask("other.example");
      QCOMPARE(status->text(), QString("At other.example, a KM-Other answered (IPP). This model is not supported."));
      // An unsupported answer remembers nothing.
      QVERIFY(search::rememberedAddresses(*search::rememberedAddressesPath()).empty());
      // A supported answer switches to the download screen, closes the dialog and remembers the
      // host with its model.
      ask("printer.example");
      auto* download = qobject_cast<DownloadFineReaderView*>(app.shownScreen());
      QVERIFY(download);
      QVERIFY(download->findChild<QPushButton*>("proDownloadBtn")->isVisible());
      QTRY_VERIFY(!app.controller()->addressDialog());
      QCOMPARE(search::rememberedAddresses(*search::rememberedAddressesPath()),
               (std::vector<search::RememberedAddress>{{"printer.example", "KM-Pro"}}));
    }
    // The second start has an empty bus and no network search, so it finds the device only through
    // the remembered address.
    App next(table_, std::make_shared<usb::test::MemoryBus>(), [] { return nullptr; }, probe);
    next.start();
    QCOMPARE(next.waitForDecision(), 1);
    QVERIFY(qobject_cast<DownloadFineReaderView*>(next.shownScreen()));
    qunsetenv("XDG_CONFIG_HOME");
  }

  // IPP names an unsupported model and SNMP a supported one: the dialog takes the device as the
  // supported one, as the probe command and the search do, and remembers it so.
  void anAddressWhoseWaysNameDifferentModelsIsTakenAsTheSupportedOne() {
    TempDir config;
    qputenv("XDG_CONFIG_HOME", config.path().c_str());
    // The summed-up model is IPP's unsupported one, so the device can be taken as supported only
    // through SNMP's answer.
    const auto probe = [](const std::string& host, const StopToken&) {
      return test::probeNamingTwoModels(host, "192.0.2.10", "KM-Other", "KM-Pro");
    };
    App app(table_, std::make_shared<usb::test::MemoryBus>(), [] { return nullptr; }, probe);
    app.start();
    QCOMPARE(app.waitForDecision(), 2);
    // Opened straight through the controller rather than through the sheet's button.
    app.controller()->showAddressDialog();
    QTRY_VERIFY(app.controller()->addressDialog());
    AddressDialog* dialog = app.controller()->addressDialog();
    dialog->findChild<QLineEdit*>("address")->setText("printer.example");
    QSignalSpy answered(dialog, &AddressDialog::answered);
    // ask() runs the same lookup that Return in the field would.
    dialog->ask();
    QVERIFY(answered.wait(kDecisionTimeout));
    auto* download = qobject_cast<DownloadFineReaderView*>(app.shownScreen());
    QVERIFY2(download, qPrintable(dialog->findChild<QLabel*>("status")->text()));
    QVERIFY(download->findChild<QPushButton*>("proDownloadBtn")->isVisible());
    QCOMPARE(search::rememberedAddresses(*search::rememberedAddressesPath()),
             (std::vector<search::RememberedAddress>{{"printer.example", "KM-Pro"}}));
    qunsetenv("XDG_CONFIG_HOME");
  }

  // A printer on another subnet whose address is not known: a range entered on the sheet is swept,
  // one too large is refused with the reason, a device of a model not supported is named, a
  // supported one leads to the download screen, and the range is asked again at the next start.
  // The sweep asks loopback, where the test's listener takes 127.0.0.1's connects and 127.0.0.2
  // refuses them.
  void aRangeSearchedFromTheSheetLeadsToDownloadAndIsAskedAtTheNextStart() {
    TempDir config;
    qputenv("XDG_CONFIG_HOME", config.path().c_str());
    const test::LoopbackListener ipp;
    // Port 0 means the listener could not bind or listen, so the sweep would have nothing to
    // reach.
    QVERIFY(ipp.port() != 0);
    KMSweepOptions sweep;
    sweep.ippPort = ipp.port();
    // Each address is given at most 300 ms to answer, which keeps the sweep short.
    sweep.answerWait = 300ms;
    // Shared so the test can change the model between sweeps; the probe reads it on each call.
    auto model = std::make_shared<std::string>("KM-Other");
    const auto probe = [model](const std::string& host, const StopToken&) {
      KMProbeResult result;
      result.host = host;
      result.addresses = {host};
      result.model = *model;
      result.answers = {{KMProbeWay::Ipp, KMProbeFailure::None, "ipp://" + host + ":631/ipp/print"}};
      result.answers[0].model = *model;
      return result;
    };
    {
      App app(table_, std::make_shared<usb::test::MemoryBus>(), [] { return nullptr; }, probe, sweep);
      app.start();
      QCOMPARE(app.waitForDecision(), 2);
      QMessageBox* sheet = app.controller()->alertSheet();
      QVERIFY(sheet);
      QAbstractButton* searchRange = nullptr;
      for (QAbstractButton* button : sheet->buttons()) {
        if (button->text() == "Search &a Range…") searchRange = button;
      }
      QVERIFY(searchRange);
      searchRange->click();
      QTRY_VERIFY(app.controller()->rangeDialog());
      RangeDialog* dialog = app.controller()->rangeDialog();
      QVERIFY(QTest::qWaitForWindowActive(dialog));
      QCOMPARE(dialog->windowTitle(), QString("Search a Range"));
      auto* edit = dialog->findChild<QLineEdit*>("range");
      QVERIFY(edit && edit->hasFocus());
      auto* status = dialog->findChild<QLabel*>("status");
      // searches says whether the range is accepted. A refused range answers at once without a
      // busy bar, so answered may already hold its signal.
      const auto ask = [&](const char* range, bool searches) {
        edit->clear();
        QTest::keyClicks(edit, range);
        QSignalSpy answered(dialog, &RangeDialog::answered);
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(dialog->asking(), searches);
        QCOMPARE(dialog->findChild<QProgressBar*>("progressBar")->isVisible(), searches);
        QVERIFY(answered.size() == 1 || answered.wait(kDecisionTimeout));
      };
      // A /8 is far beyond the 1024-address limit, so it is refused before any probe runs.
      ask("10.0.0.0/8", false);
      QCOMPARE(status->text(),
               QString("The range 10.0.0.0/8 cannot be searched:\nIt has more than 1024 addresses: search a smaller part of it."));
      ask("127.0.0.0/30", true);
      QCOMPARE(status->text(),
               QString("Of the 2 addresses of 127.0.0.0/30, 2 answered. These models are not supported: KM-Other (127.0.0.1)."));
      QVERIFY(search::rememberedAddresses(*search::rememberedAddressesPath()).empty());
      *model = "KM-Pro";
      ask("127.0.0.0/30", true);
      QTRY_VERIFY(!app.controller()->rangeDialog());
      auto* download = qobject_cast<DownloadFineReaderView*>(app.shownScreen());
      QVERIFY(download);
      QVERIFY(download->findChild<QPushButton*>("proDownloadBtn")->isVisible());
      // The range itself is remembered, not the address that answered in it.
      QCOMPARE(search::rememberedAddresses(*search::rememberedAddressesPath()),
               (std::vector<search::RememberedAddress>{{"127.0.0.0/30", "KM-Pro"}}));
    }
    App next(table_, std::make_shared<usb::test::MemoryBus>(), [] { return nullptr; }, probe, sweep);
    next.start();
    QCOMPARE(next.waitForDecision(), 1);
    QVERIFY(qobject_cast<DownloadFineReaderView*>(next.shownScreen()));
    qunsetenv("XDG_CONFIG_HOME");
  }

  // The dialog is titled by its task, takes no more than a host name can be and says so, keeps its
  // width whatever is entered and answered, and offers Search only while it is not asking.
  void theAddressDialogTakesOneHostNameAtItsWidth_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("tooLong");
    // 253 is the most characters a host name may have, and the field caps input there.
    QTest::newRow("English") << "en" << "Enter Address" << "A host name has at most 253 characters.";
    QTest::newRow("German") << "de" << "Adresse eingeben" << "Ein Hostname hat höchstens 253 Zeichen.";
  }
  void theAddressDialogTakesOneHostNameAtItsWidth() {
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, tooLong);
    const AppTestBundle bundle(Value(Dictionary{}), {language.toStdString()});
    const auto probe = [](const std::string& host, const StopToken&) {
      KMProbeResult result;
      result.host = host;
      result.answers = {{KMProbeWay::Ipp, KMProbeFailure::TimedOut, "ipp://" + host + ":631/ipp/print"}};
      return result;
    };
    App app(bundle, std::make_shared<usb::test::MemoryBus>(), [] { return nullptr; }, probe);
    app.decide({});
    app.controller()->showAddressDialog();
    AddressDialog* dialog = app.controller()->addressDialog();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(dialog->windowTitle(), title);
    auto* edit = dialog->findChild<QLineEdit*>("address");
    auto* status = dialog->findChild<QLabel*>("status");
    QPushButton* search = nullptr;
    for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>("buttons")->buttons()) {
      if (dialog->findChild<QDialogButtonBox*>("buttons")->buttonRole(button) == QDialogButtonBox::AcceptRole) {
        search = qobject_cast<QPushButton*>(button);
      }
    }
    QVERIFY(search);
    const int width = dialog->width();

    // 300 characters typed leave 253 in the field and show the limit message, without widening the
    // dialog.
    QTest::keyClicks(edit, QString(300, 'a'));
    QCOMPARE(edit->text(), QString(253, 'a'));
    QCOMPARE(status->text(), tooLong);
    QVERIFY(status->isVisible());
    QCOMPARE(dialog->width(), width);

    QSignalSpy answered(dialog, &AddressDialog::answered);
    QVERIFY(search->isEnabled());
    search->click();
    QVERIFY(dialog->asking());
    QVERIFY(!search->isEnabled());
    QVERIFY(!edit->isEnabled());
    // Lets pending layout run so the width compared is the one after the change.
    QApplication::processEvents();
    QCOMPARE(dialog->width(), width);
    // The probe answers at once with a timeout, so answered arrives well inside the wait.
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, kDecisionTimeout);
    QVERIFY(search->isEnabled());
    QApplication::processEvents();
    QCOMPARE(dialog->width(), width);
    // The name is shortened in the middle, and the sentence is whole.
    QVERIFY2(status->text().contains(QChar(0x2026)), qPrintable(status->text()));
    // heightForWidth at the label's width fits its height, so the wrapped sentence is not cut off.
    QVERIFY2(status->heightForWidth(status->width()) <= status->height(), qPrintable(status->text()));
  }

  // Esc and the sheet's own close button (a close event) close it and search again, as Retry does;
  // quitting stays an explicit choice.
  void leavingTheSheetWithoutAChoiceRetries_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("Esc") << true;
    QTest::newRow("its window closed") << false;
  }
  void leavingTheSheetWithoutAChoiceRetries() {
    QFETCH(bool, escape);
    App app(table_);
    app.start();
    SearchDeviceView* first = app.screen();
    QCOMPARE(app.waitForDecision(), 2);
    QMessageBox* sheet = app.controller()->alertSheet();
    // With no device seen, the sheet has no details.
    QVERIFY(sheet && sheet->detailedText().isEmpty());
    if (escape) {
      QTest::keyClick(sheet, Qt::Key_Escape);
    } else {
      // close() sends a close event, as the window system would, and it must be accepted.
      QVERIFY(sheet->close());
    }
    QTRY_VERIFY(app.screen() != first);
    QVERIFY(app.screen()->findChild<QWidget*>("progressBar")->isVisible());
    // The old sheet goes away once the new search starts.
    QTRY_VERIFY(!app.controller()->alertSheet());
    // Leaving the sheet retries but never quits.
    QCOMPARE(app.terminated, 0);
    QCOMPARE(app.waitForDecision(), 2);
    QVERIFY(app.controller()->alertSheet());
  }

  // Ctrl+Q in the active window and closing the main window quit from every screen, with whatever
  // dialog is open over it.
  void ctrlQAndClosingTheWindowQuitFromEveryState_data() {
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("how");
    // Every state is tried both with Ctrl+Q and with closing the main window.
    for (const char* how : {"Ctrl+Q", "close"}) {
      QTest::addRow("sheet, %s", how) << QStringList{} << "" << how;
      QTest::addRow("download screen, %s", how) << QStringList{"KM-Pro"} << "" << how;
      QTest::addRow("About, %s", how) << QStringList{"KM-Pro"} << "about" << how;
      QTest::addRow("About over the sheet, %s", how) << QStringList{} << "about" << how;
      QTest::addRow("Enter Address, %s", how) << QStringList{} << "address" << how;
      QTest::addRow("Enter Address asking, %s", how) << QStringList{} << "asking" << how;
      QTest::addRow("Search a Range, %s", how) << QStringList{} << "range" << how;
      QTest::addRow("Search a Range sweeping, %s", how) << QStringList{} << "sweeping" << how;
      QTest::addRow("address not opened, %s", how) << QStringList{"KM-Pro"} << "unopened" << how;
    }
  }
  void ctrlQAndClosingTheWindowQuitFromEveryState() {
    QFETCH(QStringList, models);
    QFETCH(QString, dialog);
    QFETCH(QString, how);
    // Asks until it is cancelled, as a device that never answers.
    const auto silent = [](const std::string& host, const StopToken& cancel) {
      while (!cancel.cancelled()) std::this_thread::sleep_for(5ms);
      // Once cancelled, it returns the host alone, with no answers.
      KMProbeResult result;
      result.host = host;
      return result;
    };
    App app(table_, std::make_shared<usb::test::MemoryBus>(), [] { return nullptr; }, silent);
    app.decide(models);
    QWidget* shown = nullptr;
    if (dialog == "about") {
      app.window.window()->findChild<QAction*>("actionAbout")->trigger();
      shown = app.window.aboutBox();
    } else if (dialog == "address" || dialog == "asking") {
      app.controller()->showAddressDialog();
      AddressDialog* address = app.controller()->addressDialog();
      QVERIFY(address);
      if (dialog == "asking") {
        address->findChild<QLineEdit*>("address")->setText("192.0.2.99");
        address->ask();
        QVERIFY(address->asking());
      }
      shown = address;
    } else if (dialog == "range" || dialog == "sweeping") {
      app.controller()->showRangeDialog();
      RangeDialog* range = app.controller()->rangeDialog();
      QVERIFY(range);
      if (dialog == "sweeping") {
        // Loopback: the sweep waits 0.9 s for each address, and a probe of one that answers waits
        // for its cancel.
        range->findChild<QLineEdit*>("range")->setText("127.0.0.0/30");
        range->ask();
        QVERIFY(range->asking());
      }
      shown = range;
    } else if (dialog == "unopened") {
      // With openable false the opener fails, and the download screen shows its unopened message.
      app.openable = false;
      // Return on the focused first offer starts the download.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      shown = app.download()->unopenedMessage();
    }
    if (!dialog.isEmpty()) {
      QVERIFY(shown && shown->isVisible());
      shown->activateWindow();
      // Keys go to the active window, so the dialog must hold activation before Ctrl+Q is sent.
      QTRY_COMPARE(QApplication::activeWindow(), shown);
    }
    if (how == "Ctrl+Q") {
      // Ctrl+Q goes to whichever window is active, which may be a dialog rather than the main
      // window.
      QTest::keyClick(QApplication::activeWindow(), Qt::Key_Q, Qt::ControlModifier);
    } else {
      // The window system's close of a window that a modal one blocks never reaches it.
      QCOMPARE(QGuiApplication::modalWindow(), nullptr);
      app.window.window()->close();
    }
    // Every state quits exactly once.
    QCOMPARE(app.terminated, 1);
  }

  // The first offer has the focus and Enter takes it; without an offer, Close does.
  void enterActivatesTheDefaultButton_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("focused");
    QTest::addColumn<QString>("opened");
    QTest::newRow("both editions") << "KM-Both" << "proDownloadBtn" << "FRPro_Mac.dmg";
    QTest::newRow("Sprint only") << "KM-Sprint" << "sprintDownloadBtn" << "FR12Sprint_Mac.dmg";
    // Without an edition Close is the default, and Return ends the application.
    QTest::newRow("no edition") << "KM-None" << "closeButton" << "";
  }
  void enterActivatesTheDefaultButton() {
    QFETCH(QString, model);
    QFETCH(QString, focused);
    QFETCH(QString, opened);
    App app(table_);
    app.decide({model});
    QCOMPARE(QApplication::focusWidget()->objectName(), focused);
    // The controller's default button is the one holding focus.
    QCOMPARE(app.controller()->defaultButton(), QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // One URL is opened for an offer; for Close none is, and it terminates instead.
    QCOMPARE(app.opened.size(), size_t{opened.isEmpty() ? 0u : 1u});
    if (!opened.isEmpty()) QVERIFY(app.opened[0].path().endsWith(opened));
    QCOMPARE(app.terminated, opened.isEmpty() ? 1 : 0);
    // Enter that reaches the window itself, with the focus on no button, takes the default too.
    QTest::keyClick(app.window.window(), Qt::Key_Enter);
    // The second Enter opens a second time, or terminates a second time.
    QCOMPARE(app.opened.size(), size_t{opened.isEmpty() ? 0u : 2u});
    QCOMPARE(app.terminated, opened.isEmpty() ? 2 : 0);
  }

  void tabFollowsTheReadingOrder_data() {
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<bool>("unopenable");
    QTest::newRow("both editions") << QStringList{"KM-Both"} << false;
    QTest::newRow("Sprint only") << QStringList{"KM-Sprint"} << false;
    QTest::newRow("no edition") << QStringList{"KM-None"} << false;
    QTest::newRow("the sheet") << QStringList{} << false;
    // With openable false the message box becomes the window whose order is checked.
    QTest::newRow("a download without a browser") << QStringList{"KM-Pro"} << true;
  }
  void tabFollowsTheReadingOrder() {
    QFETCH(QStringList, models);
    QFETCH(bool, unopenable);
    App app(table_);
    app.decide(models);
    if (unopenable) {
      app.openable = false;
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      QMessageBox* message = app.download()->unopenedMessage();
      QVERIFY(message);
      message->activateWindow();
      QTRY_COMPARE(QApplication::activeWindow(), message);
    }
    QWidget* window = QApplication::activeWindow();
    // The on-screen order of the active window is compared with where Tab really goes.
    QList<QWidget*> order = readingOrder(window);
    QVERIFY(order.size() >= 2);
    const QList<QWidget*> cycle = tabCycle();
    // The cycle starts at the first focus, which need not come first on screen.
    const qsizetype start = order.indexOf(cycle.first());
    QVERIFY(start >= 0);
    std::rotate(order.begin(), order.begin() + start, order.end());
    const auto names = [](const QList<QWidget*>& widgets) {
      QStringList list;
      // Object name and text together tell widgets apart in a failure message, unnamed ones
      // included.
      for (QWidget* widget : widgets) list << widget->objectName() + "|" + widget->property("text").toString();
      return list;
    };
    QCOMPARE(names(cycle), names(order));
  }

  // Tab and assistive technology go through each window's buttons in their order on screen: top to
  // bottom, and in a row in the reading direction.
  void buttonsAreReadInTheirOrderOnScreen_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<bool>("rightToLeft");
    for (const bool rightToLeft : {false, true}) {
      for (const char* screen : {"searching", "KM-Both", "KM-Sprint", "KM-None", "sheet", "sheet with details",
                                 "unopened", "address", "range", "about"}) {
        // Each screen appears once per direction, twenty rows in all.
        QTest::addRow("%s%s", screen, rightToLeft ? ", right to left" : "") << screen << rightToLeft;
      }
    }
  }
  void buttonsAreReadInTheirOrderOnScreen() {
    QFETCH(QString, screen);
    QFETCH(bool, rightToLeft);
    // The layout direction is application-wide, so Restore sets it back to left-to-right even when
    // a check fails and the slot returns early.
    QApplication::setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    const struct Restore {
      ~Restore() { QApplication::setLayoutDirection(Qt::LeftToRight); }
    } restore;
    App app(table_);
    QWidget* window = app.window.window();
    if (screen == "searching") {
      app.start();
    } else if (screen.startsWith("sheet")) {
      app.start();
      // An unlisted model adds details, and the sheet then has 5 push buttons instead of 4.
      if (screen == "sheet with details") app.found("KM-Unlisted");
      QVERIFY(app.waitForDecision() != 0);
      window = app.controller()->alertSheet();
      QVERIFY(window);
      QCOMPARE(window->findChildren<QPushButton*>().size(), screen == "sheet" ? 4 : 5);
    } else if (screen == "address") {
      app.decide({});
      app.controller()->showAddressDialog();
      window = app.controller()->addressDialog();
    } else if (screen == "range") {
      app.decide({});
      app.controller()->showRangeDialog();
      window = app.controller()->rangeDialog();
    } else if (screen == "about") {
      app.decide({"KM-Pro"});
      // window is still the main window here, whose About action is triggered.
      window->findChild<QAction*>("actionAbout")->trigger();
      window = app.window.aboutBox();
    } else if (screen == "unopened") {
      app.decide({"KM-Pro"});
      app.openable = false;
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      window = app.download()->unopenedMessage();
    } else {
      app.decide({screen});
    }
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Lets layout settle so the button positions are final before they are sorted.
    QApplication::processEvents();

    QList<QAbstractButton*> buttons;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
      // Buttons of other top-level windows are left out, just as readingOrder does.
      if (button->isVisible() && button->window() == window) buttons << button;
    }
    std::sort(buttons.begin(), buttons.end(), [window, rightToLeft](QAbstractButton* a, QAbstractButton* b) {
      const QRect ra(a->mapTo(window, QPoint()), a->size()), rb(b->mapTo(window, QPoint()), b->size());
      // One row: their heights overlap.
      if (ra.bottom() < rb.top() || rb.bottom() < ra.top()) return ra.top() < rb.top();
      return rightToLeft ? ra.right() > rb.right() : ra.left() < rb.left();
    });
    QStringList onScreen;
    for (QAbstractButton* button : buttons) onScreen << button->text();

    QStringList focusChain;
    for (QWidget* next = window->nextInFocusChain(); next != window; next = next->nextInFocusChain()) {
      auto* button = qobject_cast<QAbstractButton*>(next);
      // Each text is taken once, at its first place in the chain.
      if (button && buttons.contains(button) && !focusChain.contains(button->text())) focusChain << button->text();
    }
    // The chain is a ring: Tab goes round it from the first focus, wherever the window's start is.
    const qsizetype first = focusChain.indexOf(onScreen.first());
    QVERIFY(first >= 0);
    std::rotate(focusChain.begin(), focusChain.begin() + first, focusChain.end());
    QCOMPARE(focusChain, onScreen);

    QStringList read;
    // Walks the accessibility tree depth-first, collecting the window's visible buttons in the
    // order assistive technology meets them.
    const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
      if (!node) return;
      if (auto* button = qobject_cast<QAbstractButton*>(node->object()); button && buttons.contains(button)) {
        read << button->text();
      }
      for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(window));
    QCOMPARE(read, onScreen);
  }

  // Every button and menu item has a mnemonic, and none is used twice in a window or menu.
  void noMnemonicIsUsedTwice_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en";
    QTest::newRow("German") << "de";
  }
  void noMnemonicIsUsedTwice() {
    QFETCH(QString, language);
    const AppTestBundle bundle(
        Value(Dictionary{{"KM-Both", modelRow(true, true)}}), {language.toStdString()});
    {
      App app(bundle);
      // With openable false, clicking an offer brings up the unopened message, whose buttons are
      // checked too.
      app.openable = false;
      app.decide({"KM-Both"});
      QMenuBar* menuBar = app.window.window()->menuBar();
      QStringList window = buttonTexts(app.window.window());
      for (QAction* menu : menuBar->actions()) {
        window << menu->text();
        QStringList items;
        for (QAction* item : menu->menu()->actions()) items << item->text();
        // Items are checked within their own menu; menu titles join the window's list with its
        // buttons.
        checkMnemonics(menu->text(), items);
      }
      checkMnemonics("download screen", window);
      app.download()->offers().first()->click();
      QVERIFY(app.download()->unopenedMessage());
      checkMnemonics("download that cannot be opened", buttonTexts(app.download()->unopenedMessage()));
    }
    App app(bundle);
    app.decide({});
    checkMnemonics("sheet", buttonTexts(app.controller()->alertSheet()));
    for (QAbstractButton* button : app.controller()->alertSheet()->buttons()) {
      // Clicks the sheet's Enter Address button, found by a word in either language.
      if (button->text().contains(language == "en" ? "Address" : "Adresse")) button->click();
    }
    QTRY_VERIFY(app.controller()->addressDialog());
    checkMnemonics("address dialog", buttonTexts(app.controller()->addressDialog()));
    // The range dialog is opened through the controller, then checked the same way.
    app.controller()->showRangeDialog();
    QTRY_VERIFY(app.controller()->rangeDialog());
    checkMnemonics("range dialog", buttonTexts(app.controller()->rangeDialog()));
  }

  void aDownloadThatCannotBeOpenedShowsItsAddressToCopy() {
    App app(table_);
    app.openable = false;
    app.decide({"KM-Sprint"});
    app.download()->findChild<QPushButton*>("sprintDownloadBtn")->click();
    QCOMPARE(app.opened.size(), size_t{1});
    QMessageBox* message = app.download()->unopenedMessage();
    QVERIFY(message && message->isVisible());
    const QString address = app.opened[0].toString();
    // The message ends with the URL on its own line, and its text can be selected by mouse or
    // keyboard.
    QVERIFY2(message->informativeText().endsWith("\n" + address), qPrintable(message->informativeText()));
    QVERIFY(message->textInteractionFlags().testFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard));
    // Cleared first so the copied text is known to come from the click.
    QGuiApplication::clipboard()->clear();
    QAbstractButton* copy = nullptr;
    for (QAbstractButton* button : message->buttons()) {
      // The copy button is the one with ActionRole, apart from the standard buttons.
      if (message->buttonRole(button) == QMessageBox::ActionRole) copy = button;
    }
    QVERIFY(copy);
    QCOMPARE(copy->text(), QString("Copy &Address"));
    copy->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), address);
  }

  // Search Again leaves the download screen, with or without an edition, for a new search.
  void searchAgainStartsANewSearch_data() {
    QTest::addColumn<QString>("model");
    QTest::newRow("with an edition") << "KM-Pro";
    QTest::newRow("without an edition") << "KM-None";
  }
  void searchAgainStartsANewSearch() {
    QFETCH(QString, model);
    App app(table_);
    app.decide({model});
    auto* again = app.window.window()->findChild<QPushButton*>("searchAgainButton");
    QVERIFY(again->isVisible());
    QCOMPARE(again->text(), QString("Search &Again"));
    SearchDeviceView* first = app.screen();
    again->click();
    // The new search screen is in place at once, without waiting.
    QVERIFY(app.screen() != first);
    QCOMPARE(app.shownScreen(), app.screen());
    QVERIFY(!again->isVisible());
    QVERIFY(!app.closeButton()->isEnabled());
    // No default button while the search runs.
    QVERIFY(!app.controller()->defaultButton());
    QCOMPARE(app.waitForDecision(), 2);  // the device is not found again
    QVERIFY(app.controller()->alertSheet());
  }

  // What assistive technology reads: the busy bar says what it waits for, the sheet's icon what it
  // means; the separator line is not read at all.
  void assistiveTechnologyReadsContentNotDecoration() {
    App app(table_);
    app.start();
    QCOMPARE(app.screen()->findChild<QProgressBar*>("progressBar")->accessibleName(),
             QString("Searching for your printers and scanners…"));
    QAccessibleInterface* separator =
        QAccessible::queryAccessibleInterface(app.window.window()->findChild<QWidget*>("separator"));
    // The separator is marked invisible to assistive technology, while the close button is not.
    QVERIFY(separator && separator->state().invisible);
    QVERIFY(!QAccessible::queryAccessibleInterface(app.closeButton())->state().invisible);
    QCOMPARE(app.waitForDecision(), 2);
    auto* icon = app.controller()->alertSheet()->findChild<QLabel*>("qt_msgboxex_icon_label");
    QVERIFY(icon && !icon->pixmap().isNull());
    // The icon is named by what it means.
    QCOMPARE(icon->accessibleName(), QString("Information"));
  }

  // Widening the window widens the text, not the buttons.
  void buttonsKeepTheirWidthWhenTheWindowWidens() {
    App app(table_);
    app.decide({"KM-Both"});
    QList<QPushButton*> buttons = app.download()->offers();
    buttons << app.closeButton() << app.window.window()->findChild<QPushButton*>("searchAgainButton");
    QList<int> widths;
    for (QPushButton* button : buttons) widths << button->width();
    auto* text = app.download()->findChild<QLabel*>("proText");
    const int textWidth = text->width();
    // Doubling the width must widen the text label while every button keeps its width.
    app.window.window()->resize(app.window.window()->width() * 2, app.window.window()->height());
    QTRY_VERIFY(text->width() > textWidth);
    for (qsizetype i = 0; i < buttons.size(); ++i) QCOMPARE(buttons[i]->width(), widths[i]);
  }

  void aboutGivesDescriptionVersionLicenceAndWebSiteUnderTheIcon() {
    QApplication::setWindowIcon(QIcon());  // not the one an earlier window set
    App app(table_);
    app.start();
    const QString about = app.window.aboutText();
    for (const QString& part : {QString("Finds your printers and scanners"), "Version " + QApplication::applicationVersion(),
                                QString("All rights reserved."),
                                QString("<a href=\"https://www.kelmot.example/kmsearch\">")}) {
      QVERIFY2(about.contains(part), qPrintable(about));
    }
    // The icon About and the window show: the theme's, else the one built in, at every size.
    const QIcon icon = QApplication::windowIcon();
    QVERIFY(!icon.isNull());
    // Asking for 256 pixels gives a 256-wide pixmap.
    QCOMPARE(icon.pixmap(256).width(), 256);
  }

  // Qt's own texts follow the application's language: German with the German catalogue, English
  // for a language the application has no catalogue for, even where Qt has one.
  void qtsOwnTextsOnlyInTheApplicationsLanguage_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("details");
    QTest::newRow("German") << "de" << "Details einblenden...";
    QTest::newRow("French") << "fr" << "Show Details...";
  }
  void qtsOwnTextsOnlyInTheApplicationsLanguage() {
    QFETCH(QString, language);
    QFETCH(QString, details);
    // Skipped when the system has no Qt catalogue for the language, since then the expected text
    // cannot appear.
    const QString qtCatalogue = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_" + language + ".qm";
    if (!QFile::exists(qtCatalogue)) QSKIP(qPrintable("no Qt catalogue " + qtCatalogue + " (qt6-translations-l10n)"));
    const AppTestBundle bundle(Value(Dictionary{}), {language.toStdString()});
    App app(bundle);
    // Checked after App is built, which sets up the translators.
    QCOMPARE(QCoreApplication::translate("QMessageBox", "Show Details..."), details);
  }
  void theDownloadScreenNamesTheDevicesAndAModelWithoutEdition_data() {
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<QString>("found");
    QTest::addColumn<bool>("noEdition");
    QTest::newRow("one") << QStringList{"KM-Pro"} << "Found: <b>KM-Pro</b>" << false;
    // A model found twice is named once, and two names are joined with "and".
    QTest::newRow("two, one twice") << QStringList{"KM-Pro", "KM-Sprint", "KM-Pro"}
                                    << "Found: <b>KM-Pro and KM-Sprint</b>" << false;
    QTest::newRow("no edition") << QStringList{"KM-None"} << "Found: <b>KM-None</b>" << true;
  }
  void theDownloadScreenNamesTheDevicesAndAModelWithoutEdition() {
    QFETCH(QStringList, models);
    QFETCH(QString, found);
    QFETCH(bool, noEdition);
    // The names are joined in the window's language, not the system's.
    const QLocale system;
    // A French default locale must not change the joining word; the guard restores the locale the
    // system had.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    const auto restore = qScopeGuard([&] { QLocale::setDefault(system); });
    App app(table_);
    app.start();
    for (const QString& model : models) app.found(model.toUtf8().constData());
    QCOMPARE(app.waitForDecision(), 1);
    auto* download = qobject_cast<DownloadFineReaderView*>(app.shownScreen());
    QVERIFY(download);
    QCOMPARE(download->findChild<QLabel*>("foundText")->text(), found);
    auto* line = download->findChild<QLabel*>("noEditionText");
    QCOMPARE(line->isVisible(), noEdition);
    if (noEdition) QCOMPARE(line->text(), "No edition of FineReader is offered for KM-None, though it is supported.");
  }

  // The window keeps the height it had while searching on every download screen, in both
  // languages: it neither jumps nor clips.
  void everyScreenHasTheSameWindowHeight_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("models");
    for (const char* language : {"en", "de"}) {
      QTest::addRow("%s, one edition", language) << language << QStringList{"KM-Pro"};
      QTest::addRow("%s, two editions", language) << language << QStringList{"KM-Both"};
      QTest::addRow("%s, no edition", language) << language << QStringList{"KM-None"};
      QTest::addRow("%s, three models", language) << language << QStringList{"KM-Pro", "KM-Sprint", "KM-None"};
    }
  }
  void everyScreenHasTheSameWindowHeight() {
    QFETCH(QString, language);
    QFETCH(QStringList, models);
    const AppTestBundle table(Value(Dictionary{{"KM-Both", modelRow(true, true)},
                                               {"KM-Pro", modelRow(true, false)},
                                               {"KM-Sprint", modelRow(false, true)},
                                               {"KM-None", modelRow(false, false)}}),
                              {language.toStdString()});
    App app(table);
    app.start();
    QVERIFY(QTest::qWaitForWindowExposed(app.window.window()));
    // Short waits let the window settle before and after the screen change, so the heights
    // compared are final.
    QTest::qWait(50);
    const int searching = app.window.window()->height();
    for (const QString& model : models) app.found(model.toUtf8().constData());
    QCOMPARE(app.waitForDecision(), 1);
    QVERIFY(app.download());
    QTest::qWait(50);
    QCOMPARE(app.window.window()->height(), searching);
  }

  void eachDownloadButtonNamesItsEditionForAssistiveTechnology() {
    App app(table_);
    app.start();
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
    // A 14-point application font, which every widget created afterwards takes.
    large.setPointSize(14);
    QApplication::setFont(large);
    const struct Restore {
      QFont font;
      ~Restore() { QApplication::setFont(font); }
    } restore{original};
    const AppTestBundle bundle(Value(Dictionary{{"KM-Both", modelRow(true, true)}}), {language.toStdString()});
    App app(bundle);
    app.start();
    app.found("KM-Both");
    const auto checkLabels = [&](const char* screen) {
      QApplication::processEvents();
      for (QLabel* label : app.window.window()->findChildren<QLabel*>()) {
        if (!label->isVisible()) continue;
        // A word-wrapped label needs its minimum width and the height for its current width; any
        // other label needs its size hint.
        const QSize needed = label->wordWrap() ? QSize(label->minimumSizeHint().width(),
                                                       label->heightForWidth(label->width()))
                                               : label->sizeHint();
        QVERIFY2(needed.width() <= label->width() && needed.height() <= label->height(),
                 qPrintable(QString("%1: %2 needs %3x%4, has %5x%6").arg(screen, label->objectName())
                                .arg(needed.width()).arg(needed.height()).arg(label->width()).arg(label->height())));
      }
      for (QPushButton* button : app.window.window()->findChildren<QPushButton*>()) {
        if (!button->isVisible()) continue;
        // Every visible button must be at least as wide as its size hint.
        QVERIFY2(button->sizeHint().width() <= button->width(), qPrintable(button->objectName()));
      }
    };
    // Checked once on the search screen before the decision, then again on the download screen.
    checkLabels("search");
    QCOMPARE(app.waitForDecision(), 1);
    checkLabels("download");
  }
};

}  // namespace km::app

// QTEST_MAIN builds the QApplication and runs each private slot in turn, with each _data slot
// giving its rows.
QTEST_MAIN(km::app::FlowTest)
#include "FlowTest.moc"
