#include "app/gauge.h"

#include <QPainter>
#include <algorithm>

#include "app/flat_widgets.h"

namespace tolvane::app {

TEncartaGauge::TEncartaGauge(QWidget* parent) : QWidget(parent) {
    // Every pixel is painted by paintEvent.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TEncartaGauge::setProgress(int value) {
    const int clamped = std::clamp(value, min_, std::max(min_, max_));
    // The repair sets the value once per chunk; only a change is worth a paint.
    if (clamped == progress_) return;
    progress_ = clamped;
    repaint();
}

void TEncartaGauge::setMinValue(int value) {
    min_ = value;
    setProgress(progress_);
    update();
}

void TEncartaGauge::setMaxValue(int value) {
    max_ = value;
    setProgress(progress_);
    update();
}

void TEncartaGauge::setProgressColor(const QColor& colour) {
    progressColor_ = colour;
    update();
}

void TEncartaGauge::setBackgroundColor(const QColor& colour) {
    backgroundColor_ = colour;
    update();
}

void TEncartaGauge::setBorderColor(const QColor& colour) {
    borderColor_ = colour;
    update();
}

void TEncartaGauge::setShowText(bool show) {
    showText_ = show;
    update();
}

QRect TEncartaGauge::barRect() const { return rect().adjusted(3, 3, -3, -3); }

int TEncartaGauge::percent() const {
    const long long span = static_cast<long long>(max_) - min_;
    if (span <= 0) return 0;
    return static_cast<int>((static_cast<long long>(progress_) - min_) * 100 / span);
}

int TEncartaGauge::filledWidth() const {
    // Truncating, so the bar is full only at the maximum.
    return std::max(0, barRect().width()) * percent() / 100;
}

QString TEncartaGauge::text() const { return QString::number(percent()) + QStringLiteral(" %"); }

void TEncartaGauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor_);
    drawBox(painter, rect(), borderColor_);

    const QRect bar = barRect();
    const QRect filled(bar.left(), bar.top(), filledWidth(), bar.height());
    const QRect rest(filled.right() + 1, bar.top(), bar.width() - filled.width(), bar.height());
    painter.fillRect(filled, progressColor_);
    painter.fillRect(rest, backgroundColor_);
    if (!showText_) return;

    // The text changes colour where the fill ends, so it stays readable on
    // both parts: two passes, each clipped to its part.
    painter.setFont(font());
    painter.setClipRect(filled);
    painter.setPen(backgroundColor_);
    painter.drawText(bar, Qt::AlignCenter, text());
    painter.setClipRect(rest);
    painter.setPen(progressColor_);
    painter.drawText(bar, Qt::AlignCenter, text());
}

}  // namespace tolvane::app
