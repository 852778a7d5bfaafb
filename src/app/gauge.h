// The progress gauge: a bordered bar filled up to the value, with the value
// as "N %" centred on it.
#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

namespace tolvane::app {

class TEncartaGauge : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Progress READ progress WRITE setProgress)
    Q_PROPERTY(int MinValue READ minValue WRITE setMinValue)
    Q_PROPERTY(int MaxValue READ maxValue WRITE setMaxValue)
    Q_PROPERTY(QColor ProgressColor READ progressColor WRITE setProgressColor)
    Q_PROPERTY(QColor BackgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(QColor BorderColor READ borderColor WRITE setBorderColor)
    Q_PROPERTY(bool ShowText READ showText WRITE setShowText)

public:
    explicit TEncartaGauge(QWidget* parent = nullptr);

    int progress() const { return progress_; }
    // Clamps to MinValue..MaxValue and redraws at once rather than at the
    // next turn of the event loop: a repair sets the value from inside a
    // click handler and the user must see it move.
    void setProgress(int value);

    int minValue() const { return min_; }
    void setMinValue(int value);
    int maxValue() const { return max_; }
    void setMaxValue(int value);

    QColor progressColor() const { return progressColor_; }
    void setProgressColor(const QColor& colour);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& colour);
    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor& colour);
    bool showText() const { return showText_; }
    void setShowText(bool show);

    // Where the bar goes: inside the one-pixel border and a two-pixel margin.
    QRect barRect() const;
    // Width of the filled part of the bar for the current value.
    int filledWidth() const;
    // The text centred on the bar, e.g. "42 %".
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int percent() const;

    int progress_ = 0;
    int min_ = 0;
    int max_ = 100;
    QColor progressColor_{51, 102, 153};
    QColor backgroundColor_{239, 233, 224};
    QColor borderColor_{Qt::black};
    bool showText_ = true;
};

}  // namespace tolvane::app
