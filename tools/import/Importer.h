#pragma once

#include <string>
#include <vector>

namespace kar::import {

struct ImportOptions {
    std::string source; // the Jet file
    std::string target; // the register's SQLite file; created when missing
    std::string table = "tbkaryawan";
    // The source's columns for sn, nama, jeniskelamin, tempatlahir, foto in
    // this order; an empty name gives an empty text, and names joined by '+'
    // ("FirstName+LastName") give their texts joined by a space (null and
    // empty ones left out; null when all are null).
    std::vector<std::string> columns = {"sn", "nama", "jeniskelamin", "tempatlahir", "foto"};
    bool append = false;     // add to a register that already holds rows
    std::string photoFolder; // where embedded photos go; empty: an OLE photo column is refused
};

struct ImportReport {
    bool ok = false;
    std::string error;                 // why nothing was written, when !ok
    std::vector<std::string> refused;  // what was left out although the rows came across
    size_t rowsRead = 0;
    size_t rowsWritten = 0;
    size_t photosWritten = 0;
    std::vector<std::string> photoFiles; // full paths, in row order
};

// Brings the employees of a Jet file into the register at options.target, all
// of them in one transaction or none: a missing target is made with the
// program's table, a target holding rows is refused unless `append`, and a
// number found twice (in the source or already in the target) stops the
// import with its rows named. Embedded photos are written as
// <photoFolder>/<number>.<ext> (never outside the folder: a number that is
// not a plain file name gets no photo file, and is listed as refused) and
// their full paths stored in `foto`. On failure nothing of the target is
// changed, and a target file or photo files made by this import are removed.
// Never throws for bad input: the report tells.
ImportReport importRegister(const ImportOptions& options);

// "Rows read: 9" and the other lines that tell the user what happened.
std::vector<std::string> describe(const ImportReport& report);

} // namespace kar::import
