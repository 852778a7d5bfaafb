// The stand-in controls: who may press the buttons, what the glyph and the
// icon look like, how the gauge paints, and how the log behaves.
#include <QApplication>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <cstdlib>
#include <memory>

#include "app/artwork.h"
#include "app/flat_widgets.h"
#include "app/gauge.h"
#include "app_test_main.h"

using namespace tolvane::app;

namespace {

// Ways of trying to press a button, fed to the click test as a data column; in the table below,
// only LeftClick on an enabled button expects a clicked signal.
enum class Action { LeftClick, RightClick, MiddleClick, DragOff, SpaceKey, ReturnKey, EnterKey };

// Sends one action to `target`: each mouse action aims at the widget's centre so it lands on the
// button face, and each key action is sent straight to `target` by QTest.
void perform(QWidget* target, Action action) {
    const QPoint centre = target->rect().center();
    switch (action) {
        case Action::LeftClick:
            QTest::mouseClick(target, Qt::LeftButton, {}, centre);
            break;
        case Action::RightClick:
            QTest::mouseClick(target, Qt::RightButton, {}, centre);
            break;
        case Action::MiddleClick:
            QTest::mouseClick(target, Qt::MiddleButton, {}, centre);
            break;
        case Action::DragOff:
            // Pressed over the button, released away from it.
            QTest::mousePress(target, Qt::LeftButton, {}, centre);
            // The pointer leaves 20 pixels past the right edge before the button is let go, so a
            // button that follows the pointer sees it leave before the release arrives.
            QTest::mouseMove(target, QPoint(target->width() + 20, centre.y()));
            QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(target->width() + 20, centre.y()));
            break;
        case Action::SpaceKey:
            QTest::keyClick(target, Qt::Key_Space);
            break;
        case Action::ReturnKey:
            QTest::keyClick(target, Qt::Key_Return);
            break;
        case Action::EnterKey:
            QTest::keyClick(target, Qt::Key_Enter);
            break;
    }
}

// Loose colour bands rather than exact values, so smoothed and shaded pixels still count; yellow
// needs red above 200, green above 150 and blue below 120.
bool isYellow(QColor c) { return c.red() > 200 && c.green() > 150 && c.blue() < 120; }
// Orange needs green within 91..189 and blue below 80, so the bands overlap: red 220, green 170,
// blue 60 counts as both yellow and orange.
bool isOrange(QColor c) { return c.red() > 200 && c.green() > 90 && c.green() < 190 && c.blue() < 80; }
// Blue is a strong blue channel with low red and green, the colour looked for inside the icons'
// front frame.
bool isBlue(QColor c) { return c.blue() > 150 && c.red() < 80 && c.green() < 120; }

// Visits `area` with both ends inclusive, as QRect's right() and bottom() are, so QRect(6, 6, 4,
// 4) visits x and y from 6 to 9, 16 pixels; `area` must lie inside `image`.
template <typename Predicate>
int countPixels(const QImage& image, const QRect& area, Predicate predicate) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (predicate(image.pixelColor(x, y))) ++count;
        }
    }
    return count;
}

// Each channel of `c` lies between those of `a` and `b`: a blend of the two.
bool isBlendOf(QColor c, QColor a, QColor b) {
    // One unit of slack past either end absorbs rounding in smoothed text edges; with fill red 51
    // and back red 239, any red from 50 to 240 passes.
    auto within = [](int v, int x, int y) { return v >= std::min(x, y) - 1 && v <= std::max(x, y) + 1; };
    return within(c.red(), a.red(), b.red()) && within(c.green(), a.green(), b.green()) &&
           within(c.blue(), a.blue(), b.blue());
}

// Converted to RGB32 so every pixel reads back with alpha 255 and compares as an opaque colour.
QImage grabImage(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

}  // namespace

