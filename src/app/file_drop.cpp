#include "app/file_drop.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <utility>

namespace tolvane::app {

namespace {

bool namesAviFile(const QString& path) {
    return path.endsWith(QLatin1String(".avi"), Qt::CaseInsensitive) && !QFileInfo(path).isDir();
}

// The action a drop of a file is taken with: a copy, or a link where the
// source offers no copy. Never a move. Qt::IgnoreAction: refuse the drop.
Qt::DropAction fileDropAction(Qt::DropActions offered) {
    if (offered & Qt::CopyAction) return Qt::CopyAction;
    if (offered & Qt::LinkAction) return Qt::LinkAction;
    return Qt::IgnoreAction;
}

class FileDropFilter : public QObject {
public:
    FileDropFilter(QObject* parent, std::function<void(const QString&)> open)
        : QObject(parent), open_(std::move(open)) {}

protected:
    // Enter, move and drop all carry the data and the offered actions; each
    // must be accepted for the drop to be allowed where the cursor is.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
            return QObject::eventFilter(watched, event);
        }
        auto* drop = static_cast<QDropEvent*>(event);
        const QString path = draggedAviFile(*drop->mimeData());
        // Not a file for us: the control handles it as it always has.
        if (path.isEmpty()) return false;
        const Qt::DropAction action = fileDropAction(drop->possibleActions());
        if (action == Qt::IgnoreAction) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(action);
        drop->accept();
        if (type == QEvent::Drop) open_(path);
        return true;
    }

private:
    std::function<void(const QString&)> open_;
};

}  // namespace

QString startupFile(const QStringList& arguments) {
    const QStringList names = arguments.mid(1);
    if (names.isEmpty()) return {};
    QString chosen = names.first();
    for (const QString& name : names) {
        if (namesAviFile(name)) {
            chosen = name;
            break;
        }
    }
    if (chosen.isEmpty()) return {};
    return QDir::toNativeSeparators(QFileInfo(chosen).absoluteFilePath());
}

QString draggedAviFile(const QMimeData& data) {
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (namesAviFile(path)) return QDir::toNativeSeparators(path);
    }
    return {};
}

void acceptFileDrops(QWidget& window, std::function<void(const QString&)> open) {
    auto* filter = new FileDropFilter(&window, std::move(open));
    window.setAcceptDrops(true);
    window.installEventFilter(filter);
    // A drag goes to the innermost control under the cursor that takes drops
    // (the name box, the log's viewport), not to the window behind it.
    for (QWidget* control : window.findChildren<QWidget*>()) control->installEventFilter(filter);
}

}  // namespace tolvane::app
