#include "data/PhotoStore.h"

#include "base/Error.h"
#include "base/Paths.h"
#include "base/Translate.h"
#include "data/Command.h"
#include "data/Connection.h"
#include "data/DataSet.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace kar {
namespace {

namespace fs = std::filesystem;

// The tables. The checks keep a content honest whoever writes it: its key
// is the hash of its bytes, and no content is larger than the limit.
const char* const kContentTable =
    "CREATE TABLE IF NOT EXISTS karyawan_photo ("
    "sha256 text PRIMARY KEY CHECK (sha256 = encode(pg_catalog.sha256(bytes), 'hex')), "
    "bytes bytea NOT NULL CHECK (octet_length(bytes) <= 20971520))";
const char* const kPathTable =
    "CREATE TABLE IF NOT EXISTS karyawan_photo_path ("
    "path text PRIMARY KEY, "
    "sha256 text NOT NULL REFERENCES karyawan_photo (sha256))";

// How many of the two tables this role sees, and how many it may add to.
const char* const kTablesReady =
    "SELECT count(*), count(*) FILTER (WHERE pg_catalog.has_table_privilege(c.oid, 'INSERT')) "
    "FROM pg_catalog.pg_class c WHERE c.relname IN ('karyawan_photo', 'karyawan_photo_path') "
    "AND c.relkind IN ('r', 'p') AND pg_catalog.pg_table_is_visible(c.oid)";

const char* const kStoreContent =
    "INSERT INTO karyawan_photo (sha256, bytes) VALUES (?, decode(?, 'hex')) ON CONFLICT (sha256) DO NOTHING";
const char* const kStorePath =
    "INSERT INTO karyawan_photo_path (path, sha256) VALUES (?, ?) "
    "ON CONFLICT (path) DO UPDATE SET sha256 = EXCLUDED.sha256";
const char* const kNotify = "SELECT pg_catalog.pg_notify('karyawan_photo', '')";

bool hasDriveLetter(const std::string& path)
{
    const char c = path.size() >= 3 ? path[0] : '\0';
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 15];
    }
    return out;
}

void run(Command& command, const char* sql, const std::vector<std::optional<std::string>>& params = {})
{
    command.setCommandText(sql);
    command.execute(params);
}

// The message without the command's "name: " in front, for a sentence of ours.
std::string withoutPrefix(const std::string& message, const std::string& name)
{
    const std::string prefix = name + ": ";
    return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
}

// A save whose COMMIT was given up while the server had not yet decided
// it: its transaction's number, per server (and thread, the store's user),
// asked again before the next save there so that it is never made twice.
class UndecidedSaves {
public:
    std::optional<std::string> find(const std::string& target)
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = saves_.find(key(target));
        return found == saves_.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    void remember(const std::string& target, const std::string& txid)
    {
        std::lock_guard<std::mutex> guard(lock_);
        saves_[key(target)] = txid;
    }
    void forget(const std::string& target)
    {
        std::lock_guard<std::mutex> guard(lock_);
        saves_.erase(key(target));
    }

private:
    static std::pair<std::string, std::thread::id> key(const std::string& target)
    {
        return {target, std::this_thread::get_id()};
    }
    std::mutex lock_;
    std::map<std::pair<std::string, std::thread::id>, std::string> saves_;
};

UndecidedSaves& undecidedSaves()
{
    static UndecidedSaves saves;
    return saves;
}

// The one value of the query `sql`, as text ("" for null).
std::string valueOf(Connection& connection, const std::string& sql)
{
    QueryDataSet query("PhotoStore");
    query.setConnection(&connection);
    query.setCommandText(sql);
    query.open();
    const std::string value = query.field(0).asString();
    query.close();
    return value;
}

// What the server says of the transaction `txid`: "committed", "aborted",
// "in progress", or "" when it is too old to be known.
std::string fateOf(Connection& connection, const std::string& txid)
{
    // The number came from the server; only digits go into the statement.
    if (txid.empty() || txid.find_first_not_of("0123456789") != std::string::npos)
        throw Error(kDatabaseError, "PhotoStore: " + txid);
    return valueOf(connection, "SELECT pg_catalog.txid_status(" + txid + "::pg_catalog.int8)");
}

