// The exception display: an exception that escapes a handler is shown in a
// message box captioned with the application name and the program goes on;
// one that escapes the start-up is shown the same way and ends the program.
#include "app/application.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "app/open_dialog.h"
#include "app_test_main.h"

using tolvane::app::Application;

namespace {

enum class Thrown { Runtime, Logic, NotStd };

[[noreturn]] void throwIt(Thrown kind, const QString& message) {
    switch (kind) {
        case Thrown::Runtime:
            throw std::runtime_error(message.toStdString());
        case Thrown::Logic:
            throw std::logic_error(message.toStdString());
        case Thrown::NotStd:
            throw 42;
    }
    throw 0;
}

// What the message box showed, read while it was up.
struct SeenBox {
    int count = 0;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Watches for message boxes until destroyed, notes what each showed and
// closes it with its OK button.
class BoxWatcher : public QObject {
public:
    BoxWatcher() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, &BoxWatcher::look);
        timer_.start();
    }
    const SeenBox& seen() const { return seen_; }

private:
    void look() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        ++seen_.count;
        seen_.title = box->windowTitle();
        seen_.text = box->text();
        seen_.icon = box->icon();
        seen_.buttons = box->standardButtons();
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            ok->click();
        } else {
            box->reject();
        }
    }

    QTimer timer_;
    SeenBox seen_;
};

// Throws from its event handler for the first event it gets, then counts
// the ones after it.
class Thrower : public QObject {
public:
    Thrower(Thrown kind, QString message) : kind_(kind), message_(std::move(message)) {}
    int handled = 0;

protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) return QObject::event(event);
        if (handled++ == 0) throwIt(kind_, message_);
        return true;
    }

private:
    Thrown kind_;
    QString message_;
};

}  // namespace

class ApplicationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void handlerExceptionIsShownAndLoopGoesOn_data();
    void handlerExceptionIsShownAndLoopGoesOn();
    void exceptionFromButtonClickIsShown();
    void startUpExceptionIsShownAndEndsProgram_data();
    void startUpExceptionIsShownAndEndsProgram();
    void qtsOwnDialogsSpeakChinese_data();
    void qtsOwnDialogsSpeakChinese();

private:
    Application* app_ = nullptr;
};

void ApplicationTest::initTestCase() {
    app_ = qobject_cast<Application*>(QCoreApplication::instance());
    QVERIFY(app_);
    QCOMPARE(QApplication::applicationName(), QStringLiteral("AVI文件修复工具"));
}

void ApplicationTest::handlerExceptionIsShownAndLoopGoesOn_data() {
    QTest::addColumn<Thrown>("kind");
    QTest::addColumn<bool>("posted");  // through the event loop, or sent directly
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("runtime_error, sent") << Thrown::Runtime << false << "整数被零除"
                                         << "整数被零除";
    QTest::newRow("logic_error, posted") << Thrown::Logic << true << "invalid state"
                                         << "invalid state";
    QTest::newRow("not a std::exception, posted") << Thrown::NotStd << true << ""
                                                  << "未知异常";
}

void ApplicationTest::handlerExceptionIsShownAndLoopGoesOn() {
    QFETCH(Thrown, kind);
    QFETCH(bool, posted);
    QFETCH(QString, message);
    QFETCH(QString, shown);

    Thrower thrower(kind, message);
    BoxWatcher watcher;
    if (posted) {
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QCoreApplication::processEvents();
    } else {
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&thrower, &event);
    }
    QCOMPARE(watcher.seen().count, 1);
    QCOMPARE(watcher.seen().title, QStringLiteral("AVI文件修复工具"));
    QCOMPARE(watcher.seen().text, shown);
    QCOMPARE(watcher.seen().icon, QMessageBox::Critical);
    QCOMPARE(watcher.seen().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

    // The program goes on: later events reach their handlers, and no box.
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    QCOMPARE(thrower.handled, 2);
    QCOMPARE(watcher.seen().count, 1);
}

void ApplicationTest::exceptionFromButtonClickIsShown() {
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("修复"), &window);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] {
        if (++clicks == 1) throw std::runtime_error("磁盘已满");
    });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    BoxWatcher watcher;
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(watcher.seen().count, 1);
    QCOMPARE(watcher.seen().text, QStringLiteral("磁盘已满"));
    // The button still works afterwards.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicks, 2);
    QCOMPARE(watcher.seen().count, 1);
}

void ApplicationTest::startUpExceptionIsShownAndEndsProgram_data() {
    QTest::addColumn<bool>("throws");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("boxes");
    QTest::newRow("start-up throws") << true << 1 << 1;
    QTest::newRow("start-up returns 0") << false << 0 << 0;
    QTest::newRow("start-up returns 3") << false << 3 << 0;
}

void ApplicationTest::startUpExceptionIsShownAndEndsProgram() {
    QFETCH(bool, throws);
    QFETCH(int, exitCode);
    QFETCH(int, boxes);
    BoxWatcher watcher;
    const int result = app_->run([&]() -> int {
        if (throws) throw std::runtime_error("无法创建窗口");
        return exitCode;
    });
    QCOMPARE(result, exitCode);
    QCOMPARE(watcher.seen().count, boxes);
    if (boxes > 0) {
        QCOMPARE(watcher.seen().text, QStringLiteral("无法创建窗口"));
        QCOMPARE(watcher.seen().title, QStringLiteral("AVI文件修复工具"));
    }
}

// The file dialog is Qt's own: its labels and buttons come from Qt's
// translations, which the application loads whatever the system's language.
void ApplicationTest::qtsOwnDialogsSpeakChinese_data() {
    QTest::addColumn<int>("label");
    QTest::addColumn<QString>("english");
    QTest::newRow("Look in") << int(QFileDialog::LookIn) << "Look in:";
    QTest::newRow("File name") << int(QFileDialog::FileName) << "File &name:";
    QTest::newRow("Files of type") << int(QFileDialog::FileType) << "Files of type:";
    QTest::newRow("Open") << int(QFileDialog::Accept) << "&Open";
    QTest::newRow("Cancel") << int(QFileDialog::Reject) << "Cancel";
}

void ApplicationTest::qtsOwnDialogsSpeakChinese() {
    QFETCH(int, label);
    QFETCH(QString, english);
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    tolvane::app::TOpenDialog::configure(dialog, QStringLiteral("AVI视频文件 (*.avi)"));
    const QString shown = dialog.labelText(QFileDialog::DialogLabel(label));
    QVERIFY2(!shown.isEmpty(), "no label");
    QVERIFY2(shown != english, qPrintable(shown));
    // Chinese: at least one character from the CJK block.
    const bool chinese = std::any_of(shown.begin(), shown.end(),
                                     [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
    QVERIFY2(chinese, qPrintable(shown));
}

TOLVANE_APP_TEST_MAIN(ApplicationTest)
#include "application_test.moc"
