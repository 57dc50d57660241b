#pragma once

// The site file that may send every copy of the program to a database
// server: `/etc/karyawan/database.conf`, overridden by
// `${XDG_CONFIG_HOME:-~/.config}/karyawan/database.conf` (XDG_CONFIG_HOME is
// ignored when relative); on Windows `%ProgramData%\karyawan\database.conf`,
// overridden by `%APPDATA%\karyawan\database.conf`. Settings: `server = URI`
// or `server = service=NAME`; `deadline = SECONDS`, how long a server call
// may wait for an answer before it is given up (0.5 to 3600, default 10);
// '#' starts a comment; blank lines are allowed.

#include <optional>
#include <string>
#include <vector>

namespace kar {

struct SiteSettings {
    std::string file;   // the file the settings came from
    std::string server; // libpq target; "" when the file names none
    int deadlineMs = 0; // the deadline of every server call; 0 when the file sets none
};

// The candidate files, the one that wins first.
std::vector<std::string> siteFileCandidates();

// Replaces the candidates (the one that wins first); nullopt restores the
// standard ones. For tests and tools: the program never calls it.
void setSiteFileCandidates(std::optional<std::vector<std::string>> paths);

// Reads the first candidate that exists; nullopt when none does. Throws
// Error (kDatabaseError) naming the file and line for an unknown key, a
// malformed line, a repeated setting, a deadline out of range, or a server
// target carrying a password,
// and naming the file when it exists but cannot be read.
std::optional<SiteSettings> readSiteFile();

// Throws Error (kDatabaseError) when the libpq target `target` is malformed or
// carries a password; `where` ("file:line" or "") is named in the message.
void checkServerTarget(const std::string& target, const std::string& where);

} // namespace kar
