// The main window: its controls and their states, the window operations,
// browsing into an inspection, the stop flag, and a repair run driven from
// the window (live stop button, no second run, closing during a run).
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "app/unit1.h"
#include "app_test_main.h"
#include "core/texts.h"
#include "core/version.h"
#include "fixtures.h"
#include "support/avi_reader.h"

using namespace tolvane::app;
using namespace tolvane::app::test;
namespace texts = tolvane::texts;

namespace {

QString qtext(const char* utf8) { return QString::fromUtf8(utf8); }

// A colour as the original form stored it: 0x00BBGGRR.
QColor fromPackedBgr(std::uint32_t value) {
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

// Runs `action` at the next turn of the event loop, which during a repair is
// the first time the scan pumps the window's events. Dropping the returned
// timer cancels it, so an action that never ran cannot outlive its test.
[[nodiscard]] std::unique_ptr<QTimer> atNextPump(std::function<void()> action) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, std::move(action));
    timer->start(0);
    return timer;
}

// With TOLVANE_SCREENSHOTS set to a folder, the window as it is now goes
// there as `name`, with the format label's tooltip over it where asked
// (how docs/screenshots/rebuild-*.png are made).
void saveShot(QWidget& form, const QString& name, bool withTooltip) {
    const QString folder = qEnvironmentVariable("TOLVANE_SCREENSHOTS");
    if (folder.isEmpty()) return;
    QImage image = form.grab().toImage();
    if (withTooltip) {
        auto* label = form.findChild<QLabel*>(QStringLiteral("Label2"));
        const QPoint at = label->mapToGlobal(QPoint(label->width() / 2, label->height()));
        QToolTip::showText(at, label->toolTip(), label);
        QTest::qWait(50);
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->inherits("QTipLabel") || !top->isVisible()) continue;
            const QImage tip = top->grab().toImage();
            const QPoint where = form.mapFromGlobal(top->pos());
            // Room below and to the right for a tooltip that reaches beyond the window.
            QImage canvas(image.size().expandedTo(QSize(where.x() + tip.width(), where.y() + tip.height()) *
                                                  image.devicePixelRatio()),
                          QImage::Format_ARGB32);
            canvas.setDevicePixelRatio(image.devicePixelRatio());
            canvas.fill(Qt::white);
            QPainter paint(&canvas);
            paint.drawImage(QPoint(0, 0), image);
            paint.drawImage(where, tip);
            paint.end();
            image = canvas;
        }
        QToolTip::hideText();
    }
    image.save(QDir(folder).filePath(name));
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void startsWithWindowSettings();
    void controlsArePlacedAndLabelled_data();
    void controlsArePlacedAndLabelled();
    void startsWithButtonsDisabledAndValuesEmpty();
    void windowOperationsActOnControls();
    void progressIsClamped_data();
    void progressIsClamped();
    void pumpEventsRunsPendingHandlers();
    void browseInspectsChosenFile_data();
    void browseInspectsChosenFile();
    void inspectionOutcomeSetsLabelsAndRepairButton_data();
    void inspectionOutcomeSetsLabelsAndRepairButton();
    void samePathOrCancelChangesNothing_data();
    void samePathOrCancelChangesNothing();
    void systemDialogAcceptsTypedMissingFile();
    void typingNameInspectsIt();
    void stopButtonOnlySetsFlag_data();
    void stopButtonOnlySetsFlag();
    void repairRunsFromWindowAndCanRunAgain();
    void stopButtonStaysLiveDuringRun();
    void secondRepairDoesNotStartDuringRun();
    void closeBeforeWriteBackStopsTheRun();
    void closeDuringWriteBackWaitsForIt();
    void enterInNameBoxRepairs_data();
    void enterInNameBoxRepairs();
    void escapeStopsTheRunningRepair();
    void ctrlOBrowses_data();
    void ctrlOBrowses();
    void tabSkipsTheFlatButtons();
    void dialogStartsInTheNamedFilesFolder_data();
    void dialogStartsInTheNamedFilesFolder();
    void healthyFfmpegFileIsLeftAsItWas();
    void newNameResetsTheGauge();
    void formatTooltipSaysWhyUnknown_data();
    void formatTooltipSaysWhyUnknown();
    void placedInsideTheScreen_data();
    void placedInsideTheScreen();
    void fileChangedSinceItWasNamed_data();
    void fileChangedSinceItWasNamed();
    void signalStopsTheRunAndClosesTheWindow();
    void lostHeaderEnablesRepair_data();
    void lostHeaderEnablesRepair();
    void rebuildAsksForReferenceAndNameThenRuns();
    void rebuildCancelledInEitherDialog_data();
    void rebuildCancelledInEitherDialog();
    void rebuildWithWrongReferenceIsRefused();
    void rebuildCanBeStopped();
    void rebuildOfFfmpegRecording();

private:
    // Writes `bytes` to a new file in the temporary folder; returns its path
    // in the platform's notation, as the dialog would deliver it.
    QString fixture(const QString& name, const QByteArray& bytes);
    // Browses to `path` through the browse button.
    void browseTo(const QString& path);
    void showForm();
    // The log's lines of a run on `path` that ended with `lines`.
    static QStringList runLog(const QString& path, const QStringList& lines);
    // Answers the rebuild's two dialogs: `reference` for the reference
    // (nullopt: cancel), `output` for the new file (nullopt: cancel); what
    // the save dialog suggested goes to `suggested`.
    void answerRebuildDialogs(std::optional<QString> reference, std::optional<QString> output,
                              QString* suggested = nullptr);

    QTemporaryDir dir_;
    QString previousDir_;
    std::unique_ptr<TForm1> form_;
};

void WindowTest::initTestCase() {
    QVERIFY(dir_.isValid());
    // The repair keeps its temporary index in the current folder.
    previousDir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_.path()));
    // Closing the form must not end the test program.
    QApplication::setQuitOnLastWindowClosed(false);
}

void WindowTest::cleanupTestCase() { QDir::setCurrent(previousDir_); }

void WindowTest::init() { form_ = std::make_unique<TForm1>(); }

void WindowTest::cleanup() { form_.reset(); }

QString WindowTest::fixture(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.filePath(name);
    if (!writeFile(path, bytes)) qFatal("cannot write fixture %s", qPrintable(path));
    return QDir::toNativeSeparators(path);
}

void WindowTest::browseTo(const QString& path) {
    form_->OpenDialog1->setChooser([path](QWidget*, const QString&) { return path; });
    QTest::mouseClick(form_->view, Qt::LeftButton);
}

void WindowTest::showForm() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

QStringList WindowTest::runLog(const QString& path, const QStringList& lines) {
    return QStringList{QStringLiteral("文件:") + path} + lines;
}

void WindowTest::answerRebuildDialogs(std::optional<QString> reference, std::optional<QString> output,
                                      QString* suggested) {
    form_->OpenDialog2->setChooser([reference](QWidget*, const QString&) { return reference; });
    form_->SaveDialog1->setChooser([output, suggested](QWidget*, const QString&, const QString& offered) {
        if (suggested) *suggested = offered;
        return output;
    });
}

