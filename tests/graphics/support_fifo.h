#pragma once

#include <string>

// Makes a FIFO at `path`; false with `why` where the system has none.
bool makeFifo(const std::string& path, std::string& why);