// Each slot builds its own widgets on the stack and drops them on return, so no state passes
// between tests; each _data slot feeds rows to the slot of the same name through QFETCH.
class WidgetsTest : public QObject {
    Q_OBJECT

private slots:
    void buttonsClickOnlyOnLeftMouseOverEnabledButton_data();
    void buttonsClickOnlyOnLeftMouseOverEnabledButton();
    void buttonsNeverTakeFocus();
    void folderGlyphHasGreyTwinAndTransparentCorner();
    void speedButtonShowsGlyphHalfForItsState_data();
    void speedButtonShowsGlyphHalfForItsState();
    void iconsShowFramedPlayTriangle();
    void desktopIconIsTheWindowsDrawing_data();
    void desktopIconIsTheWindowsDrawing();
    void gaugeClampsAndPaints_data();
    void gaugeClampsAndPaints();
    void gaugeRepaintsWithoutWaitingForEventLoop();
    void memoIsReadOnlyButSelectable();
    void memoKeepsNewestLineInView();
};

// Eight rows: a left click counts once when enabled; disabled, the other two mouse buttons, a
// release off the button and each of three keys count zero.
void WidgetsTest::buttonsClickOnlyOnLeftMouseOverEnabledButton_data() {
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("clicks");
    QTest::newRow("left click") << Action::LeftClick << true << 1;
    QTest::newRow("left click, disabled") << Action::LeftClick << false << 0;
    QTest::newRow("right click") << Action::RightClick << true << 0;
    QTest::newRow("middle click") << Action::MiddleClick << true << 0;
    QTest::newRow("released off the button") << Action::DragOff << true << 0;
    QTest::newRow("space") << Action::SpaceKey << true << 0;
    QTest::newRow("return") << Action::ReturnKey << true << 0;
    QTest::newRow("enter") << Action::EnterKey << true << 0;
}

void WidgetsTest::buttonsClickOnlyOnLeftMouseOverEnabledButton() {
    QFETCH(Action, action);
    QFETCH(bool, enabled);
    QFETCH(int, clicks);

    // Both buttons sit in one shown window so the synthesised events reach exposed widgets at
    // their real sizes, 52x25 and 25x19.
    QWidget window;
    window.resize(200, 60);
    auto* flat = new TFlatButton(&window);
    flat->setText(QStringLiteral("修复"));
    flat->setGeometry(10, 10, 52, 25);
    auto* speed = new TFlatSpeedButton(&window);
    speed->setGlyph(folderGlyph());
    speed->setGeometry(80, 10, 25, 19);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The same row is applied to each button in turn with its own spy, so one button's click is
    // never counted for the other.
    for (QAbstractButton* button :
         {static_cast<QAbstractButton*>(flat), static_cast<QAbstractButton*>(speed)}) {
        button->setEnabled(enabled);
        QSignalSpy spy(button, &QAbstractButton::clicked);
        perform(button, action);
        QCOMPARE(spy.count(), clicks);
    }
}

// The edit takes focus first; besides the NoFocus policy, the clicks show that pressing a button
// does not pull focus onto it.
void WidgetsTest::buttonsNeverTakeFocus() {
    QWidget window;
    auto* edit = new TFlatEdit(&window);
    auto* flat = new TFlatButton(&window);
    auto* speed = new TFlatSpeedButton(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(flat->focusPolicy(), Qt::NoFocus);
    QCOMPARE(speed->focusPolicy(), Qt::NoFocus);
    // Clicking them leaves the focus where it was.
    edit->setFocus();
    QTest::mouseClick(flat, Qt::LeftButton);
    QTest::mouseClick(speed, Qt::LeftButton);
    QVERIFY(!flat->hasFocus());
    QVERIFY(!speed->hasFocus());
}

// The glyph is two 16x16 halves side by side, enabled at the left and its grey twin at x + 16; the
// bottom-left pixel is read as the transparent colour and must equal kGlyphTransparent.
void WidgetsTest::folderGlyphHasGreyTwinAndTransparentCorner() {
    const QImage glyph = folderGlyph();
    QCOMPARE(glyph.size(), QSize(32, 16));
    const QRgb transparent = glyph.pixel(0, glyph.height() - 1);
    QCOMPARE(QColor(transparent), kGlyphTransparent);

    int yellow = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const QRgb normal = glyph.pixel(x, y);
            const QRgb grey = glyph.pixel(x + 16, y);
            // Same outline in both halves; the right one holds greys only.
            QCOMPARE(grey == transparent, normal == transparent);
            if (grey != transparent) {
                // Grey means equal red, green and blue in every non-transparent pixel of the right
                // half.
                QCOMPARE(qRed(grey), qGreen(grey));
                QCOMPARE(qGreen(grey), qBlue(grey));
            }
            if (isYellow(QColor(normal))) ++yellow;
        }
    }
    // At least 20 of the 256 left-half pixels must fall in the yellow band.
    QVERIFY2(yellow >= 20, "the enabled folder should be yellow");
}

