// The window on a desktop: a file named on the command line (`tolvane FILE`,
// as a file manager's "open with" starts it) and a file dropped onto the
// window both land in the name box and are inspected at once; the window
// names its desktop entry.
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

#include "app/file_drop.h"
#include "app/unit1.h"
#include "app_test_main.h"
#include "core/texts.h"
#include "fixtures.h"

using namespace tolvane::app;
using namespace tolvane::app::test;
namespace texts = tolvane::texts;

Q_DECLARE_METATYPE(Qt::DropActions)

namespace {

QString qtext(const char* utf8) { return QString::fromUtf8(utf8); }

// The control a drag over `pos` goes to, chosen as Qt's widget window
// chooses it: the innermost widget there that takes drops, else the window.
QWidget* dropTargetAt(QWidget& window, const QPoint& pos) {
    QWidget* widget = window.childAt(pos);
    if (!widget) widget = &window;
    while (widget != &window && !widget->acceptDrops()) widget = widget->parentWidget();
    return widget->acceptDrops() ? widget : nullptr;
}

struct DragOutcome {
    Qt::DropAction proposed = Qt::IgnoreAction;  // what the source proposed
    bool entered = false;                        // the drag was accepted where the cursor is
    bool dropped = false;
    Qt::DropAction action = Qt::IgnoreAction;  // what the drop was taken as
};

// A drag from a file manager: enter, move and drop over the centre of
// `control`, each delivered as the platform delivers it.
// Shift held proposes a move, as in a file manager.
DragOutcome dragOnto(QWidget& window, QWidget& control, const QMimeData& data, Qt::DropActions offered,
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QPoint inWindow = control.mapTo(&window, control.rect().center());
    QWidget* target = dropTargetAt(window, inWindow);
    DragOutcome outcome;
    if (!target) return outcome;
    const QPointF pos = target->mapFrom(&window, inWindow);
    QDragEnterEvent enter(pos.toPoint(), offered, &data, Qt::LeftButton, modifiers);
    outcome.proposed = enter.proposedAction();
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return outcome;
    QDragMoveEvent move(pos.toPoint(), offered, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(target, &move);
    outcome.entered = move.isAccepted();
    if (!outcome.entered) return outcome;
    QDropEvent drop(pos, offered, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(target, &drop);
    outcome.dropped = drop.isAccepted();
    outcome.action = drop.dropAction();
    return outcome;
}

// What a file manager drags: the URLs, and most offer them as text too, which
// the name box on its own would insert as "file:///...".
std::unique_ptr<QMimeData> fileDrag(const QList<QUrl>& urls) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    QStringList lines;
    for (const QUrl& url : urls) lines << url.toString();
    data->setText(lines.join(QLatin1Char('\n')));
    return data;
}

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void startupFileFromArguments_data();
    void startupFileFromArguments();
    void fileArgumentIsInspected();
    void droppedFileIsInspected_data();
    void droppedFileIsInspected();
    void moveIsTakenAsCopy();
    void droppedTextStillGoesIntoNameBox();
    void windowNamesItsDesktopEntry();

private:
    QString pathOf(const QString& name) const;

    QTemporaryDir dir_;
    QString previousDir_;
    std::unique_ptr<TForm1> form_;
};

void DesktopTest::initTestCase() {
    QVERIFY(dir_.isValid());
    // Relative names on the command line are relative to the current folder.
    previousDir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_.path()));
    // Two videos of different lengths, so the labels tell which was taken.
    QVERIFY(writeFile(pathOf("clip.avi"), videoFile(1, 25, 250)));     // 0:0:10
    QVERIFY(writeFile(pathOf("second.AVI"), videoFile(1, 25, 100)));   // 0:0:4
    QVERIFY(writeFile(pathOf("片段 一.avi"), videoFile(1, 10, 650)));  // 0:1:5
    QVERIFY(writeFile(pathOf("notes.txt"), QByteArray("not a video")));
    QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("folder.avi")));
}

void DesktopTest::cleanupTestCase() { QDir::setCurrent(previousDir_); }

