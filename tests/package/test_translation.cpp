// Our messages in the user's language: the language is chosen from the
// environment as gettext chooses it, and one message of each kind comes out
// in Indonesian under an Indonesian locale and in English otherwise, from the
// translation embedded in the program: the store's (opening a missing file),
// the tool's (the real binary, run with the locale) and a window's (a widget's
// tr()); also without an application object, as in the tool.

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/Translate.h"
#include "data/Connection.h"
#include "data/SiteFile.h"
#include "dialogs/PicturePreview.h"

namespace {

const char* const kLocaleVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// Sets exactly the given locale variables for this process, clearing the others.
void setLocaleEnvironment(const std::map<std::string, std::string>& values)
{
    for (const char* name : kLocaleVariables) {
        const auto found = values.find(name);
        if (found == values.end())
            qunsetenv(name);
        else
            qputenv(name, QByteArray::fromStdString(found->second));
    }
}

// One row of choosesLikeGettext: the four variables ("" for unset) and the
// language expected.
void environmentRow(const char* name, const char* language, const char* lcAll, const char* lcMessages,
                    const char* lang, const char* expected)
{
    QTest::newRow(name) << QString(language) << QString(lcAll) << QString(lcMessages) << QString(lang)
                        << QString(expected);
}

std::string chooseFrom(const std::map<std::string, std::string>& values)
{
    return kar::chooseLanguage([&values](const char* name) -> const char* {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    });
}

} // namespace

