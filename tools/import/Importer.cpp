/*
 * Copies the rows of an Access table into tbkaryawan, in a local file or on a server, as one step
 * that either completes or is undone. importRegister drives it: readSource brings the source into
 * five texts per row, checkNumbers and the picture search run before the target is touched, and
 * then one transaction takes the rows. Files and folders lie outside that transaction, so
 * createFolders and createFile record theirs in an Undo. Problems are thrown through fail and end
 * up in the report's error, while a photo that can't be used is listed as refused and its row is
 * still imported.
 */
#include "import/Importer.h"

#include "import/JetReader.h"
#include "import/OlePicture.h"

#include "base/Error.h"
#include "base/Paths.h"
#include "base/Platform.h"
#include "base/Translate.h"
#include "data/Connection.h"
#include "data/DataSet.h"
#include "data/PhotoStore.h"

#include <mdbtools.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace fs = std::filesystem;

namespace kar::import {

namespace {

constexpr const char* kSchema =
    "CREATE TABLE tbkaryawan (sn TEXT PRIMARY KEY NOT NULL, nama TEXT, jeniskelamin TEXT, "
    "tempatlahir TEXT, foto TEXT)";
constexpr const char* kInsert =
    "INSERT INTO tbkaryawan (sn, nama, jeniskelamin, tempatlahir, foto) VALUES (?, ?, ?, ?, ?)";
// The order matters: it is the order of --columns, of the values in a Row and of the placeholders
// in kInsert. Change one and the others must follow, kFoto included.
constexpr const char* kOurColumns[] = {"sn", "nama", "jeniskelamin", "tempatlahir", "foto"};
constexpr size_t kFoto = 4;

// Throws out of any depth of helper; importRegister catches it, rolls back and puts the message in
// the report.
[[noreturn]] void fail(const std::string& message)
{
    throw Error(kFileError, message);
}

// Rows are counted from 0 in the code and from 1 in messages, so index 0 reads as row "1".
std::string rowName(size_t index)
{
    return std::to_string(index + 1);
}

// A number that can name a file in the photo folder as it stands: letters,
// digits, '-', '_' and '.', not starting with '.', so that "../x" or "a/b"
// can never reach outside it.
bool isPlainFileName(const std::string& s)
{
    if (s.empty() || s.size() > 100 || s[0] == '.')
        return false;
    // The unsigned type matters: isalnum is undefined for the negative values a plain char can
    // have for bytes above 127.
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '-' && c != '_' && c != '.')
            return false;
    return true;
}

// Everything the import made, undone when it fails.
struct Undo {
    std::vector<fs::path> files;
    std::vector<fs::path> folders; // outermost first
    void run()
    {
        // Removal errors are ignored, so one file that can't be removed doesn't keep the rest from
        // being tried.
        std::error_code ec;
        // Files go first, since a folder can only be removed once it is empty; both lists run
        // backwards, so an inner folder goes before the one around it.
        for (auto it = files.rbegin(); it != files.rend(); ++it)
            fs::remove(*it, ec);
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            fs::remove(*it, ec); // only when still empty
    }
};

// Makes `folder` and its missing parents, remembering which were made.
void createFolders(const fs::path& folder, Undo& undo)
{
    // Collected before anything is created, because afterwards new folders can't be told from old
    // ones. With /data present and /data/a/b wanted, the walk upwards finds /data/a/b, then
    // /data/a, and stops at /data; inserting at the front leaves /data/a, /data/a/b.
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = fs::absolute(folder).lexically_normal(); !p.empty() && !fs::exists(p, ec);
         p = p.parent_path()) {
        missing.insert(missing.begin(), p);
        // A root is its own parent, so without this the walk would never end when the root itself
        // doesn't exist.
        if (p == p.parent_path())
            break;
    }
    fs::create_directories(folder, ec);
    if (ec)
        fail(translate("Import", "Cannot create the folder \"%1\": %2", {utf8FromPath(folder), ec.message()}));
    undo.folders.insert(undo.folders.end(), missing.begin(), missing.end());
}

