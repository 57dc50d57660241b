#include "dialogs/OpenPictureDialog.h"

#include <iterator>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QSaveFile>
#include <QStandardPaths>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QSplitter>

#include "base/Platform.h"
#include "base/Translate.h"
#include "dialogs/PicturePreview.h"

namespace kar {

namespace {

struct FileType {
    const char* description;
    const char* patterns;
};

// The kinds the picture loader knows, "All" first.
constexpr FileType kFileTypes[] = {
    {"All", "*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf"},
    {"JPEG Image File", "*.jpg"},
    {"JPEG Image File", "*.jpeg"},
    {"Bitmaps", "*.bmp"},
    {"Icons", "*.ico"},
    {"Enhanced Metafiles", "*.emf"},
    {"Metafiles", "*.wmf"},
};
constexpr int kFileTypeCount = static_cast<int>(std::size(kFileTypes));

QString shownFilter(const FileType& t)
{
    return QStringLiteral("%1 (%2)").arg(QLatin1String(t.description), QLatin1String(t.patterns));
}

// QFileDialog splits a filter's patterns on blanks only, so it is handed the
// same patterns blank-separated; its type list is then relabelled with the
// texts the user is meant to see.
QString qtFilter(const FileType& t)
{
    return QStringLiteral("%1 (%2)").arg(QLatin1String(t.description),
                                         QString::fromLatin1(t.patterns).replace(QLatin1Char(';'), QLatin1Char(' ')));
}

// The one picture file the dialog's selection names, when the current file
// type lists it; "" otherwise (nothing, several, a folder, a name that is no
// file yet, a file of another type).
QString currentPicture(const QFileDialog& dialog, int filterIndex)
{
    const QStringList files = dialog.selectedFiles();
    if (files.size() != 1 || filterIndex < 0 || filterIndex >= kFileTypeCount)
        return {};
    const QFileInfo info(files.first());
    const QStringList patterns = QString::fromLatin1(kFileTypes[filterIndex].patterns).split(QLatin1Char(';'));
    if (!info.isFile() || !QDir::match(patterns, info.fileName()))
        return {};
    return info.absoluteFilePath();
}

// The folder named in the remembering file, when it is still a folder. The
// file is ours but may be damaged: only its first line counts, read to a
// bound, and it must name an absolute path.
QString rememberedFolder()
{
    QFile file(OpenPictureDialog::rememberedFolderFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString line = QString::fromUtf8(file.read(64 * 1024)).section(QLatin1Char('\n'), 0, 0);
    if (line.isEmpty() || !QDir::isAbsolutePath(line) || !QFileInfo(line).isDir())
        return {};
    return QDir::cleanPath(line);
}

// Failing to remember is no error the clerk needs to see: the next run
// starts in the pictures folder.
void rememberFolder(const QString& folder)
{
    const QString path = OpenPictureDialog::rememberedFolderFile();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(folder.toUtf8() + '\n');
    file.commit();
}

// The splitter's handles are separators that can be dragged to assistive
// technology (Qt gives them a role the accessibility bus does not know).
QAccessibleInterface* handleAccessible(const QString& className, QObject* object)
{
    if (object && object->isWidgetType() && className == QLatin1String("QSplitterHandle")) {
        auto* handle = static_cast<QWidget*>(object);
        if (handle->window() && handle->window()->objectName() == QLatin1String("OpenPictureDialog"))
            return new QAccessibleWidget(handle, QAccessible::Separator);
    }
    return nullptr;
}

OpenPictureDialog::Responder& responderSlot()
{
    static OpenPictureDialog::Responder responder;
    return responder;
}

} // namespace

OpenPictureDialog::OpenPictureDialog(QWidget* parent) : parent_(parent) {}

OpenPictureDialog::~OpenPictureDialog() = default;

QString OpenPictureDialog::rememberedFolderFile()
{
    return QDir::fromNativeSeparators(QString::fromStdString(userStateFile("picture-folder")));
}

QString OpenPictureDialog::startFolder()
{
    if (const QString remembered = rememberedFolder(); !remembered.isEmpty())
        return remembered;
    // Qt reads user-dirs.dirs as xdg-user-dir does; without an entry it
    // names ~/Pictures, which need not exist.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

QStringList OpenPictureDialog::filters()
{
    QStringList list;
    for (const FileType& t : kFileTypes)
        list << shownFilter(t);
    return list;
}

void OpenPictureDialog::setSelectedFilterIndex(int index)
{
    if (index >= 0 && index < kFileTypeCount)
        filterIndex_ = index;
}

void OpenPictureDialog::setResponder(Responder responder)
{
    responderSlot() = std::move(responder);
}

bool OpenPictureDialog::execute()
{
    if (const Responder& responder = responderSlot()) {
        const QString previousName = fileName_;
        const int previousIndex = filterIndex_;
        if (responder(*this))
            return true;
        fileName_ = previousName;
        filterIndex_ = previousIndex;
        return false;
    }
    return runDialog();
}

bool OpenPictureDialog::runDialog()
{
    QFileDialog dialog(parent_);
    dialog.setObjectName(QStringLiteral("OpenPictureDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Resizable by its border; the grip in the corner is a control without
    // a role that the accessibility bus knows.
    dialog.setSizeGripEnabled(false);
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(handleAccessible);
        return true;
    }();
    (void)factoryInstalled;

    QStringList qtFilters;
    for (const FileType& t : kFileTypes)
        qtFilters << qtFilter(t);
    dialog.setNameFilters(qtFilters);
    dialog.selectNameFilter(qtFilters.at(filterIndex_));
    auto* typeCombo = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    if (typeCombo) {
        const QStringList shown = filters();
        for (int i = 0; i < typeCombo->count() && i < shown.size(); ++i)
            typeCombo->setItemText(i, shown.at(i));
    }

    auto* preview = new PicturePreview;
    if (auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"))) {
        splitter->addWidget(preview);
        splitter->setCollapsible(splitter->indexOf(preview), false);
    } else if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    } else {
        preview->setParent(&dialog);
    }
    for (QSplitterHandle* handle : dialog.findChildren<QSplitterHandle*>())
        handle->setAccessibleName(QString::fromStdString(translate("Dialog", "Pane divider")));
    // An emptied name box makes QFileDialog select the shown folder itself;
    // a name typed afterwards then counts as a second file and Open stays
    // disabled. Drop that selection (this runs after the dialog's own slot).
    auto* nameEdit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
    if (nameEdit && list && list->selectionModel()) {
        QObject::connect(nameEdit, &QLineEdit::textChanged, list, [list](const QString& text) {
            if (text.isEmpty())
                list->selectionModel()->clearSelection();
        });
    }

    // The pane follows whatever the selection is now: a picked or typed
    // name, a folder entered, another file type chosen.
    // The type list is relabelled, so the chosen type is known by its place.
    const auto follow = [&dialog, preview, typeCombo] {
        const int type = typeCombo ? typeCombo->currentIndex() : 0;
        const QString shown = currentPicture(dialog, type);
        if (shown != preview->path())
            preview->setPath(shown);
    };
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview, follow);
    QObject::connect(&dialog, &QFileDialog::filterSelected, preview, follow);
    if (typeCombo)
        QObject::connect(typeCombo, &QComboBox::currentIndexChanged, preview, follow);
    QObject::connect(&dialog, &QFileDialog::directoryEntered, preview, follow);
    if (nameEdit)
        QObject::connect(nameEdit, &QLineEdit::textChanged, preview, follow);
    if (list && list->selectionModel())
        QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, preview, follow);

