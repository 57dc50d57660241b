// The open-picture dialog: its file-type list, what it remembers between
// runs, names typed into the real file dialog, and the preview pane.
#include <functional>

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "dialogs/OpenPictureDialog.h"
#include "dialogs/PicturePreview.h"

using kar::OpenPictureDialog;
using kar::PicturePreview;

namespace {

// The tests name a type by its position in this list, so 1 is *.jpg, 3 is Bitmaps and 6 is
// Metafiles. Moving an entry means changing those numbers too.
const QStringList kExpectedFilters = {
    "All (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)",
    "JPEG Image File (*.jpg)",
    "JPEG Image File (*.jpeg)",
    "Bitmaps (*.bmp)",
    "Icons (*.ico)",
    "Enhanced Metafiles (*.emf)",
    "Metafiles (*.wmf)",
};

// KAR_TEST_DATA has to be a macro holding a string literal, because it is joined with "/" when
// compiling.
QString fixture(const char* relative)
{
    return QStringLiteral(KAR_TEST_DATA "/") + QLatin1String(relative);
}

// QVERIFY returns from this helper only. If the file can't be opened the test is marked as failed,
// but the caller goes on. An existing file is overwritten, so data rows can write the same names
// again.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A real BMP of a known size, written by Qt's own encoder.
QString writeBitmap(const QString& folder, const QString& name, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // previewShowsPictureAndSize looks for exactly this colour in the pane. BMP stores it without
    // loss, and scaling a picture of one colour leaves it unchanged.
    image.fill(QColor(20, 120, 200));
    const QString path = folder + QLatin1Char('/') + name;
    image.save(path, "BMP");
    return path;
}

// The smallest rectangle holding every opaque pixel of `image`.
QRect opaqueBounds(const QImage& image)
{
    // Starts as a null rectangle, which adds nothing to a union: the first opaque pixel sets the
    // bounds and later ones widen them. With no opaque pixel it stays empty, which
    // previewKeepsProportions checks for. Partly transparent pixels do not count.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// These find widgets by object name and give null when there is none. The edit and the combo carry
// the names used inside Qt's own widget dialog; a native system dialog has no such children to
// find.
QLineEdit* fileNameEdit(QFileDialog* d) { return d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }
QComboBox* typeCombo(QFileDialog* d) { return d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")); }
PicturePreview* previewOf(QFileDialog* d) { return d->findChild<PicturePreview*>(QStringLiteral("picturePreview")); }

// Runs the real dialog; `script` is called once the file dialog is shown and
// must accept or reject it. A dialog left open is rejected after a while so
// that a broken script fails instead of hanging.
bool runScripted(OpenPictureDialog& dialog, const std::function<void(QFileDialog*)>& script)
{
    bool ran = false;
    QTimer poll;
    poll.setInterval(10);
    // execute() returns only after the dialog has closed, so the script has to run from a timer
    // inside the dialog's event loop. The timer looks every 10 ms until the dialog is visible.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFileDialog* d = dialog.activeDialog();
        if (ran || !d || !d->isVisible())
            return;
        // Set before the wait below, which processes events: another tick arriving there must not
        // start the script a second time.
        ran = true;
        poll.stop();
        d->activateWindow();
        // A failing QVERIFY returns from the function it stands in. In a lambda of its own it
        // records the failure and the script still runs, so the dialog gets closed.
        [&] { QVERIFY(QTest::qWaitFor([&] { return d->isActiveWindow(); })); }();
        script(d);
    });
    poll.start();
    QTimer guard;
    guard.setSingleShot(true);
    // The 20 seconds count from before the dialog opens. Rejecting makes execute() return false,
    // so a test that expects a confirmation fails as well.
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (QFileDialog* d = dialog.activeDialog())
            d->reject();
    });
    guard.start(20000);
    const bool result = dialog.execute();
    // Wrapped in a lambda because QVERIFY2 returns without a value, which a function returning
    // bool does not allow.
    [&] { QVERIFY2(ran, "the file dialog was never shown"); }();
    return result;
}