Error maybeSaved(Connection& connection, const std::string& prefix)
{
    return Error(kDatabaseError,
                 prefix + translate("Store", "The database server %1 did not confirm the save in time; the "
                                             "employee may have been saved. Press Refresh and look at the list "
                                             "before saving again",
                                    {connection.targetDescription()}));
}

// Before a save: the fate of a save left undecided earlier on this server.
// Returns when there is none (any more) or it was not written; throws while
// it is undecided, and once when it was written after all, so that the
// clerk looks at the list before the same employee is saved again.
void settleEarlierSave(Connection& connection, const std::string& prefix)
{
    const std::string target = connection.targetDescription();
    const std::optional<std::string> txid = undecidedSaves().find(target);
    if (!txid)
        return;
    const std::string fate = fateOf(connection, *txid);
    if (fate == "in progress")
        throw maybeSaved(connection, prefix);
    undecidedSaves().forget(target);
    if (fate == "committed")
        throw Error(kDatabaseError,
                    prefix + translate("Store", "A change that was given up when the database server did not "
                                                "answer was written after all; nothing was written now. Press "
                                                "Refresh to see the rows as they are"));
}

// After a failed COMMIT of the save's transaction `txid`: returns when the
// server committed it after all (the save succeeded), rethrows `failure`
// when it did not, and throws that the employee may have been saved while
// the server cannot tell yet.
void settleCommit(Connection& connection, const std::string& prefix, const std::string& txid, const Error& failure)
{
    std::string fate;
    try {
        // A COMMIT given up dropped its connection: this asks on a new one.
        fate = fateOf(connection, txid);
    } catch (const Error&) {
        fate = "in progress"; // the server still does not answer
    }
    if (fate == "committed")
        return;
    if (fate == "in progress") {
        undecidedSaves().remember(connection.targetDescription(), txid);
        throw maybeSaved(connection, prefix);
    }
    throw failure;
}

} // namespace

std::string photoHash(const std::string& bytes)
{
    // OpenSSL's digest uses the processor's SHA instructions: a 20 MB photo
    // hashes in a few milliseconds.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr))
        return {}; // no hash matches nothing: the content is not trusted
    return hex(std::string(reinterpret_cast<const char*>(digest), length));
}

PhotoFile readPhotoFile(const std::string& path)
{
    PhotoFile photo;
    if (path.empty() || path.find('\0') != std::string::npos)
        return photo;
    const std::string resolved = hasDriveLetter(path) ? mapWindowsPath(path) : path;
    // Only a regular file is opened: a FIFO named as a photo cannot stall the save.
    std::error_code ec;
    if (!fs::is_regular_file(resolved, ec))
        return photo;
    const std::uintmax_t size = fs::file_size(resolved, ec);
    if (ec)
        return photo;
    if (size > static_cast<std::uintmax_t>(kMaxStoredPhoto)) {
        photo.status = PhotoFile::Status::TooLarge;
        photo.size = static_cast<std::int64_t>(size);
        return photo;
    }
    std::ifstream in(resolved, std::ios::binary);
    if (!in)
        return photo;
    // The file may grow while it is read: one byte past the limit is enough
    // to know it is too large.
    const size_t most = static_cast<size_t>(kMaxStoredPhoto) + 1;
    std::string bytes;
    size_t filled = 0;
    for (size_t room = static_cast<size_t>(size) + 1; filled < most; room = std::min(most, 2 * room)) {
        bytes.resize(room);
        in.read(bytes.data() + filled, static_cast<std::streamsize>(room - filled));
        filled += static_cast<size_t>(in.gcount());
        if (in.bad())
            return photo;
        if (filled < room)
            break; // the end of the file
    }
    bytes.resize(filled);
    if (bytes.size() > static_cast<size_t>(kMaxStoredPhoto)) {
        photo.status = PhotoFile::Status::TooLarge;
        photo.size = static_cast<std::int64_t>(bytes.size());
        return photo;
    }
    photo.status = PhotoFile::Status::Read;
    photo.hash = photoHash(bytes);
    photo.bytes = std::move(bytes);
    return photo;
}

