#include "app/flat_widgets.h"

#include <QBitmap>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>

namespace tolvane::app {

QColor faceColor(const QWidget& widget) { return widget.palette().color(QPalette::Button); }

namespace {

// A one-pixel 3D ring: `topLeft` on the top and left edges, `bottomRight` on
// the others.
void drawRing(QPainter& painter, const QRect& rect, const QColor& topLeft, const QColor& bottomRight) {
    painter.setPen(topLeft);
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.setPen(bottomRight);
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
}

// Frame shared by both flat buttons: a plain border at rest, raised while
// the mouse is over the button, sunken while it is held down.
void drawButtonFrame(QPainter& painter, const QAbstractButton& button) {
    const QPalette& palette = button.palette();
    const QRect rect = button.rect().adjusted(0, 0, -1, -1);
    painter.fillRect(button.rect(), faceColor(button));
    if (button.isEnabled() && button.isDown()) {
        drawRing(painter, rect, palette.color(QPalette::Shadow), palette.color(QPalette::Light));
    } else if (button.isEnabled() && button.underMouse()) {
        drawRing(painter, rect, palette.color(QPalette::Light), palette.color(QPalette::Shadow));
    } else {
        painter.setPen(palette.color(QPalette::Dark));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect);
    }
}

// Offset of the contents while the button is held down, so it looks pressed.
QPoint pressOffset(const QAbstractButton& button) {
    return button.isEnabled() && button.isDown() ? QPoint(1, 1) : QPoint(0, 0);
}

}  // namespace

MouseOnlyButton::MouseOnlyButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    // Repaint on enter and leave for the hover frame.
    setAttribute(Qt::WA_Hover);
}

void MouseOnlyButton::keyPressEvent(QKeyEvent* event) { event->ignore(); }

void MouseOnlyButton::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

TFlatButton::TFlatButton(QWidget* parent) : MouseOnlyButton(parent) {}

void TFlatButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawButtonFrame(painter, *this);
    const QRect textRect = rect().translated(pressOffset(*this));
    if (isEnabled()) {
        painter.setPen(palette().color(QPalette::Active, QPalette::ButtonText));
    } else {
        // Engraved caption, the classic disabled look.
        painter.setPen(palette().color(QPalette::Light));
        painter.drawText(textRect.translated(1, 1), Qt::AlignCenter, text());
        painter.setPen(palette().color(QPalette::Disabled, QPalette::ButtonText));
    }
    painter.drawText(textRect, Qt::AlignCenter, text());
}

TFlatSpeedButton::TFlatSpeedButton(QWidget* parent) : MouseOnlyButton(parent) {}

void TFlatSpeedButton::setGlyph(const QImage& glyph) {
    const int half = glyph.width() / 2;
    const QColor transparent = glyph.pixelColor(0, glyph.height() - 1);
    auto cut = [&](int left) {
        const QImage image = glyph.copy(left, 0, half, glyph.height());
        QPixmap pixmap = QPixmap::fromImage(image);
        pixmap.setMask(QBitmap::fromImage(image.createMaskFromColor(transparent.rgb())));
        return pixmap;
    };
    normal_ = cut(0);
    disabled_ = cut(half);
    update();
}

const QPixmap& TFlatSpeedButton::currentGlyph() const { return isEnabled() ? normal_ : disabled_; }

void TFlatSpeedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawButtonFrame(painter, *this);
    const QPixmap& glyph = currentGlyph();
    if (glyph.isNull()) return;
    const QPoint topLeft((width() - glyph.width()) / 2, (height() - glyph.height()) / 2);
    painter.drawPixmap(topLeft + pressOffset(*this), glyph);
}

void TFlatSpeedButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    MouseOnlyButton::changeEvent(event);
}

TFlatEdit::TFlatEdit(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    // Room for the one-pixel border painted over the edges.
    setTextMargins(2, 1, 2, 1);
    QPalette flat = palette();
    flat.setColor(QPalette::Base, faceColor(*this));
    setPalette(flat);
}

void TFlatEdit::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

TFlatMemo::TFlatMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    QPalette flat = palette();
    flat.setColor(QPalette::Base, faceColor(*this));
    flat.setColor(QPalette::WindowText, flat.color(QPalette::Dark));
    setPalette(flat);
}

void TFlatMemo::appendLine(const QString& line) {
    appendPlainText(line);
    // appendPlainText only follows the end when the view was already there.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

QStringList TFlatMemo::lines() const {
    QStringList result;
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        result << block.text();
    }
    // An empty log is one empty block, not one empty line.
    if (result == QStringList{QString()}) result.clear();
    return result;
}

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::NoFrame);
    // The bevel takes the outer two pixels.
    setContentsMargins(2, 2, 2, 2);
}

void TPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& p = palette();
    const QRect outer = rect().adjusted(0, 0, -1, -1);
    drawRing(painter, outer, p.color(QPalette::Light), p.color(QPalette::Dark));
    drawRing(painter, outer.adjusted(1, 1, -1, -1), p.color(QPalette::Dark), p.color(QPalette::Light));
}

}  // namespace tolvane::app
