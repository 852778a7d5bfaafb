#include "app/open_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QWidget>

namespace tolvane::app {

TOpenDialog::TOpenDialog(QWidget* owner)
    : QObject(owner), owner_(owner), chooser_(&TOpenDialog::runSystemDialog) {}

QString TOpenDialog::filter() const { return QStringLiteral("AVI视频文件 (*.avi)"); }

bool TOpenDialog::execute() {
    const std::optional<QString> chosen = chooser_(owner_, filter());
    if (!chosen || chosen->isEmpty()) return false;
    fileName_ = QDir::toNativeSeparators(*chosen);
    return true;
}

void TOpenDialog::setChooser(Chooser chooser) {
    chooser_ = chooser ? std::move(chooser) : Chooser(&TOpenDialog::runSystemDialog);
}

void TOpenDialog::configure(QFileDialog& dialog, const QString& filter) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(QString());
    // The native Windows dialog shows no read-only box for Qt; the widget
    // based one has none either.
}

std::optional<QString> TOpenDialog::runSystemDialog(QWidget* owner, const QString& filter) {
    QFileDialog dialog(owner);
    configure(dialog, filter);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return QFileInfo(files.first()).absoluteFilePath();
}

}  // namespace tolvane::app
