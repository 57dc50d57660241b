#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kar::import {

// `karyawan-db import LEGACY.mdb [TARGET] [--table NAME] [--columns A,B,C,D,E]
// [--append] [--photos FOLDER]`: `args` are the words after "import". Writes
// the report to `out` (or to `err` when the import failed) and returns the
// exit status: 0 done, 1 failed, 2 wrong usage (the message on `err`).
int runImportCommand(const std::vector<std::string>& args, const std::string& defaultTarget, std::ostream& out,
                     std::ostream& err);

} // namespace kar::import
