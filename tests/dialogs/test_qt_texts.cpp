// Under an Indonesian locale the texts of Qt's own widgets in our dialogs
// are Indonesian, from our translation of Qt's contexts (Qt ships none);
// under another locale they stay Qt's English. The file-type names of the
// picture dialog are the program's own and stay as they are.

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "base/Translate.h"
#include "dialogs/OpenPictureDialog.h"

namespace {

// LANGUAGE is removed rather than set empty when `language` is null. The changes hold for the
// whole process until the next call, which is why cleanup() calls this again.
void setLanguage(const char* lang, const char* language)
{
    qputenv("LANG", lang);
    if (language)
        qputenv("LANGUAGE", language);
    else
        qunsetenv("LANGUAGE");
    // Both variables outrank LANG, so a value inherited from the shell that runs the tests would
    // override `lang`.
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    kar::installTranslation();
}

struct Shown {
    QStringList labels, buttons, toolTips, types;
    QString title;
};

// What the real picture dialog shows: its labels, its buttons' texts, its
// tool buttons' tool tips and its file types.
Shown showDialog()
{
    // execute() blocks until the dialog closes, so the widgets are read from a timer that fires
    // inside its event loop. The lambda fills `shown` by reference, and `shown` outlives the loop.
    Shown shown;
    kar::OpenPictureDialog dialog;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFileDialog* d = dialog.activeDialog();
        // Until the dialog exists and is visible, this tick does nothing and the next one, 10 ms
        // later, tries again.
        if (!d || !d->isVisible())
            return;
        poll.stop();
        shown.title = d->windowTitle();
        for (QLabel* l : d->findChildren<QLabel*>())
            if (!l->text().isEmpty() && l->objectName() != QLatin1String("previewSize"))
                shown.labels << l->text();
        for (QPushButton* b : d->findChildren<QPushButton*>())
            shown.buttons << b->text();
        for (QToolButton* b : d->findChildren<QToolButton*>())
            if (!b->toolTip().isEmpty())
                shown.toolTips << b->toolTip();
        if (auto* types = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
            for (int i = 0; i < types->count(); ++i)
                shown.types << types->itemText(i);
        // Ends the modal loop, so that execute() returns; its result does not matter here.
        d->reject();
    });
    poll.start();
    dialog.execute();
    return shown;
}

} // namespace

class TestQtTexts : public QObject {
    Q_OBJECT
    QTemporaryDir state_;

private slots:
    void initTestCase()
    {
        QVERIFY(state_.isValid());
        // The dialog's remembered folder is kept under XDG_STATE_HOME, so the tests neither read
        // nor change that of the user running them.
        qputenv("XDG_STATE_HOME", state_.path().toUtf8());
    }

    // Qt Test calls this after each test function and each data row, failed ones included, so no
    // test starts in the language of the one before.
    void cleanup() { setLanguage("C.UTF-8", nullptr); }

    void pictureDialogInIndonesian_data()
    {
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QByteArray>("language");
        QTest::newRow("LANG=id_ID.UTF-8") << QByteArray("id_ID.UTF-8") << QByteArray();
        // LANG says English here, so the row passes only if LANGUAGE wins over it.
        QTest::newRow("LANGUAGE=id") << QByteArray("en_US.UTF-8") << QByteArray("id");
    }

    void pictureDialogInIndonesian()
    {
        QFETCH(QByteArray, lang);
        QFETCH(QByteArray, language);
        // The empty `language` of the first row becomes a null pointer, which unsets LANGUAGE.
        setLanguage(lang.constData(), language.isEmpty() ? nullptr : language.constData());
        const Shown shown = showDialog();
        QCOMPARE(shown.title, QString("Buka"));
        // contains() compares whole strings, so the ampersand that marks the shortcut letter has
        // to be in the translation too.
        for (const char* label : {"Cari di:", "&Nama berkas:", "Jenis berkas:"})
            QVERIFY2(shown.labels.contains(label), qPrintable(shown.labels.join('|')));
        for (const char* button : {"&Buka", "Batal", "Pratinjau"})
            QVERIFY2(shown.buttons.contains(button), qPrintable(shown.buttons.join('|')));
        for (const char* tip : {"Mundur", "Maju", "Folder Induk", "Buat Folder Baru", "Tampilan Daftar",
                                "Tampilan Rinci"})
            QVERIFY2(shown.toolTips.contains(tip), qPrintable(shown.toolTips.join('|')));
        QCOMPARE(shown.types, kar::OpenPictureDialog::filters());
    }

    void englishElsewhere()
    {
        setLanguage("en_US.UTF-8", nullptr);
        const Shown shown = showDialog();
        QVERIFY2(shown.labels.contains("Look in:"), qPrintable(shown.labels.join('|')));
        QVERIFY2(shown.buttons.contains("Cancel"), qPrintable(shown.buttons.join('|')));
    }

    // Standard buttons without a text of our own, and the edit boxes' menu.
    void standardButtonsAndEditMenu()
    {
        setLanguage("id_ID.UTF-8", nullptr);
        // The buttons get their texts as the box creates them, so the language is set first and
        // the box need not be shown.
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes
                             | QDialogButtonBox::No | QDialogButtonBox::Close);
        QCOMPARE(box.button(QDialogButtonBox::Ok)->text(), QString("OK"));
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QString("Batal"));
        QCOMPARE(box.button(QDialogButtonBox::Yes)->text(), QString("&Ya"));
        QCOMPARE(box.button(QDialogButtonBox::No)->text(), QString("&Tidak"));
        QCOMPARE(box.button(QDialogButtonBox::Close)->text(), QString("Tutup"));

        QLineEdit edit;
        // The caller owns this menu, which is also a child of `edit`. Declared after `edit`, it is
        // destroyed first, so it is not deleted twice.
        std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        QStringList items;
        // An action's text may carry its shortcut after a tab: "&Batalkan\tCtrl+Z" is cut to
        // "&Batalkan".
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                items << a->text().section(QLatin1Char('\t'), 0, 0);
        QCOMPARE(items, QStringList({"&Batalkan", "&Ulangi", "Po&tong", "&Salin", "&Tempel", "Hapus", "Pilih Semua"}));
    }
};

QTEST_MAIN(TestQtTexts)
#include "test_qt_texts.moc"