class TestTranslation : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        setLocaleEnvironment({});
        kar::installTranslation();
    }

    void choosesLikeGettext_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("lcAll");
        QTest::addColumn<QString>("lcMessages");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("expected");
        // An empty column stands for an unset variable.
        environmentRow("nothing set", "", "", "", "", "en");
        environmentRow("LANG id_ID.UTF-8", "", "", "", "id_ID.UTF-8", "id");
        environmentRow("LANG id", "", "", "", "id", "id");
        environmentRow("LANG id with modifier", "", "", "", "id_ID@latin", "id");
        environmentRow("LANG en_US", "", "", "", "en_US.UTF-8", "en");
        environmentRow("LANG de_DE", "", "", "", "de_DE.UTF-8", "en");
        environmentRow("not a prefix: ido", "", "", "", "ido", "en");
        environmentRow("LC_MESSAGES over LANG", "", "", "id_ID.UTF-8", "en_US.UTF-8", "id");
        environmentRow("LC_ALL over LC_MESSAGES", "", "en_GB.UTF-8", "id_ID.UTF-8", "id_ID.UTF-8", "en");
        environmentRow("LANGUAGE over the locale", "id", "", "", "en_US.UTF-8", "id");
        environmentRow("LANGUAGE first known entry", "fr:id_ID:en", "", "", "de_DE.UTF-8", "id");
        environmentRow("LANGUAGE English first", "en_GB:id", "", "", "id_ID.UTF-8", "en");
        environmentRow("LANGUAGE none known", "fr:de", "", "", "id_ID.UTF-8", "en");
        environmentRow("LANGUAGE ignored in C", "id", "", "", "C", "en");
        environmentRow("LANGUAGE ignored in C.UTF-8", "id", "C.UTF-8", "", "", "en");
        environmentRow("LANGUAGE ignored in POSIX", "id", "", "POSIX", "", "en");
        environmentRow("LANGUAGE ignored without a locale", "id", "", "", "", "en");
    }

    void choosesLikeGettext()
    {
        QFETCH(QString, language);
        QFETCH(QString, lcAll);
        QFETCH(QString, lcMessages);
        QFETCH(QString, lang);
        QFETCH(QString, expected);
        std::map<std::string, std::string> values;
        const std::pair<const char*, QString> columns[] = {
            {"LANGUAGE", language}, {"LC_ALL", lcAll}, {"LC_MESSAGES", lcMessages}, {"LANG", lang}};
        for (const auto& [name, value] : columns)
            if (!value.isEmpty())
                values[name] = value.toStdString();
        QCOMPARE(QString::fromStdString(chooseFrom(values)), expected);
    }

    void messagesInBothLanguages_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("openMissing");
        QTest::addColumn<QString>("rowChanged");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("window");
        QTest::newRow("Indonesian") << QString("id_ID.UTF-8")
                                    << QString("Tidak dapat membuka basis data \"%1\": berkasnya tidak ada; buat "
                                               "dengan: karyawan-db create")
                                    << QString("Baris ini telah diubah atau dihapus oleh pengguna lain sejak dibaca")
                                    << QString("karyawan-db: perintah 'frob' tidak dikenal") << QString("Pratinjau");
        QTest::newRow("English") << QString("en_US.UTF-8")
                                 << QString("Cannot open database \"%1\": the file does not exist; make it with: "
                                            "karyawan-db create")
                                 << QString("The row was changed or deleted by another user since it was read")
                                 << QString("karyawan-db: unknown command 'frob'") << QString("Preview");
    }

    // One message of each kind, each through the code that shows it.
    void messagesInBothLanguages()
    {
        QFETCH(QString, lang);
        QFETCH(QString, openMissing);
        QFETCH(QString, rowChanged);
        QFETCH(QString, tool);
        QFETCH(QString, window);
        setLocaleEnvironment({{"LANG", lang.toStdString()}});
        QCOMPARE(QString::fromStdString(kar::installTranslation()), lang.left(2));

        // The store: opening a file that is not there.
        QTemporaryDir dir;
        const std::string missing = dir.filePath("missing.mdb").toStdString();
        kar::setSiteFileCandidates(std::vector<std::string>{});
        kar::Connection data("ADOConnection1");
        data.setConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + missing);
        QString message;
        try {
            data.setConnected(true);
        } catch (const std::exception& e) {
            message = QString::fromStdString(e.what());
        }
        kar::setSiteFileCandidates(std::nullopt);
        QVERIFY2(message.contains(openMissing.arg(QString::fromStdString(missing))), qPrintable(message));
        // The message the clerk meets when another copy changed the row.
        QCOMPARE(QString::fromStdString(
                     kar::translate("Store", "The row was changed or deleted by another user since it was read")),
                 rowChanged);

        // The tool, run as the clerk runs it.
        QProcess process;
        process.start(QStringLiteral(KAR_BINARY_DIR "/tools/karyawan-db" KAR_EXE_SUFFIX), {QStringLiteral("frob")});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 2);
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()).section('\n', 0, 0), tool);

        // A window: Qt's own tr() in our widgets goes through the same translation.
        kar::PicturePreview preview;
        QCOMPARE(preview.largerButton()->text(), window);
    }

    void switchesBackToEnglish()
    {
        setLocaleEnvironment({{"LANG", "id_ID.UTF-8"}});
        QCOMPARE(kar::installTranslation(), std::string("id"));
        setLocaleEnvironment({{"LANG", "C.UTF-8"}});
        QCOMPARE(kar::installTranslation(), std::string("en"));
        QCOMPARE(kar::translate("Tool", "no command given"), std::string("no command given"));
    }
};

// The tool has no application object: the translation must work without
// one. Checked before the test's QApplication exists.
bool translatesWithoutApplication()
{
    setLocaleEnvironment({{"LANGUAGE", "id"}, {"LANG", "id_ID.UTF-8"}});
    const bool ok = kar::installTranslation() == "id"
                 && kar::translate("Tool", "\"%1\" already exists; not overwriting it", {"a.mdb"})
                        == "\"a.mdb\" sudah ada; berkas itu tidak ditimpa";
    setLocaleEnvironment({});
    kar::installTranslation();
    if (!ok)
        std::fprintf(stderr, "FAIL: no Indonesian message without a QCoreApplication\n");
    return ok;
}

int main(int argc, char** argv)
{
    if (!translatesWithoutApplication())
        return 1;
    QApplication app(argc, argv);
    TestTranslation test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_translation.moc"