void WindowTest::startsWithWindowSettings() {
    TForm1& form = *form_;
    QCOMPARE(form.windowTitle(), QStringLiteral("Tolvane ") + QString::fromUtf8(tolvane::kVersion));
    QCOMPARE(QApplication::applicationName(), QStringLiteral("AVI文件修复工具"));
    QCOMPARE(form.geometry(), QRect(361, 235, 248, 251));
    QCOMPARE(form.minimumSize(), QSize(248, 251));
    QCOMPARE(form.maximumSize(), QSize(248, 251));
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QCOMPARE(form.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form.font().pixelSize(), 11);
    // The window's own icon, in both sizes.
    QVERIFY(form.testAttribute(Qt::WA_SetWindowIcon));
    QVERIFY(form.windowIcon().availableSizes().contains(QSize(16, 16)));
    QVERIFY(form.windowIcon().availableSizes().contains(QSize(32, 32)));
    // The face colour under the window and the flat boxes.
    const QColor face = faceColor(form);
    QCOMPARE(form.palette().color(QPalette::Window), face);
    QCOMPARE(form.fname->palette().color(QPalette::Base), face);
    QCOMPARE(form.FlatMemo1->palette().color(QPalette::Base), face);

    showForm();
    // The caption reaches the platform window as it is, nothing appended.
    QCOMPARE(form.windowHandle()->title(), QStringLiteral("Tolvane ") + QString::fromUtf8(tolvane::kVersion));
    // The name box is first in the tab order.
    QWidget* first = form.nextInFocusChain();
    while (first != &form && !(first->focusPolicy() & Qt::TabFocus)) {
        first = first->nextInFocusChain();
    }
    QCOMPARE(first, form.fname);
}

void WindowTest::controlsArePlacedAndLabelled_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("place");  // an empty size: sized by its caption
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hint");
    auto row = [](const char* name, const char* parent, QRect place, const char* text, const char* hint) {
        QTest::newRow(name) << QString(name) << QString(parent) << place << qtext(text) << qtext(hint);
    };
    row("fname", "", QRect(3, 9, 205, 19), "", "");
    row("view", "", QRect(213, 9, 25, 19), "", "浏览");
    row("Panel1", "", QRect(3, 33, 241, 67), "", "");
    row("Label1", "Panel1", QRect(12, 9, 0, 0), "文件格式:", "");
    row("Label2", "Panel1", QRect(69, 9, 0, 0), "未知", "");
    row("Label3", "Panel1", QRect(12, 24, 0, 0), "长度:", "");
    row("Label4", "Panel1", QRect(42, 24, 0, 0), "0:0:0", "");
    row("rebuild", "", QRect(7, 105, 52, 25), "修复", "修复文件错误");
    row("stopbutton", "", QRect(67, 105, 52, 25), "停止", "中断执行");
    row("jd", "", QRect(3, 132, 244, 25), "", "");
    row("FlatMemo1", "", QRect(3, 159, 244, 89), "", "");
}

void WindowTest::controlsArePlacedAndLabelled() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    QFETCH(QString, hint);

    auto* control = form_->findChild<QWidget*>(name);
    QVERIFY(control);
    QWidget* expectedParent = parent.isEmpty() ? form_.get() : form_->findChild<QWidget*>(parent);
    QCOMPARE(control->parentWidget(), expectedParent);
    if (place.size().isEmpty()) {
        QCOMPARE(control->pos(), place.topLeft());
        // A label sized to its caption fits the caption.
        QVERIFY(control->width() >= control->fontMetrics().horizontalAdvance(text));
    } else {
        QCOMPARE(control->geometry(), place);
    }
    QCOMPARE(control->property("text").toString(), text);
    QCOMPARE(control->toolTip(), hint);
    // Whatever the control, it lies inside the window.
    QVERIFY(QRect(QPoint(), form_->size())
                .contains(QRect(control->mapTo(form_.get(), QPoint()), control->size())));
}

void WindowTest::startsWithButtonsDisabledAndValuesEmpty() {
    TForm1& form = *form_;
    QVERIFY(!form.rebuild->isEnabled());
    QVERIFY(!form.stopbutton->isEnabled());
    QVERIFY(form.view->isEnabled());
    QVERIFY(form.fname->isEnabled());
    QCOMPARE(form.jd->progress(), 0);
    QCOMPARE(form.stopflag, std::uint8_t(0));
    QCOMPARE(form.vscale, 0u);
    QCOMPARE(form.vrate, 0u);
    QVERIFY(form.fname->text().isEmpty());
    QVERIFY(form.FlatMemo1->lines().isEmpty());
    QVERIFY(form.FlatMemo1->isReadOnly());
    QVERIFY(!form.isRunning());
    // The gauge colours as the form stores them, 0x00BBGGRR.
    QCOMPARE(form.jd->progressColor(), fromPackedBgr(10053171));
    QCOMPARE(form.jd->backgroundColor(), fromPackedBgr(14739951));
    QCOMPARE(form.jd->borderColor(), QColor(Qt::black));
    QCOMPARE(form.OpenDialog1->filter(), QStringLiteral("AVI视频文件 (*.avi)"));
}

void WindowTest::windowOperationsActOnControls() {
    TForm1& form = *form_;
    tolvane::WindowOps& ops = form;
    // The name comes back as UTF-8 (a name that does not end in "avi", so
    // setting it inspects nothing).
    form.fname->setText(QStringLiteral("D:/视频/片段.avi.bak"));
    QCOMPARE(form.fileName(), std::string("D:/视频/片段.avi.bak"));

    ops.showFormat(texts::kAviFile);
    ops.showLength("1:32:5");
    QCOMPARE(form.Label2->text(), qtext(texts::kAviFile));
    QCOMPARE(form.Label4->text(), QStringLiteral("1:32:5"));
    // The labels grow with their caption.
    QVERIFY(form.Label4->width() >= form.Label4->fontMetrics().horizontalAdvance("1:32:5"));

    ops.enableRepair(true);
    ops.enableStop(true);
    QVERIFY(form.rebuild->isEnabled());
    QVERIFY(form.stopbutton->isEnabled());
    ops.enableRepair(false);
    QVERIFY(!form.rebuild->isEnabled());
    QVERIFY(form.stopbutton->isEnabled());
    ops.enableStop(false);
    QVERIFY(!form.stopbutton->isEnabled());

    ops.log(texts::kStarting);
    ops.log("发现错误数据在第25帧");
    QCOMPARE(form.FlatMemo1->lines(),
             (QStringList{qtext(texts::kStarting), QStringLiteral("发现错误数据在第25帧")}));

    QVERIFY(!ops.stopRequested());
    form.stopflag = 1;
    QVERIFY(ops.stopRequested());
    ops.clearStop();
    QCOMPARE(form.stopflag, std::uint8_t(0));
    QVERIFY(!ops.stopRequested());
}

void WindowTest::progressIsClamped_data() {
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("shown");
    QTest::newRow("0") << qint64(0) << 0;
    QTest::newRow("42") << qint64(42) << 42;
    QTest::newRow("100") << qint64(100) << 100;
    QTest::newRow("101") << qint64(101) << 100;
    QTest::newRow("-1") << qint64(-1) << 0;
    // Would read as 42 if narrowed to 32 bits before clamping.
    QTest::newRow("2^32 + 42") << (qint64(1) << 32) + 42 << 100;
    QTest::newRow("-2^32 + 42") << -(qint64(1) << 32) + 42 << 0;
    QTest::newRow("int64 max") << std::numeric_limits<qint64>::max() << 100;
    QTest::newRow("int64 min") << std::numeric_limits<qint64>::min() << 0;
}

