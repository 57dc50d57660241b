/*
 * Lets the same store tests run against an SQLite file or the shared PostgreSQL server. Tests name
 * a database by a file path either way; the engine set by useEngine() decides whether exec(),
 * makeDatabase() and query() open that path with SQLite or turn it into a schema on the server.
 * Each of those calls opens a connection of its own and closes it again, independent of the kar
 * classes under test. pointAt() leads a kar::Connection to the same place, and StoreCopy builds on
 * it. Choose the engine before a path is first used, since data made under one is not there under
 * the other.
 */
#include "support_store.h"

#include "support_pg.h"

#include "base/Paths.h"
#include "base/Platform.h"
#include "data/SiteFile.h"

#include <QTemporaryDir>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <map>

#include <cstdlib>
#include <stdexcept>

namespace storetest {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    QTemporaryDir made(QDir::tempPath() + "/karyawan-store-XXXXXX");
    if (!made.isValid())
        throw std::runtime_error("cannot make a temporary folder");
    // `made` dies at the end of this constructor and would take the folder with it; the removal is
    // left to ~TempDir().
    made.setAutoRemove(false);
    path_ = kar::pathFromUtf8(QDir::toNativeSeparators(made.path()).toStdString());
    const std::string xdg = kar::utf8FromPath(path_ / "xdg");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(xdg));
    // Where XDG_DATA_HOME means nothing (Windows), the same folder.
    kar::setDataHomeForTesting(xdg);
    // No site file of the machine's may send a test elsewhere.
    kar::setSiteFileCandidates(std::vector<std::string>{(path_ / "no-site-file.conf").string()});
}

TempDir::~TempDir()
{
    // The overloads taking an error code keep a failed clean-up from throwing out of the
    // destructor.
    std::error_code ec;
    // A test may have taken rights away from the folder; without them its entries could not be
    // removed. Only the folder itself is treated, not what lies below it.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
    kar::setDataHomeForTesting(std::nullopt);
}

namespace {

EngineKind gEngine = EngineKind::File;

// The schema on the shared server standing for a file path.
std::string schemaFor(const std::string& file)
{
    // Kept for the whole program, so a path leads to the same schema on every call. The key is the
    // text of the path: two spellings of one file get two schemas.
    static std::map<std::string, std::string> schemas;
    auto it = schemas.find(file);
    if (it != schemas.end())
        return it->second;
    // Entries are never erased, so the names do not repeat: the first path gets s1, the second s2.
    // The path is recorded only once the schema exists, so a failed CREATE is tried again by the
    // next call.
    const std::string name = "s" + std::to_string(schemas.size() + 1);
    PgServer::shared().exec("postgres", "CREATE SCHEMA " + name);
    return schemas[file] = name;
}

// A connection to the shared server working in the schema of `file`.
PGconn* serverHandle(const std::string& file)
{
    PGconn* c = PQconnectdb(serverTarget(file).c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        std::string why = PQerrorMessage(c);
        // The message belongs to the connection, hence the copy above; a failed connection has to
        // be finished too.
        PQfinish(c);
        throw std::runtime_error("cannot connect to the test server: " + why);
    }
    return c;
}

// Passes a good result through, for the caller to clear. On failure it clears `r` and also closes
// `c` before throwing, so a caller must not touch either afterwards.
PGresult* checked(PGconn* c, PGresult* r, const std::string& sql)
{
    const ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
        std::string why = PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
        throw std::runtime_error("server statement failed: " + why + " in: " + sql);
    }
    return r;
}

sqlite3* openHandle(const std::string& file, int flags)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        // SQLite usually hands out a handle even when opening fails, and it must be closed;
        // closing a null one does nothing.
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file + ": " + why);
    }
    return db;
}

} // namespace

EngineKind currentEngine()
{
    return gEngine;
}

void useEngine(EngineKind kind)
{
    gEngine = kind;
}

// Test names built from parameters may hold only letters, digits and underscores.
std::string engineName(const ::testing::TestParamInfo<EngineKind>& info)
{
    return info.param == EngineKind::File ? "File" : "Server";
}

// The %3D is an encoded "=", so the session starts with -csearch_path=s1, say, and unqualified
// table names resolve in that schema. Asking for the target creates the schema if the path is new.
std::string serverTarget(const std::string& file)
{
    return PgServer::shared().socketUri("postgres", "postgres", "options=-csearch_path%3D" + schemaFor(file));
}

void pointAt(kar::Connection& data, const std::string& file)
{
    data.setConnectionString(connectionString(file));
    data.setServer(gEngine == EngineKind::Server ? serverTarget(file) : std::string());
}

StoreCopy::StoreCopy(const std::string& file, bool firstRowFirst)
{
    pointAt(data, file);
    data.open();
    attachTable(tbkaryawan, data);
    ADODataSet1.setConnection(&data);
    ADOCommand1.setConnection(&data);
    if (firstRowFirst)
        tbkaryawan.openFirstRowFirst();
    else
        tbkaryawan.open();
}

// The insert goes through ADOCommand1, between closing the table and opening it again. `values`
// are bound by position, so they must follow the column order in the statement.
void StoreCopy::save(const std::vector<std::optional<std::string>>& values)
{
    tbkaryawan.checkBrowseMode();
    tbkaryawan.edit();
    data.setConnected(false);
    ADODataSet1.setActive(false);
    tbkaryawan.setActive(false);
    data.setConnected(true);
    ADOCommand1.setCommandText(
        "INSERT INTO tbKaryawan (sn, nama, jeniskelamin, tempatlahir, foto) VALUES (?, ?, ?, ?, ?)");
    ADOCommand1.execute(values);
    tbkaryawan.setActive(true);
}

