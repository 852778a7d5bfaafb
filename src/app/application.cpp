#include "app/application.h"

#include <QMessageBox>
#include <exception>

#include "app/artwork.h"

namespace tolvane::app {

namespace {

// An exception that is not a std::exception carries no message of its own.
const char* const kUnknownException = "未知异常";

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("AVI文件修复工具"));
    setWindowIcon(programIcon());
    // Ties the windows to tolvane.desktop, whose icon and name a Wayland
    // desktop then shows for them.
    setDesktopFileName(QStringLiteral("tolvane"));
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