void WindowTest::progressIsClamped() {
    QFETCH(qint64, value);
    QFETCH(int, shown);
    form_->jd->setProgress(57);
    form_->progress(value);
    QCOMPARE(form_->jd->progress(), shown);
}

void WindowTest::pumpEventsRunsPendingHandlers() {
    showForm();
    form_->enableStop(true);
    bool ran = false;
    QMetaObject::invokeMethod(
        qApp, [&] { ran = true; }, Qt::QueuedConnection);
    // A click on the stop button waiting in the queue, as during a run.
    QMetaObject::invokeMethod(
        qApp, [this] { QTest::mouseClick(form_->stopbutton, Qt::LeftButton); }, Qt::QueuedConnection);
    QVERIFY(!ran);
    form_->pumpEvents();
    QVERIFY(ran);
    QVERIFY(form_->stopRequested());
}

void WindowTest::browseInspectsChosenFile_data() {
    QTest::addColumn<uint>("scale");
    QTest::addColumn<uint>("rate");
    QTest::addColumn<uint>("length");
    QTest::addColumn<QString>("shown");
    QTest::newRow("25 fps, 93 s") << 1u << 25u << 2325u << "0:1:33";
    QTest::newRow("seconds truncate") << 7u << 10u << 95u << "0:1:6";
    QTest::newRow("one hour") << 60u << 1u << 60u << "1:0:0";
}

void WindowTest::browseInspectsChosenFile() {
    QFETCH(uint, scale);
    QFETCH(uint, rate);
    QFETCH(uint, length);
    QFETCH(QString, shown);
    const QString path = fixture(QStringLiteral("片段.avi"), videoFile(scale, rate, length));

    QSignalSpy changes(form_->fname, &QLineEdit::textChanged);
    browseTo(path);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(form_->fname->text(), path);
    QCOMPARE(form_->Label2->text(), qtext(texts::kAviFile));
    QCOMPARE(form_->Label4->text(), shown);
    QVERIFY(form_->rebuild->isEnabled());
    QVERIFY(!form_->stopbutton->isEnabled());
    QCOMPARE(form_->vscale, scale);
    QCOMPARE(form_->vrate, rate);
    // The inspection reports through the labels, never the log.
    QVERIFY(form_->FlatMemo1->lines().isEmpty());
}

void WindowTest::inspectionOutcomeSetsLabelsAndRepairButton_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");  // empty: no such file
    QTest::addColumn<bool>("repairBefore");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("length");
    QTest::addColumn<bool>("repairAfter");
    QTest::addColumn<uint>("vrate");

    // The window first shows a 25 fps video of 0:1:33.
    const QString avi = qtext(texts::kAviFile);
    const QString unknown = qtext(texts::kUnknown);
    const QString zero = qtext(texts::kZeroLength);
    const QByteArray none;
    QTest::newRow("cannot open: repair disabled")
        << "missing.avi" << none << true << unknown << zero << false << 25u;
    QTest::newRow("not AVI: repair left enabled")
        << "sound.avi" << waveFile() << true << unknown << zero << true << 25u;
    QTest::newRow("not AVI: repair left disabled")
        << "sound.avi" << waveFile() << false << unknown << zero << false << 25u;
    QTest::newRow("no video stream: nothing changes")
        << "audio.avi" << aviFile({{"auds", 1, 44100, 88200}}, 2) << true << avi << "0:1:33" << true << 25u;
    QTest::newRow("name not ending in avi: nothing changes")
        << "clip.mp4" << videoFile(1, 30, 300) << false << avi << "0:1:33" << false << 25u;
    QTest::newRow("upper-case extension: inspected")
        << "CLIP.AVI" << videoFile(1, 30, 300) << false << avi << "0:0:10" << true << 30u;
    QTest::newRow("audio first, video second: video shown")
        << "mixed.avi" << aviFile({{"auds", 1, 44100, 0}, {"vids", 1, 10, 50}}, 2) << false << avi << "0:0:5"
        << true << 10u;
}

void WindowTest::inspectionOutcomeSetsLabelsAndRepairButton() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, repairBefore);
    QFETCH(QString, format);
    QFETCH(QString, length);
    QFETCH(bool, repairAfter);
    QFETCH(uint, vrate);

    browseTo(fixture(QStringLiteral("first.avi"), videoFile(1, 25, 2325)));
    QCOMPARE(form_->Label4->text(), QStringLiteral("0:1:33"));
    form_->enableRepair(repairBefore);

    const QString path =
        bytes.isEmpty() ? QDir::toNativeSeparators(dir_.filePath(name)) : fixture(name, bytes);
    form_->fname->setText(path);
    QCOMPARE(form_->Label2->text(), format);
    QCOMPARE(form_->Label4->text(), length);
    QCOMPARE(form_->rebuild->isEnabled(), repairAfter);
    QCOMPARE(form_->vrate, vrate);
    QVERIFY(!form_->stopbutton->isEnabled());
}

void WindowTest::samePathOrCancelChangesNothing_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("same path chosen") << false;
    QTest::newRow("dialog cancelled") << true;
}

void WindowTest::samePathOrCancelChangesNothing() {
    QFETCH(bool, cancel);
    const QString path = fixture(QStringLiteral("clip.avi"), videoFile(1, 25, 2325));
    browseTo(path);
    QCOMPARE(form_->Label2->text(), qtext(texts::kAviFile));
    // Were the file inspected again, it would now show as unknown.
    QVERIFY(writeFile(path, waveFile()));

    QSignalSpy changes(form_->fname, &QLineEdit::textChanged);
    form_->OpenDialog1->setChooser([&](QWidget*, const QString&) -> std::optional<QString> {
        if (cancel) return std::nullopt;
        return path;
    });
    QTest::mouseClick(form_->view, Qt::LeftButton);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(form_->fname->text(), path);
    QCOMPARE(form_->Label2->text(), qtext(texts::kAviFile));
    QCOMPARE(form_->Label4->text(), QStringLiteral("0:1:33"));
    QVERIFY(form_->rebuild->isEnabled());
}

void WindowTest::systemDialogAcceptsTypedMissingFile() {
    // The real dialog, answered by typing a name that does not exist.
    const QString missing = dir_.filePath(QStringLiteral("新建.avi"));
    QString filter;
    QFileDialog::FileMode mode = QFileDialog::ExistingFile;
    QString suffix = QStringLiteral("unset");
    bool answered = false;
    // Looks for the dialog until it is up, then answers it.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || answered) return;
        filter = dialog->nameFilters().join(QLatin1Char(';'));
        mode = dialog->fileMode();
        suffix = dialog->defaultSuffix();
        dialog->selectFile(missing);
        static_cast<QDialog*>(dialog)->accept();  // public in QDialog
        answered = true;
    });
    poll.start();
    form_->viewClick();

    QVERIFY(answered);
    QCOMPARE(filter, QStringLiteral("AVI视频文件 (*.avi)"));
    QCOMPARE(mode, QFileDialog::AnyFile);
    QVERIFY(suffix.isEmpty());
    QCOMPARE(form_->fname->text(), QDir::toNativeSeparators(missing));
    // The inspection ran on it and could not open it.
    QCOMPARE(form_->Label2->text(), qtext(texts::kUnknown));
    QVERIFY(!form_->rebuild->isEnabled());
}