void DesktopTest::init() {
    form_ = std::make_unique<TForm1>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void DesktopTest::cleanup() { form_.reset(); }

QString DesktopTest::pathOf(const QString& name) const {
    return QDir::toNativeSeparators(QDir(dir_.path()).absoluteFilePath(name));
}

void DesktopTest::startupFileFromArguments_data() {
    QTest::addColumn<QStringList>("arguments");  // after the program's name
    QTest::addColumn<QString>("taken");          // relative to the folder; "" for none

    QTest::newRow("no argument") << QStringList{} << "";
    QTest::newRow("an empty argument") << QStringList{""} << "";
    QTest::newRow("relative name: made absolute") << QStringList{"clip.avi"} << "clip.avi";
    QTest::newRow("absolute name") << QStringList{pathOf("clip.avi")} << "clip.avi";
    QTest::newRow("a file that does not exist: as typed") << QStringList{"gone.avi"} << "gone.avi";
    QTest::newRow("not an AVI name: as typed") << QStringList{"notes.txt"} << "notes.txt";
    QTest::newRow("first AVI of several, any case")
        << QStringList{"notes.txt", "second.AVI", "clip.avi"} << "second.AVI";
    QTest::newRow("a folder named .avi is no file") << QStringList{"folder.avi", "clip.avi"} << "clip.avi";
    QTest::newRow("Chinese name with a space") << QStringList{"片段 一.avi"} << "片段 一.avi";
}

void DesktopTest::startupFileFromArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, taken);
    const QString file = startupFile(QStringList{QStringLiteral("tolvane")} + arguments);
    QCOMPARE(file, taken.isEmpty() ? QString() : pathOf(taken));
}

// What main() does with `tolvane FILE`, and what the window then shows.
void DesktopTest::fileArgumentIsInspected() {
    QSignalSpy changes(form_->fname, &QLineEdit::textChanged);
    form_->openFile(startupFile({QStringLiteral("tolvane"), QStringLiteral("clip.avi")}));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(form_->fname->text(), pathOf("clip.avi"));
    QCOMPARE(form_->Label2->text(), qtext(texts::kAviFile));
    QCOMPARE(form_->Label4->text(), QStringLiteral("0:0:10"));
    QVERIFY(form_->rebuild->isEnabled());
    QVERIFY(!form_->stopbutton->isEnabled());
    QCOMPARE(form_->vrate, 25u);
    QVERIFY(form_->FlatMemo1->lines().isEmpty());

    // No argument: the window starts as it always has.
    TForm1 plain;
    plain.openFile(startupFile({QStringLiteral("tolvane")}));
    QCOMPARE(plain.fname->text(), QString());
    QCOMPARE(plain.Label2->text(), qtext(texts::kUnknown));
    QVERIFY(!plain.rebuild->isEnabled());
}

void DesktopTest::droppedFileIsInspected_data() {
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<Qt::DropActions>("offered");
    QTest::addColumn<QString>("over");   // the control under the cursor
    QTest::addColumn<QString>("taken");  // "" : the drop is refused
    QTest::addColumn<int>("action");     // the action the drop is taken with
    QTest::addColumn<QString>("length");

    const auto file = [this](const char* name) { return QUrl::fromLocalFile(pathOf(qtext(name))); };
    const Qt::DropActions copyOrMove = Qt::CopyAction | Qt::MoveAction;
    const int copy = Qt::CopyAction;
    const int none = Qt::IgnoreAction;

    QTest::newRow("over the name box") << QList<QUrl>{file("clip.avi")} << copyOrMove << "fname"
                                       << "clip.avi" << copy << "0:0:10";
    QTest::newRow("over the log") << QList<QUrl>{file("clip.avi")} << copyOrMove << "FlatMemo1"
                                  << "clip.avi" << copy << "0:0:10";
    QTest::newRow("over a label") << QList<QUrl>{file("clip.avi")} << copyOrMove << "Label4"
                                  << "clip.avi" << copy << "0:0:10";
    QTest::newRow("over the gauge") << QList<QUrl>{file("clip.avi")} << copyOrMove << "jd"
                                    << "clip.avi" << copy << "0:0:10";
    QTest::newRow("over a disabled button") << QList<QUrl>{file("clip.avi")} << copyOrMove << "rebuild"
                                            << "clip.avi" << copy << "0:0:10";
    QTest::newRow("first AVI of several, any case")
        << QList<QUrl>{file("notes.txt"), file("second.AVI"), file("clip.avi")} << copyOrMove << "Panel1"
        << "second.AVI" << copy << "0:0:4";
    QTest::newRow("a folder named .avi is skipped")
        << QList<QUrl>{file("folder.avi"), file("clip.avi")} << copyOrMove << "Panel1"
        << "clip.avi" << copy << "0:0:10";
    QTest::newRow("Chinese name with a space") << QList<QUrl>{file("片段 一.avi")} << copyOrMove << "fname"
                                               << "片段 一.avi" << copy << "0:1:5";
    QTest::newRow("only a link offered")
        << QList<QUrl>{file("clip.avi")} << Qt::DropActions(Qt::LinkAction) << "Panel1"
        << "clip.avi" << int(Qt::LinkAction) << "0:0:10";
    QTest::newRow("only a move offered: refused")
        << QList<QUrl>{file("clip.avi")} << Qt::DropActions(Qt::MoveAction) << "fname"
        << "" << none << "0:0:0";
    QTest::newRow("no AVI among the files: refused")
        << QList<QUrl>{file("notes.txt"), file("folder.avi")} << copyOrMove << "Panel1"
        << "" << none << "0:0:0";
    QTest::newRow("remote AVI: refused")
        << QList<QUrl>{QUrl(QStringLiteral("https://example.org/clip.avi"))} << copyOrMove << "Panel1"
        << "" << none << "0:0:0";
}

