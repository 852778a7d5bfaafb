// The window at a screen scale: run once per scale (QT_SCALE_FACTOR, set by
// the test's entry in CMakeLists.txt) on a 1024 x 768 screen. The window
// keeps its place where it fits and is moved inside the screen where it does
// not (at 2x, 1024 x 768 is 512 x 384 in the window's own pixels), and the
// frames of the controls stay whole at fractional scales.
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "app/application.h"
#include "app/unit1.h"

using namespace tolvane::app;

namespace {

// A colour role of the window's palette, or black.
enum class Edge { Dark, Light, Black };

QColor colourOf(const QWidget& widget, Edge edge) {
    switch (edge) {
        case Edge::Dark:
            return widget.palette().color(QPalette::Dark);
        case Edge::Light:
            return widget.palette().color(QPalette::Light);
        case Edge::Black:
            break;
    }
    return Qt::black;
}

// Device pixels that cover the logical pixels [from, to) at `scale`.
std::pair<int, int> devicePixels(int from, int to, qreal scale) {
    return {int(std::floor(from * scale)), int(std::ceil(to * scale)) - 1};
}

// Whether, at `along` (0..1) of the way along an edge of `place` (a control
// in the window, in the window's own pixels), one of the device pixels of
// the window's image that make up the control's outermost pixel there has
// `colour`. The controls lie at fractional device positions at fractional
// scales: this is where a frame drawn as lines loses an edge.
// `side`: 0 top, 1 left, 2 bottom, 3 right.
bool edgeHas(const QImage& image, qreal scale, const QRect& place, int side, qreal along, QColor colour) {
    const bool horizontal = side == 0 || side == 2;
    std::pair<int, int> across;
    switch (side) {
        case 0:
            across = devicePixels(place.top(), place.top() + 1, scale);
            break;
        case 1:
            across = devicePixels(place.left(), place.left() + 1, scale);
            break;
        case 2:
            across = devicePixels(place.bottom(), place.bottom() + 1, scale);
            break;
        default:
            across = devicePixels(place.right(), place.right() + 1, scale);
            break;
    }
    const qreal logical = horizontal ? place.left() + place.width() * along : place.top() + place.height() * along;
    const int at = int(logical * scale);
    for (int k = across.first; k <= across.second; ++k) {
        const int x = horizontal ? at : k;
        const int y = horizontal ? k : at;
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) continue;
        if (image.pixelColor(x, y).rgb() == colour.rgb()) return true;
    }
    return false;
}

}  // namespace

class ScaleTest : public QObject {
    Q_OBJECT

private slots:
    void init() { form_ = std::make_unique<TForm1>(); }
    void cleanup() { form_.reset(); }
    void windowIsOnScreen();
    void framesAreWhole_data();
    void framesAreWhole();

private:
    std::unique_ptr<TForm1> form_;
};

void ScaleTest::windowIsOnScreen() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    const QRect available = form_->screen()->availableGeometry();
    const QRect place(QPoint(361, 235), form_->size());
    const QRect frame = form_->frameGeometry();
    const QMargins margins(form_->geometry().left() - frame.left(), form_->geometry().top() - frame.top(),
                           frame.right() - form_->geometry().right(), frame.bottom() - form_->geometry().bottom());
    if (available.contains(place.marginsAdded(margins))) {
        // Where the place fits, the window is there.
        QTRY_COMPARE(form_->geometry(), place);
    } else {
        // Elsewhere it is moved inside, all of it: 📁, the log, its frame.
        QTRY_VERIFY2(available.contains(form_->frameGeometry()),
                     qPrintable(QStringLiteral("window %1,%2 %3x%4 on a screen of %5x%6")
                                    .arg(form_->frameGeometry().x())
                                    .arg(form_->frameGeometry().y())
                                    .arg(form_->frameGeometry().width())
                                    .arg(form_->frameGeometry().height())
                                    .arg(available.width())
                                    .arg(available.height())));
    }
}

void ScaleTest::framesAreWhole_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("topLeft");  // Edge
    QTest::addColumn<int>("bottomRight");
    QTest::newRow("fname") << "fname" << int(Edge::Dark) << int(Edge::Dark);
    QTest::newRow("view") << "view" << int(Edge::Dark) << int(Edge::Dark);
    QTest::newRow("rebuild") << "rebuild" << int(Edge::Dark) << int(Edge::Dark);
    QTest::newRow("stopbutton") << "stopbutton" << int(Edge::Dark) << int(Edge::Dark);
    QTest::newRow("Panel1") << "Panel1" << int(Edge::Light) << int(Edge::Dark);
    QTest::newRow("jd") << "jd" << int(Edge::Black) << int(Edge::Black);
    QTest::newRow("FlatMemo1") << "FlatMemo1" << int(Edge::Dark) << int(Edge::Dark);
}

void ScaleTest::framesAreWhole() {
    QFETCH(QString, name);
    QFETCH(int, topLeft);
    QFETCH(int, bottomRight);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    auto* control = form_->findChild<QWidget*>(name);
    QVERIFY(control);
    // The whole window, as the screen shows it.
    const QPixmap shot = form_->grab();
    const qreal scale = shot.devicePixelRatio();
    const QImage image = shot.toImage().convertToFormat(QImage::Format_RGB32);
    const QRect place(control->mapTo(form_.get(), QPoint()), control->size());
    const QColor first = colourOf(*control, Edge(topLeft));
    const QColor second = colourOf(*control, Edge(bottomRight));
    const char* sides[] = {"top", "left", "bottom", "right"};
    for (int side = 0; side < 4; ++side) {
        for (const qreal along : {0.25, 0.5, 0.75}) {
            QVERIFY2(edgeHas(image, scale, place, side, along, side < 2 ? first : second),
                     qPrintable(QStringLiteral("%1 edge at %2 of the way, scale %3: no %4")
                                    .arg(QLatin1String(sides[side]))
                                    .arg(along)
                                    .arg(scale)
                                    .arg((side < 2 ? first : second).name())));
        }
    }
}

// A screen of 1024 x 768 for the offscreen platform, unless the test runs
// on another platform (a real display under a developer's hands).
int main(int argc, char* argv[]) {
    QTemporaryDir dir;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && dir.isValid()) {
        const QString config = dir.filePath(QStringLiteral("screen.json"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write(R"({"windowFrameMargins": true, "screens": [{"name": "screen", "x": 0, "y": 0,
                       "width": 1024, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        file.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    }
    tolvane::app::Application application(argc, argv);
    ScaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "scale_test.moc"