void WindowTest::typingNameInspectsIt() {
    showForm();
    fixture(QStringLiteral("typed.avi"), videoFile(1, 25, 250));
    // A name relative to the current folder, typed key by key.
    form_->fname->setFocus();
    QTest::keyClicks(form_->fname, QStringLiteral("typed.avi"));
    QCOMPARE(form_->fname->text(), QStringLiteral("typed.avi"));
    QCOMPARE(form_->Label2->text(), qtext(texts::kAviFile));
    QCOMPARE(form_->Label4->text(), QStringLiteral("0:0:10"));
    QVERIFY(form_->rebuild->isEnabled());
    // One more key: the name no longer ends in "avi", nothing changes.
    QTest::keyClick(form_->fname, Qt::Key_Space);
    QCOMPARE(form_->Label4->text(), QStringLiteral("0:0:10"));
    QVERIFY(form_->rebuild->isEnabled());
}

void WindowTest::stopButtonOnlySetsFlag_data() {
    QTest::addColumn<bool>("byMouse");
    QTest::addColumn<int>("flag");
    QTest::newRow("left click") << true << 1;
    QTest::newRow("space key") << false << 0;
}

void WindowTest::stopButtonOnlySetsFlag() {
    QFETCH(bool, byMouse);
    QFETCH(int, flag);
    showForm();
    browseTo(fixture(QStringLiteral("clip.avi"), videoFile(1, 25, 2325)));
    form_->enableStop(true);
    form_->log("line");
    form_->jd->setProgress(30);

    if (byMouse) {
        QTest::mouseClick(form_->stopbutton, Qt::LeftButton);
    } else {
        QTest::keyClick(form_->stopbutton, Qt::Key_Space);
    }
    QCOMPARE(int(form_->stopflag), flag);
    // Nothing else moved.
    QVERIFY(form_->stopbutton->isEnabled());
    QVERIFY(form_->rebuild->isEnabled());
    QCOMPARE(form_->jd->progress(), 30);
    QCOMPARE(form_->FlatMemo1->lines(), QStringList{QStringLiteral("line")});
    QCOMPARE(form_->Label4->text(), QStringLiteral("0:1:33"));
}

void WindowTest::repairRunsFromWindowAndCanRunAgain() {
    showForm();
    const QString path = fixture(QStringLiteral("clip.avi"), videoFile(1, 25, 2325, 40));
    browseTo(path);
    // A stop asked for while nothing runs is forgotten when a run starts.
    form_->enableStop(true);
    QTest::mouseClick(form_->stopbutton, Qt::LeftButton);
    form_->enableStop(false);
    QCOMPARE(form_->stopflag, std::uint8_t(1));

    bool seenRunning = false;
    const auto pending = atNextPump([&] {
        seenRunning = form_->isRunning() && form_->stopbutton->isEnabled() && !form_->rebuild->isEnabled();
    });
    QTest::mouseClick(form_->rebuild, Qt::LeftButton);
    QVERIFY(seenRunning);
    QVERIFY(!form_->isRunning());
    QCOMPARE(form_->stopflag, std::uint8_t(0));
    QCOMPARE(form_->FlatMemo1->lines(), runLog(path, {qtext(texts::kStarting), qtext(texts::kCompleted)}));
    QCOMPARE(form_->jd->progress(), 100);
    QVERIFY(form_->rebuild->isEnabled());
    QVERIFY(!form_->stopbutton->isEnabled());
    QVERIFY(!QFile::exists(QStringLiteral("~temp.idx")));

    // The same file again, without choosing it again: same bytes, and the
    // log says that there was nothing left to repair.
    const QByteArray once = readFile(path);
    const QStringList first = form_->FlatMemo1->lines();
    QTest::mouseClick(form_->rebuild, Qt::LeftButton);
    QCOMPARE(form_->FlatMemo1->lines(),
             first + runLog(path, {qtext(texts::kStarting), qtext(texts::kAlreadyWhole), qtext(texts::kCompleted)}));
    QCOMPARE(readFile(path), once);
}

void WindowTest::stopButtonStaysLiveDuringRun() {
    showForm();
    const QString path = fixture(QStringLiteral("clip.avi"), videoFile(1, 25, 2325, 200));
    const QByteArray before = readFile(path);
    browseTo(path);
    const auto pending = atNextPump([this] { QTest::mouseClick(form_->stopbutton, Qt::LeftButton); });
    QTest::mouseClick(form_->rebuild, Qt::LeftButton);

    QCOMPARE(form_->FlatMemo1->lines(), runLog(path, {qtext(texts::kStarting), qtext(texts::kUserStopped)}));
    QCOMPARE(form_->jd->progress(), 0);
    QVERIFY(form_->rebuild->isEnabled());
    QVERIFY(!form_->stopbutton->isEnabled());
    QCOMPARE(readFile(path), before);
    QVERIFY(!QFile::exists(QStringLiteral("~temp.idx")));
}

void WindowTest::secondRepairDoesNotStartDuringRun() {
    showForm();
    const QString path = fixture(QStringLiteral("clip.avi"), videoFile(1, 25, 2325, 200));
    browseTo(path);
    bool clicked = false;
    const auto pending = atNextPump([&] {
        // An inspection during the run enables the repair button again ...
        form_->fname->setText(QString());
        form_->fname->setText(path);
        QVERIFY(form_->rebuild->isEnabled());
        // ... and the user clicks it, twice, by mouse and from code.
        QTest::mouseClick(form_->rebuild, Qt::LeftButton);
        form_->rebuildClick();
        clicked = true;
    });
    QTest::mouseClick(form_->rebuild, Qt::LeftButton);
    QVERIFY(clicked);
    QCOMPARE(form_->FlatMemo1->lines(), runLog(path, {qtext(texts::kStarting), qtext(texts::kCompleted)}));
    QVERIFY(!form_->isRunning());
}

// A close during the scan is a stop: the file stays as it was, the log says
// that the run was stopped, and the window closes.
void WindowTest::closeBeforeWriteBackStopsTheRun() {
    showForm();
    const QString path = fixture(QStringLiteral("clip.avi"), videoFile(1, 25, 2325, 200));
    const QByteArray before = readFile(path);
    browseTo(path);
    bool closedAtOnce = true;
    const auto pending = atNextPump([&] { closedAtOnce = form_->close(); });
    QTest::mouseClick(form_->rebuild, Qt::LeftButton);
    QVERIFY(!closedAtOnce);
    QCOMPARE(form_->FlatMemo1->lines(), runLog(path, {qtext(texts::kStarting), qtext(texts::kUserStopped)}));
    QCOMPARE(readFile(path), before);
    QVERIFY(!QFile::exists(QStringLiteral("~temp.idx")));
    QTRY_VERIFY(!form_->isVisible());

    // Without a run, closing is immediate.
    showForm();
    QVERIFY(form_->close());
    QVERIFY(!form_->isVisible());
}

