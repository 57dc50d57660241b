/*
 * Picks the message language from the environment, loads the matching embedded Qt translation and
 * fills the numbered placeholders of translated texts. installTranslation() chooses the language,
 * replaces Qt's own texts and then sets g_translator, which translate() reads through lookUp().
 * Both translator pointers are plain globals without a lock, so installing must not overlap with
 * translating on another thread.
 */
#include "base/Translate.h"

#include <cstdlib>
#include <memory>

#include <QCoreApplication>
#include <QString>
#include <QTranslator>

namespace kar {

namespace {

// The loaded translation, or null for English. Set once at start, then only
// read (QTranslator::translate is const), so worker threads may translate too.
QTranslator* g_translator = nullptr;
// Qt's own texts (file dialog, standard buttons) in the same language, for
// the application object only.
QTranslator* g_qtTranslator = nullptr;

// Drops the former Qt texts first, so a language whose file does not load leaves none installed;
// the failure is not reported, and the unique_ptr frees the unused translator.
void installQtTexts(const std::string& language)
{
    if (g_qtTranslator) {
        if (QCoreApplication::instance())
            QCoreApplication::removeTranslator(g_qtTranslator);
        delete g_qtTranslator;
        g_qtTranslator = nullptr;
    }
    if (language == "en" || !QCoreApplication::instance())
        return;
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QStringLiteral(":/translations/qt_%1.qm").arg(QString::fromStdString(language)))) {
        g_qtTranslator = translator.release();
        QCoreApplication::installTranslator(g_qtTranslator);
    }
}

// Asks g_translator directly, which works without an application object. An empty result counts as
// no entry; QCoreApplication::translate() then gives the source text unless another installed
// translator knows it.
std::string lookUp(const char* context, const char* text)
{
    if (g_translator) {
        const QString found = g_translator->translate(context, text);
        if (!found.isEmpty())
            return found.toStdString();
    }
    return QCoreApplication::translate(context, text).toStdString();
}

// "id_ID.UTF-8@euro" -> "id".
std::string_view languageOf(std::string_view locale)
{
    return locale.substr(0, locale.find_first_of("_.@"));
}

bool isPlainLocale(std::string_view locale)
{
    return locale == "C" || locale == "POSIX" || languageOf(locale) == "C";
}

} // namespace

std::string translate(const char* context, const char* text, std::initializer_list<std::string_view> args)
{
    const std::string translated = lookUp(context, text);
    if (args.size() == 0)
        return translated;
    const std::string_view* values = args.begin();
    std::string out;
    out.reserve(translated.size() + 32);
    for (size_t i = 0; i < translated.size(); ++i) {
        const char c = translated[i];
        // With two args, "%2" gives n = 1 and takes values[1], while "%3" gives n = 2, fails the
        // bound and is copied unchanged, as is a '%' at the very end.
        if (c == '%' && i + 1 < translated.size() && translated[i + 1] >= '1' && translated[i + 1] <= '9') {
            const size_t n = static_cast<size_t>(translated[i + 1] - '1');
            if (n < args.size()) {
                out.append(values[n]);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::string chooseLanguage(const std::function<const char*(const char*)>& env)
{
    std::string_view locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = env(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    if (locale.empty() || isPlainLocale(locale))
        return "en";

    const char* list = env("LANGUAGE");
    std::string_view wanted = (list && *list) ? std::string_view(list) : locale;
    while (!wanted.empty()) {
        // For "fr:id_ID" the first pass finds "fr" and leaves "id_ID", whose language "id" is
        // returned; an empty entry matches neither language and is skipped.
        const size_t colon = wanted.find(':');
        const std::string_view language = languageOf(wanted.substr(0, colon));
        if (language == "id")
            return "id";
        if (language == "en")
            return "en"; // English is the source text: always there.
        wanted = colon == std::string_view::npos ? std::string_view() : wanted.substr(colon + 1);
    }
    // A LANGUAGE list without a match ends here even when the locale is Indonesian: the locale is
    // not tried after it.
    return "en";
}

std::string installTranslation()
{
    const std::string language = chooseLanguage([](const char* name) { return std::getenv(name); });
    installQtTexts(language);
    if (g_translator) {
        // chooseLanguage() returns only "id" or "en", so a translator already loaded is the
        // Indonesian one and can stay.
        if (language == "id")
            return language;
        if (QCoreApplication::instance())
            QCoreApplication::removeTranslator(g_translator);
        delete g_translator;
        g_translator = nullptr;
    }
    if (language == "en")
        return language;

    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral(":/translations/karyawan_%1.qm").arg(QString::fromStdString(language))))
        return "en";
    g_translator = translator.release(); // kept until exit or until the next call
    if (QCoreApplication::instance())
        QCoreApplication::installTranslator(g_translator);
    return language;
}

} // namespace kar
