#include "app/unit1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "app/artwork.h"
#include "app/file_drop.h"
#include "avi/file.h"
#include "core/paths.h"
#include "core/stop_signals.h"
#include "core/texts.h"
#include "core/version.h"
#include "inspect/inspect.h"
#include "rebuild/rebuild.h"
#include "repair/repair.h"

namespace tolvane::app {

namespace {

// The window's font: 11-pixel "MS Sans Serif". Chinese text has no glyphs
// there, so CJK families follow for the fallback: SimSun is what Windows
// itself links in; the others cover systems without it.
QFont formFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("SimSun"),
                      QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("WenQuanYi Micro Hei")});
    font.setPixelSize(11);
    return font;
}

QLabel* makeLabel(QWidget* parent, const QString& caption, int left, int top) {
    auto* label = new QLabel(caption, parent);
    label->move(left, top);
    label->adjustSize();
    return label;
}

TFlatButton* makeButton(QWidget* parent, const QString& caption, const QString& hint, const QRect& place) {
    auto* button = new TFlatButton(parent);
    button->setText(caption);
    button->setToolTip(hint);
    button->setGeometry(place);
    button->setEnabled(false);
    return button;
}

// The labels size themselves to their caption.
void setCaption(QLabel* label, const std::string& text) {
    label->setText(QString::fromStdString(text));
    label->adjustSize();
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Tolvane ") + QString::fromUtf8(tolvane::kVersion));
    // A fixed-size window with the system menu and a minimise box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setGeometry(QRect(kPlace, QSize(248, 251)));
    setFixedSize(248, 251);
    keepOnScreen();
    setWindowIcon(programIcon());
    setFont(formFont());
    QPalette face = palette();
    face.setColor(QPalette::Window, faceColor(*this));
    setPalette(face);
    setAutoFillBackground(true);
    createControls();
    acceptFileDrops(*this, [this](const QString& path) { openFile(path); });
}

void TForm1::createControls() {
    // Created in tab order: the name box comes first.
    fname = new TFlatEdit(this);
    fname->setGeometry(3, 9, 205, 19);
    connect(fname, &QLineEdit::textChanged, this, &TForm1::fnameChange);
    // Enter in the name box is a click on 修复, where 修复 can be clicked.
    connect(fname, &QLineEdit::returnPressed, this, [this] {
        if (rebuild->isEnabled()) rebuildClick();
    });

    view = new TFlatSpeedButton(this);
    view->setGeometry(213, 9, 25, 19);
    view->setGlyph(folderGlyph());
    view->setToolTip(tr("浏览"));
    connect(view, &QAbstractButton::clicked, this, &TForm1::viewClick);

    Panel1 = new TPanel(this);
    Panel1->setGeometry(3, 33, 241, 67);
    // Each value stands at its column, or behind its caption where a
    // translated caption is wider than the Chinese one.
    const auto behind = [](const QLabel* caption, int column) {
        return std::max(column, caption->x() + caption->width() + 4);
    };
    Label1 = makeLabel(Panel1, tr("文件格式:"), 12, 9);
    Label2 = makeLabel(Panel1, QString::fromUtf8(tolvane::texts::kUnknown), behind(Label1, 69), 9);
    Label3 = makeLabel(Panel1, tr("长度:"), 12, 24);
    Label4 = makeLabel(Panel1, QString::fromUtf8(tolvane::texts::kZeroLength), behind(Label3, 42), 24);

    rebuild = makeButton(this, tr("修复"), tr("修复文件错误"), QRect(7, 105, 52, 25));
    connect(rebuild, &QAbstractButton::clicked, this, &TForm1::rebuildClick);
    stopbutton = makeButton(this, tr("停止"), tr("中断执行"), QRect(67, 105, 52, 25));
    connect(stopbutton, &QAbstractButton::clicked, this, &TForm1::stopbuttonClick);

    jd = new TEncartaGauge(this);
    jd->setGeometry(3, 132, 244, 25);

    FlatMemo1 = new TFlatMemo(this);
    FlatMemo1->setGeometry(3, 159, 244, 89);

    OpenDialog1 = new TOpenDialog(this);
    OpenDialog2 = new TOpenDialog(this);
    OpenDialog2->setTitle(QString::fromUtf8(tolvane::texts::kChooseReference));
    SaveDialog1 = new TSaveDialog(this);
    SaveDialog1->setTitle(QString::fromUtf8(tolvane::texts::kSaveRebuilt));

    // Each control also answers to its name, for findChild and for tools.
    // clang-format off
    const std::pair<QObject*, const char*> names[] = {
        {fname, "fname"},   {view, "view"},           {Panel1, "Panel1"},
        {Label1, "Label1"}, {Label2, "Label2"},       {Label3, "Label3"},
        {Label4, "Label4"}, {rebuild, "rebuild"},     {stopbutton, "stopbutton"},
        {jd, "jd"},         {FlatMemo1, "FlatMemo1"}, {OpenDialog1, "OpenDialog1"},
        {OpenDialog2, "OpenDialog2"}, {SaveDialog1, "SaveDialog1"}};
    // clang-format on
    for (const auto& [control, name] : names) control->setObjectName(QLatin1String(name));
}

