// Where the picture dialog keeps its last folder between runs, on every
// system: the user's folder of what the program keeps on this machine
// (kar::userStateFile), and the next run starts there.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "base/Platform.h"
#include "dialogs/OpenPictureDialog.h"

using kar::OpenPictureDialog;

class TestPictureFolderPlace : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void keptInTheUsersStateFolder()
    {
        QVERIFY(dir_.isValid());
        const QString state = dir_.path() + "/state";
        // The variable each system reads; the other one changes nothing there.
        if (kar::drivePathsAreNative()) {
            qputenv("LOCALAPPDATA", QDir::toNativeSeparators(state).toUtf8());
            qputenv("XDG_STATE_HOME", (dir_.path() + "/elsewhere").toUtf8());
        } else {
            qputenv("XDG_STATE_HOME", state.toUtf8());
            qputenv("LOCALAPPDATA", (dir_.path() + "/elsewhere").toUtf8());
        }
        QCOMPARE(OpenPictureDialog::rememberedFolderFile(), state + "/karyawan/picture-folder");

        const QString photos = dir_.path() + "/Foto karyawan";
        QVERIFY(QDir().mkpath(photos));
        QVERIFY(QDir().mkpath(state + "/karyawan"));
        QFile file(OpenPictureDialog::rememberedFolderFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QDir::toNativeSeparators(photos).toUtf8() + '\n');
        file.close();
        QCOMPARE(QDir::fromNativeSeparators(OpenPictureDialog::startFolder()), photos);
    }
};

QTEST_MAIN(TestPictureFolderPlace)
#include "test_picture_folder_place.moc"