// Creates `path` afresh (never over an existing file).
void createFile(const fs::path& path, const std::string& bytes, Undo& undo)
{
    const int fd = createNewFile(utf8FromPath(path));
    if (fd < 0) {
        if (errno == EEXIST)
            fail(translate("Import", "\"%1\" already exists; not overwriting it", {utf8FromPath(path)}));
        fail(translate("Import", "Cannot create \"%1\": %2", {utf8FromPath(path), std::strerror(errno)}));
    }
    // Recorded as soon as the file exists and before its bytes are written, so that a half-written
    // file is removed as well.
    undo.files.push_back(path);
    size_t done = 0;
    // A write may take fewer bytes than it was given; the loop goes on from where the last one
    // stopped. Empty `bytes` skip it and leave an empty file, which is how a new target is made.
    while (done < bytes.size()) {
        const std::ptrdiff_t n = writeFile(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            // Kept aside because closing the file may change errno before the message is built.
            const int err = errno;
            closeFile(fd);
            fail(translate("Import", "Cannot write \"%1\": %2", {utf8FromPath(path), std::strerror(err)}));
        }
        done += static_cast<size_t>(n);
    }
    // Closing is checked too, as some write errors are only reported then.
    if (closeFile(fd) != 0)
        fail(translate("Import", "Cannot write \"%1\": %2", {utf8FromPath(path), std::strerror(errno)}));
}

// Whether `path` starts as a Jet file does.
bool isJetFile(const std::string& path)
{
    // A file that is missing, can't be opened or is shorter than 19 bytes gives false. The
    // compared text contains zero bytes, hence memcmp over a fixed 13 bytes (4 and then the 9 of
    // "Standard ") instead of a string comparison, which would stop at the first zero.
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    char head[19] = {};
    return in.read(head, sizeof head) && std::memcmp(head, "\0\1\0\0Standard ", 13) == 0;
}

using Row = std::vector<std::optional<std::string>>;

// The source's rows as our five texts, with the photos still as objects.
struct Source {
    // A value without content is a null in the database, which stays distinct from an empty text.
    std::vector<Row> rows;
    // Runs parallel to `rows` by index when photoObjects is set, and is empty otherwise.
    std::vector<std::optional<std::string>> photos; // OLE bytes per row, when foto is an object column
    bool photoObjects = false;
};

// The source columns of each of our five: a field of --columns names one,
// or several joined by '+' ("FirstName+LastName").
std::vector<std::vector<std::string>> columnParts(const std::vector<std::string>& fields)
{
    std::vector<std::vector<std::string>> parts;
    for (const std::string& field : fields) {
        std::vector<std::string> names;
        size_t from = 0;
        for (size_t plus; (plus = field.find('+', from)) != std::string::npos; from = plus + 1)
            names.push_back(field.substr(from, plus - from));
        names.push_back(field.substr(from));
        // A field that is empty as a whole is let through as one empty name; only an empty name
        // within a join, as in "A+" or "A++B", is refused.
        if (names.size() > 1 && std::find(names.begin(), names.end(), std::string()) != names.end())
            fail(translate("Import", "--columns: \"%1\" joins an empty column name", {field}));
        parts.push_back(std::move(names));
    }
    return parts;
}

// The parts' texts joined by a space, leaving out null and empty ones; null
// when every part is null.
std::optional<std::string> joined(const std::vector<JetValue>& values, size_t first, size_t count)
{
    // For example "Ann", null, "Lee" gives "Ann Lee"; null and "" give an empty text, since one
    // part was there; null and null give null.
    std::optional<std::string> out;
    for (size_t i = first; i < first + count; ++i) {
        if (!values[i].bytes)
            continue;
        if (!out)
            out = std::string();
        if (values[i].bytes->empty())
            continue;
        if (!out->empty())
            *out += ' ';
        *out += *values[i].bytes;
    }
    return out;
}

