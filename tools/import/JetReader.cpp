#include "import/JetReader.h"

#include "base/ChildProcess.h"
#include "base/Error.h"
#include "base/Platform.h"
#include "base/Translate.h"

#include "import/MdbCatalog.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include <cerrno>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace kar::import {

namespace {

// How long a reading child may run (two minutes, and a second more for every
// 10 MB of file), so that a hostile file cannot hang the import; its memory
// is bounded by readerMemoryLimit.
constexpr int kChildTimeoutMs = 120000;
constexpr uint64_t kChildBytesPerSecond = 10u << 20;
constexpr uint32_t kMaxRows = 10000000;

[[noreturn]] void fail(const std::string& message)
{
    throw Error(kFileError, message);
}

uint32_t le16(const unsigned char* p)
{
    return p[0] | (p[1] << 8);
}

uint32_t le32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// ------------------------------------------------------------- the file's header

struct Header {
    int jetVersion;
    uint32_t pageSize;
    uint64_t pages;
};

// Checks what libmdb would otherwise trust: the signature, the version byte
// and that the file is a whole number of pages.
Header checkHeader(const std::string& path)
{
    FileInfo st;
    if (!fileInfoAt(path, st))
        fail(translate("Import", "Cannot read \"%1\": %2", {path, std::strerror(errno)}));
    if (st.kind != FileInfo::Kind::Regular)
        fail(translate("Import", "\"%1\" is not a file", {path}));
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    unsigned char head[0x20] = {};
    if (!in || !in.read(reinterpret_cast<char*>(head), sizeof head)) {
        if (in.is_open() || st.size < static_cast<long long>(sizeof head))
            fail(translate("Import", "\"%1\" is not an Access database (the file is too short)", {path}));
        fail(translate("Import", "Cannot read \"%1\": %2", {path, std::strerror(errno)}));
    }
    if (le32(head) != 0x100)
        fail(translate("Import", "\"%1\" is not an Access database (no Jet signature)", {path}));
    if (std::memcmp(head + 4, "Standard ACE DB", 15) == 0)
        fail(translate("Import",
                       "\"%1\" is an Access 2007 or later file (.accdb); only Access 97 to 2003 files (Jet 3 and "
                       "Jet 4) can be imported: save it in the Access 2002-2003 format first",
                       {path}));
    if (std::memcmp(head + 4, "Standard Jet DB", 15) != 0)
        fail(translate("Import", "\"%1\" is not an Access database (no Jet signature)", {path}));
    Header h{};
    switch (head[0x14]) {
    case 0: h = {3, 2048, 0}; break;
    case 1: h = {4, 4096, 0}; break;
    default:
        fail(translate("Import", "\"%1\" has an unknown Jet version (%2); only Jet 3 and Jet 4 files can be imported",
                       {path, std::to_string(head[0x14])}));
    }
    const uint64_t size = static_cast<uint64_t>(st.size);
    if (size % h.pageSize != 0 || size < 3ull * h.pageSize)
        fail(translate("Import",
                       "\"%1\" is damaged or truncated: its size (%2 bytes) is not a whole number of %3-byte pages",
                       {path, std::to_string(size), std::to_string(h.pageSize)}));
    h.pages = size / h.pageSize;
    return h;
}

// ------------------------------------------------------------- Jet 3 texts

// Code page 1252 as Windows reads it, bytes 0x80 to 0x9F; the five it leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the control characters of
// the same number there, where iconv would refuse them. Every other byte is
// the Latin-1 character of its number.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string cp1252ToUtf8(const unsigned char* p, size_t n)
{
    std::string out;
    out.reserve(n + n / 2);
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = p[i] >= 0x80 && p[i] < 0xA0 ? kCp1252High[p[i] - 0x80] : p[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The code page libmdb reads Jet 3 texts in ("" for its default, 1252).
std::string jet3CodePage()
{
    const char* named = std::getenv("MDB_JET3_CHARSET");
    return named ? named : "";
}

bool isCp1252(const std::string& name)
{
    return name.empty() || equalsIgnoringCase(name, "CP1252") || equalsIgnoringCase(name, "WINDOWS-1252");
}

// The Windows code page that a charset name such as "CP1253", "WINDOWS-1253"
// or "IBM437" stands for, when the system can decode it here; else 0.
unsigned decodableCodePage(const std::string& name)
{
    size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    const std::string prefix = name.substr(0, digits);
    if (digits == name.size() || name.size() - digits > 5 ||
        !(equalsIgnoringCase(prefix, "CP") || equalsIgnoringCase(prefix, "WINDOWS-") || equalsIgnoringCase(prefix, "IBM")))
        return 0;
    const unsigned number = static_cast<unsigned>(std::stoul(name.substr(digits)));
    QString probe;
    return decodeCodePage(number, {}, probe) ? number : 0;
}

// ------------------------------------------------------------- reading with libmdb (in the child)

struct Mdb {
    MdbHandle* handle = nullptr;
    MdbTableDef* table = nullptr;
    GPtrArray* catalog = nullptr;
    ~Mdb()
    {
        if (table)
            mdb_free_tabledef(table);
        if (handle)
            mdb_close(handle);
    }
};

class Reader {
public:
    Reader(const std::string& path, const Header& h)
        : path_(path), header_(h), codePage_(jet3CodePage()), ownCp1252_(h.jetVersion == 3 && isCp1252(codePage_))
    {
    }

    JetTable read(const std::string& tableName, const std::vector<std::string>& wanted);

private:
    GPtrArray* readCatalog();
    bool catalogIsWhole();
    bool libmdbIgnoresCodePage(unsigned codePage) const;
    std::string text(const unsigned char* p, size_t n) const;
    std::string longValue(const unsigned char* f, size_t n, const std::string& column) const;
    bool findRow(const unsigned char* page, unsigned row, size_t& start, size_t& len) const;
    std::optional<std::string> convert(const MdbColumn& col, const MdbField& field, bool& object) const;
    [[noreturn]] void damaged(const std::string& what) const
    {
        fail(translate("Import", "\"%1\" is damaged: %2", {path_, what}));
    }

    std::string path_;
    Header header_;
    std::string codePage_;
    // Jet 3 texts in code page 1252 are read here, as Windows reads them.
    bool ownCp1252_;
    // Jet 3 texts in another code page that libmdb cannot convert (0: it
    // can), read here; see libmdbIgnoresCodePage.
    unsigned ownCodePage_ = 0;
    Mdb mdb_;
    size_t row_ = 0; // the row being read, for messages
    // Bytes of memo and OLE values still allowed: no value is longer than the
    // file, and all of them together no more than a few times its size.
    mutable uint64_t budget_ = 0;
};

// The list of tables, as libmdb's mdb_read_catalog makes it but without the
// objects' properties (LvProp), which the import does not use: libmdb walks
// their records by lengths it trusts, and a record length of 0 in a damaged
// file sends it round that loop for ever, allocating as it goes. At most as
// many rows are read as the system table says it holds. Null when the system
// table cannot be read; the list belongs to the handle (freed by mdb_close).
GPtrArray* Reader::readCatalog()
{
    MdbHandle* mdb = mdb_.handle;
    MdbCatalogEntry system{};
    system.mdb = mdb;
    system.object_type = MDB_TABLE;
    system.table_pg = 2;
    std::strcpy(system.object_name, "MSysObjects");
    MdbTableDef* t = mdb_read_table(&system);
    if (!t)
        return nullptr;
    const size_t bind = static_cast<size_t>(mdb->bind_size) + 1;
    std::vector<char> id(bind, '\0'), name(bind, '\0'), type(bind, '\0'), flags(bind, '\0');
    const auto bindTo = [t](const char* column, std::vector<char>& into) {
        return mdb_bind_column_by_name(t, const_cast<gchar*>(column), into.data(), nullptr) > 0;
    };
    const bool bound = mdb_read_columns(t) && bindTo("Id", id) && bindTo("Name", name) && bindTo("Type", type) &&
                       bindTo("Flags", flags);
    if (!bound) {
        mdb_free_tabledef(t);
        return nullptr;
    }
    kar_mdb_catalog_start(mdb);
    mdb_rewind_table(t);
    for (uint64_t rows = 0; rows < t->num_rows && mdb_fetch_row(t); ++rows) {
        const int kind = std::atoi(type.data());
        if (kind != MDB_TABLE)
            continue;
        MdbCatalogEntry* entry = kar_mdb_catalog_add(mdb);
        std::snprintf(entry->object_name, sizeof entry->object_name, "%s", name.data());
        entry->object_type = kind & 0x7f;
        entry->table_pg = static_cast<unsigned long>(std::atol(id.data())) & 0x00FFFFFF;
        entry->flags = static_cast<int>(std::atol(flags.data()));
    }
    mdb_free_tabledef(t);
    return mdb->catalog;
}

// libmdb reads the list of tables as far as it can; a file cut short at a
// page boundary loses tables silently. The list is whole when every row that
// the system table counts can be read and every table among them is listed.
bool Reader::catalogIsWhole()
{
    MdbCatalogEntry system{};
    system.mdb = mdb_.handle;
    system.object_type = MDB_TABLE;
    system.table_pg = 2;
    std::strcpy(system.object_name, "MSysObjects");
    MdbTableDef* t = mdb_read_table(&system);
    if (!t)
        return false;
    bool whole = false;
    std::vector<char> type(mdb_.handle->bind_size + 1, '\0');
    if (mdb_read_columns(t) && mdb_bind_column_by_name(t, const_cast<gchar*>("Type"), type.data(), nullptr) > 0) {
        mdb_rewind_table(t);
        uint64_t rows = 0, tables = 0;
        while (rows <= t->num_rows && mdb_fetch_row(t)) {
            ++rows;
            if ((std::atoi(type.data()) & 0x7f) == MDB_TABLE)
                ++tables;
        }
        uint64_t listed = 0;
        for (guint i = 0; i < mdb_.catalog->len; ++i)
            if (static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb_.catalog, i))->object_type == MDB_TABLE)
                ++listed;
        whole = rows == t->num_rows && listed == tables;
    }
    mdb_free_tabledef(t);
    return whole;
}

// libmdb built without iconv (Windows) reads every Jet 3 text as Latin-1,
// whatever code page is named: told by the upper half of the bytes coming
// back as Latin-1 where the code page has other letters.
bool Reader::libmdbIgnoresCodePage(unsigned codePage) const
{
    std::string high;
    for (int b = 0xA0; b <= 0xFF; ++b)
        high += static_cast<char>(b);
    const auto* bytes = reinterpret_cast<const unsigned char*>(high.data());
    QString meant;
    if (!decodeCodePage(codePage, std::span<const unsigned char>(bytes, high.size()), meant))
        return false;
    const std::string latin1 = QString::fromLatin1(high.data(), static_cast<qsizetype>(high.size())).toStdString();
    if (meant.toStdString() == latin1)
        return false;
    std::string out(high.size() * 3 + 1, '\0');
    const int used = mdb_unicode2ascii(mdb_.handle, high.data(), high.size(), out.data(), out.size());
    out.resize(static_cast<size_t>(std::max(used, 0)));
    return out == latin1;
}

std::string Reader::text(const unsigned char* p, size_t n) const
{
    if (ownCp1252_)
        return cp1252ToUtf8(p, n);
    if (ownCodePage_) {
        QString decoded;
        if (!decodeCodePage(ownCodePage_, std::span<const unsigned char>(p, n), decoded))
            fail(translate("Import",
                           "Row %1: a text holds bytes that the code page %2 does not map; nothing was written",
                           {std::to_string(row_ + 1), codePage_}));
        return decoded.toStdString();
    }
    // Every source byte becomes at most three bytes of UTF-8.
    std::string out(n * 3 + 1, '\0');
    const int used = mdb_unicode2ascii(mdb_.handle, reinterpret_cast<const char*>(p), n, out.data(), out.size());
    out.resize(static_cast<size_t>(std::max(used, 0)));
    // libmdb puts '?' for a byte its code page does not map: a text is never
    // changed silently, so such a row stops the import.
    if (header_.jetVersion == 3 && std::count(out.begin(), out.end(), '?') > std::count(p, p + n, '?'))
        fail(translate("Import", "Row %1: a text holds bytes that the code page %2 does not map; nothing was written",
                       {std::to_string(row_ + 1), codePage_}));
    return out;
}

bool Reader::findRow(const unsigned char* page, unsigned row, size_t& start, size_t& len) const
{
    const size_t rco = header_.jetVersion == 3 ? 8 : 12;
    const uint32_t rows = le16(page + rco);
    if (page[0] != 0x01 || row >= rows || rco + 2 + 2 * (row + 1) > header_.pageSize)
        return false;
    const uint32_t s = le16(page + rco + 2 + 2 * row) & 0x1fff;
    const uint32_t e = row == 0 ? header_.pageSize : (le16(page + rco + 2 * row) & 0x1fff);
    if (s >= e || e > header_.pageSize)
        return false;
    start = s;
    len = e - s;
    return true;
}

// A memo or OLE value: stored in the row, in one row of another page, or as
// a chain of rows on other pages. Every page number, offset and length is
// checked, and the chain may not be longer than the file has pages.
std::string Reader::longValue(const unsigned char* f, size_t n, const std::string& column) const
{
    if (n < MDB_MEMO_OVERHEAD)
        return {}; // as libmdb reads it: an empty value
    const uint32_t head = le32(f);
    const uint32_t total = head & 0x3fffffff;
    const uint32_t kind = head & 0xc0000000;
    if (total > budget_ || total > header_.pages * header_.pageSize)
        damaged(translate("Import", "a value of column %1 is longer than the file", {column}));
    budget_ -= total;
    if (kind == 0x80000000) {
        if (total > n - MDB_MEMO_OVERHEAD)
            damaged(translate("Import", "a value of column %1 runs past its row", {column}));
        return std::string(reinterpret_cast<const char*>(f + MDB_MEMO_OVERHEAD), total);
    }
    if (kind != 0x40000000 && kind != 0)
        damaged(translate("Import", "a value of column %1 has an unknown storage kind", {column}));
    std::string out;
    uint32_t pgRow = le32(f + 4);
    for (uint64_t step = 0; out.size() < total; ++step) {
        const uint32_t pg = pgRow >> 8;
        if (pg == 0 || pg >= header_.pages || step > header_.pages)
            damaged(translate("Import", "a value of column %1 points outside the file", {column}));
        if (mdb_read_alt_pg(mdb_.handle, pg) != static_cast<ssize_t>(header_.pageSize))
            damaged(translate("Import", "page %1 cannot be read", {std::to_string(pg)}));
        const unsigned char* page = mdb_.handle->alt_pg_buf;
        size_t start = 0, len = 0;
        if (!findRow(page, pgRow & 0xff, start, len))
            damaged(translate("Import", "a value of column %1 points to a missing row", {column}));
        if (kind == 0x40000000) {
            if (len < total)
                damaged(translate("Import", "a value of column %1 is cut short", {column}));
            out.assign(reinterpret_cast<const char*>(page + start), total);
            break;
        }
        if (len < 4)
            damaged(translate("Import", "a value of column %1 points to a missing row", {column}));
        pgRow = le32(page + start);
        const size_t take = std::min<size_t>(len - 4, total - out.size());
        out.append(reinterpret_cast<const char*>(page + start + 4), take);
        if (pgRow == 0 && out.size() < total)
            damaged(translate("Import", "a value of column %1 is cut short", {column}));
    }
    return out;
}

std::string plainNumber(double v)
{
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::to_string(v);
}

std::string plainNumber(float v)
{
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::to_string(v);
}

std::optional<std::string> Reader::convert(const MdbColumn& col, const MdbField& field, bool& object) const
{
    object = false;
    if (col.col_type == MDB_BOOL)
        return std::string(field.is_null ? "0" : "1"); // a Yes/No lives in the null mask
    if (field.is_null)
        return std::nullopt;
    const unsigned char* page = mdb_.handle->pg_buf;
    if (field.start < 0 || field.siz < 0 || static_cast<size_t>(field.start) + field.siz > header_.pageSize)
        damaged(translate("Import", "a value of column %1 lies outside its page", {col.name}));
    const unsigned char* p = page + field.start;
    const size_t n = static_cast<size_t>(field.siz);
    auto need = [&](size_t bytes) {
        if (n < bytes)
            damaged(translate("Import", "a value of column %1 is too short", {col.name}));
    };
    switch (col.col_type) {
    case MDB_BYTE: need(1); return std::to_string(p[0]);
    case MDB_INT: need(2); return std::to_string(static_cast<int16_t>(le16(p)));
    case MDB_LONGINT: need(4); return std::to_string(static_cast<int32_t>(le32(p)));
    case MDB_MONEY: {
        need(8);
        const uint64_t v = le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32);
        return jetMoneyText(static_cast<long long>(v));
    }
    case MDB_FLOAT: {
        need(4);
        float v;
        const uint32_t bits = le32(p);
        std::memcpy(&v, &bits, 4);
        return plainNumber(v);
    }
    case MDB_DOUBLE:
    case MDB_DATETIME: {
        need(8);
        const uint64_t bits = le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32);
        double v;
        std::memcpy(&v, &bits, 8);
        if (col.col_type == MDB_DOUBLE)
            return plainNumber(v);
        if (auto t = jetDateText(v))
            return t;
        damaged(translate("Import", "a date in column %1 is outside the years 100 to 9999", {col.name}));
    }
    case MDB_NUMERIC: {
        need(17);
        char* s = mdb_numeric_to_string(mdb_.handle, field.start, col.col_scale, col.col_prec);
        std::string out = s ? s : "";
        g_free(s);
        return out;
    }
    case MDB_REPID: {
        need(16);
        char* s = mdb_uuid_to_string(page, field.start);
        std::string out = s ? s : "";
        g_free(s);
        return out;
    }
    case MDB_TEXT: return text(p, n);
    case MDB_MEMO: {
        const std::string raw = longValue(p, n, col.name);
        return text(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    }
    case MDB_BINARY: {
        static const char digits[] = "0123456789ABCDEF";
        std::string out;
        for (size_t i = 0; i < n; ++i) {
            out += digits[p[i] >> 4];
            out += digits[p[i] & 15];
        }
        return out;
    }
    case MDB_OLE: object = true; return longValue(p, n, col.name);
    default:
        fail(translate("Import", "Column %1 has a type that cannot be imported (%2)",
                       {col.name, std::to_string(col.col_type)}));
    }
}

