// The file-open dialog behind the browse button.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

namespace tolvane::app {

class TOpenDialog : public QObject {
    Q_OBJECT
public:
    // Asks the user for a file; nullopt when the user cancels.
    using Chooser = std::function<std::optional<QString>(QWidget* owner, const QString& filter)>;

    // `owner` is the window the dialog is modal to; it also owns this object.
    explicit TOpenDialog(QWidget* owner);

    // "AVI视频文件 (*.avi)": one entry that lists the AVI files.
    QString filter() const;

    // Shows the dialog. True when the user confirmed a file; fileName() then
    // holds its full path in the platform's own notation.
    bool execute();
    QString fileName() const { return fileName_; }

    // The dialog's title; empty: the system's own ("Open").
    void setTitle(const QString& title) { title_ = title; }
    QString title() const { return title_; }

    // Replaces the system dialog, so that tests never block on a modal window.
    void setChooser(Chooser chooser);

    // The folder the system dialog opens in; empty: the dialog's own choice
    // (the current folder).
    void setStartFolder(const QString& folder) { startFolder_ = folder; }
    QString startFolder() const { return startFolder_; }
    // The folder of the file `name` names (relative to the current folder
    // if it is relative), where that folder exists; empty otherwise.
    static QString folderOf(const QString& name);

    // What the dialog must allow: a typed name of a file that does not exist
    // yet (the inspection then reports it), no extension added behind the
    // user's back, and no "open as read-only" choice, because the repair
    // writes to the file.
    static void configure(QFileDialog& dialog, const QString& filter);

private:
    std::optional<QString> runSystemDialog(QWidget* owner, const QString& filter) const;
    Chooser systemChooser();

    QWidget* owner_;
    Chooser chooser_;
    QString fileName_;
    QString startFolder_;
    QString title_;
};

}  // namespace tolvane::app