// Flattens the column names into one list for readJetTable, then folds the columns that come back
// into our five. Every check on the options and column types comes before the rows are converted.
Source readSource(const ImportOptions& o)
{
    if (o.columns.size() != 5)
        fail(translate("Import", "--columns needs five names (sn, nama, jeniskelamin, tempatlahir, foto), not %1",
                       {std::to_string(o.columns.size())}));
    if (o.columns[0].empty())
        fail(translate("Import", "The number column (the first of --columns) cannot be left empty"));
    const auto parts = columnParts(o.columns);
    std::vector<std::string> wanted;
    // For "ID,First+Last,Sex,City,Photo" `wanted` has six names and `first` is 0, 1, 3, 4, 5, so
    // nama is built from columns 1 and 2.
    std::vector<size_t> first; // where each of our columns starts in `wanted`
    for (const auto& names : parts) {
        first.push_back(wanted.size());
        wanted.insert(wanted.end(), names.begin(), names.end());
    }
    JetTable t = readJetTable(o.source, o.table, wanted);
    Source s;
    for (size_t c = 0; c < parts.size(); ++c) {
        for (size_t k = 0; k < parts[c].size(); ++k) {
            const JetColumn& column = t.columns[first[c] + k];
            // Only object columns need the checks below. One is accepted solely as foto, on its
            // own and with a photo folder given, since the register holds a path there and not the
            // picture.
            if (column.type != MDB_OLE)
                continue;
            if (parts[c].size() > 1)
                fail(translate("Import", "Column %1 holds OLE objects, which cannot be joined with others",
                               {column.name}));
            if (c != kFoto)
                fail(translate("Import", "Column %1 holds OLE objects, which cannot be imported as %2",
                               {column.name, kOurColumns[c]}));
            if (o.photoFolder.empty())
                fail(translate("Import",
                               "Column %1 holds embedded pictures (OLE objects), not photo paths: give --photos "
                               "FOLDER to write them into files",
                               {column.name}));
            s.photoObjects = true;
        }
    }
    for (auto& in : t.rows) {
        Row row;
        for (size_t c = 0; c < parts.size(); ++c) {
            // Left null for now; importRegister fills in the path once the picture has been
            // written to a file.
            if (c == kFoto && s.photoObjects)
                row.push_back(std::nullopt);
            else if (parts[c].size() == 1)
                row.push_back(std::move(in[first[c]].bytes));
            else
                row.push_back(joined(in, first[c], parts[c].size()));
        }
        // The bytes can be moved out, as the loop above skipped this column and nothing reads it
        // again.
        if (s.photoObjects)
            s.photos.push_back(std::move(in[first[kFoto]].bytes));
        s.rows.push_back(std::move(row));
    }
    return s;
}

// Stops at a missing number or a number given twice in the source.
void checkNumbers(const Source& s)
{
    // Maps each number to the row it was first seen on, so that the message can name both rows.
    // Numbers are compared as exact text: "7" and "07" are different.
    std::map<std::string, size_t> seen;
    for (size_t r = 0; r < s.rows.size(); ++r) {
        const auto& sn = s.rows[r][0];
        if (!sn)
            fail(translate("Import", "Row %1 has no number (sn is null); nothing was written", {rowName(r)}));
        const auto [it, fresh] = seen.emplace(*sn, r);
        if (!fresh)
            fail(translate("Import", "Number %1 is on rows %2 and %3; nothing was written",
                           {*sn, rowName(it->second), rowName(r)}));
    }
}

// The numbers already in the target, after checking it has our table.
std::map<std::string, bool> existingNumbers(Connection& connection)
{
    Table table("tbkaryawan");
    table.setConnection(&connection);
    table.setTableName("tbkaryawan");
    table.open();
    for (const char* name : kOurColumns)
        if (!table.findField(name))
            fail(translate("Import", "The target's table tbkaryawan has no column %1", {name}));
    // Used as a set: the value is always true and only the key counts.
    std::map<std::string, bool> numbers;
    Field& sn = table.fieldByName("sn");
    for (table.first(); !table.eof(); table.next())
        numbers[sn.asString()] = true;
    table.close();
    return numbers;
}

// Runs transaction control, the table's creation and the row inserts through the one Command,
// replacing its text each time. `params` fill the placeholders in order.
void execute(Command& command, const std::string& sql, const std::vector<std::optional<std::string>>& params = {})
{
    command.setCommandText(sql);
    command.execute(params);
}