void WidgetsTest::speedButtonShowsGlyphHalfForItsState_data() {
    QTest::addColumn<bool>("enabled");
    QTest::newRow("enabled") << true;
    QTest::newRow("disabled") << false;
}

void WidgetsTest::speedButtonShowsGlyphHalfForItsState() {
    QFETCH(bool, enabled);
    TFlatSpeedButton button;
    button.setGlyph(folderGlyph());
    button.resize(25, 19);
    button.setEnabled(enabled);
    const QImage shown = grabImage(button);

    // Two pixels come off each side so the button's frame stays out of the counts; on 25x19 that
    // leaves a 21x15 area.
    const QRect inner = shown.rect().adjusted(2, 2, -2, -2);
    const int yellow = countPixels(shown, inner, isYellow);
    // Counted over the whole face, frame included.
    const int magenta = countPixels(shown, shown.rect(), [](QColor c) { return c == kGlyphTransparent; });
    QCOMPARE(magenta, 0);  // the transparent colour never reaches the screen
    if (enabled) {
        QVERIFY(yellow > 0);
    } else {
        QCOMPARE(yellow, 0);
        // The grey folder is there, not an empty face.
        QVERIFY(countPixels(shown, inner, [&](QColor c) { return c != faceColor(button); }) > 20);
    }
}

void WidgetsTest::iconsShowFramedPlayTriangle() {
    const QImage small = smallIcon();
    const QImage large = largeIcon();
    QCOMPARE(small.size(), QSize(16, 16));
    QCOMPARE(large.size(), QSize(32, 32));
    for (const QImage* icon : {&small, &large}) {
        QVERIFY(countPixels(*icon, icon->rect(), isOrange) > 0);
        // The triangle is in the middle of the front frame.
        const QRect frontCentre = icon == &small ? QRect(6, 6, 4, 4) : QRect(18, 18, 6, 6);
        QVERIFY(countPixels(*icon, frontCentre, isBlue) > 0);
    }
    // The three frames behind only in the large one: its top-left corner,
    // where the small icon has nothing, is covered and not orange.
    const QColor corner = large.pixelColor(1, 1);
    // Alpha 255 shows the corner is painted, not left transparent.
    QCOMPARE(corner.alpha(), 255);
    QVERIFY(!isOrange(corner));
    // The program icon must carry both drawings, at 16 and at 32.
    const QList<QSize> sizes = programIcon().availableSizes();
    QVERIFY(sizes.contains(QSize(16, 16)));
    QVERIFY(sizes.contains(QSize(32, 32)));
}

void WidgetsTest::desktopIconIsTheWindowsDrawing_data() {
    QTest::addColumn<int>("size");
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        QTest::newRow(qPrintable(QString::number(size))) << size;
}

