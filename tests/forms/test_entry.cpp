// The entry window: its controls as defined, focus and keys, picking a photo,
// Batal and the close box.
#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QFrame>
#include <QImage>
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

template <class T = QWidget>
T* entryControl(const ProgramFixture& f, const char* name)
{
    return ProgramFixture::control<T>(f.entry(), QLatin1String(name));
}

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

// A real BMP of a known size, written by Qt's own encoder.
std::string writeBitmap(const ProgramFixture& f, const std::string& name, QSize size)
{
    const std::string path = f.scratchPath(name);
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    image.save(QString::fromStdString(path), "BMP");
    return path;
}

std::vector<fixture::Row> someEmployees()
{
    return {{"1", "Ani", "Perempuan", "Bogor", ""}, {"2", "Budi", "Laki-laki", "Medan", ""}};
}

// Shows the entry window as "Karyawan Baru" does and waits until it is active.
bool showEntry(const ProgramFixture& f)
{
    auto* button = ProgramFixture::control<QPushButton>(f.browser(), QStringLiteral("Button1"));
    if (!button)
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return f.entry()->isVisible() && QTest::qWaitFor([&] { return f.entry()->isActiveWindow(); });
}

// The control that has the focus, a combo box's own edit counted as the box.
QString focusName()
{
    QWidget* w = QApplication::focusWidget();
    if (w && qobject_cast<QComboBox*>(w->parentWidget()))
        w = w->parentWidget();
    return w ? w->objectName() : QString();
}

kar::Graphic* photoOf(const ProgramFixture& f)
{
    return entryControl<kar::ImageBox>(f, "Image1")->picture().graphic();
}

} // namespace

class TestEntry : public QObject {
    Q_OBJECT

private slots:
    void init() { OpenPictureDialog::setResponder(nullptr); }
    void cleanup() { OpenPictureDialog::setResponder(nullptr); }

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

