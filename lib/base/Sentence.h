#pragma once

#include <string>

namespace kar {

// `message` ended as a sentence: a period is added when it is not empty and
// its last byte is above '.' (so "…done." and "…(42)" get none, "…found"
// gets one). The one rule for every box and every message built of others.
std::string asSentence(const std::string& message);

} // namespace kar
