// Where the picture dialog opens without a file name: the folder of the last
// photo confirmed, remembered across runs; the first time the user's
// pictures folder, else the home folder. Real dialogs, real files.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "base/Platform.h"
#include "dialogs/OpenPictureDialog.h"

using kar::OpenPictureDialog;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Runs the real dialog: notes the folder it opened in, then confirms
// `name` typed into its name box (or cancels when `name` is empty).
QString runOnce(OpenPictureDialog& dialog, const QString& name, bool* confirmed = nullptr)
{
    QString opened;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFileDialog* d = dialog.activeDialog();
        if (!d || !d->isVisible())
            return;
        poll.stop();
        opened = QDir::cleanPath(d->directory().absolutePath());
        if (name.isEmpty()) {
            d->reject();
            return;
        }
        auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        edit->setText(name);
        static_cast<QDialog*>(d)->accept(); // as Open does
    });
    poll.start();
    const bool ok = dialog.execute();
    if (confirmed)
        *confirmed = ok;
    return opened;
}

} // namespace

class TestStartFolder : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString home_;

private slots:
    void init()
    {
        if (kar::drivePathsAreNative())
            QSKIP("on Windows the home and pictures folders are the profile's known folders, which HOME and "
                  "the XDG variables do not move");
        QVERIFY(dir_.isValid());
        home_ = dir_.path() + QStringLiteral("/home-") + QString::number(QDateTime::currentMSecsSinceEpoch());
        QVERIFY(QDir().mkpath(home_));
        qputenv("HOME", home_.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home_ + "/.config").toUtf8());
        qunsetenv("XDG_STATE_HOME");
        OpenPictureDialog::setResponder(nullptr);
    }

    // No pictures folder named or made: the home folder.
    void firstRunWithoutPicturesIsHome()
    {
        OpenPictureDialog dialog;
        QCOMPARE(OpenPictureDialog::startFolder(), home_);
        QCOMPARE(runOnce(dialog, {}), home_);
    }

    // The pictures folder that user-dirs.dirs names, also in another
    // language's name; ~/Pictures when the file names none but it exists.
    void firstRunInThePicturesFolder()
    {
        QVERIFY(QDir().mkpath(home_ + "/Gambar"));
        writeFile(home_ + "/.config/user-dirs.dirs",
                  "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                  "XDG_PICTURES_DIR=\"$HOME/Gambar\"\n");
        OpenPictureDialog dialog;
        QCOMPARE(runOnce(dialog, {}), home_ + "/Gambar");

        QFile::remove(home_ + "/.config/user-dirs.dirs");
        QVERIFY(QDir().mkpath(home_ + "/Pictures"));
        QCOMPARE(OpenPictureDialog::startFolder(), home_ + "/Pictures");
    }

    // A confirmed photo's folder is where the next run's first dialog opens
    // (a new dialog object stands for the next run); the state file lies
    // under ~/.local/state, or XDG_STATE_HOME when that is set.
    void nextRunInTheLastPhotosFolder()
    {
        QVERIFY(QDir().mkpath(home_ + "/Pictures"));
        const QString folder = home_ + "/Foto karyawan/2026";
        writeFile(folder + "/ani.bmp", "BM");
        {
            OpenPictureDialog first;
            bool confirmed = false;
            QCOMPARE(runOnce(first, folder + "/ani.bmp", &confirmed), home_ + "/Pictures");
            QVERIFY(confirmed);
            QCOMPARE(first.fileName(), folder + "/ani.bmp");
        }
        QCOMPARE(OpenPictureDialog::rememberedFolderFile(), home_ + "/.local/state/karyawan/picture-folder");
        QVERIFY(QFileInfo::exists(OpenPictureDialog::rememberedFolderFile()));
        OpenPictureDialog next;
        QCOMPARE(runOnce(next, {}), folder);

        qputenv("XDG_STATE_HOME", (home_ + "/state").toUtf8());
        QCOMPARE(OpenPictureDialog::rememberedFolderFile(), home_ + "/state/karyawan/picture-folder");
        QCOMPARE(OpenPictureDialog::startFolder(), home_ + "/Pictures");
    }

    // A cancelled dialog or a typed name in a folder that does not exist
    // remembers nothing; the name is still taken as typed.
    void onlyExistingFoldersAreRemembered()
    {
        const QString typed = home_ + "/tidak/ada.jpg";
        OpenPictureDialog dialog;
        bool confirmed = false;
        runOnce(dialog, {}, &confirmed);
        QVERIFY(!confirmed);
        runOnce(dialog, typed, &confirmed);
        QVERIFY(confirmed);
        QCOMPARE(dialog.fileName(), typed);
        QVERIFY(!QFileInfo::exists(OpenPictureDialog::rememberedFolderFile()));
    }

    // What the state file holds is checked: a folder gone since, a relative
    // path, binary rubbish and a huge file all fall back to the pictures
    // folder (here the home folder).
    void damagedStateFallsBack_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("gone") << QByteArray("/tidak/ada/lagi\n");
        QTest::newRow("relative") << QByteArray("Foto\n");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("rubbish") << QByteArray("\x00\xff\xfe/\n\x01", 6);
        QTest::newRow("huge") << QByteArray(4 * 1024 * 1024, '/');
    }

    void damagedStateFallsBack()
    {
        QFETCH(QByteArray, contents);
        writeFile(OpenPictureDialog::rememberedFolderFile(), contents);
        QCOMPARE(OpenPictureDialog::startFolder(), home_);
    }
};

QTEST_MAIN(TestStartFolder)
#include "test_start_folder.moc"