// The desktop's icon at each size is the window's drawing scaled: every pixel
// is a colour the design has within one design pixel of the same place. Only
// the smoothed edge of the triangle may blend; a wrong design, a shifted or
// missing frame, or a blank picture would leave far more.
void WidgetsTest::desktopIconIsTheWindowsDrawing() {
    QFETCH(int, size);
    const QImage icon = programIconImage(size);
    QCOMPARE(icon.size(), QSize(size, size));
    // Sizes under 32 are checked against the 16-pixel design, the rest against the 32-pixel one;
    // at exactly 16 and 32 the image must equal the design.
    const QImage design = size < 32 ? smallIcon() : largeIcon();
    if (size == design.width()) QCOMPARE(icon, design);

    const int units = design.width();
    int unlike = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Maps the centre of each icon pixel back into design pixels: at size 48 with the 32
            // design, x = 10 gives int(10.5 * 32 / 48) = 7.
            const QPoint at(int((x + 0.5) * units / size), int((y + 0.5) * units / size));
            bool found = false;
            // Searches the 3x3 neighbourhood around that point, skipping points outside the
            // design, and stops at the first exact match.
            for (int dy = -1; dy <= 1 && !found; ++dy) {
                for (int dx = -1; dx <= 1 && !found; ++dx) {
                    const QPoint near = at + QPoint(dx, dy);
                    found = design.rect().contains(near) && design.pixel(near) == icon.pixel(x, y);
                }
            }
            unlike += found ? 0 : 1;
        }
    }
    // At most one pixel in ten may match nothing; at 256 that allows 6553 of 65536.
    QVERIFY2(unlike * 10 <= size * size,
             qPrintable(QStringLiteral("%1 pixels unlike the design").arg(unlike)));
}

// The last two rows check clamping at both ends of 0..100.
void WidgetsTest::gaugeClampsAndPaints_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("shown");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("37") << 37 << 37;
    QTest::newRow("50") << 50 << 50;
    QTest::newRow("100") << 100 << 100;
    QTest::newRow("150 clamps to 100") << 150 << 100;
    QTest::newRow("-20 clamps to 0") << -20 << 0;
}

void WidgetsTest::gaugeClampsAndPaints() {
    QFETCH(int, value);
    QFETCH(int, shown);

    TEncartaGauge gauge;
    gauge.resize(244, 25);
    QFont font;
    // An 11-pixel font fixes the size of the text rectangle worked out below from gauge.font().
    font.setPixelSize(11);
    gauge.setFont(font);
    const QColor fill = gauge.progressColor();
    const QColor back = gauge.backgroundColor();
    QCOMPARE(fill, QColor(51, 102, 153));
    QCOMPARE(back, QColor(239, 233, 224));
    QCOMPARE(gauge.borderColor(), QColor(Qt::black));

    gauge.setProgress(value);
    QCOMPARE(gauge.progress(), shown);
    const QImage image = grabImage(gauge);

    // One-pixel border, then a two-pixel margin in the background colour.
    const int w = image.width();
    const int h = image.height();
    // The four corners and the midpoints of the top and left edges must be black.
    for (QPoint p : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1), QPoint(w / 2, 0),
                     QPoint(0, h / 2)}) {
        QCOMPARE(image.pixelColor(p), QColor(Qt::black));
    }
    for (QPoint p : {QPoint(1, 1), QPoint(2, 2), QPoint(w - 2, h - 2), QPoint(w - 3, h - 3)}) {
        QCOMPARE(image.pixelColor(p), back);
    }

    // The bar's top row carries no text: filled up to width * value / 100.
    const QRect bar(3, 3, w - 6, h - 6);
    // With the 244-wide gauge the bar is 238 wide, so at 37 it fills 238 * 37 / 100 = 88 pixels by
    // integer division.
    const int filled = bar.width() * shown / 100;
    for (int x = bar.left(); x <= bar.right(); ++x) {
        // Only the top row is checked, where no text is expected.
        const QColor expected = x < bar.left() + filled ? fill : back;
        QVERIFY2(image.pixelColor(x, bar.top()) == expected, qPrintable(QString::number(x)));
    }

    // The text: "N %" centred, readable on both parts. Every bar pixel is a
    // blend of the two colours, and where the text crosses a part it shows
    // in the other part's colour.
    const QString text = QString::number(shown) + QStringLiteral(" %");
    // The text's box is centred in the bar, which is where "N %" is expected to be drawn.
    const QRect textRect = QFontMetrics(gauge.font()).boundingRect(bar, Qt::AlignCenter, text);
    const QRect onFill = textRect.intersected(QRect(bar.left(), bar.top(), filled, bar.height()));
    const QRect onBack =
        textRect.intersected(QRect(bar.left() + filled, bar.top(), bar.width() - filled, bar.height()));
    QCOMPARE(countPixels(image, bar, [&](QColor c) { return !isBlendOf(c, fill, back); }), 0);
    // Slivers two pixels wide or less are skipped; at 0 all the text lies on the background and at
    // 100 all of it on the fill.
    if (onFill.width() > 2) QVERIFY(countPixels(image, onFill, [&](QColor c) { return c != fill; }) > 0);
    if (onBack.width() > 2) QVERIFY(countPixels(image, onBack, [&](QColor c) { return c != back; }) > 0);
    // At least one part must be wide enough to check, so the text is never left untested.
    QVERIFY(onFill.width() > 2 || onBack.width() > 2);
}

