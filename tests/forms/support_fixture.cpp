/*
 * Runs the program's real windows inside a test, against an SQLite file in a temporary folder. The
 * constructor redirects the data and state folders, createDatabase() writes the file, and start()
 * then creates the windows, which stop() or the destructor takes down. Tests act on the windows
 * through simulated mouse and key events, while each box the program raises arrives in answer(),
 * which records it and replies without a user. exec() and query() open their own connections to
 * the file, so they see only what the program has committed.
 */
#include "support_fixture.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <sqlite3.h>

#include "Startup.h"
#include "base/Paths.h"
#include "base/Platform.h"
#include "Unit1.h"
#include "Unit2.h"
#include "controls/DBEdit.h"
#include "controls/DBNavigator.h"
#include "controls/ImageBox.h"
#include "data/Connection.h"
#include "data/DataSet.h"
#include "dialogs/OpenPictureDialog.h"

namespace fs = std::filesystem;

namespace fixture {
namespace {

constexpr const char* kProgramDatabase = "D:\\Karyawan\\Database\\Karyawan.mdb";

// Table names cannot be bound as parameters, so they are quoted into the SQL. A quote inside is
// doubled: a"b becomes "a""b".
std::string quoteIdentifier(const std::string& name)
{
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

// An open database handle that closes itself.
class Db {
public:
    Db(const std::string& path, int flags)
    {
        // A failed open can still leave a handle, and the destructor does not run when the
        // constructor throws, so it is closed here. The message is copied first because its text
        // belongs to the handle.
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error("cannot open " + path + ": " + why);
        }
    }
    ~Db() { sqlite3_close(db_); }
    sqlite3* get() const { return db_; }

    // Compiles only the first statement in `sql`. Result rows are appended to `rows`, or stepped
    // over and dropped when it is null; failures at any stage throw with the SQL in the message.
    void run(const std::string& sql, const std::vector<Cell>& params, std::vector<Row>* rows = nullptr) const
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
        for (size_t i = 0; i < params.size(); ++i) {
            // SQLite numbers parameters from 1. An empty string is bound as empty text, and only
            // nullopt becomes NULL.
            const int n = static_cast<int>(i + 1);
            if (params[i])
                sqlite3_bind_text(stmt, n, params[i]->data(), static_cast<int>(params[i]->size()), SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(stmt, n);
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (!rows)
                continue;
            Row row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                // The type is asked before the text is fetched, since that may convert the value.
                // Numbers come back as text, so an integer 5 yields "5", and the byte count is
                // taken after the conversion to match it.
                if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
                    row.push_back(std::nullopt);
                } else {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                    row.push_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, c))));
                }
            }
            rows->push_back(std::move(row));
        }
        // Copied before the statement is finalized, as later calls on the handle may replace the
        // message.
        const std::string why = sqlite3_errmsg(db_);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(sql + ": " + why);
    }

private:
    sqlite3* db_ = nullptr;
};

} // namespace

std::vector<Row> sampleEmployees(int count, const std::string& firstPhoto)
{
    std::vector<Row> rows = {{"1", "Ani", "Perempuan", "Bogor", firstPhoto},
                             {"2", "Budi", "Laki-laki", "Medan", ""},
                             {"3", "Citra", "Perempuan", "Solo", ""}};
    // Clamps the count to what there is: -1 gives no rows, 2 gives Ani and Budi, 5 gives all
    // three.
    rows.resize(std::min(rows.size(), static_cast<size_t>(std::max(count, 0))));
    return rows;
}

ProgramFixture::ProgramFixture()
{
    // Checked before the environment is touched, because the destructor would not run after a
    // throw to put it back.
    if (!dir_.isValid())
        throw std::runtime_error("cannot make a temporary folder");
    // Presence is kept apart from the value, so that a variable set to nothing is not confused
    // with one not set.
    hadXdg_ = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    savedXdg_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir_.path().toLocal8Bit());
    // Where XDG_DATA_HOME means nothing (Windows), the same folder.
    kar::setDataHomeForTesting(dataHome());
    // The picture dialog remembers its folder under XDG_STATE_HOME: in the
    // temporary folder too, not in the home folder of whoever runs the tests.
    qputenv("XDG_STATE_HOME", (dir_.path() + QStringLiteral("/state")).toLocal8Bit());
    kar::OpenPictureDialog::setResponder(nullptr);
}

ProgramFixture::~ProgramFixture()
{
    // The windows go first, while the folder settings still point at the temporary folder. The
    // folder itself is removed after this body, when `dir_` is destroyed.
    stop();
    kar::setDataHomeForTesting(std::nullopt);
    if (hadXdg_)
        qputenv("XDG_DATA_HOME", savedXdg_);
    else
        qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_STATE_HOME");
    kar::OpenPictureDialog::setResponder(nullptr);
}