    if (!fileName_.isEmpty()) {
        // Open in the file's folder with its name filled in; when that folder
        // does not exist the whole path is filled in, so that confirming at
        // once gives back the same name.
        const QFileInfo info(fileName_);
        if (info.isAbsolute() && info.absoluteDir().exists()) {
            dialog.setDirectory(info.absolutePath());
            dialog.selectFile(info.fileName());
        } else if (nameEdit) {
            nameEdit->setText(fileName_);
        } else {
            dialog.selectFile(fileName_);
        }
    } else {
        dialog.setDirectory(startFolder());
    }
    follow();

    active_ = &dialog;
    const int result = dialog.exec();
    active_ = nullptr;
    // The window manager may hand the focus to another of the program's
    // windows when the dialog goes (one kept off the taskbar is passed
    // over); the user goes on in the window that opened it.
    if (parent_ && parent_->isVisible())
        parent_->window()->activateWindow();
    if (result != QDialog::Accepted)
        return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return false;

    // Qt already joins a typed relative name to the folder shown; make sure
    // of it, and resolve "." and ".." the way a full path is written.
    QString chosen = files.first();
    if (QDir::isRelativePath(chosen))
        chosen = dialog.directory().absoluteFilePath(chosen);
    // Written with the system's separators, as a path the user types is.
    fileName_ = QDir::toNativeSeparators(QDir::cleanPath(chosen));
    const QFileInfo confirmed(fileName_);
    if (confirmed.absoluteDir().exists())
        rememberFolder(confirmed.absolutePath());
    if (typeCombo && typeCombo->currentIndex() >= 0 && typeCombo->currentIndex() < kFileTypeCount)
        filterIndex_ = typeCombo->currentIndex();
    return true;
}

} // namespace kar
