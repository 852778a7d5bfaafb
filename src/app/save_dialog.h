// The save dialog that asks where a rebuilt recording goes.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

namespace tolvane::app {

class TSaveDialog : public QObject {
    Q_OBJECT
public:
    // Asks the user where to save, offering `suggested` (a full path);
    // nullopt when the user cancels.
    using Chooser = std::function<std::optional<QString>(QWidget* owner, const QString& filter,
                                                         const QString& suggested)>;

    // `owner` is the window the dialog is modal to; it also owns this object.
    explicit TSaveDialog(QWidget* owner);

    // "AVI视频文件 (*.avi)", as the open dialog's.
    QString filter() const;

    // Shows the dialog with `suggested` filled in. True when the user
    // confirmed a name; fileName() then holds its full path in the
    // platform's own notation.
    bool execute(const QString& suggested);
    QString fileName() const { return fileName_; }

    void setTitle(const QString& title) { title_ = title; }
    QString title() const { return title_; }

    // Replaces the system dialog, so that tests never block on a modal window.
    void setChooser(Chooser chooser);

    // What the dialog must do: save mode, ".avi" added to a name typed
    // without an extension. Whether a name that exists may be taken is not
    // the dialog's to decide: the rebuild never writes over an existing
    // file and says so in the log.
    static void configure(QFileDialog& dialog, const QString& filter);

private:
    std::optional<QString> runSystemDialog(QWidget* owner, const QString& filter,
                                           const QString& suggested) const;
    Chooser systemChooser();

    QWidget* owner_;
    Chooser chooser_;
    QString fileName_;
    QString title_;
};

}  // namespace tolvane::app
