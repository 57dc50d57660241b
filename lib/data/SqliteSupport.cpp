#include "data/SqliteSupport.h"

#include "base/Error.h"

#include <sqlite3.h>

namespace kar::detail {

std::string quoteIdentifier(const std::string& name)
{
    if (name.find('\0') != std::string::npos)
        throw Error(kDatabaseError, "Invalid name (it contains a NUL character)");
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

static const char* sentenceFor(int rc)
{
    switch (rc) {
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_UNIQUE:
        return "The key is already present in the table";
    case SQLITE_CONSTRAINT_NOTNULL:
        return "A required column was left empty";
    case SQLITE_CONSTRAINT_CHECK:
        return "A value was refused by the table's check rule";
    case SQLITE_CONSTRAINT_FOREIGNKEY:
        return "The row refers to a row that does not exist";
    case SQLITE_CONSTRAINT_DATATYPE:
        return "A value cannot be converted to its column's type";
    }
    switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
        return "The row was refused by a rule of the table";
    case SQLITE_MISMATCH:
        return "A value cannot be converted to its column's type";
    case SQLITE_TOOBIG:
        return "A text is too long";
    case SQLITE_READONLY:
        return "The database is read-only";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "The database is locked by another user";
    case SQLITE_FULL:
        return "The disk is full";
    case SQLITE_CORRUPT:
        return "The database file is damaged";
    case SQLITE_NOTADB:
        return "The file is not a database";
    case SQLITE_IOERR:
        return "The database file could not be read or written";
    case SQLITE_CANTOPEN:
        return "The database file cannot be opened";
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return "Access to the database was denied";
    case SQLITE_NOMEM:
        return "Out of memory";
    }
    return nullptr;
}

std::string describeEngineError(sqlite3* db, int rc)
{
    const char* sentence = sentenceFor(rc);
    std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (!sentence)
        return detail.empty() ? std::string(sqlite3_errstr(rc)) : detail;
    if (detail.empty() || detail == sqlite3_errstr(rc) || detail == "not an error")
        return sentence;
    return std::string(sentence) + " (" + detail + ")";
}

void throwEngineError(sqlite3* db, int rc, const std::string& prefix)
{
    throw Error(kStoreError, prefix + describeEngineError(db, rc));
}

bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace kar::detail