// Once the file is being written, a close waits for the write to end: the
// window stays, says that it heard the close, and closes once the file is
// complete.
void WindowTest::closeDuringWriteBackWaitsForIt() {
    showForm();
    const QString path = fixture(QStringLiteral("clip.avi"), videoFile(1, 25, 2325, 200));
    const QByteArray before = readFile(path);
    browseTo(path);
    bool closed = false;
    bool closedAtOnce = true;
    bool shownWhileWriting = false;
    bool stopWasOff = false;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (closed || !form_->isWritingBack()) return;
        closed = true;
        stopWasOff = !form_->stopbutton->isEnabled();
        closedAtOnce = form_->close();
        // A second close changes nothing more.
        form_->close();
        QCoreApplication::processEvents();
        shownWhileWriting = form_->isVisible();
    });
    watch.start();
    QTest::mouseClick(form_->rebuild, Qt::LeftButton);
    watch.stop();

    QVERIFY(closed);
    QVERIFY(stopWasOff);
    QVERIFY(!closedAtOnce);
    QVERIFY(shownWhileWriting);
    // The run went on to its end, and the file was written.
    QCOMPARE(form_->FlatMemo1->lines(), runLog(path, {qtext(texts::kStarting), qtext(texts::kCloseAfterWrite),
                                                      qtext(texts::kCompleted)}));
    QVERIFY(readFile(path) != before);
    QTRY_VERIFY(!form_->isVisible());
}

void WindowTest::enterInNameBoxRepairs_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("named");  // the name box names a file that can be repaired
    QTest::newRow("Return") << int(Qt::Key_Return) << true;
    QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter) << true;
    QTest::newRow("Return while 修复 is off") << int(Qt::Key_Return) << false;
}

void WindowTest::enterInNameBoxRepairs() {
    QFETCH(int, key);
    QFETCH(bool, named);
    showForm();
    // A name relative to the current folder, typed key by key.
    const QString path = named ? QStringLiteral("typed.avi") : QStringLiteral("missing.avi");
    if (named) fixture(path, videoFile(1, 25, 250, 8));
    form_->fname->setFocus();
    QTest::keyClicks(form_->fname, path);
    QCOMPARE(form_->rebuild->isEnabled(), named);
    QTest::keyClick(form_->fname, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    if (named) {
        QCOMPARE(form_->FlatMemo1->lines(), runLog(path, {qtext(texts::kStarting), qtext(texts::kCompleted)}));
    } else {
        QVERIFY(form_->FlatMemo1->lines().isEmpty());
    }
}

void WindowTest::escapeStopsTheRunningRepair() {
    showForm();
    const QString path = fixture(QStringLiteral("clip.avi"), videoFile(1, 25, 2325, 200));
    const QByteArray before = readFile(path);
    browseTo(path);
    // Escape while nothing runs asks for nothing.
    form_->fname->setFocus();
    QTest::keyClick(form_->fname, Qt::Key_Escape);
    QCOMPARE(form_->stopflag, std::uint8_t(0));

    // During a run, with the focus in the name box or in the log.
    for (QWidget* focus : {static_cast<QWidget*>(form_->fname), static_cast<QWidget*>(form_->FlatMemo1)}) {
        const qsizetype shown = form_->FlatMemo1->lines().size();
        const auto pending = atNextPump([focus] { QTest::keyClick(focus, Qt::Key_Escape); });
        QTest::keyClick(form_->fname, Qt::Key_Return);
        QCOMPARE(form_->FlatMemo1->lines().mid(shown),
                 runLog(path, {qtext(texts::kStarting), qtext(texts::kUserStopped)}));
        QCOMPARE(readFile(path), before);
    }
}

void WindowTest::ctrlOBrowses_data() {
    QTest::addColumn<QString>("focus");
    QTest::newRow("focus in the name box") << "fname";
    QTest::newRow("focus in the log") << "FlatMemo1";
}

void WindowTest::ctrlOBrowses() {
    QFETCH(QString, focus);
    showForm();
    const QString path = fixture(QStringLiteral("chosen.avi"), videoFile(1, 25, 250));
    int asked = 0;
    form_->OpenDialog1->setChooser([&](QWidget*, const QString&) -> std::optional<QString> {
        ++asked;
        return path;
    });
    auto* target = form_->findChild<QWidget*>(focus);
    target->setFocus();
    QTest::keyClick(target, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(asked, 1);
    QCOMPARE(form_->fname->text(), path);
    QCOMPARE(form_->Label2->text(), qtext(texts::kAviFile));
}

// Tab moves between the name box and the log; the flat buttons, which only
// the mouse presses, never take the focus.
void WindowTest::tabSkipsTheFlatButtons() {
    showForm();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    browseTo(fixture(QStringLiteral("clip.avi"), videoFile(1, 25, 250)));
    form_->enableStop(true);
    form_->fname->setFocus();
    QSet<QWidget*> visited;
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.insert(QApplication::focusWidget());
    }
    QCOMPARE(visited, (QSet<QWidget*>{form_->fname, form_->FlatMemo1}));
}

void WindowTest::dialogStartsInTheNamedFilesFolder_data() {
    QTest::addColumn<QString>("named");  // relative to the test's folder; "" for none
    QTest::addColumn<QString>("folder");
    QTest::newRow("a file in a sub-folder") << "片段/clip.avi"
                                            << "片段";
    QTest::newRow("a missing file in a folder that exists") << "片段/gone.avi"
                                                            << "片段";
    QTest::newRow("a file in a folder that does not exist") << "nowhere/clip.avi"
                                                            << "";
    QTest::newRow("no name") << ""
                             << "";
}

void WindowTest::dialogStartsInTheNamedFilesFolder() {
    QFETCH(QString, named);
    QFETCH(QString, folder);
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("片段")));
    fixture(QStringLiteral("片段/clip.avi"), videoFile(1, 25, 250));
    if (!named.isEmpty()) form_->fname->setText(QDir::toNativeSeparators(dir_.filePath(named)));
    // The real dialog, cancelled once it is up.
    QString shownFolder;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        shownFolder = dialog->directory().absolutePath();
        dialog->reject();
    });
    poll.start();
    form_->viewClick();
    QVERIFY(!shownFolder.isEmpty());
    if (folder.isEmpty()) {
        // No folder to start in: the dialog's own choice, a folder that is there.
        QVERIFY(QFileInfo(shownFolder).isDir());
    } else {
        QCOMPARE(QFileInfo(shownFolder).canonicalFilePath(), QFileInfo(dir_.filePath(folder)).canonicalFilePath());
    }
}

// A file as ffmpeg wrote it holds its own index: the repair finds nothing
// to change, writes nothing (the modification time stays) and says so.
void WindowTest::healthyFfmpegFileIsLeftAsItWas() {
    const QString path = dir_.filePath(QStringLiteral("ffmpeg.avi"));
    const QString command = QStringLiteral(
                                "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                "testsrc=duration=2:size=160x120:rate=25 -f lavfi -i sine=duration=2 "
                                "-c:v mpeg4 -c:a pcm_s16le '%1' 2>/dev/null")
                                .arg(path);
    if (std::system(command.toLocal8Bit().constData()) != 0 || !QFile::exists(path))
        QSKIP("ffmpeg could not write an AVI file here");
    const QByteArray before = readFile(path);
    const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-2);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(past, QFileDevice::FileModificationTime));
    }
    const QDateTime stamped = QFileInfo(path).lastModified();

    showForm();
    browseTo(QDir::toNativeSeparators(path));
    QTest::mouseClick(form_->rebuild, Qt::LeftButton);
    QCOMPARE(form_->FlatMemo1->lines(), runLog(QDir::toNativeSeparators(path),
                                               {qtext(texts::kStarting), qtext(texts::kAlreadyWhole),
                                                qtext(texts::kCompleted)}));
    QCOMPARE(readFile(path), before);
    QCOMPARE(QFileInfo(path).lastModified(), stamped);
    QCOMPARE(form_->jd->progress(), 100);
}