const std::vector<std::string>& photoTableStatements()
{
    static const std::vector<std::string> statements = {kContentTable, kPathTable};
    return statements;
}

bool preparePhotoTables(Connection& connection)
{
    if (!connection.connected() || !connection.onServer() || connection.readOnly())
        return false;
    auto counts = [&connection] {
        QueryDataSet query("PhotoTables");
        query.setConnection(&connection);
        query.setCommandText(kTablesReady);
        query.open();
        const std::pair<std::string, std::string> seen{query.field(0).asString(), query.field(1).asString()};
        query.close();
        return seen;
    };
    auto [visible, writable] = counts();
    if (writable == "2")
        return true;
    if (visible == "2")
        return false; // made by an administrator for reading only
    try {
        Command command("PhotoTables");
        command.setConnection(&connection);
        for (const std::string& statement : photoTableStatements()) {
            command.setCommandText(statement);
            command.execute();
        }
    } catch (const Error&) {
        return false; // this role may not make them: photos stay in their files
    }
    return counts().second == "2";
}

void storePhoto(Command& command, const std::string& path, const PhotoFile& photo)
{
    run(command, kStoreContent, {photo.hash, hex(photo.bytes)});
    run(command, kStorePath, {path, photo.hash});
    run(command, kNotify);
}

std::optional<std::string> insertWithPhoto(Connection& connection, const std::string& path,
                                           const std::function<void()>& insert)
{
    const std::string prefix = "PhotoStore: ";
    if (connection.connected() && connection.onServer())
        settleEarlierSave(connection, prefix);
    if (!connection.onServer() || path.empty()) {
        insert();
        return std::nullopt;
    }
    PhotoFile photo = readPhotoFile(path);
    if (photo.status == PhotoFile::Status::Unreadable || !preparePhotoTables(connection)) {
        insert();
        return std::nullopt;
    }
    if (photo.status == PhotoFile::Status::TooLarge) {
        insert();
        return translate("Store",
                         "The employee was saved, but the photo \"%1\" was not stored on the server: it holds "
                         "%2 bytes, more than the %3 bytes a stored photo may have, so other machines show it "
                         "only while they can read that file",
                         {path, std::to_string(photo.size), std::to_string(kMaxStoredPhoto)});
    }
    Command command("PhotoStore");
    command.setConnection(&connection);
    auto rollback = [&command] {
        try {
            run(command, "ROLLBACK");
        } catch (const Error&) {
            // The first failure is the one to report; a lost connection
            // rolls back by itself.
        }
    };
    run(command, "BEGIN");
    std::optional<std::string> note;
    std::string txid;
    try {
        insert();
        run(command, "SAVEPOINT karyawan_photo");
        try {
            storePhoto(command, path, photo);
            run(command, "RELEASE SAVEPOINT karyawan_photo");
        } catch (const Error& refused) {
            // The photo's refusal alone is undone; the employee stays. When
            // even that fails, the transaction is lost and the save fails.
            run(command, "ROLLBACK TO SAVEPOINT karyawan_photo");
            note = translate("Store", "The employee was saved, but the photo \"%1\" was not stored on the server: %2",
                             {path, withoutPrefix(refused.message(), command.name())});
        }
        // Should the COMMIT be given up, the server may commit it all the
        // same: the number tells afterwards what became of it.
        txid = valueOf(connection, "SELECT pg_catalog.txid_current()");
    } catch (...) {
        rollback();
        throw;
    }
    try {
        run(command, "COMMIT");
    } catch (const Error& failure) {
        rollback(); // ends a transaction lost with its connection
        settleCommit(connection, prefix, txid, failure);
    } catch (...) {
        rollback();
        throw;
    }
    return note;
}

} // namespace kar