std::string typeName(int type)
{
    switch (type) {
    case MDB_BOOL: return "Yes/No";
    case MDB_BYTE: return "Byte";
    case MDB_INT: return "Integer";
    case MDB_LONGINT: return "Long Integer";
    case MDB_MONEY: return "Currency";
    case MDB_FLOAT: return "Single";
    case MDB_DOUBLE: return "Double";
    case MDB_DATETIME: return "Date/Time";
    case MDB_BINARY: return "Binary";
    case MDB_TEXT: return "Text";
    case MDB_OLE: return "OLE Object";
    case MDB_MEMO: return "Memo";
    case MDB_REPID: return "Replication ID";
    case MDB_NUMERIC: return "Decimal";
    case MDB_COMPLEX: return "Attachment";
    default: return "type " + std::to_string(type);
    }
}

JetTable Reader::read(const std::string& tableName, const std::vector<std::string>& wanted)
{
    budget_ = 4 * header_.pages * header_.pageSize;
    mdb_.handle = mdb_open(narrowSystemPath(path_).c_str(), MDB_NOFLAGS);
    if (!mdb_.handle)
        fail(translate("Import", "\"%1\" cannot be opened as an Access database", {path_}));
    if (header_.jetVersion == 3 && !ownCp1252_)
        if (const unsigned cp = decodableCodePage(codePage_); cp && libmdbIgnoresCodePage(cp))
            ownCodePage_ = cp;
    mdb_.catalog = readCatalog();
    if (!mdb_.catalog || !catalogIsWhole())
        fail(translate("Import", "\"%1\" is damaged, cut short or encrypted: its list of tables cannot be read", {path_}));

    MdbCatalogEntry* entry = nullptr;
    std::string names;
    for (guint i = 0; i < mdb_.catalog->len; ++i) {
        auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb_.catalog, i));
        if (e->object_type != MDB_TABLE || !mdb_is_user_table(e))
            continue;
        names += (names.empty() ? "" : ", ") + std::string(e->object_name);
        if (!entry && equalsIgnoringCase(e->object_name, tableName))
            entry = e;
    }
    if (!entry)
        fail(translate("Import", "\"%1\" has no table %2 (its tables: %3)",
                       {path_, tableName, names.empty() ? translate("Import", "none") : names}));
    mdb_.table = mdb_read_table(entry);
    if (!mdb_.table || !mdb_read_columns(mdb_.table))
        fail(translate("Import", "\"%1\" is damaged: table %2 cannot be read", {path_, entry->object_name}));
    MdbTableDef* t = mdb_.table;
    if (t->num_cols > MDB_MAX_COLS || !t->columns || t->columns->len != t->num_cols)
        damaged(translate("Import", "the columns of table %1 cannot be read", {entry->object_name}));

    JetTable out;
    out.name = entry->object_name;
    out.jetVersion = header_.jetVersion;
    std::vector<int> index; // position in t->columns per wanted column, -1 for none
    std::string columnNames;
    for (guint i = 0; i < t->num_cols; ++i)
        columnNames += (i ? ", " : "") + std::string(static_cast<MdbColumn*>(g_ptr_array_index(t->columns, i))->name);
    for (const std::string& w : wanted) {
        int found = -1;
        for (guint i = 0; i < t->num_cols && !w.empty(); ++i)
            if (equalsIgnoringCase(static_cast<MdbColumn*>(g_ptr_array_index(t->columns, i))->name, w))
                found = static_cast<int>(i);
        if (!w.empty() && found < 0)
            fail(translate("Import", "Table %1 has no column %2 (its columns: %3)", {out.name, w, columnNames}));
        JetColumn c;
        if (found >= 0) {
            const auto* col = static_cast<MdbColumn*>(g_ptr_array_index(t->columns, found));
            c = {col->name, col->col_type, typeName(col->col_type)};
            if (col->col_type == MDB_COMPLEX)
                fail(translate("Import", "Column %1 of table %2 holds attachments, which cannot be imported",
                               {c.name, out.name}));
        }
        out.columns.push_back(c);
        index.push_back(found);
    }

    mdb_rewind_table(t);
    std::vector<MdbField> fields(MDB_MAX_COLS + 1);
    while (mdb_fetch_row(t)) {
        if (out.rows.size() >= kMaxRows || out.rows.size() > t->num_rows)
            damaged(translate("Import", "table %1 holds more rows than it says", {out.name}));
        row_ = out.rows.size();
        // The row just fetched is still in the page buffer: crack it again to
        // tell a null from an empty text, which libmdb's bound texts do not.
        size_t start = 0, len = 0;
        if (!findRow(mdb_.handle->pg_buf, t->cur_row - 1, start, len))
            damaged(translate("Import", "a row of table %1 cannot be found", {out.name}));
        const int count = mdb_crack_row(t, static_cast<int>(start), len, fields.data());
        if (count < 0 || static_cast<guint>(count) < t->num_cols)
            damaged(translate("Import", "a row of table %1 cannot be read", {out.name}));
        std::vector<JetValue> row;
        for (int k : index) {
            JetValue v;
            if (k < 0) {
                v.bytes = std::string();
            } else {
                const MdbField* field = nullptr;
                for (int i = 0; i < count && !field; ++i)
                    if (fields[i].colnum == k)
                        field = &fields[i];
                if (!field)
                    damaged(translate("Import", "a row of table %1 cannot be read", {out.name}));
                v.bytes = convert(*static_cast<MdbColumn*>(g_ptr_array_index(t->columns, k)), *field, v.object);
            }
            row.push_back(std::move(v));
        }
        out.rows.push_back(std::move(row));
    }
    if (out.rows.size() != t->num_rows)
        damaged(translate("Import", "table %1 says it holds %2 rows but %3 can be read",
                          {out.name, std::to_string(t->num_rows), std::to_string(out.rows.size())}));
    return out;
}