void TForm1::viewClick() {
    // A dialog is modal: while it is up, nothing else runs. During a scan
    // that only holds the scan; a write under way must not be held.
    if (isWritingBack()) return;
    OpenDialog1->setStartFolder(TOpenDialog::folderOf(fname->text()));
    if (!OpenDialog1->execute()) return;
    const QString path = OpenDialog1->fileName();
    // The name already in the box changes nothing; a new one raises the
    // change, and with it the inspection.
    if (path != fname->text()) fname->setText(path);
}

void TForm1::openFile(const QString& path) {
    if (!path.isEmpty() && path != fname->text()) fname->setText(path);
}

void TForm1::fnameChange() {
    // Another file: the gauge no longer tells anything about it. (During a
    // run it belongs to the run.)
    if (!running) jd->setProgress(0);
    tolvane::inspect::run(*this, tolvane::pathFromUtf8(fileName()));
}

void TForm1::rebuildClick() {
    if (running) return;
    // The labels show the file as it is now: it may have been replaced or
    // removed since its name was typed.
    const std::string name = fileName();
    const std::filesystem::path path = tolvane::pathFromUtf8(name);
    bool headerLost = false;
    tolvane::inspect::run(*this, path, nullptr, &headerLost);
    // A recording whose header is lost is rebuilt into a new file; the
    // dialogs come before the run, and a cancel leaves everything as it was.
    std::filesystem::path reference;
    std::filesystem::path output;
    if (headerLost && !askRebuild(reference, output)) return;
    running = true;
    closeNoted_ = false;
    // Reset even when the run throws, so that the window never refuses all
    // later repairs; a close asked for during the run happens once the click
    // handler is done.
    struct RunScope {
        TForm1& form;
        ~RunScope() {
            form.running = false;
            if (form.closePending) {
                QMetaObject::invokeMethod(&form, &QWidget::close, Qt::QueuedConnection);
            }
        }
    } scope{*this};
    // A signal that would end the program (Ctrl-C in the terminal that
    // started it, a logout) stops the scan as the stop button does, or
    // waits for the write-back to end; the window then closes.
    const tolvane::StopSignals stopSignals;
    // The log keeps every run's lines: each run's begin with its file.
    log(tolvane::texts::fill(tolvane::texts::kRunFile, {name}));
    if (headerLost) {
        // The buttons as for a repair: the rebuild's copy can be stopped
        // too (the new file is then removed); the repair of the new file
        // that follows sets them itself.
        clearStop();
        enableRepair(false);
        enableStop(true);
        tolvane::rebuild::run(*this, path, reference, output);
        enableStop(false);
    } else {
        tolvane::repair::run(*this, path);
    }
    // The user may have named another file during the run: the repair
    // button is for that one, which can be tried if it is there. After a
    // rebuild it is for the damaged file, which stays named.
    if (fileName() != name || headerLost) {
        const auto named = tolvane::avi::FileSystem::real().statusOf(tolvane::pathFromUtf8(fileName()));
        enableRepair(named && named->regular);
    }
    if (tolvane::StopSignals::received() != 0) closePending = true;
}

bool TForm1::askRebuild(std::filesystem::path& reference, std::filesystem::path& output) {
    OpenDialog2->setStartFolder(TOpenDialog::folderOf(fname->text()));
    if (!OpenDialog2->execute()) return false;
    if (!SaveDialog1->execute(rebuiltName(fname->text()))) return false;
    reference = tolvane::pathFromUtf8(OpenDialog2->fileName().toStdString());
    output = tolvane::pathFromUtf8(SaveDialog1->fileName().toStdString());
    return true;
}

