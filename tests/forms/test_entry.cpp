// The entry window: its controls as defined, focus and keys, picking a photo,
// Batal and the close box.
#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "support_fixture.h"

#include "controls/ImageBox.h"
#include "dialogs/OpenPictureDialog.h"

using fixture::ProgramFixture;
using kar::OpenPictureDialog;

namespace {

// Drives the entry window of the running program and checks its controls, keyboard handling, photo
// loading, and what remains after Batal or the close box. Tests start a ProgramFixture with two
// sample employees, and those that act as a user open the window through showEntry() first. The
// picture dialog is normally answered by a responder function, while one test operates the real
// dialog from a timer. The helpers here turn a widget into comparable text: shownText() tries the
// known classes in turn and gives an empty string for others such as the panel, and focusName()
// names the focused control.
QString shownText(QWidget* w)
{
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<QPushButton*>(w))
        return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    return QString();
}

// The control that has the focus, a combo box's own edit counted as the box.
QString focusName()
{
    // Null when no widget has the focus, which ends as an empty name. A widget without a parent is
    // left as it is, since qobject_cast of null gives null.
    QWidget* w = QApplication::focusWidget();
    if (w && qobject_cast<QComboBox*>(w->parentWidget()))
        w = w->parentWidget();
    return w ? w->objectName() : QString();
}

} // namespace