    void controlsAsDefined()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        ProgramFixture f;
        f.createDatabase(someEmployees());
        QVERIFY(f.start());
        QWidget* w = ProgramFixture::control(f.entry(), name);
        QVERIFY(w);
        QVERIFY2(w->inherits(kind.toLatin1()), w->metaObject()->className());
        QCOMPARE(w->pos(), geometry.topLeft());
        if (kind == "QLabel") {
            // Captions may widen their label (another face), never narrow it.
            QVERIFY(w->width() >= geometry.width() && w->height() >= geometry.height());
        } else {
            QCOMPARE(w->size(), geometry.size());
        }
        QCOMPARE(shownText(w), text);
        if (name == "Image1")
            QCOMPARE(w->parentWidget()->objectName(), QString("Panel1"));
        else
            QCOMPARE(w->parentWidget(), static_cast<QWidget*>(f.entry()));
        if (auto* b = qobject_cast<QPushButton*>(w))
            QVERIFY(!b->isDefault());
    }

    void windowAndSettings()
    {
        ProgramFixture f;
        f.createDatabase(someEmployees());
        QVERIFY(f.start());
        TFInputKaryawan* entry = f.entry();
        QCOMPARE(entry->objectName(), QString("FInputKaryawan"));
        QCOMPARE(entry->windowTitle(), QString("Input Karyawan"));
        QVERIFY(!entry->isVisible()); // hidden at creation
        QVERIFY(entry->isWindow());
        QCOMPARE(entry->pos(), QPoint(401, 189));
        QVERIFY(!entry->layout()); // fixed positions

        auto* combo = entryControl<QComboBox>(f, "ComboBox1");
        QVERIFY(combo->isEditable());
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemText(0), QString("Laki-laki"));
        QCOMPARE(combo->itemText(1), QString("Perempuan"));
        QCOMPARE(combo->currentIndex(), -1);
        QCOMPARE(combo->currentText(), QString("ComboBox1"));

        auto* panel = entryControl<QFrame>(f, "Panel1");
        QCOMPARE(panel->frameShadow(), QFrame::Raised);
        QCOMPARE(panel->focusPolicy(), Qt::NoFocus);
        QVERIFY(entryControl<kar::ImageBox>(f, "Image1")->stretch());

        // Nothing follows the window's size.
        entry->resize(800, 600);
        QCOMPARE(entryControl(f, "btload")->geometry(), QRect(272, 184, 65, 25));
        QCOMPARE(entryControl(f, "Edit1")->geometry(), QRect(80, 48, 145, 21));
    }

    void freeTextInTheGenderBox()
    {
        ProgramFixture f;
        f.createDatabase(someEmployees());
        QVERIFY(f.start());
        QVERIFY(showEntry(f));
        auto* combo = entryControl<QComboBox>(f, "ComboBox1");
        combo->lineEdit()->selectAll();
        ProgramFixture::typeInto(combo, "L");
        QCOMPARE(combo->currentText(), QString("L")); // no completion into "Laki-laki"
        QTest::keyClick(combo, Qt::Key_Return);
        QCOMPARE(combo->count(), 2); // Enter adds no item
        QCOMPARE(combo->currentText(), QString("L"));
    }

    void focusFirstThenLast()
    {
        ProgramFixture f;
        f.createDatabase(someEmployees());
        QVERIFY(f.start());
        QVERIFY(showEntry(f));
        QCOMPARE(focusName(), QString("Btsave"));

        // Tab walks the definition's order and wraps round; the panel is no stop.
        QStringList walk;
        for (int i = 0; i < 7; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walk << focusName();
        }
        QCOMPARE(walk, QStringList({"Btbatal", "Edit1", "Edit2", "ComboBox1", "Edit3", "btload", "Btsave"}));

        // A later showing returns to the control that last had the focus.
        entryControl(f, "Edit2")->setFocus();
        QCOMPARE(focusName(), QString("Edit2"));
        f.entry()->close();
        QVERIFY(!f.entry()->isVisible());
        f.browser()->activateWindow();
        QVERIFY(QTest::qWaitFor([&] { return f.browser()->isActiveWindow(); }));
        QVERIFY(showEntry(f));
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

    void keys()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(bool, staysShown);
        ProgramFixture f;
        f.createDatabase(someEmployees());
        QVERIFY(f.start());
        QVERIFY(showEntry(f));
        QWidget* target = entryControl(f, focus.toLatin1().constData());
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key));
        QCOMPARE(f.entry()->isVisible(), staysShown);
        QCOMPARE(f.employees().size(), size_t(2)); // never a save
        QVERIFY(f.boxes().empty());
        if (!staysShown)
            QCOMPARE(entryControl<QLineEdit>(f, "Edit1")->text(), QString()); // Batal ran
        else
            QCOMPARE(entryControl<QLineEdit>(f, "Edit1")->text(), QString("Edit1"));
    }

    void loadFotoShowsThePicture()
    {
        ProgramFixture f;
        f.createDatabase(someEmployees());
        QVERIFY(f.start());
        const std::string photo = writeBitmap(f, "wide.bmp", {60, 20});
        OpenPictureDialog::setResponder([&](OpenPictureDialog& d) {
            d.setFileName(QString::fromStdString(photo));
            return true;
        });
        QVERIFY(showEntry(f));
        QTest::mouseClick(entryControl<QPushButton>(f, "btload"), Qt::LeftButton);
        QVERIFY(f.boxes().empty());
        QVERIFY(photoOf(f));
        QCOMPARE(photoOf(f)->size(), QSize(60, 20));
        QCOMPARE(f.entry()->OpenPictureDialog1.fileName(), QString::fromStdString(photo));
        QVERIFY(entryControl(f, "Image1")->isVisible());

        // Cancelling later changes nothing: the earlier file and picture stay.
        kar::Graphic* before = photoOf(f);
        OpenPictureDialog::setResponder([](OpenPictureDialog& d) {
            d.setFileName("/elsewhere.bmp");
            return false;
        });
        QTest::mouseClick(entryControl<QPushButton>(f, "btload"), Qt::LeftButton);
        QCOMPARE(photoOf(f), before);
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

    void loadFotoFailure()
    {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        ProgramFixture f;
        f.createDatabase(someEmployees());
        QVERIFY(f.start());
        const std::string good = writeBitmap(f, "good.bmp", {12, 34});
        {
            QFile notes(QString::fromStdString(f.scratchPath("notes.txt")));
            QVERIFY(notes.open(QIODevice::WriteOnly));
            notes.write("text");
            QFile fake(QString::fromStdString(f.scratchPath("fake.bmp")));
            QVERIFY(fake.open(QIODevice::WriteOnly));
            fake.write("BM not really a bitmap");
        }
        const QString path = QString::fromStdString(f.scratchPath(file.toStdString()));
        QVERIFY(showEntry(f));

        f.entry()->OpenPictureDialog1.setFileName(QString::fromStdString(good));
        OpenPictureDialog::setResponder([](OpenPictureDialog&) { return true; });
        QTest::mouseClick(entryControl<QPushButton>(f, "btload"), Qt::LeftButton);
        kar::Graphic* before = photoOf(f);
        QVERIFY(before);

        OpenPictureDialog::setResponder([&](OpenPictureDialog& d) {
            d.setFileName(path);
            return true;
        });
        QTest::mouseClick(entryControl<QPushButton>(f, "btload"), Qt::LeftButton);
        QCOMPARE(f.boxTexts(), QStringList({QString(expected).replace("%P", path)}));
        QCOMPARE(f.boxes().front().request.icon, kar::BoxIcon::Error);
        QCOMPARE(f.boxes().front().request.caption, QString("Tasveri_mivok"));
        QCOMPARE(f.entry()->OpenPictureDialog1.fileName(), path);
        QCOMPARE(photoOf(f), before);
        QCOMPARE(photoOf(f)->size(), QSize(12, 34));
        QVERIFY(f.entry()->isVisible());
    }

    // Load Foto with the real dialog: a full path typed into its name box.
    void loadFotoThroughTheRealDialog()
    {
        ProgramFixture f;
        f.createDatabase(someEmployees());
        QVERIFY(f.start());
        const QString photo = QString::fromStdString(writeBitmap(f, "real dialog.bmp", {21, 13}));
        QVERIFY(showEntry(f));
        bool typed = false;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (typed || !d || !d->isVisible())
                return;
            typed = true;
            QVERIFY(QTest::qWaitFor([&] { return d->isActiveWindow(); }));
            auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
            edit->setFocus();
            edit->selectAll();
            QTest::keyClicks(edit, photo);
            if (edit->completer() && edit->completer()->popup()->isVisible())
                edit->completer()->popup()->hide();
            QTest::keyClick(edit, Qt::Key_Return);
            if (d->isVisible())
                d->reject(); // fail below rather than hang
        });
        poll.start();
        QTest::mouseClick(entryControl<QPushButton>(f, "btload"), Qt::LeftButton);
        QVERIFY(typed);
        QCOMPARE(f.entry()->OpenPictureDialog1.fileName(), photo);
        QVERIFY(photoOf(f));
        QCOMPARE(photoOf(f)->size(), QSize(21, 13));
        QVERIFY(f.boxes().empty());
    }

    void batalClearsThreeBoxesAndReturns()
    {
        ProgramFixture f;
        f.createDatabase(someEmployees());
        QVERIFY(f.start());
        const std::string photo = writeBitmap(f, "p.bmp", {9, 9});
        QVERIFY(showEntry(f));
        for (const char* name : {"Edit1", "Edit2", "Edit3"}) {
            entryControl<QLineEdit>(f, name)->selectAll();
            ProgramFixture::typeInto(entryControl(f, name), QString("typed ") + name);
        }
        auto* combo = entryControl<QComboBox>(f, "ComboBox1");
        combo->lineEdit()->selectAll();
        ProgramFixture::typeInto(combo, "Perempuan");
        OpenPictureDialog::setResponder([&](OpenPictureDialog& d) {
            d.setFileName(QString::fromStdString(photo));
            return true;
        });
        QTest::mouseClick(entryControl<QPushButton>(f, "btload"), Qt::LeftButton);
        kar::Graphic* picture = photoOf(f);
        QVERIFY(picture);

        QTest::mouseClick(entryControl<QPushButton>(f, "Btbatal"), Qt::LeftButton);
        QVERIFY(f.boxes().empty());
        for (const char* name : {"Edit1", "Edit2", "Edit3"})
            QCOMPARE(entryControl<QLineEdit>(f, name)->text(), QString());
        QCOMPARE(combo->currentText(), QString("Perempuan"));
        QCOMPARE(photoOf(f), picture);
        QCOMPARE(f.entry()->OpenPictureDialog1.fileName(), QString::fromStdString(photo));
        QVERIFY(!f.entry()->isVisible());
        QVERIFY(f.browser()->isVisible());
        QVERIFY(QTest::qWaitFor([&] { return f.browser()->isActiveWindow(); }));
        QCOMPARE(f.employees().size(), size_t(2));
    }

    void closeBoxHidesAndKeepsEverything()
    {
        ProgramFixture f;
        f.createDatabase(someEmployees());
        QVERIFY(f.start());
        const std::string photo = writeBitmap(f, "p.bmp", {9, 9});
        QVERIFY(showEntry(f));
        entryControl<QLineEdit>(f, "Edit2")->selectAll();
        ProgramFixture::typeInto(entryControl(f, "Edit2"), "Sri");
        OpenPictureDialog::setResponder([&](OpenPictureDialog& d) {
            d.setFileName(QString::fromStdString(photo));
            return true;
        });
        QTest::mouseClick(entryControl<QPushButton>(f, "btload"), Qt::LeftButton);
        kar::Graphic* picture = photoOf(f);

        QVERIFY(f.entry()->close());
        QVERIFY(!f.entry()->isVisible());
        QVERIFY(f.browser()->isVisible());
        QVERIFY(f.boxes().empty());

        // "Karyawan Baru" shows it again as it was; pressed again it only
        // brings it forward.
        QVERIFY(showEntry(f));
        QVERIFY(showEntry(f));
        QCOMPARE(entryControl<QLineEdit>(f, "Edit1")->text(), QString("Edit1"));
        QCOMPARE(entryControl<QLineEdit>(f, "Edit2")->text(), QString("Sri"));
        QCOMPARE(entryControl<QLineEdit>(f, "Edit3")->text(), QString("Edit3"));
        QCOMPARE(entryControl<QComboBox>(f, "ComboBox1")->currentText(), QString("ComboBox1"));
        QCOMPARE(photoOf(f), picture);
        QCOMPARE(f.entry()->OpenPictureDialog1.fileName(), QString::fromStdString(photo));
    }
};

QTEST_MAIN(TestEntry)
#include "test_entry.moc"