// After a run, naming another file puts the gauge back to 0; the log keeps
// the old run's lines, under the name of its file.
void WindowTest::newNameResetsTheGauge() {
    showForm();
    const QString first = fixture(QStringLiteral("first.avi"), videoFile(1, 25, 250, 8));
    const QString second = fixture(QStringLiteral("second.avi"), videoFile(1, 25, 500, 8));
    browseTo(first);
    QTest::mouseClick(form_->rebuild, Qt::LeftButton);
    QCOMPARE(form_->jd->progress(), 100);
    const QStringList firstRun = form_->FlatMemo1->lines();

    browseTo(second);
    QCOMPARE(form_->jd->progress(), 0);
    QCOMPARE(form_->FlatMemo1->lines(), firstRun);
    // A name that is no AVI file at all resets it too.
    form_->jd->setProgress(100);
    form_->fname->setText(QStringLiteral("notes.txt"));
    QCOMPARE(form_->jd->progress(), 0);

    browseTo(second);
    QTest::mouseClick(form_->rebuild, Qt::LeftButton);
    QCOMPARE(form_->FlatMemo1->lines(),
             firstRun + runLog(second, {qtext(texts::kStarting), qtext(texts::kCompleted)}));
}

void WindowTest::formatTooltipSaysWhyUnknown_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("make");  // what is put under the name
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such file") << "missing.avi"
                                  << "" << qtext(texts::kWhyNoSuchFile);
    QTest::newRow("a typo in the folder") << "no-such-folder/clip.avi"
                                          << "" << qtext(texts::kWhyNoSuchFile);
    QTest::newRow("a folder") << "folder.avi"
                              << "folder" << qtext(texts::kWhyFolder);
    QTest::newRow("not a RIFF AVI file") << "sound.avi"
                                         << "wave" << qtext(texts::kWhyNotAvi);
    QTest::newRow("a header cut short") << "short.avi"
                                        << "short" << qtext(texts::kWhyUnreadableHeader);
    QTest::newRow("no read permission") << "locked.avi"
                                        << "locked" << qtext(texts::kWhyNoPermission);
    QTest::newRow("an AVI file: no reason") << "good.avi"
                                            << "avi" << QString();
}

void WindowTest::formatTooltipSaysWhyUnknown() {
    QFETCH(QString, name);
    QFETCH(QString, make);
    QFETCH(QString, reason);
    const QString path = dir_.filePath(name);
    if (make == QLatin1String("folder")) {
        QVERIFY(QDir(dir_.path()).mkpath(name));
    } else if (make == QLatin1String("wave")) {
        fixture(name, waveFile());
    } else if (make == QLatin1String("short")) {
        fixture(name, QByteArray("RIFF\x10\0\0\0AV", 10));
    } else if (make == QLatin1String("locked")) {
        fixture(name, videoFile(1, 25, 250));
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        QFile probe(path);
        if (probe.open(QIODevice::ReadOnly)) QSKIP("this user can read any file (root?)");
    } else if (make == QLatin1String("avi")) {
        fixture(name, videoFile(1, 25, 250));
    }
    // A reason from an earlier name must not outlive it.
    form_->fname->setText(QDir::toNativeSeparators(dir_.filePath(QStringLiteral("earlier.avi"))));
    QCOMPARE(form_->Label2->toolTip(), qtext(texts::kWhyNoSuchFile));

    form_->fname->setText(QDir::toNativeSeparators(path));
    QCOMPARE(form_->Label2->text(), qtext(reason.isEmpty() ? texts::kAviFile : texts::kUnknown));
    QCOMPARE(form_->Label2->toolTip(), reason);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void WindowTest::placedInsideTheScreen_data() {
    QTest::addColumn<QRect>("frame");      // the window with its frame, at its place
    QTest::addColumn<QRect>("available");  // the screen less its panels
    QTest::addColumn<QPoint>("placed");
    // The window's place with a 30-pixel title bar and 4-pixel borders.
    const QRect frame(357, 205, 256, 285);
    QTest::newRow("fits: stays") << frame << QRect(0, 0, 1024, 768) << frame.topLeft();
    QTest::newRow("fits exactly: stays") << frame << QRect(0, 0, 613, 490) << frame.topLeft();
    QTest::newRow("2x on 1024x768: moved in") << frame << QRect(0, 0, 512, 384) << QPoint(256, 99);
    QTest::newRow("panel at the top and left")
        << QRect(0, 0, 256, 285) << QRect(48, 32, 976, 736) << QPoint(48, 32);
    QTest::newRow("screen smaller than the window: title bar first")
        << frame << QRect(0, 0, 200, 200) << QPoint(0, 0);
    QTest::newRow("second screen to the left")
        << frame << QRect(-1280, 0, 1280, 1024) << QPoint(-256, 205);
}

void WindowTest::placedInsideTheScreen() {
    QFETCH(QRect, frame);
    QFETCH(QRect, available);
    QFETCH(QPoint, placed);
    QCOMPARE(TForm1::placeInside(frame, available), placed);
}

// The file named in the box changed between its inspection and the click
// on 修复. However the run ends, neither button is left stuck: 停止 goes
// off, and 修复 stays on while the name still names a file (so that the
// user can try again), off when it names nothing. The labels show the file
// as the run found it.
void WindowTest::fileChangedSinceItWasNamed_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("length");
    QTest::addColumn<bool>("repairEnabled");
    QTest::newRow("deleted") << "delete" << qtext(texts::kCannotOpen) << qtext(texts::kUnknown)
                             << QStringLiteral("0:0:0") << false;
    QTest::newRow("replaced by a WAV file")
        << "wave" << qtext(texts::kFormatError) << qtext(texts::kUnknown) << QStringLiteral("0:0:0") << true;
    QTest::newRow("made read-only") << "read-only" << qtext(texts::kWriteProtected) << qtext(texts::kAviFile)
                                    << QStringLiteral("0:1:33") << true;
    QTest::newRow("replaced by a longer recording")
        << "longer" << qtext(texts::kCompleted) << qtext(texts::kAviFile) << QStringLiteral("0:3:0") << true;
}