// Types `name` into the file-name box as a user would, then presses Return.
void typeAndAccept(QFileDialog* d, const QString& name)
{
    QLineEdit* edit = fileNameEdit(d);
    QVERIFY(edit);
    edit->setFocus();
    // Empty the box first: an emptied box once left Open disabled for the
    // name of an existing file typed next.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(edit->text(), QString());
    QTest::keyClicks(edit, name);
    // Checked before Return is pressed, so that a box that altered the text while typing is told
    // apart from a dialog that changed the name on accepting it.
    QCOMPARE(edit->text(), name);
    // A name that completes to an existing file opens the completion list,
    // which would take the Return; close it as the user would.
    if (QCompleter* c = edit->completer(); c && c->popup() && c->popup()->isVisible())
        c->popup()->hide();
    QTest::keyClick(edit, Qt::Key_Return);

}

// Gives the names the list shows after filtering, sorted so that the view's own order does not
// matter. The folder is read in the background, so callers wait with qWaitFor until the names they
// need have arrived.
QStringList visibleNames(QFileDialog* d)
{
    auto* list = d->findChild<QListView*>(QStringLiteral("listView"));
    QStringList names;
    if (!list)
        return names;
    QAbstractItemModel* m = list->model();
    // Rows are counted below the view's root, which is the folder shown. Without it the model
    // would give its top-level entries instead.
    const QModelIndex root = list->rootIndex();
    for (int i = 0; i < m->rowCount(root); ++i)
        names << m->index(i, 0, root).data().toString();
    names.sort();
    return names;
}

} // namespace

// Qt Test runs the private slots in order on one object: initTestCase() once, then init() before
// each test function and each of its data rows. Files made in tmp_ therefore stay for later tests,
// and tests that depend on what a folder lists use subfolders of their own.
class TestOpenPictureDialog : public QObject {
    Q_OBJECT
    // The dialog remembers the last photo's folder there: not in the home
    // folder of whoever runs the tests.
    QTemporaryDir state_;

private slots:
    void initTestCase()
    {
        QVERIFY(state_.isValid());
        // Has to happen before the first dialog is created, and initTestCase() runs before all
        // tests.
        qputenv("XDG_STATE_HOME", state_.path().toUtf8());
    }

    void init()
    {
        // The responder is static and outlives the dialog it was set for. A test that fails
        // halfway returns before clearing it, and the next test would then get an answer instead
        // of the real dialog.
        OpenPictureDialog::setResponder(nullptr);
        QVERIFY(tmp_.isValid());
    }

    void filterTextsAndOrder()
    {
        QCOMPARE(OpenPictureDialog::filters(), kExpectedFilters);

        // The real dialog shows the same list, and "All" matches every kind
        // (patterns joined by ';' must still filter, in any letter case).
        QDir(tmp_.path()).mkdir("kinds");
        const QString kinds = tmp_.path() + "/kinds";
        // Eight files, of which six match "All"; g.txt and h.png must stay hidden, and b.JPEG
        // tests the letter case.
        for (const char* name : {"a.jpg", "b.JPEG", "c.bmp", "d.ico", "e.emf", "f.wmf", "g.txt", "h.png"})
            writeFile(kinds + "/" + name, "x");
        OpenPictureDialog dialog;
        dialog.setFileName(kinds + "/a.jpg");
        QStringList shown;
        QStringList listed;
        runScripted(dialog, [&](QFileDialog* d) {
            QComboBox* combo = typeCombo(d);
            for (int i = 0; combo && i < combo->count(); ++i)
                shown << combo->itemText(i);
            // If the names never arrive, this returns without closing the dialog and the guard in
            // runScripted() rejects it. At least six are awaited, not exactly six, so that a file
            // wrongly listed reaches the comparison below and is named there.
            QVERIFY(QTest::qWaitFor([&] { return visibleNames(d).size() >= 6; }, 5000));
            listed = visibleNames(d);
            d->reject();
        });
        QCOMPARE(shown, kExpectedFilters);
        QCOMPARE(listed, QStringList({"a.jpg", "b.JPEG", "c.bmp", "d.ico", "e.emf", "f.wmf"}));
    }