// With several statements the engines differ on failure: the server undoes the whole string unless
// it controls transactions itself, while SQLite keeps the statements that came before the failing
// one.
void exec(const std::string& file, const std::string& sql)
{
    if (gEngine == EngineKind::Server) {
        PGconn* c = serverHandle(file);
        PQclear(checked(c, PQexec(c, sql.c_str()), sql));
        PQfinish(c);
        return;
    }
    sqlite3* db = openHandle(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    char* msg = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
    std::string why = msg ? msg : "";
    sqlite3_free(msg);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw std::runtime_error("exec failed: " + why + " in: " + sql);
}

void makeDatabase(const std::string& file, const std::string& schema, const Rows& rows, const std::string& table)
{
    exec(file, schema);
    // The column count below is taken from rows[0], which needs at least one row.
    if (rows.empty())
        return;
    if (gEngine == EngineKind::Server) {
        std::string quoted;
        for (char c : table)
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        std::string sql = "INSERT INTO \"" + quoted + "\" VALUES (";
        // Three cells give "$1, $2, $3". Every row must be as wide as the first.
        for (size_t i = 0; i < rows[0].size(); ++i)
            sql += (i ? ", $" : "$") + std::to_string(i + 1);
        sql += ")";
        PGconn* c = serverHandle(file);
        for (const auto& row : rows) {
            // These pointers borrow from `row` and need only last through the call; a null pointer
            // is sent as SQL NULL.
            std::vector<const char*> values;
            for (const Value& v : row)
                values.push_back(v ? v->c_str() : nullptr);
            PQclear(checked(c, PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                            nullptr, nullptr, 0),
                            sql));
        }
        PQfinish(c);
        return;
    }
    // No create flag is needed, as exec() above has already opened or made the file.
    sqlite3* db = openHandle(file, SQLITE_OPEN_READWRITE);
    std::string quoted;
    for (char c : table)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    std::string sql = "INSERT INTO \"" + quoted + "\" VALUES (";
    for (size_t i = 0; i < rows[0].size(); ++i)
        sql += i ? ", ?" : "?";
    sql += ")";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        std::string why = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("prepare failed: " + why);
    }
    for (const auto& row : rows) {
        // SQLite numbers parameters from 1, so cell 0 is bound to parameter 1.
        for (size_t i = 0; i < row.size(); ++i) {
            if (row[i])
                sqlite3_bind_text(st, static_cast<int>(i) + 1, row[i]->data(), static_cast<int>(row[i]->size()),
                                  SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(st, static_cast<int>(i) + 1);
        }
        if (sqlite3_step(st) != SQLITE_DONE) {
            std::string why = sqlite3_errmsg(db);
            sqlite3_finalize(st);
            sqlite3_close(db);
            throw std::runtime_error("insert failed: " + why);
        }
        // A statement that has run must be reset before it can be bound again; the old bindings
        // stay until the next row overwrites them.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Row 3 is "3", "Nama3", "Laki-laki", "Kota3", "/foto/3.jpg"; even numbers get "Perempuan". A
// count of 0 gives no rows.
Rows employees(int count)
{
    Rows rows;
    for (int i = 1; i <= count; ++i)
        rows.push_back({std::to_string(i), "Nama" + std::to_string(i), i % 2 ? "Laki-laki" : "Perempuan",
                        "Kota" + std::to_string(i), "/foto/" + std::to_string(i) + ".jpg"});
    return rows;
}

// On the server no k.mdb is written: the path only picks the schema, and the temporary folder's
// own name keeps tests apart.
std::string employeeFile(const TempDir& dir, int count)
{
    const std::string file = dir.file("k.mdb");
    makeDatabase(file, kSchema, employees(count));
    return file;
}

Rows query(const std::string& file, const std::string& sql)
{
    if (gEngine == EngineKind::Server) {
        PGconn* c = serverHandle(file);
        PGresult* r = checked(c, PQexec(c, sql.c_str()), sql);
        Rows out;
        for (int i = 0; i < PQntuples(r); ++i) {
            std::vector<Value> row;
            // PQgetvalue gives an empty string for NULL too, so NULL has to be asked for
            // separately.
            for (int j = 0; j < PQnfields(r); ++j)
                row.push_back(PQgetisnull(r, i, j) ? Value()
                                                   : Value(std::string(PQgetvalue(r, i, j),
                                                                       static_cast<size_t>(PQgetlength(r, i, j)))));
            out.push_back(std::move(row));
        }
        PQclear(r);
        PQfinish(c);
        return out;
    }
    sqlite3* db = openHandle(file, SQLITE_OPEN_READONLY);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        std::string why = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("query failed: " + why);
    }
    Rows out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<Value> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            // Fetched before the byte count, which then refers to this text form; numbers arrive
            // as text as well, and NULL as a null pointer.
            const unsigned char* t = sqlite3_column_text(st, i);
            if (t)
                row.emplace_back(std::string(reinterpret_cast<const char*>(t),
                                             static_cast<size_t>(sqlite3_column_bytes(st, i))));
            else
                row.emplace_back(std::nullopt);
        }
        out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The same string serves both engines; pointAt() names the server separately.
std::string connectionString(const std::string& file)
{
    return "Provider=Test;Data Source=" + file + ";Persist Security Info=False";
}

std::vector<std::string> currentValues(kar::DataSet& ds)
{
    std::vector<std::string> v;
    for (int i = 0; i < ds.fieldCount(); ++i)
        v.push_back(ds.field(i).asString());
    return v;
}

void attachTable(kar::Table& table, kar::Connection& data, const std::string& tableName)
{
    table.setConnection(&data);
    table.setTableName(tableName);
}

} // namespace storetest
