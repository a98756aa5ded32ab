#pragma once

#include <QString>
#include <QStringList>
#include <QUiLoader>

#include <functional>
#include <map>

#include "platform/Bundle.h"

class QWidget;

namespace km::app {

// A screen class built from an interface file; awakeFromNib runs once the file's widgets exist.
class InterfaceView {
 public:
  virtual ~InterfaceView() = default;
  virtual void awakeFromNib() = 0;
};

// Keeps the loader from loading Designer's widget plugins, which it does as it is constructed: our
// files use the toolkit's widgets and our own classes only, and the plugins would bring in large
// unrelated libraries (Qt Quick among them) at every start.
class WithoutDesignerPlugins {
 protected:
  WithoutDesignerPlugins();
  void restoreLibraryPaths();

 private:
  QStringList libraryPaths_;
};

// Builds widgets from the Qt Designer files ui/<name>.ui of the bundle at run time. Files may use
// the screen classes registered here as their top-level widget class.
class InterfaceLoader : private WithoutDesignerPlugins, public QUiLoader {
 public:
  using Factory = std::function<QWidget*(QWidget* parent)>;

  explicit InterfaceLoader(const Bundle& bundle);
  void registerClass(const QString& className, Factory factory);

  // The file's top-level widget with awakeFromNib run, or nullptr when the file is missing or broken.
  QWidget* loadView(const QString& name, QWidget* parent = nullptr);

 protected:
  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override;

 private:
  const Bundle& bundle_;
  std::map<QString, Factory> factories_;
};

}  // namespace km::app