std::string ProgramFixture::dataHome() const
{
    return QDir::toNativeSeparators(dir_.path()).toStdString();
}

std::string ProgramFixture::databasePath() const
{
    return kar::mapWindowsPath(kProgramDatabase);
}

std::string ProgramFixture::scratchPath(const std::string& name) const
{
    const fs::path folder = kar::pathFromUtf8(dataHome()) / "scratch";
    // Only the scratch folder itself is made; a `name` with a subfolder in it needs that folder to
    // exist already.
    fs::create_directories(folder);
    return kar::utf8FromPath(folder / kar::pathFromUtf8(name));
}

std::string ProgramFixture::copyTestData(const std::string& relative, const std::string& name) const
{
    const fs::path source = fs::path(KAR_TEST_DATA) / relative;
    const std::string target = scratchPath(name.empty() ? source.filename().string() : name);
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    return target;
}

void ProgramFixture::createDatabase(const std::vector<Row>& rows, const std::string& schema,
                                    const std::string& table)
{
    const fs::path path = databasePath();
    fs::create_directories(path.parent_path());
    // The old file is deleted, not emptied, so call this while the program is not running. A
    // missing file is no error.
    fs::remove(path);
    Db db(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    char* error = nullptr;
    // `schema` may hold several statements, which sqlite3_exec runs in turn; Db::run() would stop
    // after the first.
    if (sqlite3_exec(db.get(), schema.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string why = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error(schema + ": " + why);
    }
    for (const Row& row : rows) {
        // No columns are named, so each row needs one cell per table column. Three cells give
        // VALUES (?, ?, ?). Each insert commits by itself, so a large table is filled faster by
        // one statement through exec().
        std::string sql = "INSERT INTO " + quoteIdentifier(table) + " VALUES (";
        for (size_t i = 0; i < row.size(); ++i)
            sql += i ? ", ?" : "?";
        db.run(sql + ")", row);
    }
}

void ProgramFixture::exec(const std::string& sql, const std::vector<Cell>& params) const
{
    // Without the create flag a missing file throws instead of leaving a new, empty database
    // behind.
    Db db(databasePath(), SQLITE_OPEN_READWRITE);
    db.run(sql, params);
}

std::vector<Row> ProgramFixture::query(const std::string& sql) const
{
    Db db(databasePath(), SQLITE_OPEN_READONLY);
    std::vector<Row> rows;
    db.run(sql, {}, &rows);
    return rows;
}

std::vector<Row> ProgramFixture::employees() const
{
    return query("SELECT sn, nama, jeniskelamin, tempatlahir, foto FROM tbkaryawan ORDER BY rowid");
}

bool ProgramFixture::start()
{
    // Ends an earlier run first. Recorded boxes and queued answers are kept, so answers queued
    // before start() reach the boxes of start-up.
    stop();
    startError_ = nullptr;
    app_ = std::make_unique<kar::Application>();
    // Set before the windows are created, since start-up itself may raise boxes.
    app_->setBoxHook([this](const kar::BoxRequest& request) { return answer(request); });
    try {
        CreateWindows(*app_);
    } catch (...) {
        // `app_` stays set after a failure, so running() is still true and stop() clears up what
        // was created.
        startError_ = std::current_exception();
        return false;
    }
    // As the loop's start does; no loop runs, the tests drive everything.
    browser()->show();
    return true;
}

bool ProgramFixture::start(const std::vector<Row>& rows, const std::string& schema, const std::string& table)
{
    createDatabase(rows, schema, table);
    return start();
}

void ProgramFixture::stop()
{
    if (!app_)
        return;
    // The forms are destroyed while the application object still exists.
    app_->destroyForms();
    app_.reset();
}

std::string ProgramFixture::startErrorMessage() const
{
    if (!startError_)
        return {};
    // An exception_ptr gives no access to its message, so the error is thrown again and caught by
    // type.
    try {
        std::rethrow_exception(startError_);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

kar::Application& ProgramFixture::app() const
{
    if (!app_)
        throw std::logic_error("the program is not running");
    return *app_;
}

TFKaryawan* ProgramFixture::browser() const
{
    return FKaryawan;
}

TFInputKaryawan* ProgramFixture::entry() const
{
    return FInputKaryawan;
}

kar::DataSet& ProgramFixture::table() const
{
    if (!FInputKaryawan)
        throw std::logic_error("no entry window");
    return FInputKaryawan->tbkaryawan;
}

kar::DBNavigator* ProgramFixture::navigator() const
{
    return control<kar::DBNavigator>(FKaryawan, QStringLiteral("DBNavigator1"));
}

kar::DBEdit* ProgramFixture::dbEdit(const QString& name) const
{
    return control<kar::DBEdit>(FKaryawan, name);
}

QString ProgramFixture::enabledButtons() const
{
    QString states;
    for (int i = 0; i < kar::DBNavigator::kButtonCount; ++i)
        states += navigator()->button(static_cast<kar::DBNavigator::Button>(i))->isEnabled() ? '1' : '0';
    // On the first of several rows the result is "0011111001": First, Prior, Post and Cancel are
    // off, the rest on.
    return states;
}

bool ProgramFixture::clickNavigator(const QString& name) const
{
    auto* button = navigator()->findChild<QToolButton*>(name);
    // An unknown name also returns false. The check is needed because a click on a disabled button
    // would simply have no effect.
    if (!button || !button->isEnabled())
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

QString ProgramFixture::shownRow() const
{
    QStringList texts;
    // DBtgllahir supplies the tempatlahir value, so Ani's row reads "1|Ani|Perempuan|Bogor".
    for (const char* name : {"DBsn", "DBnama", "DBjeniskelamin", "DBtgllahir"})
        texts << dbEdit(QLatin1String(name))->text();
    return texts.join(QLatin1Char('|'));
}

void ProgramFixture::typeInto(QWidget* widget, const QString& text)
{
    widget->setFocus();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, c.toLatin1());
            continue;
        }
        // Beyond ASCII there is no key code: a key event carrying the text,
        // as an input method delivers it (a surrogate pair as one).
        const qsizetype n = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString piece = text.mid(i, n);
        // Skips the second half of a pair. In a text of "é" and one emoji, three units long, i = 0
        // sends one unit, then i = 1 sends two and moves to 2, and the loop ends at 3.
        i += n - 1;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, piece);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, piece);
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

void ProgramFixture::retype(QWidget* box, const QString& text)
{
    QLineEdit* edit = qobject_cast<QLineEdit*>(box);
    if (auto* combo = qobject_cast<QComboBox*>(box))
        edit = combo->lineEdit();
    // Fails for a combo box that is not editable, which has no line edit. The macro returns from
    // this function only; the calling test runs on.
    QVERIFY(edit);
    edit->setFocus();
    edit->selectAll();
    // Deletes the selection explicitly, so that an empty `text` leaves the box empty.
    QTest::keyClick(edit, Qt::Key_Backspace);
    typeInto(edit, text);
    QCOMPARE(edit->text(), text);
}

bool ProgramFixture::showEntry() const
{
    auto* button = control<QPushButton>(browser(), QStringLiteral("Button1"));
    if (!button)
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    // The window has to be visible as soon as the click returns; only its activation is waited
    // for, with events processed meanwhile.
    return entry()->isVisible() && QTest::qWaitFor([&] { return entry()->isActiveWindow(); });
}

kar::Graphic* ProgramFixture::entryPhoto() const
{
    return entryControl<kar::ImageBox>("Image1")->picture().graphic();
}

void ProgramFixture::pickPhoto(const std::string& path) const
{
    // The click runs its handler before it returns, so the responder can be removed right after
    // it. One set earlier by the test is replaced and not put back.
    kar::OpenPictureDialog::setResponder([path](kar::OpenPictureDialog& d) {
        d.setFileName(QString::fromStdString(path));
        return true;
    });
    QTest::mouseClick(entryControl<QPushButton>("btload"), Qt::LeftButton);
    kar::OpenPictureDialog::setResponder(nullptr);
}

std::string ProgramFixture::writeBitmap(const std::string& name, QSize size) const
{
    const std::string path = scratchPath(name);
    QImage image(size, QImage::Format_RGB32);
    // A new QImage has undefined pixels. An empty `size` gives a null image, which save() refuses,
    // so it ends in the throw below.
    image.fill(Qt::darkGreen);
    if (!image.save(QString::fromStdString(path), "BMP"))
        throw std::runtime_error("cannot write " + path);
    return path;
}

QStringList ProgramFixture::boxTexts() const
{
    QStringList texts;
    for (const Box& b : boxes_)
        texts << b.request.text;
    return texts;
}

kar::BoxButton ProgramFixture::answer(const kar::BoxRequest& request)
{
    // An index rather than a reference, because `onBox_` may raise another box, which enters here
    // again and can move the vector's storage. The callback must not call clearBoxes(), as the
    // index has to stay valid.
    const size_t index = boxes_.size();
    boxes_.push_back({request, kar::BoxButton::None, FKaryawan && FKaryawan->isVisible()});
    if (onBox_)
        onBox_(request);
    kar::BoxButton reply = request.defaultButton;
    // Taken after the callback, so a box raised inside it is served first: with answers A and B
    // queued, the inner box gets A and the outer one B.
    if (!answers_.empty()) {
        reply = answers_.front();
        answers_.erase(answers_.begin());
    }
    boxes_[index].answer = reply;
    return reply;
}

} // namespace fixture
