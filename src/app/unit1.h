// The main window: the file name with its browse button, what the inspection
// found, the repair and stop buttons, the gauge and the log.
//
// The window is also the front end the inspection and the repair drive: it
// implements the window operations on its own controls.
#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QMargins>
#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <filesystem>

#include "app/flat_widgets.h"
#include "app/gauge.h"
#include "app/open_dialog.h"
#include "app/save_dialog.h"
#include "core/window_ops.h"

namespace tolvane::app {

class TForm1 : public QWidget, public tolvane::WindowOps {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    // The controls, under the names the rest of the tool knows them by.
    TFlatEdit* fname;
    TFlatSpeedButton* view;
    TPanel* Panel1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    TFlatButton* rebuild;
    TFlatButton* stopbutton;
    TEncartaGauge* jd;
    TFlatMemo* FlatMemo1;
    TOpenDialog* OpenDialog1;
    // A recording whose header is lost: the reference recording it is
    // rebuilt from, and where the rebuilt file goes.
    TOpenDialog* OpenDialog2;
    TSaveDialog* SaveDialog1;

    // Set by the stop button, read by the running repair once per chunk.
    std::uint8_t stopflag = 0;

    // Browse: put the chosen file into the name box, which inspects it.
    void viewClick();
    // A file named on the command line or dropped onto the window: into the
    // name box as if typed, so a new name is inspected at once. An empty
    // path or the name already in the box changes nothing.
    void openFile(const QString& path);
    // The name changed: inspect the file it names.
    void fnameChange();
    // Repair the named file in place. Ignored while a repair is running.
    // A recording whose header is lost is rebuilt instead: the user picks
    // a reference recording and a name for the new file (a cancel in
    // either dialog leaves everything as it was); the named file is only
    // read, and stays in the name box.
    void rebuildClick();
    // Ask the running repair to stop at its next chunk.
    void stopbuttonClick();

    // A repair is running inside rebuildClick.
    bool isRunning() const { return running; }
    // The running repair is past its last chance to stop and writes the
    // file (停止 is off): it runs to its end whatever the user asks.
    bool isWritingBack() const;

    // Where the window goes on a screen whose free area is `available`:
    // `frame` (the window with its title bar and borders) where it is if it
    // fits, otherwise moved inside, its top-left corner first where the area
    // is too small for all of it.
    static QPoint placeInside(const QRect& frame, const QRect& available);

    // The name the save dialog suggests for the rebuilt `file`: beside it,
    // "<name>_fixed.avi".
    static QString rebuiltName(const QString& file);

    // The text of the name box (UTF-8): the file the inspection and the
    // repair are given.
    std::string fileName() const;

    // The window operations.
    void showFormat(const std::string& text) override;
    void showFormatReason(const std::string& why) override;
    void showLength(const std::string& text) override;
    void enableRepair(bool enabled) override;
    void enableStop(bool enabled) override;
    void log(const std::string& line) override;
    void progress(std::int64_t value) override;
    void pumpEvents() override;
    bool stopRequested() const override;
    void clearStop() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    static constexpr qint64 kPumpIntervalMs = 5;
    // Where the window opens, where the screen has room for it there.
    static constexpr QPoint kPlace{361, 235};
    // A title bar and borders as most window managers draw them.
    static constexpr QMargins kAssumedFrame{4, 30, 4, 4};

    void createControls();
    // Keeps the whole window on the screen it is on (see placeInside).
    void keepOnScreen();
    // Asks for the reference recording and the new file's name; false when
    // the user cancels either.
    bool askRebuild(std::filesystem::path& reference, std::filesystem::path& output);

    // The name box and the browse button stay live during a repair, and an
    // inspection in between can enable the repair button again; the open
    // AVI file and "~temp.idx" belong to the running repair, so a second
    // click must not start another one.
    bool running = false;
    // The user closed the window during a repair: close once it has ended.
    bool closePending = false;
    // The log said that the close waits for the write to end.
    bool closeNoted_ = false;
    // The first show placed the window with its frame.
    bool shownOnce_ = false;
    // When the event queue was last processed during a repair.
    QElapsedTimer pumpClock_;
};

}  // namespace tolvane::app
