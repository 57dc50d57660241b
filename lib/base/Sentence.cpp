/*
 * Ends messages with a period, comparing unsigned so that UTF-8 bytes count as above '.'.
 */
#include "base/Sentence.h"

namespace kar {

std::string asSentence(const std::string& message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        return message + '.';
    return message;
}

} // namespace kar
