#pragma once

#include <functional>

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

namespace kar {

// The open-picture dialog: a file dialog listing the picture kinds the
// program loads, with a preview pane beside the file list. It keeps the last
// confirmed file name and file type between runs. It checks nothing about the
// confirmed name: a typed name of a file or folder that does not exist is
// accepted as typed, made a full path against the folder the dialog shows.
//
// With no file name yet, the dialog opens where the last photo confirmed in
// it lay, in this run or an earlier one (remembered in the file
// picture-folder of kar::userStateFile: under
// ${XDG_STATE_HOME:-~/.local/state}/karyawan/, on Windows under
// %LOCALAPPDATA%\karyawan\), else in the
// user's pictures folder (XDG_PICTURES_DIR of user-dirs.dirs, as
// `xdg-user-dir PICTURES` gives it), else in the home folder.
class OpenPictureDialog {
public:
    // `parent` is the window the dialog is modal over (may be null); not owned.
    explicit OpenPictureDialog(QWidget* parent = nullptr);
    ~OpenPictureDialog();
    OpenPictureDialog(const OpenPictureDialog&) = delete;
    OpenPictureDialog& operator=(const OpenPictureDialog&) = delete;

    void setParentWidget(QWidget* parent) { parent_ = parent; }

    // Runs the dialog modally, opening on the current file name and on the
    // file type selected at the last confirmation (the first at the first
    // run). On confirmation sets fileName() to the chosen full path,
    // remembers the chosen type and returns true; on cancel changes nothing
    // and returns false. With a responder set, the responder answers instead
    // of a dialog being shown. Never throws.
    bool execute();

    QString fileName() const { return fileName_; }
    void setFileName(const QString& name) { fileName_ = name; }

    // The file-type list as shown, in order: "All (*.jpg;*.jpeg;...)", ...
    static QStringList filters();
    // 0-based index into filters() of the type the next run opens on.
    int selectedFilterIndex() const { return filterIndex_; }
    // Out-of-range values are ignored.
    void setSelectedFilterIndex(int index);

    // The folder a dialog without a file name opens in (see above).
    static QString startFolder();
    // The file that remembers the folder of the last photo confirmed.
    static QString rememberedFolderFile();

    // While a real dialog runs, the file dialog it shows; otherwise null.
    QFileDialog* activeDialog() const { return active_; }

    // For tests and scripted runs: when set, execute() calls it instead of
    // showing a dialog. It may set the file name and the filter index; what
    // it sets is kept only when it returns true (a confirmation).
    using Responder = std::function<bool(OpenPictureDialog&)>;
    static void setResponder(Responder responder);

private:
    bool runDialog();

    QWidget* parent_ = nullptr;
    QString fileName_;
    int filterIndex_ = 0;
    QFileDialog* active_ = nullptr;
};

} // namespace kar
