#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kar {

// A message of our own in the user's language, through Qt's translation
// system: `context` and `text` are string literals (lupdate collects them
// from calls written as kar::translate("Context", "Text")). In the
// translated text, %1 ... %9 are replaced by `args` in order, in one pass, so
// an argument that holds "%2" stays as it is. Returns UTF-8. Without an
// installed translation the English text is used.
//
// Texts that the program must show exactly as they are ("Cannot perform this
// operation on a closed dataset", "List index out of bounds (4)", picture
// and JPEG messages, "Delete record?") never go through here.
std::string translate(const char* context, const char* text, std::initializer_list<std::string_view> args = {});

// The language our messages are shown in, chosen from the environment as
// gettext does: the locale is LC_ALL, else LC_MESSAGES, else LANG (the first
// that is set and not empty); in the "C" or "POSIX" locale the messages stay
// English; otherwise the first entry of the colon-separated LANGUAGE list
// that names a language we have wins, or the locale itself when LANGUAGE is
// empty. Returns "id" for Indonesian ("id", "id_ID.UTF-8", ...) and "en" for
// everything else. `env` returns a variable's value, or nullptr when unset.
std::string chooseLanguage(const std::function<const char*(const char*)>& env);

// Loads the translation that chooseLanguage() picks from the process's
// environment (embedded in the program as a Qt resource) and makes it the one
// translate() uses; when a QCoreApplication exists, installs it there too, so
// that Qt's tr() in our widgets uses it as well. Call it once at start, after
// the application object (if any) is made and before other threads start;
// calling it again follows a changed environment. Returns the language
// chosen. Never throws: without a usable translation the messages stay
// English.
std::string installTranslation();

} // namespace kar
