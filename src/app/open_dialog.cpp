#include "app/open_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QWidget>

namespace tolvane::app {

TOpenDialog::TOpenDialog(QWidget* owner) : QObject(owner), owner_(owner), chooser_(systemChooser()) {}

TOpenDialog::Chooser TOpenDialog::systemChooser() {
    return [this](QWidget* owner, const QString& filter) { return runSystemDialog(owner, filter); };
}

QString TOpenDialog::filter() const { return tr("AVI视频文件 (*.avi)"); }

bool TOpenDialog::execute() {
    const std::optional<QString> chosen = chooser_(owner_, filter());
    if (!chosen || chosen->isEmpty()) return false;
    fileName_ = QDir::toNativeSeparators(*chosen);
    return true;
}

void TOpenDialog::setChooser(Chooser chooser) {
    chooser_ = chooser ? std::move(chooser) : systemChooser();
}

QString TOpenDialog::folderOf(const QString& name) {
    if (name.trimmed().isEmpty()) return QString();
    const QFileInfo file(QDir::fromNativeSeparators(name));
    const QFileInfo folder(file.absolutePath());
    return folder.isDir() ? folder.absoluteFilePath() : QString();
}

void TOpenDialog::configure(QFileDialog& dialog, const QString& filter) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(QString());
    // The native Windows dialog shows no read-only box for Qt; the widget
    // based one has none either.
}

std::optional<QString> TOpenDialog::runSystemDialog(QWidget* owner, const QString& filter) const {
    QFileDialog dialog(owner);
    configure(dialog, filter);
    if (!title_.isEmpty()) dialog.setWindowTitle(title_);
    if (!startFolder_.isEmpty()) dialog.setDirectory(startFolder_);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return QFileInfo(files.first()).absoluteFilePath();
}

}  // namespace tolvane::app