QString TForm1::rebuiltName(const QString& file) {
    const QFileInfo info(QDir::fromNativeSeparators(file));
    const std::string name =
        tolvane::texts::fill(tolvane::texts::kRebuiltName, {info.completeBaseName().toStdString()});
    return QDir::toNativeSeparators(info.absoluteDir().filePath(QString::fromStdString(name)));
}

void TForm1::stopbuttonClick() { stopflag = 1; }

std::string TForm1::fileName() const { return fname->text().toStdString(); }

void TForm1::showFormat(const std::string& text) { setCaption(Label2, text); }

void TForm1::showFormatReason(const std::string& why) { Label2->setToolTip(QString::fromStdString(why)); }

void TForm1::showLength(const std::string& text) { setCaption(Label4, text); }

void TForm1::enableRepair(bool enabled) { rebuild->setEnabled(enabled); }

void TForm1::enableStop(bool enabled) {
    if (enabled == stopbutton->isEnabled()) return;
    stopbutton->setEnabled(enabled);
    // The next pump runs at once: the user sees the change, and a run that
    // turns 停止 off to write the file has the events seen that came before.
    pumpClock_.invalidate();
}

bool TForm1::isWritingBack() const { return running && !stopbutton->isEnabled(); }

void TForm1::log(const std::string& line) { FlatMemo1->appendLine(QString::fromStdString(line)); }

void TForm1::progress(std::int64_t value) {
    jd->setProgress(static_cast<int>(std::clamp<std::int64_t>(value, jd->minValue(), jd->maxValue())));
}

// The repair asks once per chunk, which on a file of small chunks is hundreds
// of thousands of times a second; processing the queue that often would cost
// more than the scan. A few milliseconds between passes keeps the window
// responsive (and the stop button prompt) at no visible cost.
void TForm1::pumpEvents() {
    if (pumpClock_.isValid() && pumpClock_.elapsed() < kPumpIntervalMs) return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    pumpClock_.start();
}

bool TForm1::stopRequested() const { return stopflag != 0 || tolvane::StopSignals::received() != 0; }

void TForm1::clearStop() { stopflag = 0; }

void TForm1::closeEvent(QCloseEvent* event) {
    if (running) {
        // The run owns the open file: the window closes once it has ended.
        closePending = true;
        event->ignore();
        if (!isWritingBack()) {
            // Before the write a close is a stop: the file stays as it was,
            // and the log says that the user ended the run.
            stopbuttonClick();
        } else if (!closeNoted_) {
            // A write is never cut off half way; the user sees that the
            // close was heard and waits for the write to end.
            closeNoted_ = true;
            log(tolvane::texts::kCloseAfterWrite);
        }
        return;
    }
    closePending = false;
    QWidget::closeEvent(event);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    // The keys of the buttons that only the mouse can press: Escape stops a
    // running repair as 停止 does, Ctrl+O browses as 📁 does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (running && stopbutton->isEnabled()) stopbuttonClick();
        return;
    }
    if (event->matches(QKeySequence::Open)) {
        viewClick();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Once shown, the window manager's frame is known (or soon will be):
    // place the window again with it.
    if (!event->spontaneous() && !shownOnce_) {
        shownOnce_ = true;
        QTimer::singleShot(0, this, [this] { keepOnScreen(); });
    }
}

QPoint TForm1::placeInside(const QRect& frame, const QRect& available) {
    QPoint at = frame.topLeft();
    // Beyond the right or bottom edge: back inside; then the top-left
    // corner inside, so that the title bar can always be reached.
    if (frame.right() > available.right()) at.rx() -= frame.right() - available.right();
    if (frame.bottom() > available.bottom()) at.ry() -= frame.bottom() - available.bottom();
    at.setX(std::max(at.x(), available.left()));
    at.setY(std::max(at.y(), available.top()));
    return at;
}

void TForm1::keepOnScreen() {
    const QRect place(kPlace, size());
    QScreen* screen = QGuiApplication::screenAt(place.center());
    if (!screen) screen = this->screen();
    if (!screen) return;
    // The frame around the window's own place; until the window manager has
    // framed the window it is unknown: reckon with a title bar and borders
    // of the usual size.
    QMargins margins(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                     frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
    if (margins.isNull()) margins = kAssumedFrame;
    const QRect frame = place.marginsAdded(margins);
    const QPoint to = placeInside(frame, screen->availableGeometry());
    const QPoint client = place.topLeft() + (to - frame.topLeft());
    if (client != geometry().topLeft()) setGeometry(QRect(client, size()));
}

}  // namespace tolvane::app
