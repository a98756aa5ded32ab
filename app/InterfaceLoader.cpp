/*
 * Loads the bundle's Designer files into widgets. Registered class names are built through their
 * factories and the rest through QUiLoader, then awakeFromNib runs on a top-level InterfaceView.
 * The library paths are emptied while QUiLoader, the later base, is constructed, and restored
 * right after.
 */
#include "app/InterfaceLoader.h"

#include <QCoreApplication>
#include <QFile>
#include <QtGlobal>
#include <QWidget>

namespace km::app {

WithoutDesignerPlugins::WithoutDesignerPlugins() : libraryPaths_(QCoreApplication::libraryPaths()) {
  // Runs before QUiLoader's constructor, which looks through the library paths for plugins.
  QCoreApplication::setLibraryPaths({});
}

void WithoutDesignerPlugins::restoreLibraryPaths() { QCoreApplication::setLibraryPaths(libraryPaths_); }

InterfaceLoader::InterfaceLoader(const Bundle& bundle) : bundle_(bundle) {
  // QUiLoader now exists, so the application's other plugins get their paths back, while the
  // loader's own plugin paths are emptied.
  restoreLibraryPaths();
  clearPluginPaths();
}

void InterfaceLoader::registerClass(const QString& className, Factory factory) {
  factories_.insert_or_assign(className, std::move(factory));
}

QWidget* InterfaceLoader::loadView(const QString& name, QWidget* parent) {
  const auto path = bundle_.pathForResource(name.toStdString(), "ui", "ui");
  if (!path) return nullptr;
  QFile file(QString::fromStdString(path->string()));
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  QWidget* view = load(&file, parent);
  if (!view) qWarning("cannot build %s: %s", qPrintable(file.fileName()), qPrintable(errorString()));
  if (auto* screen = dynamic_cast<InterfaceView*>(view)) screen->awakeFromNib();
  return view;
}

QWidget* InterfaceLoader::createWidget(const QString& className, QWidget* parent, const QString& name) {
  const auto it = factories_.find(className);
  if (it == factories_.end()) return QUiLoader::createWidget(className, parent, name);
  QWidget* widget = it->second(parent);
  widget->setObjectName(name);
  return widget;
}

}  // namespace km::app
