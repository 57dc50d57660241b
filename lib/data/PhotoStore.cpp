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
    run(command, "BEGIN");
    std::optional<std::string> note;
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
        run(command, "COMMIT");
    } catch (...) {
        try {
            run(command, "ROLLBACK");
        } catch (const Error&) {
            // The first failure is the one to report; a lost connection
            // rolls back by itself.
        }
        throw;
    }
    return note;
}

} // namespace kar
