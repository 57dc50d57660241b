#pragma once

// A running program for the window tests: a temporary XDG_DATA_HOME holding a
// real database file where the program looks for it, start-up through the
// same CreateWindows as main(), and every modal box answered and recorded
// through the application's box hook.
//
// Typical use in a Qt Test slot:
//     ProgramFixture f;
//     QVERIFY(f.start({{"1", "Ani", "Perempuan", "Bogor", ""}})); // database, then start-up
//     QCOMPARE(f.dbEdit("DBsn")->text(), QString("1"));
// Controls are found by their names in the window definition (the generated
// Ui classes are private to the forms library).
// The destructor tears the program down and restores the environment.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <QWidget>

#include "Unit1.h"
#include "Unit2.h"
#include "app/Application.h"

namespace kar { class DataSet; class DBEdit; class DBNavigator; class Graphic; }

namespace fixture {

// One cell: nullopt stands for NULL.
using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

// The program's table with its five columns, foto fifth.
inline constexpr const char* kEmployeeSchema =
    "CREATE TABLE tbkaryawan (sn TEXT PRIMARY KEY NOT NULL, nama TEXT, jeniskelamin TEXT, "
    "tempatlahir TEXT, foto TEXT)";

// The first `count` (at most three) of Ani, Budi and Citra, numbered from
// "1", with no photo but `firstPhoto` for Ani.
std::vector<Row> sampleEmployees(int count, const std::string& firstPhoto = {});

// A box the program asked for, with the answer it got.
struct Box {
    kar::BoxRequest request;
    kar::BoxButton answer = kar::BoxButton::None;
    bool browserVisible = false; // was the browser shown when the box came
};

class ProgramFixture {
public:
    // Makes the temporary data folder and points XDG_DATA_HOME at it. The
    // picture dialog starts without a responder (it asks the real dialog).
    ProgramFixture();
    // Stops the program (if running), restores XDG_DATA_HOME and removes any
    // responder a test gave the picture dialog.
    ~ProgramFixture();
    ProgramFixture(const ProgramFixture&) = delete;
    ProgramFixture& operator=(const ProgramFixture&) = delete;

    // --- files -------------------------------------------------------------
    // The temporary folder (XDG_DATA_HOME).
    std::string dataHome() const;
    // Where the program looks for its database (after path mapping).
    std::string databasePath() const;
    // A path in a scratch folder of the fixture (created), for photos etc.
    std::string scratchPath(const std::string& name) const;
    // Copies tests/data/<relative> into the scratch folder (as `name`, or its
    // own file name) and returns the copy's absolute path.
    std::string copyTestData(const std::string& relative, const std::string& name = {}) const;

    // Creates the database file (and its folders): runs `schema` (one or more
    // statements), then inserts `rows` into `table` with bound parameters, one
    // parameter per cell. Replaces an existing file.
    void createDatabase(const std::vector<Row>& rows, const std::string& schema = kEmployeeSchema,
                        const std::string& table = "tbkaryawan");
    // Runs one statement on the file directly, as another program would, with
    // bound parameters. Throws std::runtime_error on failure.
    void exec(const std::string& sql, const std::vector<Cell>& params = {}) const;
    // The rows a query returns, read straight from the file.
    std::vector<Row> query(const std::string& sql) const;
    // All rows of tbkaryawan's five columns, in rowid order.
    std::vector<Row> employees() const;

    // --- the program -------------------------------------------------------
    // Start-up as main() does it, without the event loop: the application
    // object (with the box hook) and CreateWindows. Returns false when
    // CreateWindows threw (the error is kept, see startError()).
    bool start();
    // createDatabase(rows, schema, table), then start().
    bool start(const std::vector<Row>& rows, const std::string& schema = kEmployeeSchema,
               const std::string& table = "tbkaryawan");
    // Destroys the windows (entry window first) and the application object.
    void stop();
    bool running() const { return app_ != nullptr; }
    std::exception_ptr startError() const { return startError_; }
    // The message of the start-up error, or "".
    std::string startErrorMessage() const;

    kar::Application& app() const;
    TFKaryawan* browser() const;
    TFInputKaryawan* entry() const;
    kar::DataSet& table() const;      // FInputKaryawan->tbkaryawan
    kar::DBNavigator* navigator() const;
    // A browser's data-aware edit by name ("DBsn", "DBnama", ...).
    kar::DBEdit* dbEdit(const QString& name) const;
    // Any control of a window by name and type, or nullptr.
    template <class T = QWidget>
    static T* control(QWidget* window, const QString& name)
    {
        return window ? window->findChild<T*>(name) : nullptr;
    }

    // The ten navigator buttons' enabled states as "0"/"1" in their order
    // (First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh).
    QString enabledButtons() const;
    // Clicks a navigator button by its name ("First" ... "Refresh") as the
    // user would; fails the test (returns false) when it is disabled.
    bool clickNavigator(const QString& name) const;
    // The four edit boxes' texts, "|"-joined: sn|nama|jeniskelamin|tempatlahir.
    QString shownRow() const;

    // Types `text` into a widget with real key events (focus is given first).
    static void typeInto(QWidget* widget, const QString& text);
    // Replaces the text of an edit box or an editable combo box by typing, as
    // the user does: select all, Backspace, then `text`; checks the result.
    static void retype(QWidget* box, const QString& text);

    // --- the entry window --------------------------------------------------
    // A control of the entry window by name ("Edit1", "Btsave", ...), or nullptr.
    template <class T = QWidget>
    T* entryControl(const char* name) const
    {
        return control<T>(entry(), QLatin1String(name));
    }
    // Shows the entry window as "Karyawan Baru" does and waits until it is
    // active; false when it did not come up active.
    bool showEntry() const;
    // The picture in the entry window's Image1, or nullptr.
    kar::Graphic* entryPhoto() const;
    // Clicks Load Foto with the picture dialog confirming `path`; the dialog
    // is left without a responder afterwards.
    void pickPhoto(const std::string& path) const;
    // Writes a real BMP of `size` (by Qt's own encoder) into the scratch
    // folder and returns its path. Throws std::runtime_error when it cannot.
    std::string writeBitmap(const std::string& name, QSize size) const;

    // --- modal boxes -------------------------------------------------------
    const std::vector<Box>& boxes() const { return boxes_; }
    QStringList boxTexts() const;
    void clearBoxes() { boxes_.clear(); }
    // The next boxes get these answers in turn; after that each box gets its
    // default button.
    void answerNext(kar::BoxButton answer) { answers_.push_back(answer); }
    // Runs while a box is "open", before it is answered (for an error box,
    // errorBoxOpen() is true then). May tick timers, click buttons, etc.
    void setOnBox(std::function<void(const kar::BoxRequest&)> f) { onBox_ = std::move(f); }

private:
    kar::BoxButton answer(const kar::BoxRequest& request);

    QTemporaryDir dir_;
    QByteArray savedXdg_;
    bool hadXdg_ = false;
    std::unique_ptr<kar::Application> app_;
    std::exception_ptr startError_;
    std::vector<Box> boxes_;
    std::vector<kar::BoxButton> answers_;
    std::function<void(const kar::BoxRequest&)> onBox_;
};

} // namespace fixture
