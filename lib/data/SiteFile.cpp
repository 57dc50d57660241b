/*
 * Finds the settings file that applies and reads it line by line, throwing with the file and line
 * when a line breaks the rules. siteFileCandidates gives the search order, readSiteFile takes the
 * first path that exists, and a server value passes through checkServerTarget, where libpq parses
 * it, before it is stored. That first file decides alone: settings are not merged across
 * candidates. The list set by setSiteFileCandidates is state of the whole process, so it has to be
 * set before readSiteFile runs.
 */
#include "data/SiteFile.h"

#include "base/Error.h"
#include "base/Platform.h"
#include "base/Translate.h"

#include <libpq-fe.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace kar {

namespace {

// Returned by reference, so that setSiteFileCandidates writes the object siteFileCandidates reads.
// An empty list differs from nullopt: it leaves no file to look for, and readSiteFile then returns
// nullopt.
std::optional<std::vector<std::string>>& overridden()
{
    static std::optional<std::vector<std::string>> paths;
    return paths;
}

// The carriage return counts as blank because the file is read in binary mode, where a line ended
// by CR LF keeps its CR.
std::string trimmed(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

[[noreturn]] void fail(const std::string& where, const std::string& why)
{
    throw Error(kDatabaseError, translate("Store", "The database settings cannot be used: %1: %2", {where, why}));
}

// The deadline in milliseconds from its text in seconds ("10", "2.5"),
// read without the locale (whose decimal mark may be a comma).
int deadlineOf(const std::string& value, const std::string& where)
{
    // The digits are gathered as one whole number and scaled afterwards: "2.5" gives 25 with one
    // decimal, and two more factors of ten make 2500; "10" has no point and gets three, 10000.
    long long ms = 0;
    int decimals = -1; // digits after the point so far; -1 before it
    bool digits = false;
    for (const char c : value) {
        // A second point, a fourth decimal or a sign ends in the last branch and is refused. The
        // limit on ms keeps a long row of digits from overflowing.
        if (c == '.' && decimals < 0) {
            decimals = 0;
        } else if (c >= '0' && c <= '9' && decimals < 3 && ms < 10'000'000) {
            ms = ms * 10 + (c - '0');
            digits = true;
            if (decimals >= 0)
                ++decimals;
        } else {
            digits = false;
            break;
        }
    }
    for (int d = decimals < 0 ? 0 : decimals; d < 3; ++d)
        ms *= 10;
    if (!digits || ms < 500 || ms > 3'600'000)
        fail(where, translate("Store", "the setting \"deadline\" takes seconds from 0.5 to 3600, not \"%1\"",
                              {value}));
    return static_cast<int>(ms);
}

} // namespace

std::vector<std::string> siteFileCandidates()
{
    if (overridden())
        return *overridden();
    std::vector<std::string> out;
    for (const std::string& path : {userSettingsFile("database.conf"), machineSettingsFile("database.conf")})
        if (!path.empty())
            out.push_back(path);
    return out;
}

void setSiteFileCandidates(std::optional<std::vector<std::string>> paths)
{
    overridden() = std::move(paths);
}

void checkServerTarget(const std::string& target, const std::string& where)
{
    const std::string at = where.empty() ? std::string() : where;
    // libpq allocates the message and the option list, so both go back through its own functions,
    // after the text and the password flag have been taken from them.
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(target.c_str(), &error);
    if (!options) {
        std::string why = error ? trimmed(error) : translate("Store", "out of memory");
        PQfreemem(error);
        const std::string msg = translate("Store", "the server target is malformed (%1)", {why});
        if (at.empty())
            throw Error(kDatabaseError, msg);
        fail(at, msg);
    }
    bool password = false;
    // The list ends at an entry without a keyword. An empty password value does not count as one.
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && o->val[0])
            password = true;
    PQconninfoFree(options);
    if (password) {
        const std::string msg = translate("Store",
                                          "the server target carries a password; passwords belong in "
                                          "libpq's password file (%1) or are replaced by peer, "
                                          "certificate or GSS authentication",
                                          {passwordFileName()});
        if (at.empty())
            throw Error(kDatabaseError, msg);
        fail(at, msg);
    }
}

std::optional<SiteSettings> readSiteFile()
{
    for (const std::string& path : siteFileCandidates()) {
        FileInfo st;
        if (!fileInfoAt(path, st)) {
            // Only a file that is not there gives the next candidate its turn; another failure is
            // reported instead of being passed over.
            if (errno == ENOENT || errno == ENOTDIR)
                continue;
            fail(path, std::strerror(errno));
        }
        if (st.kind != FileInfo::Kind::Regular)
            fail(path, translate("Store", "it is not a regular file"));
        // A settings file is a few lines; anything larger is not one.
        if (st.size > 64 * 1024)
            fail(path, translate("Store", "the file is too large"));
        std::ifstream in(pathFromUtf8(path), std::ios::binary);
        if (!in)
            fail(path, std::strerror(errno));

        SiteSettings settings;
        settings.file = path;
        bool seen = false;
        bool seenDeadline = false;
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            const std::string where = path + ":" + std::to_string(number);
            if (line.find('\0') != std::string::npos)
                fail(where, translate("Store", "the line holds a NUL character"));
            const size_t hash = line.find('#');
            const std::string text = trimmed(hash == std::string::npos ? line : line.substr(0, hash));
            if (text.empty())
                continue;
            // Split at the first equals sign only: "server = service=NAME" gives the key "server"
            // and the value "service=NAME".
            const size_t eq = text.find('=');
            if (eq == std::string::npos)
                fail(where, translate("Store", "expected a line of the form \"server = URI\""));
            const std::string key = trimmed(text.substr(0, eq));
            const std::string value = trimmed(text.substr(eq + 1));
            if (key != "server" && key != "deadline")
                fail(where, translate("Store", "unknown setting \"%1\" (the settings are \"server\" and "
                                               "\"deadline\")",
                                      {key}));
            if (key == "deadline") {
                if (seenDeadline)
                    fail(where, translate("Store", "the setting \"deadline\" is given twice"));
                settings.deadlineMs = deadlineOf(value, where);
                seenDeadline = true;
                continue;
            }
            if (seen)
                fail(where, translate("Store", "the setting \"server\" is given twice"));
            if (value.empty())
                fail(where, translate("Store", "the setting \"server\" has no value"));
            checkServerTarget(value, where);
            settings.server = value;
            seen = true;
        }
        // A file with only comments ends here too, with an empty server and a deadline of 0, and
        // still keeps the later candidates from being read.
        return settings;
    }
    return std::nullopt;
}

} // namespace kar
