#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "app/InterfaceLoader.h"
#include "platform/Bundle.h"
#include "search/Addresses.h"

class QLabel;
class QMessageBox;
class QPushButton;

namespace km::app {

// The screen shown after a successful search: up to two editions, each with a download button
// that hands the edition's address to the desktop's browser, or shows the address when no browser
// takes it.
class DownloadFineReaderView : public QWidget, public InterfaceView {
  Q_OBJECT

 public:
  // Whether the desktop opened the address.
  using UrlOpener = std::function<bool(const QUrl&)>;

  DownloadFineReaderView(const Bundle& bundle, UrlOpener openUrl, QWidget* parent = nullptr);

  void awakeFromNib() override;
  void setProFlag(bool pro, bool sprint);
  // Names the supported models found (each once); says so when none of them comes with an edition.
  void setFoundModels(const std::vector<std::string>& models, bool anyEdition);

  // Names the devices asked at their remembered addresses, each with a Forget button that hands its
  // address to forget and takes it off the screen.
  void setRemembered(const std::vector<search::RememberedAddress>& devices,
                     std::function<void(const std::string& address)> forget);
  // The Forget buttons shown, in reading order.
  QList<QPushButton*> forgetButtons() const;

  QUrl proAddress() const;
  QUrl sprintAddress() const;
  // The download buttons shown, in reading order.
  QList<QPushButton*> offers() const;
  QMessageBox* unopenedMessage() const { return unopened_; }

 private:
  void open(const QUrl& address);

  const Bundle& bundle_;
  UrlOpener openUrl_;
  QPointer<QLabel> foundText_;
  QPointer<QLabel> noEditionText_;
  QPointer<QLabel> proText_;
  QPointer<QLabel> sprintText_;
  QPointer<QPushButton> proDownloadBtn_;
  QPointer<QPushButton> sprintDownloadBtn_;
  QPointer<QMessageBox> unopened_;
  QPointer<QLabel> rememberedText_;
  QList<QPointer<QPushButton>> forgetButtons_;
};

}  // namespace km::app
