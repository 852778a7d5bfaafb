#include "app/application.h"

#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>
#include <exception>

#include "app/artwork.h"
#include "core/language.h"
#include "core/texts.h"

namespace tolvane::app {

namespace {

// The window's language: TOLVANE_LANG, else the system's (LANGUAGE,
// LC_ALL, LC_MESSAGES, LANG; Windows: the UI language). No locale, "C" or
// "POSIX" keep the Chinese the window has always shown. The choice becomes
// Qt's default locale, so that QLocale() names it to the translators, and
// the core's texts (the log, the labels) follow it too.
void chooseLanguage() {
    const texts::Language language = chosenLanguage();
    texts::setLanguage(language);
    QLocale::setDefault(language == texts::Language::English ? QLocale(QLocale::English, QLocale::UnitedStates)
                                                             : QLocale(QLocale::Chinese, QLocale::China));
}

// The window's own texts, from the Qt Linguist files compiled into the
// program (src/app/translations, qt_add_translations: ":/i18n/tolvane_*.qm"),
// and Qt's own (the file dialog's "Open", "Look in", "Cancel", the buttons
// of a message box) in the same language. Debian ships Qt's in
// qt6-translations-l10n, in Qt's translations folder; a Windows build
// carries them in "translations" beside the program. English needs none of
// Qt's: its texts are English.
void loadTranslations(QCoreApplication& application) {
    auto* own = new QTranslator(&application);
    if (own->load(QLocale(), QStringLiteral("tolvane"), QStringLiteral("_"), QStringLiteral(":/i18n")))
        QCoreApplication::installTranslator(own);
    else
        delete own;
    const QStringList folders{QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                              QCoreApplication::applicationDirPath() + QStringLiteral("/translations")};
    auto* translator = new QTranslator(&application);
    for (const QString& folder : folders) {
        if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            return;
        }
    }
    delete translator;
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    chooseLanguage();
    loadTranslations(*this);
    setApplicationName(tr("AVI文件修复工具"));
    setWindowIcon(programIcon());
    // Ties the windows to tolvane.desktop, whose icon and name a Wayland
    // desktop then shows for them.
    setDesktopFileName(QStringLiteral("tolvane"));
}

// An exception that is not a std::exception carries no message of its own.
QString Application::unknownException() { return tr("未知异常"); }

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        showException(QString::fromUtf8(e.what()));
    } catch (...) {
        showException(unknownException());
    }
    return false;
}

int Application::run(const std::function<int()>& startUp) {
    try {
        return startUp();
    } catch (const std::exception& e) {
        showException(QString::fromUtf8(e.what()));
    } catch (...) {
        showException(unknownException());
    }
    return 1;
}

void Application::showException(const QString& message) {
    QMessageBox box(QMessageBox::Critical, applicationName(), message, QMessageBox::Ok);
    box.exec();
}

}  // namespace tolvane::app
