// Stand-ins for the flat-look controls the window is built from. They keep
// the behaviour the window relies on: buttons that only the mouse can press,
// a speed button with a two-image glyph, an edit box and a read-only log on
// the face colour, and a panel with a two-ring bevel.
#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>

namespace tolvane::app {

// The colour of button faces and of the window itself.
QColor faceColor(const QWidget& widget);

// A one-pixel 3D ring along the inside of `rect`: `topLeft` on the top and
// left edges, `bottomRight` on the others. Whole at any scale.
void drawRing(QPainter& painter, const QRect& rect, const QColor& topLeft, const QColor& bottomRight);
// A plain one-pixel border along the inside of `rect`.
void drawBox(QPainter& painter, const QRect& rect, const QColor& colour);

// What both flat buttons share: they click when the left mouse button is
// pressed and released over them while enabled; they never take the focus
// and ignore the keyboard, so a stray Space or Enter cannot start a repair.
class MouseOnlyButton : public QAbstractButton {
public:
    explicit MouseOnlyButton(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};

// A flat push button with a caption and a hint.
class TFlatButton : public MouseOnlyButton {
    Q_OBJECT
public:
    explicit TFlatButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A flat button without focus that shows a glyph: the left half of a
// two-image bitmap while enabled, the right half while disabled. The
// bitmap's bottom-left pixel names its transparent colour.
class TFlatSpeedButton : public MouseOnlyButton {
    Q_OBJECT
public:
    explicit TFlatSpeedButton(QWidget* parent = nullptr);

    void setGlyph(const QImage& glyph);
    // The image currently shown, transparent pixels removed.
    const QPixmap& currentGlyph() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QPixmap normal_;
    QPixmap disabled_;
};

// A single-line edit box with a thin border on the face colour.
class TFlatEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TFlatEdit(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The log: a multi-line box the user can scroll and select in but not edit.
// Every appended line is scrolled into view, even when the user had
// scrolled away, so the newest message is always the one on screen.
class TFlatMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TFlatMemo(QWidget* parent = nullptr);

    void appendLine(const QString& line);
    QStringList lines() const;

protected:
    bool event(QEvent* event) override;
};

// A panel with a raised outer ring and a lowered inner ring.
class TPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tolvane::app