// ------------------------------------------------------------- child process and its report

void put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xff);
}

void putText(std::string& s, const std::string& t)
{
    put32(s, static_cast<uint32_t>(t.size()));
    s += t;
}

std::string encode(const JetTable& t)
{
    std::string s(1, 'T');
    putText(s, t.name);
    put32(s, static_cast<uint32_t>(t.jetVersion));
    put32(s, static_cast<uint32_t>(t.columns.size()));
    for (const JetColumn& c : t.columns) {
        putText(s, c.name);
        put32(s, static_cast<uint32_t>(c.type));
        putText(s, c.typeName);
    }
    put32(s, static_cast<uint32_t>(t.rows.size()));
    for (const auto& row : t.rows)
        for (const JetValue& v : row) {
            s += !v.bytes ? 'N' : v.object ? 'O' : 'S';
            if (v.bytes)
                putText(s, *v.bytes);
        }
    return s;
}

struct Cursor {
    const std::string& s;
    size_t pos = 1;
    uint32_t get32()
    {
        if (pos + 4 > s.size())
            throw std::out_of_range("report");
        const uint32_t v = le32(reinterpret_cast<const unsigned char*>(s.data() + pos));
        pos += 4;
        return v;
    }
    std::string text()
    {
        const uint32_t n = get32();
        if (n > s.size() - pos)
            throw std::out_of_range("report");
        pos += n;
        return s.substr(pos - n, n);
    }
    char tag()
    {
        if (pos >= s.size())
            throw std::out_of_range("report");
        return s[pos++];
    }
};