void WidgetsTest::gaugeRepaintsWithoutWaitingForEventLoop() {
    // Counts paint events through a filter that returns false, so each paint still reaches the
    // gauge.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;

    TEncartaGauge gauge;
    gauge.resize(244, 25);
    gauge.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gauge));
    // Paints pending from show() are drained before the filter goes on, so only paints caused by
    // setProgress count.
    QCoreApplication::processEvents();
    gauge.installEventFilter(&counter);
    // Each of three rising values must add a paint during the call itself.
    for (int value : {10, 60, 100}) {
        const int before = counter.paints;
        gauge.setProgress(value);
        // No event processing in between: the paint happened inside the call.
        QVERIFY(counter.paints > before);
    }
}

void WidgetsTest::memoIsReadOnlyButSelectable() {
    TFlatMemo memo;
    memo.resize(244, 89);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.appendLine(QStringLiteral("开始修复文件,请稍候..."));
    memo.setFocus();
    // Keys go to the viewport, where a text edit receives them; typing, Backspace and Delete must
    // all leave the one line untouched.
    QTest::keyClicks(memo.viewport(), QStringLiteral("abc"));
    QTest::keyClick(memo.viewport(), Qt::Key_Backspace);
    QTest::keyClick(memo.viewport(), Qt::Key_Delete);
    QCOMPARE(memo.lines(), QStringList{QStringLiteral("开始修复文件,请稍候...")});

    // Ctrl+A is sent to the memo itself and must select the whole line.
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(memo.textCursor().selectedText(), QStringLiteral("开始修复文件,请稍候..."));
    QVERIFY(memo.textInteractionFlags() & Qt::TextSelectableByMouse);
    QCOMPARE(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Shown even with one line in the box.
    QVERIFY(memo.verticalScrollBar()->isVisible());
}

void WidgetsTest::memoKeepsNewestLineInView() {
    TFlatMemo memo;
    memo.resize(244, 89);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QScrollBar* bar = memo.verticalScrollBar();
    QStringList expected;
    // 40 lines overflow a box 89 pixels high, so the scroll bar gets a range to move in.
    for (int i = 0; i < 40; ++i) {
        expected << QStringLiteral("发现错误数据在第%1帧").arg(i);
        memo.appendLine(expected.last());
        // Even after the user scrolled back to the top.
        if (i == 20) bar->setValue(bar->minimum());
    }
    // lines() gives back every appended line, in order.
    QCOMPARE(memo.lines(), expected);
    QVERIFY(bar->maximum() > 0);
    // The bar was put back to its minimum at i == 20, so ending at its maximum shows later appends
    // scrolled it down again.
    QCOMPARE(bar->value(), bar->maximum());
    // The last line is on screen.
    const QTextBlock last = memo.document()->lastBlock();
    // cursorRect of a cursor at the start of the last block gives that line's place in viewport
    // coordinates; its centre must lie inside the viewport.
    QVERIFY(memo.viewport()->rect().contains(memo.cursorRect(QTextCursor(last)).center()));
}

TOLVANE_APP_TEST_MAIN(WidgetsTest)
#include "widgets_test.moc"
