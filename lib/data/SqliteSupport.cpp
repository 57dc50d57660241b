/*
 * Turns SQLite result codes into sentences a user can read, and holds two small helpers for names
 * in SQL. An error passes through three steps: refusalFor sorts the code into a Refusal,
 * refusalSentence gives the translated text, and describeEngineError adds SQLite's own message
 * when that says more. throwEngineError wraps the result in an Error. Nothing here keeps state,
 * but the message is read from the connection, so describe a failure before making another SQLite
 * call on the same handle.
 */
#include "data/SqliteSupport.h"

#include "base/Error.h"
#include "base/Platform.h"
#include "base/Translate.h"

#include <sqlite3.h>

namespace kar::detail {

std::string quoteIdentifier(const std::string& name)
{
    if (name.find('\0') != std::string::npos)
        throw Error(kDatabaseError, translate("Store", "Invalid name (it contains a NUL character)"));
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    // Doubling keeps a quote inside the name from ending the identifier early: a"b becomes "a""b".
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string refusalSentence(Refusal r)
{
    switch (r) {
    case Refusal::None:
        return {};
    case Refusal::DuplicateKey:
        return translate("Store", "The key is already present in the table");
    case Refusal::RequiredEmpty:
        return translate("Store", "A required column was left empty");
    case Refusal::CheckRule:
        return translate("Store", "A value was refused by the table's check rule");
    case Refusal::ForeignKey:
        return translate("Store", "The row refers to a row that does not exist");
    case Refusal::NotConvertible:
        return translate("Store", "A value cannot be converted to its column's type");
    case Refusal::RuleOfTable:
        return translate("Store", "The row was refused by a rule of the table");
    case Refusal::TooLong:
        return translate("Store", "A text is too long");
    case Refusal::ReadOnly:
        return translate("Store", "The database is read-only");
    case Refusal::Locked:
        return translate("Store", "The database is locked by another user");
    case Refusal::DiskFull:
        return translate("Store", "The disk is full");
    case Refusal::Damaged:
        return translate("Store", "The database file is damaged");
    case Refusal::NotADatabase:
        return translate("Store", "The file is not a database");
    case Refusal::IoError:
        return translate("Store", "The database file could not be read or written");
    case Refusal::CannotOpen:
        return translate("Store", "The database file cannot be opened");
    case Refusal::AccessDenied:
        return translate("Store", "Access to the database was denied");
    case Refusal::OutOfMemory:
        return translate("Store", "Out of memory");
    case Refusal::ConnectionLost:
        return translate("Store", "The connection to the database server was lost; the next write, Refresh or "
                                  "Save connects again");
    }
    // Reached only by a value outside the enumeration. As the switch has no default, a compiler
    // that checks enum switches can point out a newly added Refusal without a sentence.
    return {};
}

std::string withDetail(const std::string& sentence, const std::string& detail)
{
    if (sentence.empty())
        return detail;
    if (detail.empty())
        return sentence;
    return sentence + " (" + detail + ")";
}

// Looks at the full extended code first, then at its low byte, which is the primary code. None
// means there is no sentence of our own, as for SQLITE_ERROR. ConnectionLost is never returned
// here.
static Refusal refusalFor(int rc)
{
    switch (rc) {
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_UNIQUE:
        return Refusal::DuplicateKey;
    case SQLITE_CONSTRAINT_NOTNULL:
        return Refusal::RequiredEmpty;
    case SQLITE_CONSTRAINT_CHECK:
        return Refusal::CheckRule;
    case SQLITE_CONSTRAINT_FOREIGNKEY:
        return Refusal::ForeignKey;
    case SQLITE_CONSTRAINT_DATATYPE:
        return Refusal::NotConvertible;
    }
    // An extended code not matched above falls back to its family: SQLITE_CONSTRAINT_TRIGGER is
    // 1811, and 1811 & 0xff is 19, SQLITE_CONSTRAINT, hence RuleOfTable. A plain SQLITE_CONSTRAINT
    // ends there too.
    switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
        return Refusal::RuleOfTable;
    case SQLITE_MISMATCH:
        return Refusal::NotConvertible;
    case SQLITE_TOOBIG:
        return Refusal::TooLong;
    case SQLITE_READONLY:
        return Refusal::ReadOnly;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Refusal::Locked;
    case SQLITE_FULL:
        return Refusal::DiskFull;
    case SQLITE_CORRUPT:
        return Refusal::Damaged;
    case SQLITE_NOTADB:
        return Refusal::NotADatabase;
    case SQLITE_IOERR:
        return Refusal::IoError;
    case SQLITE_CANTOPEN:
        return Refusal::CannotOpen;
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return Refusal::AccessDenied;
    case SQLITE_NOMEM:
        return Refusal::OutOfMemory;
    }
    return Refusal::None;
}

// SQLite reports a file removed or renamed over while it was open as
// read-only; the user needs to hear which of the two befell it.
static std::string movedFileSentence(sqlite3* db)
{
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    FileInfo st;
    // The name may be null or empty, so both are tested before the lookup. Something found at the
    // path now means another file took its place.
    if (file && *file && fileInfoAt(file, st))
        return translate("Store", "The database file was replaced by another file while it was open");
    return translate("Store", "The database file was removed while it was open");
}

std::string describeEngineError(sqlite3* db, int rc)
{
    // Must come before refusalFor, whose low-byte step would reduce this code to SQLITE_READONLY
    // and report a read-only database.
    if (rc == SQLITE_READONLY_DBMOVED)
        return movedFileSentence(db);
    const std::string sentence = refusalSentence(refusalFor(rc));
    std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (sentence.empty())
        return detail.empty() ? std::string(sqlite3_errstr(rc)) : detail;
    // SQLite's generic text for the code adds nothing: "database or disk is full" leaves just "The
    // disk is full". "not an error" is what the connection says when it has recorded no failure
    // itself.
    if (detail.empty() || detail == sqlite3_errstr(rc) || detail == "not an error")
        return sentence;
    return sentence + " (" + detail + ")";
}

// The prefix is joined as it stands, so the caller supplies any separator.
void throwEngineError(sqlite3* db, int rc, const std::string& prefix)
{
    throw Error(kStoreError, prefix + describeEngineError(db, rc));
}

bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    // Equal sizes make b[i] valid throughout. Folding is done by hand, independent of the locale:
    // 'R' (82) becomes 82 - 65 + 97 = 114, 'r', while UTF-8 "É" and "é" stay different.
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
