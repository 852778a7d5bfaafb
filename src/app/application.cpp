#include "app/application.h"

#include <QDir>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>
#include <exception>

#include "app/artwork.h"

namespace tolvane::app {

namespace {

// An exception that is not a std::exception carries no message of its own.
const char* const kUnknownException = "未知异常";

// Qt's own texts (the file dialog's "Open", "Look in", "Cancel", the
// buttons of a message box) in the window's language, whatever the
// system's. Debian ships them in qt6-translations-l10n, in Qt's
// translations folder; a Windows build carries them in "translations"
// beside the program.
void loadQtTranslations(QCoreApplication& application) {
    const QStringList folders{QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                              QCoreApplication::applicationDirPath() + QStringLiteral("/translations")};
    auto* translator = new QTranslator(&application);
    for (const QString& folder : folders) {
        if (translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
            QCoreApplication::installTranslator(translator);
            return;
        }
    }
    delete translator;
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("AVI文件修复工具"));
    setWindowIcon(programIcon());
    // Ties the windows to tolvane.desktop, whose icon and name a Wayland
    // desktop then shows for them.
    setDesktopFileName(QStringLiteral("tolvane"));
    loadQtTranslations(*this);
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        showException(QString::fromUtf8(e.what()));
    } catch (...) {
        showException(QString::fromUtf8(kUnknownException));
    }
    return false;
}

int Application::run(const std::function<int()>& startUp) {
    try {
        return startUp();
    } catch (const std::exception& e) {
        showException(QString::fromUtf8(e.what()));
    } catch (...) {
        showException(QString::fromUtf8(kUnknownException));
    }
    return 1;
}

void Application::showException(const QString& message) {
    QMessageBox box(QMessageBox::Critical, applicationName(), message, QMessageBox::Ok);
    box.exec();
}

}  // namespace tolvane::app
