#include "base/Translate.h"

#include <QCoreApplication>
#include <QString>

namespace kar {

std::string translate(const char* context, const char* text, std::initializer_list<std::string_view> args)
{
    const std::string translated = QCoreApplication::translate(context, text).toStdString();
    if (args.size() == 0)
        return translated;
    const std::string_view* values = args.begin();
    std::string out;
    out.reserve(translated.size() + 32);
    for (size_t i = 0; i < translated.size(); ++i) {
        const char c = translated[i];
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

} // namespace kar
