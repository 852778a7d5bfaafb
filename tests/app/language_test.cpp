// The window in the language the environment chooses (this program runs
// once per language: TOLVANE_LANG or LANG set by CTest, and
// TOLVANE_TEST_LANGUAGE saying which texts to expect): its captions,
// buttons, tooltips, labels and the log of a repair, each caption inside
// its room in the fixed window; a screenshot of it when TOLVANE_SCREENSHOT
// names a file.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "app/app_test_main.h"
#include "app/flat_widgets.h"
#include "app/unit1.h"
#include "core/texts.h"
#include "fixtures.h"
#include "support/avi_builder.h"

using tolvane::app::TForm1;

namespace {

struct Expected {
    tolvane::texts::Language language;
    QString format, length, repair, stop, repairHint, stopHint, browseHint, unknown, aviFile, appName;
    QString runFile, starting, badData, completed;
};

Expected expected() {
    if (qEnvironmentVariable("TOLVANE_TEST_LANGUAGE") == QStringLiteral("en"))
        return {tolvane::texts::Language::English,
                QStringLiteral("Format:"),
                QStringLiteral("Length:"),
                QStringLiteral("Repair"),
                QStringLiteral("Stop"),
                QStringLiteral("Repair the file's errors"),
                QStringLiteral("Stop the repair"),
                QStringLiteral("Browse"),
                QStringLiteral("Unknown"),
                QStringLiteral("AVI file"),
                QStringLiteral("AVI File Repair Tool"),
                QStringLiteral("File: "),
                QStringLiteral("Starting the repair, please wait..."),
                QStringLiteral("Damaged data found (frame 2)"),
                QStringLiteral("Repair complete")};
    return {tolvane::texts::Language::Chinese,
            QStringLiteral("文件格式:"),
            QStringLiteral("长度:"),
            QStringLiteral("修复"),
            QStringLiteral("停止"),
            QStringLiteral("修复文件错误"),
            QStringLiteral("中断执行"),
            QStringLiteral("浏览"),
            QStringLiteral("未知"),
            QStringLiteral("AVI文件"),
            QStringLiteral("AVI文件修复工具"),
            QStringLiteral("文件:"),
            QStringLiteral("开始修复文件,请稍候..."),
            QStringLiteral("发现错误数据在第2帧"),
            QStringLiteral("文件修复完成")};
}

// Two video chunks, 300 bytes of garbage, a third: damage at frame 2.
QByteArray damagedFile() {
    tolvane::test::AviBuilder b;
    b.stream(tolvane::test::StreamSpec{});
    b.chunk("00dc", 200).chunk("00dc", 200);
    b.raw(tolvane::test::Bytes(300, 'x'));
    b.chunk("00dc", 200);
    b.withIndex();
    return tolvane::app::test::toQByteArray(b.build());
}

// The text fits the label: its width as drawn, within the label's, and the
// label ends before the one beside it begins.
bool fits(const QLabel* label, const QWidget* next) {
    const int drawn = label->fontMetrics().horizontalAdvance(label->text());
    return drawn <= label->width() && label->geometry().right() < next->geometry().left();
}

}  // namespace

class LanguageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void captionsButtonsAndTooltips();
    void repairLog();

private:
    QTemporaryDir dir_;
    QString previousDir_;
};

void LanguageTest::initTestCase() {
    QVERIFY(dir_.isValid());
    previousDir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_.path()));
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY2(!qEnvironmentVariable("TOLVANE_TEST_LANGUAGE").isEmpty(), "run through CTest, which names the language");
    QCOMPARE(tolvane::texts::language(), expected().language);
}

void LanguageTest::cleanupTestCase() { QDir::setCurrent(previousDir_); }

void LanguageTest::captionsButtonsAndTooltips() {
    const Expected e = expected();
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(QApplication::applicationName(), e.appName);
    QCOMPARE(form.Label1->text(), e.format);
    QCOMPARE(form.Label3->text(), e.length);
    QCOMPARE(form.Label2->text(), e.unknown);
    QCOMPARE(form.rebuild->text(), e.repair);
    QCOMPARE(form.stopbutton->text(), e.stop);
    QCOMPARE(form.rebuild->toolTip(), e.repairHint);
    QCOMPARE(form.stopbutton->toolTip(), e.stopHint);
    QCOMPARE(form.view->toolTip(), e.browseHint);
    // The window's size is fixed: each caption fits before its value.
    QVERIFY2(fits(form.Label1, form.Label2), qPrintable(form.Label1->text()));
    QVERIFY2(fits(form.Label3, form.Label4), qPrintable(form.Label3->text()));
    for (const QAbstractButton* button : {static_cast<QAbstractButton*>(form.rebuild),
                                           static_cast<QAbstractButton*>(form.stopbutton)})
        QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) < button->width() - 4,
                 qPrintable(button->text()));
}

void LanguageTest::repairLog() {
    const Expected e = expected();
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString path = QDir::toNativeSeparators(dir_.filePath(QStringLiteral("clip.avi")));
    QVERIFY(tolvane::app::test::writeFile(path, damagedFile()));
    form.openFile(path);
    QCOMPARE(form.Label2->text(), e.aviFile);
    QVERIFY(form.rebuild->isEnabled());
    QTest::mouseClick(form.rebuild, Qt::LeftButton);
    QCOMPARE(form.FlatMemo1->lines(), (QStringList{e.runFile + path, e.starting, e.badData, e.completed}));
    const QString shot = qEnvironmentVariable("TOLVANE_SCREENSHOT");
    if (!shot.isEmpty()) QVERIFY2(form.grab().save(shot), qPrintable(shot));
}

TOLVANE_APP_TEST_MAIN(LanguageTest)
#include "language_test.moc"
