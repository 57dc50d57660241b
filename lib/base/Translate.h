#pragma once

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

} // namespace kar