void WindowTest::fileChangedSinceItWasNamed() {
    QFETCH(QString, change);
    QFETCH(QString, line);
    QFETCH(QString, format);
    QFETCH(QString, length);
    QFETCH(bool, repairEnabled);
    showForm();
    const QString path = fixture(QStringLiteral("clip.avi"), videoFile(1, 25, 2325, 8));
    browseTo(path);
    QCOMPARE(form_->Label4->text(), QStringLiteral("0:1:33"));
    QVERIFY(form_->rebuild->isEnabled());

    if (change == QLatin1String("delete")) {
        QVERIFY(QFile::remove(path));
    } else if (change == QLatin1String("wave")) {
        QVERIFY(writeFile(path, waveFile()));
    } else if (change == QLatin1String("read-only")) {
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    } else {
        QVERIFY(writeFile(path, videoFile(1, 25, 4500, 8)));
    }
    QTest::mouseClick(form_->rebuild, Qt::LeftButton);

    QCOMPARE(form_->FlatMemo1->lines().last(), line);
    QCOMPARE(form_->Label2->text(), format);
    QCOMPARE(form_->Label4->text(), length);
    QCOMPARE(form_->rebuild->isEnabled(), repairEnabled);
    QVERIFY(!form_->stopbutton->isEnabled());
    QVERIFY(!QFile::exists(QStringLiteral("~temp.idx")));

    // Not stuck: a second click runs again, and says the same.
    if (repairEnabled && line != qtext(texts::kCompleted)) {
        const QStringList before = form_->FlatMemo1->lines();
        QTest::mouseClick(form_->rebuild, Qt::LeftButton);
        QCOMPARE(form_->FlatMemo1->lines(), before + runLog(path, {line}));
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

// SIGTERM (a logout, a shutdown) during a scan acts as the stop button: the
// file is left as it was; then the window closes, as the signal asked.
void WindowTest::signalStopsTheRunAndClosesTheWindow() {
    showForm();
    const QString path = fixture(QStringLiteral("clip.avi"), videoFile(1, 25, 2325, 200));
    const QByteArray before = readFile(path);
    browseTo(path);
    const auto pending = atNextPump([] { std::raise(SIGTERM); });
    QTest::mouseClick(form_->rebuild, Qt::LeftButton);

    QCOMPARE(form_->FlatMemo1->lines(), runLog(path, {qtext(texts::kStarting), qtext(texts::kUserStopped)}));
    QCOMPARE(readFile(path), before);
    QVERIFY(!QFile::exists(QStringLiteral("~temp.idx")));
    QTRY_VERIFY(!form_->isVisible());
}

// A file that is no AVI file but holds chained movie chunks: its header is
// lost. The label still says "未知", the tooltip says why and what can be
// done, and 修复 is on. Anything else keeps the state it had.
void WindowTest::lostHeaderEnablesRepair_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("repairEnabled");
    QTest::newRow("header zeroed") << headerLostFile(12) << qtext(texts::kUnknown)
                                   << qtext(texts::kWhyHeaderLost) << true;
    QTest::newRow("a plain file named .avi")
        << QByteArray(2000, 'x') << qtext(texts::kUnknown) << qtext(texts::kWhyNotAvi) << false;
    QTest::newRow("a WAV file") << waveFile() << qtext(texts::kUnknown) << qtext(texts::kWhyNotAvi) << false;
    QTest::newRow("a healthy AVI file")
        << videoFile(1, 25, 250) << qtext(texts::kAviFile) << QString() << true;
}

void WindowTest::lostHeaderEnablesRepair() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, format);
    QFETCH(QString, reason);
    QFETCH(bool, repairEnabled);
    const QString path = fixture(QStringLiteral("named.avi"), bytes);
    QVERIFY(!form_->rebuild->isEnabled());
    browseTo(path);
    QCOMPARE(form_->Label2->text(), format);
    QCOMPARE(form_->Label2->toolTip(), reason);
    QCOMPARE(form_->rebuild->isEnabled(), repairEnabled);
    QVERIFY(!form_->stopbutton->isEnabled());
    QCOMPARE(readFile(path), bytes);
}

// 修复 on a recording whose header is lost: the reference first (the open
// dialog, with its own title), then the new file's name (the save dialog,
// offering "<name>_fixed.avi" beside the file), then the rebuild runs with
// the log as a repair has it. The damaged file is only read and stays in
// the name box; the new file is a whole AVI file.
void WindowTest::rebuildAsksForReferenceAndNameThenRuns() {
    showForm();
    const QByteArray damaged = headerLostFile(12);
    const QString path = fixture(QStringLiteral("MOV0042.avi"), damaged);
    const QString reference = fixture(QStringLiteral("good.avi"), referenceFile());
    const QString output = QDir::toNativeSeparators(dir_.filePath(QStringLiteral("MOV0042_fixed.avi")));
    browseTo(path);
    QVERIFY(form_->rebuild->isEnabled());
    saveShot(*form_, QStringLiteral("rebuild-header-lost.png"), true);

    QStringList asked;
    form_->OpenDialog2->setChooser([&](QWidget*, const QString& filter) -> std::optional<QString> {
        asked << QStringLiteral("reference") << form_->OpenDialog2->title() << filter
              << form_->OpenDialog2->startFolder();
        return reference;
    });
    form_->SaveDialog1->setChooser(
        [&](QWidget*, const QString& filter, const QString& suggested) -> std::optional<QString> {
            asked << QStringLiteral("save") << filter << suggested;
            // The log is still as it was: nothing runs before both answers.
            asked << QString::number(form_->FlatMemo1->lines().size());
            return output;
        });
    QTest::mouseClick(form_->rebuild, Qt::LeftButton);

    const QString avis = QStringLiteral("AVI视频文件 (*.avi)");
    QCOMPARE(asked, (QStringList{QStringLiteral("reference"), qtext(texts::kChooseReference), avis,
                                 QDir(dir_.path()).absolutePath(), QStringLiteral("save"), avis, output,
                                 QStringLiteral("0")}));
    QCOMPARE(form_->FlatMemo1->lines(),
             runLog(path, {qtext(texts::kReferenceUsed).replace(QStringLiteral("{}"), reference),
                           qtext(texts::kFirstChunkAt).replace(QStringLiteral("{}"), QStringLiteral("4096")),
                           qtext(texts::kToNewFile).replace(QStringLiteral("{}"), output),
                           qtext(texts::kStarting), qtext(texts::kCompleted)}));
    QCOMPARE(readFile(path), damaged);
    const QByteArray rebuilt = readFile(output);
    QVERIFY(rebuilt.startsWith("RIFF"));
    QCOMPARE(rebuilt.mid(8, 4), QByteArray("AVI "));
    QVERIFY(rebuilt.contains(damaged.mid(4096)));
    QCOMPARE(form_->fname->text(), path);
    QCOMPARE(form_->Label2->text(), qtext(texts::kUnknown));
    QVERIFY(form_->rebuild->isEnabled());
    QVERIFY(!form_->stopbutton->isEnabled());
    QCOMPARE(form_->jd->progress(), 100);
    QVERIFY(!QFile::exists(QStringLiteral("~temp.idx")));
    saveShot(*form_, QStringLiteral("rebuild-done.png"), false);

    // The new file holds the 24 chunks, indexed, and the frame count is its own.
    const tolvane::test::Bytes bytes(rebuilt.begin(), rebuilt.end());
    const tolvane::test::AviLayout layout = tolvane::test::readLayout(bytes);
    QVERIFY(layout.indexAt.has_value());
    QCOMPARE(tolvane::test::readIndex(bytes, *layout.indexAt).size(), std::size_t(24));
    QCOMPARE(layout.totalFrames, 12u);
    // Named in the box, it is an AVI file.
    form_->fname->setText(output);
    QCOMPARE(form_->Label2->text(), qtext(texts::kAviFile));
}