void DesktopTest::droppedFileIsInspected() {
    QFETCH(QList<QUrl>, urls);
    QFETCH(Qt::DropActions, offered);
    QFETCH(QString, over);
    QFETCH(QString, taken);
    QFETCH(int, action);
    QFETCH(QString, length);

    auto* control = form_->findChild<QWidget*>(over);
    QVERIFY(control);
    const auto data = fileDrag(urls);
    QSignalSpy changes(form_->fname, &QLineEdit::textChanged);
    const DragOutcome outcome = dragOnto(*form_, *control, *data, offered);

    if (taken.isEmpty()) {
        QVERIFY(!outcome.entered);
        QVERIFY(!outcome.dropped);
        QCOMPARE(form_->fname->text(), QString());
        QCOMPARE(changes.count(), 0);
        QVERIFY(!form_->rebuild->isEnabled());
        return;
    }
    QVERIFY(outcome.entered);
    QVERIFY(outcome.dropped);
    QCOMPARE(int(outcome.action), action);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(form_->fname->text(), pathOf(taken));
    QCOMPARE(form_->Label2->text(), qtext(texts::kAviFile));
    QCOMPARE(form_->Label4->text(), length);
    QVERIFY(form_->rebuild->isEnabled());
    // The dropped file is only read: it is still there, whole.
    QVERIFY(QFileInfo::exists(pathOf(taken)));

    // The same file dropped again changes nothing, as the same name from the
    // dialog does.
    dragOnto(*form_, *control, *data, offered);
    QCOMPARE(changes.count(), 1);
}

// A file manager carries out a move it proposed and the target accepted by
// deleting the file where it was: the user's file. A drop is only ever taken
// as a copy.
void DesktopTest::moveIsTakenAsCopy() {
    const auto data = fileDrag({QUrl::fromLocalFile(pathOf(QStringLiteral("clip.avi")))});
    for (QWidget* over : {static_cast<QWidget*>(form_->fname), static_cast<QWidget*>(form_->Panel1)}) {
        form_->fname->clear();
        const DragOutcome outcome =
            dragOnto(*form_, *over, *data, Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier);
        QCOMPARE(outcome.proposed, Qt::MoveAction);
        QVERIFY(outcome.dropped);
        QCOMPARE(outcome.action, Qt::CopyAction);
        QCOMPARE(form_->fname->text(), pathOf(QStringLiteral("clip.avi")));
    }
}

// Text dragged onto the name box (a path from a terminal, say) is still
// inserted there as before, and what it names is inspected.
void DesktopTest::droppedTextStillGoesIntoNameBox() {
    QMimeData data;
    data.setText(QStringLiteral("clip.avi"));
    const DragOutcome outcome = dragOnto(*form_, *form_->fname, data, Qt::CopyAction);
    QVERIFY(outcome.dropped);
    QCOMPARE(form_->fname->text(), QStringLiteral("clip.avi"));
    QCOMPARE(form_->Label4->text(), QStringLiteral("0:0:10"));
    // Anywhere else in the window, text is refused.
    const DragOutcome elsewhere = dragOnto(*form_, *form_->Panel1, data, Qt::CopyAction);
    QVERIFY(!elsewhere.entered);
}

// On Wayland the window finds its icon and name through the desktop entry
// it names, so that name must be the installed entry's.
void DesktopTest::windowNamesItsDesktopEntry() {
    const QFileInfo entry(QStringLiteral(TOLVANE_DESKTOP_ENTRY));
    QVERIFY(entry.exists());
    QCOMPARE(QGuiApplication::desktopFileName() + QStringLiteral(".desktop"), entry.fileName());
    QSettings desktop(entry.filePath(), QSettings::IniFormat);
    desktop.beginGroup(QStringLiteral("Desktop Entry"));
    QCOMPARE(desktop.value(QStringLiteral("Exec")).toString(), QStringLiteral("tolvane %f"));
}

TOLVANE_APP_TEST_MAIN(DesktopTest)
#include "desktop_test.moc"
