#pragma once

// Helpers shared by the units of the store; not part of its public interface.

#include <string>

struct sqlite3;

namespace kar::detail {

// "name" with every double quote doubled, for use as an SQL identifier.
// Throws Error when the name holds a NUL byte (SQLite would cut the text there).
std::string quoteIdentifier(const std::string& name);

// The kinds of refusal that read the same whatever the engine.
enum class Refusal {
    None,
    DuplicateKey,
    RequiredEmpty,
    CheckRule,
    ForeignKey,
    NotConvertible,
    RuleOfTable,
    TooLong,
    ReadOnly,
    Locked,
    DiskFull,
    Damaged,
    NotADatabase,
    IoError,
    CannotOpen,
    AccessDenied,
    OutOfMemory,
    ConnectionLost,
};

// The sentence for `r` ("" for None), in the user's language.
std::string refusalSentence(Refusal r);

// "sentence (engine's detail)", or whichever of the two is not empty or
// adds something.
std::string withDetail(const std::string& sentence, const std::string& detail);

// A clear sentence for an engine result code, with the engine's own detail
// (e.g. "UNIQUE constraint failed: tbkaryawan.sn") in parentheses when it adds
// something. `db` may be null.
std::string describeEngineError(sqlite3* db, int rc);

// Throws Error(kStoreError, prefix + describeEngineError(db, rc)).
[[noreturn]] void throwEngineError(sqlite3* db, int rc, const std::string& prefix);

// Case-insensitive comparison of ASCII letters, other bytes compared exactly.
bool equalsIgnoringCase(const std::string& a, const std::string& b);

} // namespace kar::detail
