// Files handed to the window from outside: named on the command line
// (`tolvane FILE`, which is also how a file manager's "open with" starts the
// program) or dragged onto the window from a file manager.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QMimeData;
class QWidget;

namespace tolvane::app {

// The file named on the command line, from QCoreApplication::arguments()
// (the program first; QApplication has already taken out its own options
// such as -platform): the first argument that names an ".avi" file, else the
// first argument; empty if there is none. As an absolute path in the
// platform's notation, as the file dialog gives it.
QString startupFile(const QStringList& arguments);

// The file a drag brings that the window takes: the first local file among
// its URLs whose name ends in ".avi" (any case); empty if there is none, so
// a drag of other files, of folders, of text or of remote URLs is refused.
QString draggedAviFile(const QMimeData& data);

// Lets `window` and every control in it take a dragged AVI file, and hands
// the file's path to `open` when it is dropped. A control that takes drops of
// its own (the name box takes dragged text) still does for anything else.
// The drop is taken as a copy, never as a move: a file manager that honours a
// move would delete the user's file.
void acceptFileDrops(QWidget& window, std::function<void(const QString&)> open);

}  // namespace tolvane::app