// Every test builds its own fixture, so typed text, a loaded photo or a remembered focus does not
// carry over into the next run.
class TestEntry : public QObject {
    Q_OBJECT

private slots:
    // kind is a meta-object class name, so a class in a namespace needs its full name, as in
    // kar::ImageBox. Positions are relative to the parent: Image1 at (10, 10) inside Panel1 at
    // (240, 32) lies at (250, 42) in the window. The edit and combo boxes start out showing their
    // own names.
    void controlsAsDefined_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::newRow("Label1") << "Label1" << "QLabel" << QRect(8, 48, 15, 13) << "SN";
        QTest::newRow("Label2") << "Label2" << "QLabel" << QRect(8, 88, 31, 13) << "NAMA";
        QTest::newRow("Label3") << "Label3" << "QLabel" << QRect(8, 120, 64, 13) << "Jenis Kelamin";
        QTest::newRow("Label4") << "Label4" << "QLabel" << QRect(8, 155, 62, 13) << "Tempat Lahir";
        QTest::newRow("Panel1") << "Panel1" << "QFrame" << QRect(240, 32, 113, 145) << "";
        QTest::newRow("Image1") << "Image1" << "kar::ImageBox" << QRect(10, 10, 95, 121) << "";
        QTest::newRow("Btsave") << "Btsave" << "QPushButton" << QRect(16, 208, 81, 33) << "Save";
        QTest::newRow("Btbatal") << "Btbatal" << "QPushButton" << QRect(120, 208, 89, 33) << "Batal";
        QTest::newRow("Edit1") << "Edit1" << "QLineEdit" << QRect(80, 48, 145, 21) << "Edit1";
        QTest::newRow("Edit2") << "Edit2" << "QLineEdit" << QRect(80, 88, 145, 21) << "Edit2";
        QTest::newRow("ComboBox1") << "ComboBox1" << "QComboBox" << QRect(80, 120, 129, 21) << "ComboBox1";
        QTest::newRow("Edit3") << "Edit3" << "QLineEdit" << QRect(80, 152, 129, 21) << "Edit3";
        QTest::newRow("btload") << "btload" << "QPushButton" << QRect(272, 184, 65, 25) << "Load Foto";
    }

    // The window is never shown here: geometry, text and parents must be right as soon as the
    // program has started.
    void controlsAsDefined()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        ProgramFixture f;
        QVERIFY(f.start(fixture::sampleEmployees(2)));
        QWidget* w = ProgramFixture::control(f.entry(), name);
        QVERIFY(w);
        // inherits() also accepts subclasses of the expected class; on failure the actual class
        // name is printed.
        QVERIFY2(w->inherits(kind.toLatin1()), w->metaObject()->className());
        QCOMPARE(w->pos(), geometry.topLeft());
        if (kind == "QLabel") {
            // Captions may widen their label (another face), never narrow it.
            QVERIFY(w->width() >= geometry.width() && w->height() >= geometry.height());
        } else {
            QCOMPARE(w->size(), geometry.size());
        }
        QCOMPARE(shownText(w), text);
        // The picture is the only control in the table that sits inside the panel; the others
        // belong directly to the window.
        if (name == "Image1")
            QCOMPARE(w->parentWidget()->objectName(), QString("Panel1"));
        else
            QCOMPARE(w->parentWidget(), static_cast<QWidget*>(f.entry()));
        if (auto* b = qobject_cast<QPushButton*>(w))
            QVERIFY(!b->isDefault());
    }

    // The expected client size follows from the outer one: 417 - 2*4 = 409 wide, and 300 - 2*4 -
    // 19 = 273 high.
    void windowAndSettings()
    {
        ProgramFixture f;
        QVERIFY(f.start(fixture::sampleEmployees(2)));
        TFInputKaryawan* entry = f.entry();
        QCOMPARE(entry->objectName(), QString("FInputKaryawan"));
        QCOMPARE(entry->windowTitle(), QString("Input Karyawan"));
        QVERIFY(!entry->isVisible()); // hidden at creation
        QVERIFY(entry->isWindow());
        QCOMPARE(entry->pos(), QPoint(401, 189));
        // Client area of the outer 417 x 300 (4 px border, 19 px title bar),
        // measured as the browser's is.
        QCOMPARE(entry->size(), QSize(409, 273));
        QVERIFY(!entry->layout()); // fixed positions

        auto* combo = f.entryControl<QComboBox>("ComboBox1");
        QVERIFY(combo->isEditable());
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemText(0), QString("Laki-laki"));
        QCOMPARE(combo->itemText(1), QString("Perempuan"));
        // Index -1 means no item is chosen: the text "ComboBox1" is free text in the editable box,
        // not one of the two items.
        QCOMPARE(combo->currentIndex(), -1);
        QCOMPARE(combo->currentText(), QString("ComboBox1"));

        auto* panel = f.entryControl<QFrame>("Panel1");
        QCOMPARE(panel->frameShadow(), QFrame::Raised);
        QCOMPARE(panel->focusPolicy(), Qt::NoFocus);
        QVERIFY(f.entryControl<kar::ImageBox>("Image1")->stretch());

        // Nothing follows the window's size.
        entry->resize(800, 600);
        // Two controls stand for the rest, one near the lower right and one near the upper left,
        // where stretching or anchoring would show.
        QCOMPARE(f.entryControl("btload")->geometry(), QRect(272, 184, 65, 25));
        QCOMPARE(f.entryControl("Edit1")->geometry(), QRect(80, 48, 145, 21));
    }

    void freeTextInTheGenderBox()
    {
        ProgramFixture f;
        QVERIFY(f.start(fixture::sampleEmployees(2)));
        QVERIFY(f.showEntry());
        auto* combo = f.entryControl<QComboBox>("ComboBox1");
        // Selects the initial text "ComboBox1" so that the typed letter replaces it instead of
        // being added to it.
        combo->lineEdit()->selectAll();
        ProgramFixture::typeInto(combo, "L");
        QCOMPARE(combo->currentText(), QString("L")); // no completion into "Laki-laki"
        // An editable QComboBox by default appends unknown text to its list on Return, so the
        // count below would become 3 if that were left on.
        QTest::keyClick(combo, Qt::Key_Return);
        QCOMPARE(combo->count(), 2); // Enter adds no item
        QCOMPARE(combo->currentText(), QString("L"));
    }

    // Covers the first showing, the Tab order, and the focus on a later showing, in that order,
    // because the last part needs a window that has been shown and closed before.
    void focusFirstThenLast()
    {
        ProgramFixture f;
        QVERIFY(f.start(fixture::sampleEmployees(2)));
        QVERIFY(f.showEntry());
        QCOMPARE(focusName(), QString("Btsave"));

        // Tab walks the definition's order and wraps round; the panel is no stop.
        QStringList walk;
        // There are seven tab stops, so seven steps visit the six others and end on Btsave again.
        // The key goes to whichever widget has the focus at that moment, which carries the walk
        // forward.
        for (int i = 0; i < 7; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walk << focusName();
        }
        QCOMPARE(walk, QStringList({"Btbatal", "Edit1", "Edit2", "ComboBox1", "Edit3", "btload", "Btsave"}));

        // A later showing returns to the control that last had the focus.
        f.entryControl("Edit2")->setFocus();
        QCOMPARE(focusName(), QString("Edit2"));
        f.entry()->close();
        QVERIFY(!f.entry()->isVisible());
        f.browser()->activateWindow();
        // Window activation arrives through the event loop, so it is waited for. With the browser
        // active, showing the entry window again has to restore the focus by itself.
        QVERIFY(QTest::qWaitFor([&] { return f.browser()->isActiveWindow(); }));
        QVERIFY(f.showEntry());
        QCOMPARE(focusName(), QString("Edit2"));
    }

    // Enter presses a focused button only; Esc does nothing.
    void keys_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("staysShown");
        QTest::newRow("Return on Batal") << "Btbatal" << int(Qt::Key_Return) << false;
        QTest::newRow("Enter on Batal") << "Btbatal" << int(Qt::Key_Enter) << false;
        QTest::newRow("Space on Batal") << "Btbatal" << int(Qt::Key_Space) << false;
        QTest::newRow("Return in Edit1") << "Edit1" << int(Qt::Key_Return) << true;
        QTest::newRow("Return in Edit3") << "Edit3" << int(Qt::Key_Return) << true;
        QTest::newRow("Escape on Save") << "Btsave" << int(Qt::Key_Escape) << true;
        QTest::newRow("Escape in Edit2") << "Edit2" << int(Qt::Key_Escape) << true;
    }

    // Visibility alone would not show that Batal's handler ran, so the text of Edit1 is checked as
    // well: empty after Batal, still "Edit1" when the key did nothing.
    void keys()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(bool, staysShown);
        ProgramFixture f;
        QVERIFY(f.start(fixture::sampleEmployees(2)));
        QVERIFY(f.showEntry());
        QWidget* target = f.entryControl(focus.toLatin1().constData());
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key));
        QCOMPARE(f.entry()->isVisible(), staysShown);
        QCOMPARE(f.employees().size(), size_t(2)); // never a save
        QVERIFY(f.boxes().empty());
        if (!staysShown)
            QCOMPARE(f.entryControl<QLineEdit>("Edit1")->text(), QString()); // Batal ran
        else
            QCOMPARE(f.entryControl<QLineEdit>("Edit1")->text(), QString("Edit1"));
    }

    void loadFotoShowsThePicture()
    {
        ProgramFixture f;
        QVERIFY(f.start(fixture::sampleEmployees(2)));
        // Width and height differ, so a swap of the two would be noticed in the size check.
        const std::string photo = f.writeBitmap("wide.bmp", {60, 20});
        QVERIFY(f.showEntry());
        f.pickPhoto(photo);
        QVERIFY(f.boxes().empty());
        QVERIFY(f.entryPhoto());
        QCOMPARE(f.entryPhoto()->size(), QSize(60, 20));
        QCOMPARE(f.entry()->OpenPictureDialog1.fileName(), QString::fromStdString(photo));
        QVERIFY(f.entryControl("Image1")->isVisible());

        // Cancelling later changes nothing: the earlier file and picture stay.
        kar::Graphic* before = f.entryPhoto();
        // Returning false stands for Cancel. The responder changes the file name first, so the
        // test also proves that a cancelled dialog puts the earlier name back.
        OpenPictureDialog::setResponder([](OpenPictureDialog& d) {
            d.setFileName("/elsewhere.bmp");
            return false;
        });
        QTest::mouseClick(f.entryControl<QPushButton>("btload"), Qt::LeftButton);
        // Compares pointers: the very same picture object must remain, not a reloaded copy.
        QCOMPARE(f.entryPhoto(), before);
        QCOMPARE(f.entry()->OpenPictureDialog1.fileName(), QString::fromStdString(photo));
        QVERIFY(f.boxes().empty());
    }

    // A confirmed file that does not load: one error box, the file name is
    // already that path, the previous picture stays.
    void loadFotoFailure_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected"); // %P: the file's path
        QTest::newRow("missing file") << "missing.jpg"
                                      << "Cannot open file \"%P\". No such file or directory.";
        QTest::newRow("unknown extension") << "notes.txt" << "Unknown picture file extension (.txt)";
        QTest::newRow("no extension") << "photo" << "Unknown picture file extension (.)";
        QTest::newRow("damaged bitmap") << "fake.bmp" << "Bitmap image is not valid.";
    }

    // Loads a good picture first, then picks the bad file, so that there is an earlier picture and
    // an earlier file name to compare with.
    void loadFotoFailure()
    {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        ProgramFixture f;
        QVERIFY(f.start(fixture::sampleEmployees(2)));
        const std::string good = f.writeBitmap("good.bmp", {12, 34});
        {
            // The inner block destroys both QFile objects at its end, which flushes and closes
            // them before the program reads the files.
            QFile notes(QString::fromStdString(f.scratchPath("notes.txt")));
            QVERIFY(notes.open(QIODevice::WriteOnly));
            notes.write("text");
            QFile fake(QString::fromStdString(f.scratchPath("fake.bmp")));
            QVERIFY(fake.open(QIODevice::WriteOnly));
            // Begins with the letters BM as a bitmap does, but what follows is no valid header, so
            // the failure comes from reading the contents and not from the extension.
            fake.write("BM not really a bitmap");
        }
        const QString path = QString::fromStdString(f.scratchPath(file.toStdString()));
        QVERIFY(f.showEntry());

        f.entry()->OpenPictureDialog1.setFileName(QString::fromStdString(good));
        // Confirms without touching the file name, so the dialog returns the path set on it just
        // above.
        OpenPictureDialog::setResponder([](OpenPictureDialog&) { return true; });
        QTest::mouseClick(f.entryControl<QPushButton>("btload"), Qt::LeftButton);
        kar::Graphic* before = f.entryPhoto();
        QVERIFY(before);

        f.pickPhoto(path.toStdString());
        // Comparing the whole list also proves that exactly one box appeared. %P is replaced by
        // the full path, which only the missing-file message contains.
        QCOMPARE(f.boxTexts(), QStringList({QString(expected).replace("%P", path)}));
        QCOMPARE(f.boxes().front().request.icon, kar::BoxIcon::Error);
        QCOMPARE(f.boxes().front().request.caption, QString("Tasveri_mivok"));
        // The name has moved on to the rejected file while the picture has not; the two may differ
        // after a failed load.
        QCOMPARE(f.entry()->OpenPictureDialog1.fileName(), path);
        QCOMPARE(f.entryPhoto(), before);
        QCOMPARE(f.entryPhoto()->size(), QSize(12, 34));
        QVERIFY(f.entry()->isVisible());
    }

    // Load Foto with the real dialog: a full path typed into its name box.
    void loadFotoThroughTheRealDialog()
    {
        ProgramFixture f;
        QVERIFY(f.start(fixture::sampleEmployees(2)));
        const QString photo = QString::fromStdString(f.writeBitmap("real dialog.bmp", {21, 13}));
        QVERIFY(f.showEntry());
        bool typed = false;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // The timer also fires before the dialog is up and after the work is done; those ticks
            // are ignored.
            if (typed || !d || !d->isVisible())
                return;
            // Set before waiting, because qWaitFor() runs the event loop and the timer could
            // otherwise enter this code a second time.
            typed = true;
            QVERIFY(QTest::qWaitFor([&] { return d->isActiveWindow(); }));
            // The object name of the name box inside Qt's own file dialog; a native system dialog
            // has no such child widget.
            auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
            edit->setFocus();
            edit->selectAll();
            QTest::keyClicks(edit, photo);
            // An open completion list would take the Return key for itself, so it is hidden before
            // the key is sent.
            if (edit->completer() && edit->completer()->popup()->isVisible())
                edit->completer()->popup()->hide();
            QTest::keyClick(edit, Qt::Key_Return);
            if (d->isVisible())
                d->reject(); // fail below rather than hang
        });
        poll.start();
        QTest::mouseClick(f.entryControl<QPushButton>("btload"), Qt::LeftButton);
        // Shows that the timer really found the dialog; the checks after it depend on that.
        QVERIFY(typed);
        QCOMPARE(f.entry()->OpenPictureDialog1.fileName(), photo);
        QVERIFY(f.entryPhoto());
        QCOMPARE(f.entryPhoto()->size(), QSize(21, 13));
        QVERIFY(f.boxes().empty());
    }

    // Batal empties the three edit boxes only. The combo box text, the picture and the dialog's
    // file name must survive, so each is set to something recognizable first.
    void batalClearsThreeBoxesAndReturns()
    {
        ProgramFixture f;
        QVERIFY(f.start(fixture::sampleEmployees(2)));
        const std::string photo = f.writeBitmap("p.bmp", {9, 9});
        QVERIFY(f.showEntry());
        for (const char* name : {"Edit1", "Edit2", "Edit3"}) {
            // Replaces the initial text, so Edit1 holds "typed Edit1" and the later empty string
            // can only come from Batal.
            f.entryControl<QLineEdit>(name)->selectAll();
            ProgramFixture::typeInto(f.entryControl(name), QString("typed ") + name);
        }
        auto* combo = f.entryControl<QComboBox>("ComboBox1");
        combo->lineEdit()->selectAll();
        ProgramFixture::typeInto(combo, "Perempuan");
        f.pickPhoto(photo);
        kar::Graphic* picture = f.entryPhoto();
        QVERIFY(picture);

        QTest::mouseClick(f.entryControl<QPushButton>("Btbatal"), Qt::LeftButton);
        QVERIFY(f.boxes().empty());
        for (const char* name : {"Edit1", "Edit2", "Edit3"})
            QCOMPARE(f.entryControl<QLineEdit>(name)->text(), QString());
        QCOMPARE(combo->currentText(), QString("Perempuan"));
        // The same object as before the click, so the photo was neither cleared nor loaded again.
        QCOMPARE(f.entryPhoto(), picture);
        QCOMPARE(f.entry()->OpenPictureDialog1.fileName(), QString::fromStdString(photo));
        QVERIFY(!f.entry()->isVisible());
        QVERIFY(f.browser()->isVisible());
        // The browser becomes active through window system events, so this waits instead of
        // checking at once.
        QVERIFY(QTest::qWaitFor([&] { return f.browser()->isActiveWindow(); }));
        QCOMPARE(f.employees().size(), size_t(2));
    }

    // Unlike Batal, the close box clears nothing. One box is typed into and a photo is picked,
    // while the others keep their initial texts, so both changed and unchanged contents are
    // compared afterwards.
    void closeBoxHidesAndKeepsEverything()
    {
        ProgramFixture f;
        QVERIFY(f.start(fixture::sampleEmployees(2)));
        const std::string photo = f.writeBitmap("p.bmp", {9, 9});
        QVERIFY(f.showEntry());
        f.entryControl<QLineEdit>("Edit2")->selectAll();
        ProgramFixture::typeInto(f.entryControl("Edit2"), "Sri");
        f.pickPhoto(photo);
        kar::Graphic* picture = f.entryPhoto();

        // close() returning true means the window accepted the request; the browser must stay
        // visible, so closing this window does not end the program.
        QVERIFY(f.entry()->close());
        QVERIFY(!f.entry()->isVisible());
        QVERIFY(f.browser()->isVisible());
        QVERIFY(f.boxes().empty());

        // "Karyawan Baru" shows it again as it was; pressed again it only
        // brings it forward.
        QVERIFY(f.showEntry());
        // The second call runs with the window already visible and must leave its contents alone.
        QVERIFY(f.showEntry());
        QCOMPARE(f.entryControl<QLineEdit>("Edit1")->text(), QString("Edit1"));
        QCOMPARE(f.entryControl<QLineEdit>("Edit2")->text(), QString("Sri"));
        QCOMPARE(f.entryControl<QLineEdit>("Edit3")->text(), QString("Edit3"));
        QCOMPARE(f.entryControl<QComboBox>("ComboBox1")->currentText(), QString("ComboBox1"));
        QCOMPARE(f.entryPhoto(), picture);
        QCOMPARE(f.entry()->OpenPictureDialog1.fileName(), QString::fromStdString(photo));
    }
};

// Supplies main() for this test program; the moc output follows because the class with Q_OBJECT is
// declared in this source file.
QTEST_MAIN(TestEntry)
#include "test_entry.moc"
