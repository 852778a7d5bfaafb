#include "app/save_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QWidget>

namespace tolvane::app {

TSaveDialog::TSaveDialog(QWidget* owner) : QObject(owner), owner_(owner), chooser_(systemChooser()) {}

TSaveDialog::Chooser TSaveDialog::systemChooser() {
    return [this](QWidget* owner, const QString& filter, const QString& suggested) {
        return runSystemDialog(owner, filter, suggested);
    };
}

QString TSaveDialog::filter() const { return tr("AVI视频文件 (*.avi)"); }

bool TSaveDialog::execute(const QString& suggested) {
    const std::optional<QString> chosen = chooser_(owner_, filter(), suggested);
    if (!chosen || chosen->isEmpty()) return false;
    fileName_ = QDir::toNativeSeparators(*chosen);
    return true;
}

void TSaveDialog::setChooser(Chooser chooser) { chooser_ = chooser ? std::move(chooser) : systemChooser(); }

void TSaveDialog::configure(QFileDialog& dialog, const QString& filter) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(QStringLiteral("avi"));
    // The rebuild refuses an existing name itself, before it writes anything.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
}

std::optional<QString> TSaveDialog::runSystemDialog(QWidget* owner, const QString& filter,
                                                    const QString& suggested) const {
    QFileDialog dialog(owner);
    configure(dialog, filter);
    if (!title_.isEmpty()) dialog.setWindowTitle(title_);
    const QFileInfo file(QDir::fromNativeSeparators(suggested));
    if (file.absoluteDir().exists()) dialog.setDirectory(file.absolutePath());
    dialog.selectFile(file.fileName());
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return QFileInfo(files.first()).absoluteFilePath();
}

}  // namespace tolvane::app
