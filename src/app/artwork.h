// The pictures the window needs, drawn in code so that the tree holds no
// binary resources: the browse button's folder glyph and the window icon.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

namespace tolvane::app {

// The colour that marks transparent pixels in a button glyph. A glyph names
// it through its bottom-left pixel, so the pictures never touch that pixel.
inline const QColor kGlyphTransparent{255, 0, 255};

// A 32 x 16 two-image glyph: an open yellow folder (left half, shown while the
// button is enabled) and the same folder in grey (right half, disabled).
QImage folderGlyph();

// The window icon at 16 x 16: a blue play triangle in an orange frame.
QImage smallIcon();
// The program icon at 32 x 32: the same framed triangle in front of three
// stacked coloured frames.
QImage largeIcon();
// The icon at any size, for the desktop's icon theme: below 32 pixels the
// small design (the stacked frames would blur into each other there), from 32
// up the large one, scaled. At 16 and 32 it is smallIcon() and largeIcon().
QImage programIconImage(int size);
// Both sizes together, for QWidget::setWindowIcon.
QIcon programIcon();

}  // namespace tolvane::app
