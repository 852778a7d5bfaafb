// The application object: start-up, the event loop, and the display of an
// exception that escapes an event handler.
#pragma once

#include <QApplication>
#include <functional>

namespace tolvane::app {

class Application : public QApplication {
    Q_OBJECT
public:
    // Chooses the language (TOLVANE_LANG, the locale; see core/language.h)
    // and loads the window's and Qt's translations for it; sets the
    // application name ("AVI文件修复工具", "AVI File Repair Tool"), which
    // captions the message boxes, the program icon and the desktop entry's name.
    Application(int& argc, char** argv);

    // Delivers the event; an exception that escapes the handler is shown in a
    // message box and the loop goes on, as if the handler had returned.
    bool notify(QObject* receiver, QEvent* event) override;

    // Runs `startUp` (create the window, run the loop) and returns its result.
    // An exception that escapes it is shown like one from a handler, and the
    // program then ends with exit code 1.
    int run(const std::function<int()>& startUp);

    // The message box for an exception: stop icon, OK button, captioned
    // with the application name. Modal; returns when the user closes it.
    static void showException(const QString& message);

private:
    static QString unknownException();
};

}  // namespace tolvane::app