    void typedNameAcceptedUnchanged_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected"); // "%D" stands for the folder shown
        QTest::newRow("missing file") << "missing.jpg" << "%D/missing.jpg";
        QTest::newRow("missing folder") << "nofolder/x.bmp" << "%D/nofolder/x.bmp";
        // The root of the system's drive ("/" or "C:/").
        QTest::newRow("absolute, missing folder") << QDir::rootPath() + "nonexistent-kar-folder/sub/p.jpg"
                                                  << QDir::rootPath() + "nonexistent-kar-folder/sub/p.jpg";
        // Both blanks must survive, the one before "my" and the one before ".jpg".
        QTest::newRow("leading and inner blanks") << " my photo .jpg" << "%D/ my photo .jpg";
        // A name that fits none of the types is returned as typed, with no extension added or
        // replaced.
        QTest::newRow("no picture extension") << "notes.txt" << "%D/notes.txt";
        QTest::newRow("no extension") << "photo" << "%D/photo";
        QTest::newRow("existing file") << "real.bmp" << "%D/real.bmp";
        // %P is the parent of the folder shown. With the dialog in T/shown, "../up.jpg" has to
        // come back as T/up.jpg, with the ".." resolved.
        QTest::newRow("parent folder") << "../up.jpg" << "%P/up.jpg";
    }

    void typedNameAcceptedUnchanged()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QDir folder(tmp_.path());
        folder.mkdir("shown");
        const QString shownFolder = folder.filePath("shown");
        writeBitmap(shownFolder, "real.bmp", {8, 8});
        // The folders are known only at run time, so the placeholders are filled in here. The
        // dialog returns names with the system's separators, so on Windows the expected name needs
        // backslashes too.
        expected = QDir::toNativeSeparators(expected.replace("%D", shownFolder).replace("%P", tmp_.path()));

        OpenPictureDialog dialog;
        dialog.setFileName(shownFolder + "/real.bmp");
        const bool confirmed = runScripted(dialog, [&](QFileDialog* d) { typeAndAccept(d, typed); });
        QVERIFY(confirmed);
        QCOMPARE(dialog.fileName(), expected);

        // It opens again with that name filled in; confirming at once keeps it.
        QString filledIn;
        // The script only stores the text, and it is checked after the dialog has closed: a
        // QVERIFY failing inside the script would leave before Return is pressed.
        QVERIFY(runScripted(dialog, [&](QFileDialog* d) {
            filledIn = fileNameEdit(d)->text();
            QTest::keyClick(fileNameEdit(d), Qt::Key_Return);
        }));
        QVERIFY2(!filledIn.isEmpty(), "file name not filled in");
        QCOMPARE(dialog.fileName(), expected);
    }

    void cancelKeepsFileNameAndType()
    {
        OpenPictureDialog dialog;
        const QString before = tmp_.path() + "/kept.jpg";
        dialog.setFileName(before);
        dialog.setSelectedFilterIndex(2);
        // Both the type and the name are changed before Escape, so the checks below show that
        // cancelling drops both.
        QVERIFY(!runScripted(dialog, [&](QFileDialog* d) {
            typeCombo(d)->setCurrentIndex(4);
            QLineEdit* edit = fileNameEdit(d);
            edit->selectAll();
            QTest::keyClicks(edit, "other.bmp");
            QTest::keyClick(edit, Qt::Key_Escape);
        }));
        QCOMPARE(dialog.fileName(), before);
        QCOMPARE(dialog.selectedFilterIndex(), 2);
    }

    void typeSelectedAtLastConfirmationIsRemembered()
    {
        OpenPictureDialog dialog;
        QCOMPARE(dialog.selectedFilterIndex(), 0);

        // First opening: "All". The user picks "Bitmaps" and confirms.
        int openedOn = -1;
        // openedOn starts at -1, which is no valid entry, so a script that never ran can't pass
        // for an opening on "All". It is read before the type is changed.
        QVERIFY(runScripted(dialog, [&](QFileDialog* d) {
            openedOn = typeCombo(d)->currentIndex();
            typeCombo(d)->setCurrentIndex(3);
            typeAndAccept(d, tmp_.path() + "/one.bmp");
        }));
        QCOMPARE(openedOn, 0);
        QCOMPARE(dialog.selectedFilterIndex(), 3);

        // Second opening: on "Bitmaps". Changing it and cancelling forgets the change.
        QString openedText;
        QVERIFY(!runScripted(dialog, [&](QFileDialog* d) {
            openedOn = typeCombo(d)->currentIndex();
            openedText = typeCombo(d)->currentText();
            typeCombo(d)->setCurrentIndex(6);
            d->reject();
        }));
        QCOMPARE(openedOn, 3);
        QCOMPARE(openedText, QString("Bitmaps (*.bmp)"));
        QCOMPARE(dialog.selectedFilterIndex(), 3);
        QCOMPARE(dialog.fileName(), QDir::toNativeSeparators(tmp_.path() + "/one.bmp"));

        // The third opening shows what the cancelled one left behind: it must start on 3, the last
        // confirmed type, and not on 6. Confirming with 1 then replaces the 3.
        QVERIFY(runScripted(dialog, [&](QFileDialog* d) {
            openedOn = typeCombo(d)->currentIndex();
            typeCombo(d)->setCurrentIndex(1);
            typeAndAccept(d, tmp_.path() + "/two.jpg");
        }));
        QCOMPARE(openedOn, 3);
        QCOMPARE(dialog.selectedFilterIndex(), 1);
    }

    void responderAnswersInsteadOfTheDialog()
    {
        OpenPictureDialog dialog;
        dialog.setFileName("/before.jpg");
        // The responder gets the dialog itself, and what it returns becomes the result of
        // execute(). No file dialog is involved, so the paths need not exist.
        OpenPictureDialog::setResponder([](OpenPictureDialog& d) {
            d.setFileName("/chosen.bmp");
            d.setSelectedFilterIndex(3);
            return true;
        });
        QVERIFY(dialog.execute());
        QCOMPARE(dialog.fileName(), QString("/chosen.bmp"));
        QCOMPARE(dialog.selectedFilterIndex(), 3);

        // A responder that cancels leaves nothing of what it set.
        OpenPictureDialog::setResponder([](OpenPictureDialog& d) {
            d.setFileName("/ignored.jpg");
            d.setSelectedFilterIndex(5);
            return false;
        });
        // The values to come back are those of the last confirmation, not those from before the
        // first responder.
        QVERIFY(!dialog.execute());
        QCOMPARE(dialog.fileName(), QString("/chosen.bmp"));
        QCOMPARE(dialog.selectedFilterIndex(), 3);
        OpenPictureDialog::setResponder(nullptr);
    }

    void previewShowsPictureAndSize()
    {
        const QString path = writeBitmap(tmp_.path(), "wide.bmp", {37, 23});
        PicturePreview preview;
        preview.show();
        preview.setPath(path);
        QVERIFY(preview.waitUntilIdle());
        QVERIFY(preview.hasPicture());
        QCOMPARE(preview.sizeText(), QString("37 x 23"));
        QVERIFY(preview.largerButton()->isEnabled());
        // Fitted into the box with its proportions: as wide as the box, centred.
        const QImage& shown = preview.view()->rendered();
        QVERIFY(!shown.isNull());
        // The rendered image covers the whole box and is transparent beside the picture, which is
        // why opaqueBounds() can find where the picture was drawn.
        QCOMPARE(shown.size(), preview.view()->contentsRect().size());
        const QRect drawn = opaqueBounds(shown);
        QCOMPARE(drawn.width(), shown.width());
        // In a box 160 wide, for example, a 37 x 23 picture would be 160 * 23 / 37 = 99 high. One
        // pixel either way is allowed for rounding.
        QVERIFY2(qAbs(drawn.height() - shown.width() * 23 / 37) <= 1, qPrintable(QString::number(drawn.height())));
        QVERIFY(qAbs(drawn.center().y() - shown.rect().center().y()) <= 1);
        QCOMPARE(QColor(shown.pixel(drawn.center())), QColor(20, 120, 200));

        // An empty path clears the pane at once, so there is no waitUntilIdle() before the checks.
        preview.setPath(QString());
        QVERIFY(!preview.hasPicture());
        QCOMPARE(preview.sizeText(), QString());
        QVERIFY(preview.view()->rendered().isNull());
    }

    void previewFailureShowsNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("damaged bitmap") << fixture("bmp/wrong_magic.bmp");
        QTest::newRow("jpeg header cut") << fixture("jpeg/header_cut.jpg");
        // Only the scan header of this fixture is damaged, so its size can still be read. The size
        // text must be empty all the same.
        QTest::newRow("jpeg damaged data (fails when drawn)") << fixture("jpeg/damaged_huffman_ref.jpg");
        QTest::newRow("text file") << QStringLiteral("%T/notes.txt");
        QTest::newRow("text named .bmp") << QStringLiteral("%T/fake.bmp");
        QTest::newRow("missing file") << QStringLiteral("%T/missing.jpg");
        QTest::newRow("folder") << QStringLiteral("%T");
    }

    void previewFailureShowsNothing()
    {
        QFETCH(QString, path);
        path.replace("%T", tmp_.path());
        writeFile(tmp_.path() + "/notes.txt", "not a picture");
        // Starts with the two letters of a bitmap's signature but is too short to hold its
        // headers, so neither the extension nor the signature is enough.
        writeFile(tmp_.path() + "/fake.bmp", "BM but nothing else");
        const QString good = writeBitmap(tmp_.path(), "good.bmp", {5, 7});

        PicturePreview preview;
        preview.show();
        // A good picture goes first so that the failure has something to clear; a pane that had
        // been empty all along would pass the checks without doing anything.
        preview.setPath(good);
        QVERIFY(preview.waitUntilIdle());
        QVERIFY(preview.hasPicture());
        preview.setPath(path);
        QVERIFY(preview.waitUntilIdle());
        QVERIFY(!preview.hasPicture());
        QCOMPARE(preview.sizeText(), QString());
        QVERIFY(preview.view()->rendered().isNull());
        QVERIFY(!preview.largerButton()->isEnabled());
        // A file that can't be shown must not interrupt the user: no modal window and no message
        // box.
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(preview.findChildren<QMessageBox*>().isEmpty());
    }

    // Selecting a file in the real dialog's list shows it in the pane; the
    // button opens a larger window.
    void previewFollowsSelectionInTheDialog()
    {
        const QString path = writeBitmap(tmp_.path(), "pick.bmp", {40, 30});
        OpenPictureDialog dialog;
        // This file does not exist, so the dialog opens in the right folder with no picture to
        // preview until one is selected.
        dialog.setFileName(tmp_.path() + "/none-yet.jpg");
        QString sizeShown;
        QSize largeSize;
        QString largeTitle;
        runScripted(dialog, [&](QFileDialog* d) {
            PicturePreview* preview = previewOf(d);
            QVERIFY(preview);
            QVERIFY(preview->isVisible());
            auto* list = d->findChild<QListView*>(QStringLiteral("listView"));
            QVERIFY(QTest::qWaitFor([&] { return visibleNames(d).contains("pick.bmp"); }, 5000));
            QAbstractItemModel* m = list->model();
            for (int i = 0; i < m->rowCount(list->rootIndex()); ++i) {
                const QModelIndex idx = m->index(i, 0, list->rootIndex());
                if (idx.data().toString() == "pick.bmp")
                    list->setCurrentIndex(idx);
            }
            QVERIFY(preview->waitUntilIdle());
            sizeShown = preview->sizeText();
            // Queued before the click, because the click opens a modal window and does not return
            // until that is closed. The timer fires inside the window's event loop, notes its size
            // and title, and closes it.
            QTimer::singleShot(0, [&] {
                if (auto* w = qobject_cast<kar::LargePreviewWindow*>(QApplication::activeModalWidget())) {
                    largeSize = w->size();
                    largeTitle = w->windowTitle();
                    w->reject();
                }
            });
            QTest::mouseClick(preview->largerButton(), Qt::LeftButton);
            d->reject();
        });
        QCOMPARE(sizeShown, QString("40 x 30"));
        QCOMPARE(largeTitle, QString("pick.bmp"));
        // A QSize starts as -1 x -1, so this also fails when the larger window never appeared.
        QVERIFY(largeSize.width() > 160 && largeSize.height() > 100);
        // Selecting a file in the list changes the preview, but the dialog was cancelled, so the
        // name set before stays.
        QCOMPARE(dialog.fileName(), tmp_.path() + "/none-yet.jpg");
        Q_UNUSED(path);
    }

    void typedNameOfAFileIsPreviewed()
    {
        QDir(tmp_.path()).mkdir("typed");
        const QString folder = tmp_.path() + "/typed";
        writeBitmap(folder, "first.bmp", {3, 4});
        writeBitmap(folder, "second.bmp", {50, 60});
        OpenPictureDialog dialog;
        dialog.setFileName(folder + "/first.bmp");
        QString atOpening;
        QString afterTyping;
        runScripted(dialog, [&](QFileDialog* d) {
            PicturePreview* preview = previewOf(d);
            QVERIFY(preview->waitUntilIdle());
            atOpening = preview->sizeText();
            QVERIFY(QTest::qWaitFor([&] { return visibleNames(d).contains("second.bmp"); }, 5000));
            QLineEdit* edit = fileNameEdit(d);
            edit->setFocus();
            edit->selectAll();
            QTest::keyClicks(edit, "second.bmp");
            (void)QTest::qWaitFor([&] { return preview->sizeText() == "50 x 60"; }, 2000);
            // If the wait above runs out, the text is taken as it is and compared once the dialog
            // has closed. Failing here would skip reject().
            afterTyping = preview->sizeText();
            d->reject();
        });
        QCOMPARE(atOpening, QString("3 x 4")); // the current file, previewed at once
        QCOMPARE(afterTyping, QString("50 x 60"));
    }

    // A portrait is not squashed into the square pane; the size shown is
    // the picture's own.
    void previewKeepsProportions_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("portrait") << QSize(30, 60);
        QTest::newRow("landscape") << QSize(90, 20);
        QTest::newRow("one pixel high") << QSize(400, 1);
    }

    void previewKeepsProportions()
    {
        QFETCH(QSize, size);
        const QString path = writeBitmap(tmp_.path(), "shape.bmp", size);
        PicturePreview preview;
        preview.show();
        preview.setPath(path);
        QVERIFY(preview.waitUntilIdle());
        QCOMPARE(preview.sizeText(), QString("%1 x %2").arg(size.width()).arg(size.height()));
        const QImage& shown = preview.view()->rendered();
        const QRect drawn = opaqueBounds(shown);
        QVERIFY(!drawn.isEmpty());
        // The long side fills the box, the short one follows the ratio.
        const QSize expected = size.scaled(shown.size(), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        // In a 160 x 160 box, for example, 30 x 60 becomes 80 x 160. A 400 x 1 picture would scale
        // to 160 x 0, and expandedTo() raises that to 160 x 1, since a thin picture must still
        // leave a visible line.
        QVERIFY2(qAbs(drawn.width() - expected.width()) <= 1 && qAbs(drawn.height() - expected.height()) <= 1,
                 qPrintable(QString("%1 x %2").arg(drawn.width()).arg(drawn.height())));
    }

    // Switching "Files of type" or typing another name: the pane shows the
    // picture the selection names now, and nothing when it names none.
    void previewFollowsTypeAndTypedName()
    {
        QDir(tmp_.path()).mkdir("follow");
        const QString folder = tmp_.path() + "/follow";
        writeBitmap(folder, "first.bmp", {3, 4});
        writeBitmap(folder, "second.bmp", {50, 60});
        OpenPictureDialog dialog;
        dialog.setFileName(folder + "/first.bmp");
        QStringList seen;
        runScripted(dialog, [&](QFileDialog* d) {
            PicturePreview* preview = previewOf(d);
            // Adds one entry per step: the size text, then " shown" if an image is drawn, so a
            // size without its picture is noticed. It waits first because pictures load in the
            // background.
            auto note = [&] {
                QVERIFY(preview->waitUntilIdle());
                seen << preview->sizeText() + (preview->view()->rendered().isNull() ? "" : " shown");
            };
            note();
            QComboBox* types = typeCombo(d);
            auto choose = [types](int index) { // as the user does
                types->setCurrentIndex(index);
                // Changing the index from code does not emit activated(), which Qt sends only for
                // a choice made by the user, so it is emitted by hand.
                Q_EMIT types->activated(index);
                QCoreApplication::processEvents();
            };
            choose(1); // JPEG Image File (*.jpg)
            note();
            choose(3); // Bitmaps (*.bmp)
            note();
            QVERIFY(QTest::qWaitFor([&] { return visibleNames(d).contains("second.bmp"); }, 5000));
            QLineEdit* edit = fileNameEdit(d);
            edit->setFocus();
            edit->selectAll();
            // "sec" is the start of an existing name but not a file itself, so the pane must be
            // empty even though a completion exists.
            QTest::keyClicks(edit, "sec");
            note();
            QTest::keyClicks(edit, "ond.bmp");
            note();
            // Makes the name "second.bmpx", which does not exist: the picture shown a moment ago
            // has to go.
            QTest::keyClicks(edit, "x");
            note();
            d->reject();
        });
        // One entry per note(), in order: at opening, *.jpg chosen, *.bmp chosen, "sec",
        // "second.bmp", "second.bmpx". Going back to *.bmp brings the first picture back without
        // the name being typed again.
        QCOMPARE(seen, QStringList({"3 x 4 shown", "", "3 x 4 shown", "", "50 x 60 shown", ""}));
    }

private:
    // Deleted with everything in it when the test object is destroyed.
    QTemporaryDir tmp_;
};

// Creates a full QApplication, which the dialogs and the pane need as widgets. The .moc file has
// to be included below because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(TestOpenPictureDialog)
#include "test_open_picture_dialog.moc"