// Stores the photo files the rows name that can be read, each path once,
// inside the open transaction.
void storePhotosOf(Command& command, const std::vector<Row>& rows, ImportReport& report)
{
    std::vector<std::string> done;
    for (size_t r = 0; r < rows.size(); ++r) {
        const std::optional<std::string>& foto = rows[r][kFoto];
        if (!foto || foto->empty() || std::find(done.begin(), done.end(), *foto) != done.end())
            continue;
        // Noted before the file is read, so a path shared by several rows is tried once and, when
        // too large, reported once, under the first row that names it.
        done.push_back(*foto);
        const PhotoFile photo = readPhotoFile(*foto);
        if (photo.status == PhotoFile::Status::TooLarge)
            report.refused.push_back(translate(
                "Import", "Row %1 (number %2): the photo %3 holds more than %4 bytes; not stored on the server",
                {rowName(r), rows[r][0].value_or(""), *foto, std::to_string(kMaxStoredPhoto)}));
        // A photo that can't be read is passed over without a message; its row keeps the path.
        if (photo.status != PhotoFile::Status::Read)
            continue;
        storePhoto(command, *foto, photo);
        ++report.photosStored;
    }
}

} // namespace

// The order of the steps carries the promise that a failure leaves nothing behind: checks on the
// source first, then the target file, then the transaction, with photo files written before the
// rows that name them. Errors end in the report and not in an exception to the caller.
ImportReport importRegister(const ImportOptions& o)
{
    ImportReport report;
    Undo undo;
    Connection connection("ImportTarget");
    Command command("ImportCommand");
    command.setConnection(&connection);
    bool inTransaction = false;
    try {
        // A server's name is no path, so the mapping and the file checks below are left out for
        // it.
        const bool server = namesServer(o.target);
        const std::string target = server ? o.target : mapWindowsPath(o.target);
        std::error_code ec;
        const fs::path sourceFile = pathFromUtf8(o.source), targetFile = pathFromUtf8(target);
        // Compares the files themselves and not their spelling, so two different paths to one file
        // are caught. Both must exist before equivalent can be asked.
        if (!server && fs::exists(sourceFile, ec) && fs::exists(targetFile, ec) &&
            fs::equivalent(sourceFile, targetFile, ec))
            fail(translate("Import",
                           "The Access file is the target itself: move it aside first (for example to "
                           "Karyawan-access.mdb) and import from there"));

        if (!server && isJetFile(target))
            fail(translate("Import",
                           "\"%1\" is itself an Access file: move it aside first (for example to "
                           "Karyawan-access.mdb) and import from there",
                           {target}));

        Source source = readSource(o);
        report.rowsRead = source.rows.size();
        checkNumbers(source);

        // The photos are found before anything is written, so that a refusal
        // changes nothing.
        std::vector<std::optional<EmbeddedPicture>> pictures(source.rows.size());
        for (size_t r = 0; r < source.photos.size(); ++r) {
            if (!source.photos[r])
                continue;
            // Can't be null here, as checkNumbers has already stopped the import in that case.
            const std::string& sn = *source.rows[r][0];
            pictures[r] = findEmbeddedPicture(*source.photos[r]);
            if (!pictures[r])
                report.refused.push_back(translate(
                    "Import", "Row %1 (number %2): the embedded photo is no picture that can be recognised; foto "
                              "left empty",
                    {rowName(r), sn}));
            else if (!isPlainFileName(sn)) {
                report.refused.push_back(translate(
                    "Import", "Row %1 (number %2): the number cannot name a photo file; foto left empty",
                    {rowName(r), sn}));
                // Dropping the picture is what leaves foto null: the writing loop below skips rows
                // without one.
                pictures[r].reset();
            }
        }

        // A server's table is made by `karyawan-db create --server`; a missing
        // file is made here, with the program's table.
        const bool created = !server && !fs::exists(targetFile, ec);
        if (created) {
            if (targetFile.has_parent_path())
                createFolders(targetFile.parent_path(), undo);
            // Fails if the file has appeared since the check above, so another program's new file
            // is neither overwritten nor put on the undo list.
            createFile(targetFile, "", undo);
        }
        if (server)
            connection.setServer(target);
        else
            connection.setConnectionString("Data Source=" + target);
        connection.open();
        if (connection.readOnly())
            fail(translate("Import", "\"%1\" cannot be written", {target}));

        // Asked for servers only and before the transaction begins; the answer decides whether
        // photos are stored after the rows.
        const bool photoTables = server && preparePhotoTables(connection);
        execute(command, "BEGIN");
        inTransaction = true;
        if (created) {
            execute(command, kSchema);
        } else {
            const auto present = existingNumbers(connection);
            // An existing but empty table is filled without --append.
            if (!present.empty() && !o.append)
                fail(translate("Import", "\"%1\" already holds %2 employee(s); give --append to add to them",
                               {target, std::to_string(present.size())}));
            // All rows are compared before the first insert, so the message can name the row and
            // the number that clash.
            for (size_t r = 0; r < source.rows.size(); ++r)
                if (present.count(*source.rows[r][0]))
                    fail(translate("Import", "Row %1: number %2 is already in the register; nothing was written",
                                   {rowName(r), *source.rows[r][0]}));
        }

        if (!o.photoFolder.empty() && source.photoObjects) {
            // Made absolute because the path goes into the register, where a relative one would
            // depend on the folder the program is started from.
            const fs::path folder = fs::absolute(pathFromUtf8(o.photoFolder)).lexically_normal();
            createFolders(folder, undo);
            for (size_t r = 0; r < pictures.size(); ++r) {
                if (!pictures[r])
                    continue;
                // Number "17" with extension "jpg" becomes "17.jpg". A file of that name already
                // in the folder makes createFile fail, and with it the whole import.
                const fs::path file = folder / pathFromUtf8(*source.rows[r][0] + "." + pictures[r]->extension);
                createFile(file, pictures[r]->bytes, undo);
                // Has to happen before the inserts below, which write this value.
                source.rows[r][kFoto] = utf8FromPath(file);
                report.photoFiles.push_back(utf8FromPath(file));
            }
        }

        for (const Row& row : source.rows)
            execute(command, kInsert, row);
        if (photoTables)
            storePhotosOf(command, source.rows, report);
        execute(command, "COMMIT");
        // Cleared only once COMMIT has succeeded; if it throws, the rollback below is still tried.
        inTransaction = false;
        // Set after the commit, so a failed import reports 0 rows written.
        report.rowsWritten = source.rows.size();
        report.photosWritten = report.photoFiles.size();
        report.ok = true;
        return report;
    } catch (const Error& e) {
        report.error = e.message();
    } catch (const std::exception& e) {
        report.error = e.what();
    }
    if (inTransaction) {
        try {
            execute(command, "ROLLBACK");
        } catch (const Error&) {
            // Closing the connection below rolls back as well.
        }
    }
    // The connection lets go of the target before undo.run tries to delete it, which applies when
    // this run created the file.
    connection.close();
    undo.run();
    // The files were taken back, so the report must not list them.
    report.photoFiles.clear();
    return report;
}

// The first three counts are given for failed imports as well; the line on stored photos appears
// only when there are some. Refusals come before the error, which is last.
std::vector<std::string> describe(const ImportReport& r)
{
    std::vector<std::string> lines;
    lines.push_back(translate("Import", "Rows read: %1", {std::to_string(r.rowsRead)}));
    lines.push_back(translate("Import", "Rows written: %1", {std::to_string(r.rowsWritten)}));
    lines.push_back(translate("Import", "Photos written: %1", {std::to_string(r.photosWritten)}));
    if (r.photosStored > 0)
        lines.push_back(translate("Import", "Photos stored on the server: %1", {std::to_string(r.photosStored)}));
    for (const std::string& s : r.refused)
        lines.push_back(translate("Import", "Refused: %1", {s}));
    if (!r.ok)
        lines.push_back(translate("Import", "Import failed: %1", {r.error}));
    return lines;
}

} // namespace kar::import
