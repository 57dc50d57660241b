// Our messages in the user's language: the language is chosen from the
// environment as gettext chooses it, and one message of each kind (store,
// tool, window) comes out in Indonesian under an Indonesian locale and in
// English otherwise, from the translation embedded in the program.

#include <QApplication>
#include <QPushButton>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "base/Translate.h"
#include "dialogs/PicturePreview.h"

namespace {

const char* const kLocaleVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// Sets exactly the given locale variables for this process, clearing the others.
void setLocaleEnvironment(const std::map<std::string, std::string>& values)
{
    for (const char* name : kLocaleVariables) {
        const auto found = values.find(name);
        if (found == values.end())
            ::unsetenv(name);
        else
            ::setenv(name, found->second.c_str(), 1);
    }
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
    void cleanup() { setLocaleEnvironment({}); kar::installTranslation(); }

    void choosesLikeGettext_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("lcAll");
        QTest::addColumn<QString>("lcMessages");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("expected");
        // An empty column stands for an unset variable.
        QTest::newRow("nothing set") << "" << "" << "" << "" << "en";
        QTest::newRow("LANG id_ID.UTF-8") << "" << "" << "" << "id_ID.UTF-8" << "id";
        QTest::newRow("LANG id") << "" << "" << "" << "id" << "id";
        QTest::newRow("LANG id with modifier") << "" << "" << "" << "id_ID@latin" << "id";
        QTest::newRow("LANG en_US") << "" << "" << "" << "en_US.UTF-8" << "en";
        QTest::newRow("LANG de_DE") << "" << "" << "" << "de_DE.UTF-8" << "en";
        QTest::newRow("not a prefix: ido") << "" << "" << "" << "ido" << "en";
        QTest::newRow("LC_MESSAGES over LANG") << "" << "" << "id_ID.UTF-8" << "en_US.UTF-8" << "id";
        QTest::newRow("LC_ALL over LC_MESSAGES") << "" << "en_GB.UTF-8" << "id_ID.UTF-8" << "id_ID.UTF-8" << "en";
        QTest::newRow("LANGUAGE over the locale") << "id" << "" << "" << "en_US.UTF-8" << "id";
        QTest::newRow("LANGUAGE first known entry") << "fr:id_ID:en" << "" << "" << "de_DE.UTF-8" << "id";
        QTest::newRow("LANGUAGE English first") << "en_GB:id" << "" << "" << "id_ID.UTF-8" << "en";
        QTest::newRow("LANGUAGE none known") << "fr:de" << "" << "" << "id_ID.UTF-8" << "en";
        QTest::newRow("LANGUAGE ignored in C") << "id" << "" << "" << "C" << "en";
        QTest::newRow("LANGUAGE ignored in C.UTF-8") << "id" << "C.UTF-8" << "" << "" << "en";
        QTest::newRow("LANGUAGE ignored in POSIX") << "id" << "" << "POSIX" << "" << "en";
        QTest::newRow("LANGUAGE ignored without a locale") << "id" << "" << "" << "" << "en";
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
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("window");
        QTest::newRow("Indonesian")
            << "id_ID.UTF-8" << "Baris ini telah diubah atau dihapus oleh pengguna lain sejak dibaca"
            << "\"/tmp/100%2.mdb\" sudah ada; berkas itu tidak ditimpa" << "Pratinjau";
        QTest::newRow("English")
            << "en_US.UTF-8" << "The row was changed or deleted by another user since it was read"
            << "\"/tmp/100%2.mdb\" already exists; not overwriting it" << "Preview";
    }

    void messagesInBothLanguages()
    {
        QFETCH(QString, lang);
        QFETCH(QString, store);
        QFETCH(QString, tool);
        QFETCH(QString, window);
        setLocaleEnvironment({{"LANG", lang.toStdString()}});
        QCOMPARE(QString::fromStdString(kar::installTranslation()), lang.left(2));

        QCOMPARE(QString::fromStdString(
                     kar::translate("Store", "The row was changed or deleted by another user since it was read")),
                 store);
        // An argument holding "%2" is put in as it is.
        QCOMPARE(QString::fromStdString(
                     kar::translate("Tool", "\"%1\" already exists; not overwriting it", {"/tmp/100%2.mdb"})),
                 tool);
        // Qt's own tr() in our widgets goes through the same translation.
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
