#include "app/artwork.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygon>

namespace tolvane::app {

namespace {

// Pixel art wants exact pixels: no antialiasing, pens of width 1.
void setUpPixelPainter(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::black, 1));
}

void drawOpenFolder(QPainter& painter) {
    setUpPixelPainter(painter);
    // The back of the folder with its tab.
    painter.setBrush(QColor(192, 144, 0));
    painter.drawPolygon(QPolygon({{1, 3}, {5, 3}, {6, 4}, {12, 4}, {12, 13}, {1, 13}}));
    // A sheet of paper peeking out of the open folder.
    painter.setBrush(Qt::white);
    painter.drawRect(3, 5, 8, 4);
    // The front flap, tilted open towards the viewer.
    painter.setBrush(QColor(255, 220, 48));
    painter.drawPolygon(QPolygon({{4, 8}, {15, 8}, {12, 13}, {1, 13}}));
}

// A disabled look: the same picture in light greys, transparent pixels kept.
QRgb greyed(QRgb pixel) {
    const int grey = 128 + qGray(pixel) / 2;
    return qRgb(grey, grey, grey);
}

// `smooth`: the design is drawn scaled up, and the triangle's slope is
// antialiased instead of stepped in blocks; at the design size every pixel is
// either in or out, as the window shows it.
void drawFramedTriangle(QPainter& painter, const QRect& frame, int border, bool smooth) {
    painter.setPen(Qt::NoPen);
    painter.fillRect(frame, QColor(255, 140, 0));
    const QRect inside = frame.adjusted(border, border, -border, -border);
    painter.fillRect(inside, Qt::white);
    // Play triangle pointing right, centred in the frame.
    const int left = inside.left() + inside.width() / 4;
    const int right = inside.right() - inside.width() / 5;
    const int top = inside.top() + inside.height() / 6;
    const int bottom = inside.bottom() - inside.height() / 6;
    painter.setBrush(QColor(0, 70, 200));
    painter.setRenderHint(QPainter::Antialiasing, smooth);
    painter.drawPolygon(QPolygon({{left, top}, {right, (top + bottom) / 2}, {left, bottom}}));
}

// The window icon's design, 16 x 16.
void drawSmallDesign(QPainter& painter, bool smooth) {
    drawFramedTriangle(painter, QRect(0, 1, 16, 14), 2, smooth);
}

// The program icon's design, 32 x 32.
void drawLargeDesign(QPainter& painter, bool smooth) {
    // Three frames stacked towards the top left, each one peeking out
    // behind the next.
    const QColor stack[] = {QColor(200, 40, 40), QColor(40, 160, 60), QColor(120, 60, 180)};
    int offset = 0;
    for (const QColor& colour : stack) {
        const QRect frame(offset, offset, 22, 22);
        painter.fillRect(frame, colour);
        painter.fillRect(frame.adjusted(2, 2, -2, -2), colour.lighter(170));
        offset += 3;
    }
    drawFramedTriangle(painter, QRect(9, 9, 23, 23), 3, smooth);
}

// A design drawn `designSize` units square, scaled to `size` pixels. The
// frames are filled without antialiasing, so at whole multiples of the
// design they stay on whole pixels, as sharp as the original.
QImage drawIcon(int designSize, int size, void (*design)(QPainter&, bool)) {
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    setUpPixelPainter(painter);
    painter.scale(qreal(size) / designSize, qreal(size) / designSize);
    design(painter, size != designSize);
    return icon;
}

}  // namespace

QImage folderGlyph() {
    QImage glyph(32, 16, QImage::Format_RGB32);
    glyph.fill(kGlyphTransparent);
    {
        QPainter painter(&glyph);
        painter.setClipRect(0, 0, 16, 16);
        drawOpenFolder(painter);
    }
    const QRgb transparent = kGlyphTransparent.rgb();
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const QRgb pixel = glyph.pixel(x, y);
            glyph.setPixel(x + 16, y, pixel == transparent ? transparent : greyed(pixel));
        }
    }
    return glyph;
}

QImage smallIcon() { return drawIcon(16, 16, drawSmallDesign); }

QImage largeIcon() { return drawIcon(32, 32, drawLargeDesign); }

QImage programIconImage(int size) {
    return size < 32 ? drawIcon(16, size, drawSmallDesign) : drawIcon(32, size, drawLargeDesign);
}

QIcon programIcon() {
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(smallIcon()));
    icon.addPixmap(QPixmap::fromImage(largeIcon()));
    return icon;
}

}  // namespace tolvane::app
