#include "app/flat_widgets.h"

#include <QBitmap>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>

namespace tolvane::app {

QColor faceColor(const QWidget& widget) { return widget.palette().color(QPalette::Button); }

// Each edge is a filled one-pixel strip rather than a line. A line along the
// outermost pixels is stroked half outside the widget: at a fractional
// scale (1.25, 1.5, 1.75) the top and left edges then vanish. A strip one
// pixel wide covers at least one device pixel at any scale of 1 or more.
void drawRing(QPainter& painter, const QRect& rect, const QColor& topLeft, const QColor& bottomRight) {
    if (rect.width() < 1 || rect.height() < 1) return;
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), topLeft);
    painter.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), topLeft);
    painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), bottomRight);
    painter.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), bottomRight);
}

void drawBox(QPainter& painter, const QRect& rect, const QColor& colour) {
    drawRing(painter, rect, colour, colour);
}

namespace {

// Frame shared by both flat buttons: a plain border at rest, raised while
// the mouse is over the button, sunken while it is held down.
void drawButtonFrame(QPainter& painter, const QAbstractButton& button) {
    const QPalette& palette = button.palette();
    const QRect rect = button.rect();
    painter.fillRect(rect, faceColor(button));
    if (button.isEnabled() && button.isDown()) {
        drawRing(painter, rect, palette.color(QPalette::Shadow), palette.color(QPalette::Light));
    } else if (button.isEnabled() && button.underMouse()) {
        drawRing(painter, rect, palette.color(QPalette::Light), palette.color(QPalette::Shadow));
    } else {
        drawBox(painter, rect, palette.color(QPalette::Dark));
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
    drawBox(painter, rect(), palette().color(QPalette::Dark));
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

bool TFlatMemo::event(QEvent* event) {
    // The memo's own paint event draws only its frame (the text is painted
    // on the viewport inside it): the border, drawn as the other controls
    // draw theirs, in the frame's one pixel.
    if (event->type() == QEvent::Paint) {
        QPainter painter(this);
        drawBox(painter, rect(), palette().color(QPalette::WindowText));
        return true;
    }
    return QPlainTextEdit::event(event);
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
    drawRing(painter, rect(), p.color(QPalette::Light), p.color(QPalette::Dark));
    drawRing(painter, rect().adjusted(1, 1, -1, -1), p.color(QPalette::Dark), p.color(QPalette::Light));
}

}  // namespace tolvane::app
