/*
 * Turns the words after "import" into an ImportOptions, hands it to importRegister and prints the
 * report. Options may stand before, between or after the paths, since the loop sorts the words one
 * at a time. A usage mistake returns before importRegister is called, so it touches no file.
 */
#include "import/ImportCommand.h"

#include "import/Importer.h"

#include "base/Translate.h"

#include <ostream>

namespace kar::import {

namespace {

int usageError(std::ostream& err, const std::string& message)
{
    err << "karyawan-db: " << message << "\n" << translate("Import", "Try 'karyawan-db --help'.") << "\n";
    return 2;
}

// Keeps empty fields, because position decides which column a name stands for: "A,,C" gives "A",
// "" and "C". The number of fields is checked later, in readSource.
std::vector<std::string> splitColumns(const std::string& list)
{
    std::vector<std::string> names;
    size_t from = 0;
    for (size_t comma; (comma = list.find(',', from)) != std::string::npos; from = comma + 1)
        names.push_back(list.substr(from, comma - from));
    names.push_back(list.substr(from));
    return names;
}

} // namespace

int runImportCommand(const std::vector<std::string>& args, const std::string& defaultTarget, std::ostream& out,
                     std::ostream& err)
{
    ImportOptions options;
    std::vector<std::string> paths;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the word after the option and moves `i` past it, so the loop doesn't read it again
        // as a path. A missing or empty value gives false.
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size())
                return false;
            into = args[++i];
            return !into.empty();
        };
        if (a == "--append") {
            options.append = true;
        } else if (a == "--table") {
            if (!value(options.table))
                return usageError(err, translate("Import", "--table needs a table name"));
        } else if (a == "--photos") {
            if (!value(options.photoFolder))
                return usageError(err, translate("Import", "--photos needs a folder"));
        } else if (a == "--columns") {
            std::string list;
            if (!value(list))
                return usageError(err, translate("Import", "--columns needs five names separated by commas"));
            options.columns = splitColumns(list);
        } else if (!a.empty() && a[0] == '-') {
            // A lone "-" lands here too.
            return usageError(err, translate("Import", "unknown option '%1'", {a}));
        } else {
            paths.push_back(a);
        }
    }
    if (paths.empty() || paths.size() > 2)
        return usageError(err, translate("Import", "'import' takes the Access file and at most one TARGET"));
    options.source = paths[0];
    options.target = paths.size() > 1 ? paths[1] : defaultTarget;
    const ImportReport report = importRegister(options);
    for (const std::string& line : describe(report))
        (report.ok ? out : err) << line << "\n";
    // Status 2 comes only from usageError above.
    return report.ok ? 0 : 1;
}

} // namespace kar::import
