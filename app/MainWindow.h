#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTranslator>

#include <chrono>
#include <memory>

#include "app/AppDelegate.h"
#include "app/DownloadFineReaderView.h"
#include "app/GLibContextPump.h"
#include "app/InterfaceLoader.h"
#include "app/SearchDeviceView.h"
#include "app/ViewController.h"
#include "platform/Bundle.h"

namespace km::app {

struct AppEnvironment {
  search::SearchEnvironment search;
  DownloadFineReaderView::UrlOpener openUrl;  // empty: the desktop's handler
  std::chrono::milliseconds period = ViewController::kSearchPeriod;
  std::function<void()> terminate;            // empty: leave the application's event loop
};

// The main interface file with its delegate and controller: what the platform would load at start.
class MainWindow {
 public:
  MainWindow(std::shared_ptr<const Bundle> bundle, AppEnvironment environment);
  ~MainWindow();

  // Loads the window; false when the interface file is missing or has no main window.
  bool load();
  // Shows the window and starts the first search.
  void start();

  QMainWindow* window() const { return window_; }
  ViewController* controller() const { return controller_; }
  // The About box's text: description, version, licence and web site.
  QString aboutText() const;
  // Help > About: the box with the icon and aboutText, one at a time.
  void showAbout();
  QMessageBox* aboutBox() const { return about_; }

 private:
  void connectMenu();
  void setWindowIcon();
  void loadQtTranslations();

  std::shared_ptr<const Bundle> bundle_;
  AppEnvironment environment_;
  std::unique_ptr<GLibContextPump> pump_;
  InterfaceLoader loader_;
  QPointer<QMainWindow> window_;
  std::unique_ptr<AppDelegate> delegate_;
  QPointer<ViewController> controller_;
  QPointer<QMessageBox> about_;
  QTranslator qtTexts_;
};

}  // namespace km::app