JetTable decode(const std::string& s)
{
    Cursor c{s};
    JetTable t;
    t.name = c.text();
    t.jetVersion = static_cast<int>(c.get32());
    const uint32_t ncols = c.get32();
    if (ncols > 64)
        throw std::out_of_range("report");
    for (uint32_t i = 0; i < ncols; ++i) {
        JetColumn col;
        col.name = c.text();
        col.type = static_cast<int>(c.get32());
        col.typeName = c.text();
        t.columns.push_back(col);
    }
    const uint32_t nrows = c.get32();
    if (nrows > kMaxRows)
        throw std::out_of_range("report");
    for (uint32_t r = 0; r < nrows; ++r) {
        std::vector<JetValue> row(ncols);
        for (JetValue& v : row) {
            const char tag = c.tag();
            if (tag != 'N') {
                v.bytes = c.text();
                v.object = tag == 'O';
            }
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

// The child's task: args are the file, the table and the wanted columns.
// Its report is "T" and the encoded table, or "E" and the message to show.
std::string readTableInChild(const std::vector<std::string>& args)
{
    const std::string& path = args.at(0);
    // libmdb converts texts into the character set named here.
    qputenv("MDBICONV", QByteArray("UTF-8"));
    try {
        const Header h = checkHeader(path);
        Reader reader(path, h);
        return encode(reader.read(args.at(1), std::vector<std::string>(args.begin() + 2, args.end())));
    } catch (const Error& e) {
        return "E" + e.message();
    } catch (const std::bad_alloc&) {
        return "E" + translate("Import", "\"%1\" is damaged: reading it needs more memory than allowed", {path});
    } catch (const std::exception& e) {
        return "E" + translate("Import", "\"%1\" is damaged: %2", {path, e.what()});
    }
}

const bool g_readTableRegistered = registerChildTask("jet-read-table", &readTableInChild);

} // namespace

JetTable readJetTable(const std::string& path, const std::string& table, const std::vector<std::string>& columns)
{
    const Header h = checkHeader(path);
    std::vector<std::string> args{path, table};
    args.insert(args.end(), columns.begin(), columns.end());
    ChildLimits limits;
    limits.memoryBytes = readerMemoryLimit(h.pages * h.pageSize);
    limits.timeoutMs =
        kChildTimeoutMs + static_cast<int>(std::min<uint64_t>(h.pages * h.pageSize / kChildBytesPerSecond, 3600) * 1000);
    // The report can be no larger than the values the file holds, a few times over.
    limits.maxReportBytes = 8 * h.pages * h.pageSize + (64u << 20);
    ChildResult child;
    try {
        child = runChildTask("jet-read-table", args, limits);
    } catch (const Error& e) {
        fail(translate("Import", "Cannot start reading \"%1\": %2", {path, e.message()}));
    }
    const std::string& report = child.report;
    if (child.outcome == ChildResult::Outcome::TimedOut)
        fail(translate("Import", "\"%1\" is damaged: reading it did not finish", {path}));
    if (child.outcome != ChildResult::Outcome::Finished || report.empty())
        fail(translate("Import", "\"%1\" is damaged: the reader stopped on it", {path}));
    if (report[0] == 'E')
        fail(report.substr(1));
    try {
        if (report[0] != 'T')
            throw std::out_of_range("report");
        return decode(report);
    } catch (const std::out_of_range&) {
        fail(translate("Import", "\"%1\" is damaged: the reader stopped on it", {path}));
    }
}

uint64_t readerMemoryLimit(uint64_t fileBytes)
{
    // Values may take four times the file (Reader::budget_), their texts up to
    // three bytes per stored byte, the report a copy of them.
    constexpr uint64_t kAllowance = 64ull << 20;
    constexpr uint64_t kPerFileByte = 16;
    return kAllowance + kPerFileByte * fileBytes;
}

std::string jetMoneyText(long long v)
{
    const bool negative = v < 0;
    const unsigned long long a = negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    std::string s = std::to_string(a / 10000);
    std::string frac = std::to_string(a % 10000);
    frac.insert(0, 4 - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0')
        frac.pop_back();
    if (!frac.empty())
        s += "." + frac;
    return negative ? "-" + s : s;
}

std::optional<std::string> jetDateText(double value)
{
    // 100-01-01 and 9999-12-31 as day numbers.
    if (!std::isfinite(value) || value < -657434.0 || value >= 2958466.0)
        return std::nullopt;
    long long days = static_cast<long long>(std::trunc(value));
    long long seconds = std::llround(std::fabs(value - static_cast<double>(days)) * 86400.0);
    if (seconds >= 86400) {
        seconds -= 86400;
        ++days;
    }
    char out[80];
    if (days == 0 && seconds != 0) {
        std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
        return std::string(out);
    }
    // Civil date from days since 1970-01-01 (1899-12-30 is day -25569).
    long long z = days - 25569 + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2);
    if (y < 100 || y > 9999)
        return std::nullopt;
    if (seconds == 0)
        std::snprintf(out, sizeof out, "%04lld-%02lld-%02lld", y, m, d);
    else
        std::snprintf(out, sizeof out, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", y, m, d, seconds / 3600,
                      seconds / 60 % 60, seconds % 60);
    return std::string(out);
}

} // namespace kar::import