// A cancel in either dialog: no run, no log line, no new file, the buttons
// as they were; a cancelled reference asks for no name.
void WindowTest::rebuildCancelledInEitherDialog_data() {
    QTest::addColumn<bool>("referenceChosen");
    QTest::newRow("reference cancelled") << false;
    QTest::newRow("save cancelled") << true;
}

void WindowTest::rebuildCancelledInEitherDialog() {
    QFETCH(bool, referenceChosen);
    showForm();
    const QByteArray damaged = headerLostFile(12);
    const QString path = fixture(QStringLiteral("cut.avi"), damaged);
    const QString reference = fixture(QStringLiteral("good.avi"), referenceFile());
    browseTo(path);
    int saveAsked = 0;
    form_->OpenDialog2->setChooser([&](QWidget*, const QString&) -> std::optional<QString> {
        if (referenceChosen) return reference;
        return std::nullopt;
    });
    form_->SaveDialog1->setChooser([&](QWidget*, const QString&, const QString&) -> std::optional<QString> {
        ++saveAsked;
        return std::nullopt;
    });
    QTest::mouseClick(form_->rebuild, Qt::LeftButton);
    QCOMPARE(saveAsked, referenceChosen ? 1 : 0);
    QVERIFY(form_->FlatMemo1->lines().isEmpty());
    QVERIFY(!QFile::exists(dir_.filePath(QStringLiteral("cut_fixed.avi"))));
    QCOMPARE(readFile(path), damaged);
    QVERIFY(form_->rebuild->isEnabled());
    QVERIFY(!form_->stopbutton->isEnabled());
    QVERIFY(!form_->isRunning());
}

// A reference of video alone for a recording with sound: its audio chunks
// name a stream the reference lacks. The log says what did not fit, last;
// no new file is made.
void WindowTest::rebuildWithWrongReferenceIsRefused() {
    showForm();
    const QByteArray damaged = headerLostFile(12);
    const QString path = fixture(QStringLiteral("cut.avi"), damaged);
    const QString reference = fixture(QStringLiteral("silent.avi"), videoFile(1, 25, 250, 4));
    const QString output = QDir::toNativeSeparators(dir_.filePath(QStringLiteral("cut_fixed.avi")));
    browseTo(path);
    answerRebuildDialogs(reference, output);
    QTest::mouseClick(form_->rebuild, Qt::LeftButton);
    const QStringList lines = form_->FlatMemo1->lines();
    QVERIFY(lines.size() >= 2);
    QCOMPARE(lines.first(), runLog(path, {}).first());
    const QString refused = qtext(texts::kReferenceMismatch).remove(QStringLiteral("{}"));
    QVERIFY2(lines.last().startsWith(refused), qPrintable(lines.last()));
    QVERIFY(!lines.contains(qtext(texts::kCompleted)));
    QVERIFY(!QFile::exists(output));
    QCOMPARE(readFile(path), damaged);
    QVERIFY(form_->rebuild->isEnabled());
    QVERIFY(!form_->stopbutton->isEnabled());
}

// 停止 is live while the rebuild looks for the movie data and copies it,
// as in a repair: the run ends with the user's stop and leaves no new file.
void WindowTest::rebuildCanBeStopped() {
    showForm();
    const QByteArray damaged = headerLostFile(12);
    const QString path = fixture(QStringLiteral("cut.avi"), damaged);
    const QString reference = fixture(QStringLiteral("good.avi"), referenceFile());
    const QString output = QDir::toNativeSeparators(dir_.filePath(QStringLiteral("cut_fixed.avi")));
    browseTo(path);
    answerRebuildDialogs(reference, output);
    bool stopWasLive = false;
    const auto pending = atNextPump([&] {
        stopWasLive = form_->stopbutton->isEnabled() && !form_->rebuild->isEnabled();
        QTest::mouseClick(form_->stopbutton, Qt::LeftButton);
    });
    QTest::mouseClick(form_->rebuild, Qt::LeftButton);
    QVERIFY(stopWasLive);
    QCOMPARE(form_->FlatMemo1->lines().last(), qtext(texts::kUserStopped));
    QVERIFY(!QFile::exists(output));
    QCOMPARE(readFile(path), damaged);
    QVERIFY(form_->rebuild->isEnabled());
    QVERIFY(!form_->stopbutton->isEnabled());
}

// A recording ffmpeg wrote, its first 64 KiB zeroed, rebuilt from another
// recording of the same settings: ffprobe reads from the new file every
// video chunk that lay wholly behind the zeroed bytes.
void WindowTest::rebuildOfFfmpegRecording() {
    const auto record = [this](const char* source, int seconds, const QString& name) {
        const QString path = dir_.filePath(name);
        const QString command =
            QStringLiteral(
                "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                "%1=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t %2 "
                "-c:v mpeg4 -q:v 5 -c:a pcm_s16le '%3' 2>/dev/null")
                .arg(QLatin1String(source))
                .arg(seconds)
                .arg(path);
        return std::system(command.toLocal8Bit().constData()) == 0 && QFile::exists(path);
    };
    const auto probe = [](const QString& path, const QString& entries) {
        QProcess ffprobe;
        ffprobe.start(QStringLiteral("ffprobe"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                       QStringLiteral("v:0"), QStringLiteral("-show_entries"), entries, QStringLiteral("-of"),
                       QStringLiteral("csv=p=0"), path});
        ffprobe.waitForFinished(60000);
        return QString::fromUtf8(ffprobe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    };
    if (!record("testsrc", 2, QStringLiteral("ref.avi")) || !record("testsrc2", 4, QStringLiteral("cam.avi")))
        QSKIP("ffmpeg could not write an AVI file here");
    const QString path = QDir::toNativeSeparators(dir_.filePath(QStringLiteral("cam.avi")));
    const QString output = QDir::toNativeSeparators(dir_.filePath(QStringLiteral("cam_fixed.avi")));
    // The video chunks wholly behind the zeroed bytes: ffprobe gives each
    // packet's data offset, its chunk header lies 8 bytes before.
    constexpr int kZeroed = 64 * 1024;
    int survivors = 0;
    for (const QString& pos : probe(path, QStringLiteral("packet=pos")))
        if (pos.toLongLong() - 8 >= kZeroed) ++survivors;
    QVERIFY(survivors > 50);

    QByteArray damaged = readFile(path);
    damaged.replace(0, kZeroed, QByteArray(kZeroed, '\0'));
    QVERIFY(writeFile(path, damaged));
    showForm();
    browseTo(path);
    QCOMPARE(form_->Label2->toolTip(), qtext(texts::kWhyHeaderLost));
    QString suggested;
    answerRebuildDialogs(QDir::toNativeSeparators(dir_.filePath(QStringLiteral("ref.avi"))), output,
                         &suggested);
    QTest::mouseClick(form_->rebuild, Qt::LeftButton);

    QCOMPARE(suggested, output);
    QCOMPARE(form_->FlatMemo1->lines().last(), qtext(texts::kCompleted));
    QCOMPARE(readFile(path), damaged);
    QCOMPARE(probe(output, QStringLiteral("stream=codec_name")), QStringList{QStringLiteral("mpeg4")});
    QCOMPARE(probe(output, QStringLiteral("packet=pos")).size(), survivors);
}

TOLVANE_APP_TEST_MAIN(WindowTest)
#include "window_test.moc"
