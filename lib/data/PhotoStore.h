#pragma once

// Photos in the office: the bytes of every photo file saved on a server,
// kept there in two tables of the program's own beside tbkaryawan, so that
// every clerk's machine can show them. `karyawan_photo` holds each content
// once, keyed by the SHA-256 of its bytes; `karyawan_photo_path` maps the
// exact photo path stored in tbkaryawan.foto to its content. tbkaryawan
// itself is never changed. The file register has no photo tables: there
// every call here does nothing.
//
// These work through the store's public operations (Command, QueryDataSet)
// on the connection the caller holds, so a photo is written in the same
// transaction as the employee it belongs to.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kar {

class Command;
class Connection;

// A photo larger than this is not stored on the server.
inline constexpr std::int64_t kMaxStoredPhoto = 20LL * 1024 * 1024;

// The channel every write of photo tables notifies, so that the machines
// that show photos look again.
inline constexpr const char* kPhotoChannel = "karyawan_photo";

// The SHA-256 of `bytes` in lower-case hex (64 characters).
std::string photoHash(const std::string& bytes);

// What reading a photo file for the server gave.
struct PhotoFile {
    enum class Status {
        Read,
        Unreadable,
        TooLarge,
    };
    Status status = Status::Unreadable;
    std::string bytes;
    std::string hash;
    std::int64_t size = 0; // the file's size when TooLarge
};

// Reads the photo file at `path` (a Windows path mapped as picture loading
// maps it) whole, never more than kMaxStoredPhoto bytes. Never throws.
PhotoFile readPhotoFile(const std::string& path);

// The statements that make the two tables, in order (each one statement).
const std::vector<std::string>& photoTableStatements();

// True when `connection` is on a server whose photo tables exist and may be
// written by this role; when they are missing, makes them first if the role
// may (the failure to make them is no error: the register then works with
// photos from files only). False on the file. Runs outside any transaction.
bool preparePhotoTables(Connection& connection);

// Inside the caller's open transaction on a server with the photo tables:
// stores `photo` (Status::Read) for the exact `path`, once per content, and
// notifies kPhotoChannel at commit. Throws what the store throws.
void storePhoto(Command& command, const std::string& path, const PhotoFile& photo);

// The save's insert with its photo: on a server with the photo tables, runs
// `insert` and stores the photo file at `path` in one transaction (the
// photo's own refusal is rolled back alone and the employee still saved);
// elsewhere only runs `insert`. Returns what the user should be told once
// the employee is saved (a photo too large, or refused), or nothing.
// Throws what `insert` or the transaction throws, nothing written then.
// A COMMIT that fails (given up at the deadline, lost with its connection)
// is asked after on a new connection: made after all, the save succeeded;
// not yet decided, it throws that the employee may have been saved, and the
// next save on that server first asks again (still undecided: the same
// error; made meanwhile: an error saying so, once), never saving it twice.
std::optional<std::string> insertWithPhoto(Connection& connection, const std::string& path,
                                           const std::function<void()>& insert);

} // namespace kar
