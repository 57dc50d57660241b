// The browser's record navigator and data-aware edits on a real database.

#include <QImage>
#include <QPainter>
#include <QTest>
#include <QToolButton>

#include "support_fixture.h"

#include "Unit2.h"
#include "controls/DBEdit.h"
#include "controls/DBNavigator.h"
#include "data/Connection.h"
#include "data/DataSet.h"

using fixture::Cell;
using fixture::ProgramFixture;
using fixture::Row;

namespace {

// Row i holds its number as key, and the gender alternates: odd rows get "Laki-laki", even rows
// "Perempuan". So employees(2) ends with {"2", "Nama 2", "Perempuan", "Kota 2", ""}. The last
// column, the photo, stays empty, and a count of 0 gives no rows. The tests below rely on these
// exact texts.
std::vector<Row> employees(int count)
{
    std::vector<Row> rows;
    for (int i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        rows.push_back({n, "Nama " + n, i % 2 ? "Laki-laki" : "Perempuan", "Kota " + n, ""});
    }
    return rows;
}

// Reopens the store read-only, as on a write-protected file.
void reopenReadOnly(ProgramFixture& f)
{
    // The table goes down before its connection and comes back after it. The read-only switch is
    // set while both are closed, so the new connection is opened with it.
    f.table().close();
    f.entry()->data.close();
    f.entry()->data.setForceReadOnly(true);
    f.entry()->data.open();
    f.table().open();
}

} // namespace

// Every test function starts its own ProgramFixture, so no test depends on what another left in
// the database. Button states are compared as ten digits in navigator order, 1 for enabled and 0
// for disabled. A slot ending in _data supplies the rows for its namesake, which Qt Test runs once
// for each row.
class TestNavigator : public QObject {
    Q_OBJECT
private slots:
    void buttons();
    void enablingWalk_data();
    void enablingWalk();
    void typingStartsEditAndMovingOffPosts();
    void typingIntoEmptyTableStartsNewRow();
    void postAndCancel();
    void insertAndPostLeavesFotoEmpty();
    void failedPostKeepsEdit();
    void deleteAsks_data();
    void deleteAsks();
    void deleteOfLastRowGoesToPrevious();
    void readOnlyFileRefusesTyping();
    void editsFollowMovesAndClose();
    void textComesBackByteForByte();
    void glyphsFollowTheDarkPalette();
};

void TestNavigator::buttons()
{
    ProgramFixture f;
    QVERIFY(f.start(employees(3)));
    kar::DBNavigator* nav = f.navigator();
    // The width of 200 is exactly ten buttons of 20, which the loop below checks one by one.
    QCOMPARE(nav->geometry(), QRect(8, 184, 200, 18));
    // Neither the bar nor its buttons take the focus, so a click leaves it in the edit being typed
    // into.
    QCOMPARE(nav->focusPolicy(), Qt::NoFocus);
    // The index into this list is also cast to DBNavigator::Button, so the names must stand in the
    // order of the enum's values.
    const QStringList names = {"First", "Prior", "Next", "Last", "Insert",
                               "Delete", "Edit", "Post", "Cancel", "Refresh"};
    std::vector<QImage> glyphs;
    for (int i = 0; i < kar::DBNavigator::kButtonCount; ++i) {
        QToolButton* b = nav->button(static_cast<kar::DBNavigator::Button>(i));
        QCOMPARE(b->objectName(), names[i]);
        QCOMPARE(b->accessibleName(), kar::DBNavigator::displayName(static_cast<kar::DBNavigator::Button>(i)));
        QCOMPARE(b->geometry(), QRect(i * 20, 0, 20, 18));
        QCOMPARE(b->focusPolicy(), Qt::NoFocus);
        // The tool tip names the button and its key (tests/forms/test_keyboard).
        QVERIFY(b->toolTip().startsWith(b->accessibleName()));
        QVERIFY(b->text().isEmpty() || b->toolButtonStyle() == Qt::ToolButtonIconOnly);
        // A glyph is drawn, in both modes, and each button's differs.
        for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
            // A 10 by 10 icon at a pixel ratio of 2 is 20 by 20 device pixels.
            const QImage img = b->icon().pixmap(QSize(10, 10), 2.0, mode).toImage();
            QCOMPARE(img.size(), QSize(20, 20));
            // Counts the pixels that are more than half opaque, so a blank or nearly transparent
            // glyph fails.
            int inked = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    inked += qAlpha(img.pixel(x, y)) > 128;
            QVERIFY2(inked > 8, qPrintable(names[i]));
            if (mode == QIcon::Normal)
                glyphs.push_back(img);
        }
    }
    // One normal-mode image was stored per button, so the index here is the button's index too.
    // Starting j at i + 1 compares each pair once and no glyph with itself.
    for (size_t i = 0; i < glyphs.size(); ++i)
        for (size_t j = i + 1; j < glyphs.size(); ++j)
            QVERIFY2(glyphs[i] != glyphs[j], qPrintable(names[int(i)] + " looks like " + names[int(j)]));
}

// In a dark palette the glyphs are drawn in its button text colour, the
// disabled ones in its disabled colour, at every pixel ratio sharp: drawn at
// the device size asked for, opaque where the glyph is solid.
void TestNavigator::glyphsFollowTheDarkPalette()
{
    ProgramFixture f;
    QVERIFY(f.start(employees(3)));
    kar::DBNavigator* nav = f.navigator();
    // The three colours lie far apart in every channel, so a pixel within the tolerance of near()
    // for one of them cannot also match another.
    const QColor face(0x20, 0x20, 0x20), text(0xf0, 0xf0, 0xf0), disabled(0x70, 0x78, 0x80);
    QPalette dark(face);
    // Active and Inactive both get the text colour, so the result does not depend on whether the
    // test window has the focus.
    dark.setColor(QPalette::Active, QPalette::ButtonText, text);
    dark.setColor(QPalette::Inactive, QPalette::ButtonText, text);
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    nav->setPalette(dark);
    // On the first row in browse state First, Prior, Post and Cancel are off, so the loop below
    // meets both enabled and disabled glyphs.
    QCOMPARE(f.enabledButtons(), QString("0011111001"));

    // Accepts a difference of up to 23 in each channel, because the grabbed picture includes the
    // style's painting and blended glyph edges.
    auto near = [](QRgb pixel, const QColor& c) {
        return qAbs(qRed(pixel) - c.red()) < 24 && qAbs(qGreen(pixel) - c.green()) < 24
            && qAbs(qBlue(pixel) - c.blue()) < 24;
    };
    for (int i = 0; i < kar::DBNavigator::kButtonCount; ++i) {
        QToolButton* b = nav->button(static_cast<kar::DBNavigator::Button>(i));
        const QString name = b->accessibleName();
        QCOMPARE(name, kar::DBNavigator::displayName(static_cast<kar::DBNavigator::Button>(i)));
        const QColor expected = b->isEnabled() ? text : disabled;
        // For an enabled button this equals the expected colour, so the count of wrong pixels says
        // something only for a disabled one.
        const QColor other = text;

        // On screen: the button as painted shows its glyph in that colour.
        const QImage painted = b->grab().toImage();
        int inked = 0, wrong = 0;
        for (int y = 0; y < painted.height(); ++y)
            for (int x = 0; x < painted.width(); ++x) {
                inked += near(painted.pixel(x, y), expected);
                wrong += near(painted.pixel(x, y), other);
            }
        QVERIFY2(inked >= 4, qPrintable(name));
        if (!b->isEnabled())
            QVERIFY2(wrong == 0, qPrintable(name)); // a disabled glyph does not look lit

        const QIcon::Mode mode = b->isEnabled() ? QIcon::Normal : QIcon::Disabled;
        // The fractional ratio tests rounding: 10 * 1.25 is 12.5, which qRound makes 13 pixels.
        for (qreal ratio : {1.0, 1.25, 2.0, 3.0}) {
            const QPixmap pm = b->icon().pixmap(QSize(10, 10), ratio, mode);
            const QImage img = pm.toImage();
            QCOMPARE(img.size(), QSize(qRound(10 * ratio), qRound(10 * ratio)));
            QCOMPARE(pm.devicePixelRatio(), ratio); // drawn one to one on such a screen
            int solid = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const QRgb pixel = img.pixel(x, y);
                    // Only fully opaque pixels must match exactly; partly transparent ones at the
                    // glyph's edge are left out.
                    if (qAlpha(pixel) == 255) {
                        ++solid;
                        QVERIFY2(QColor(pixel) == expected, qPrintable(name));
                    }
                }
            // The least number of solid pixels grows with the area: 2 at ratio 1, 8 at ratio 2 and
            // 18 at ratio 3. A small glyph merely scaled up would have blurred edges and fewer
            // solid pixels.
            QVERIFY2(solid >= ratio * ratio * 2, qPrintable(QString("%1 at %2").arg(name).arg(ratio)));
        }
    }
}

// Buttons in order: First Prior Next Last Insert Delete Edit Post Cancel
// Refresh. Each row starts the program afresh, runs the clicks, and checks
// the buttons' states and the row shown.
void TestNavigator::enablingWalk_data()
{
    QTest::addColumn<int>("rows");
    // Button names separated by blanks, clicked from left to right; an empty text means the state
    // just after opening.
    QTest::addColumn<QString>("clicks");
    QTest::addColumn<QString>("enabled");
    QTest::addColumn<QString>("shownSn");

    // Without rows there is nothing to move to or delete, so only Insert, Edit and Refresh are on.
    QTest::newRow("0 rows: opened") << 0 << "" << "0000101001" << "";
    QTest::newRow("0 rows: Insert") << 0 << "Insert" << "0000100111" << "";
    QTest::newRow("0 rows: Insert Cancel") << 0 << "Insert Cancel" << "0000101001" << "";
    // Ends in the same state as Insert, since there is no row to edit.
    QTest::newRow("0 rows: Edit starts a new row") << 0 << "Edit" << "0000100111" << "";
    QTest::newRow("0 rows: Refresh") << 0 << "Refresh" << "0000101001" << "";

    // Next and Last are on although there is no second row: the end is only noticed when a move
    // runs into it.
    QTest::newRow("1 row: opened") << 1 << "" << "0011111001" << "1";
    // The failed move keeps row 1 but marks the end, which turns Next and Last off and First and
    // Prior on, even with a single row.
    QTest::newRow("1 row: Next finds no row") << 1 << "Next" << "1100111001" << "1";
    QTest::newRow("1 row: Next Prior") << 1 << "Next Prior" << "0011111001" << "1";
    QTest::newRow("1 row: Last") << 1 << "Last" << "1100111001" << "1";
    QTest::newRow("1 row: Edit") << 1 << "Edit" << "0011110111" << "1";
    // After Cancel neither end is marked, so all four move buttons are on although row 1 is both
    // first and last.
    QTest::newRow("1 row: Edit Cancel clears both") << 1 << "Edit Cancel" << "1111111001" << "1";
    QTest::newRow("1 row: Insert") << 1 << "Insert" << "0011110111" << "";
    QTest::newRow("1 row: Refresh clears both") << 1 << "Refresh" << "1111111001" << "1";

    QTest::newRow("3 rows: opened") << 3 << "" << "0011111001" << "1";
    QTest::newRow("3 rows: Next") << 3 << "Next" << "1111111001" << "2";
    QTest::newRow("3 rows: Last") << 3 << "Last" << "1100111001" << "3";
    // Stepping onto the last row does not mark the end; only Last, or a Next that finds no further
    // row, does. Compare "3 rows: Last", which shows the same row with Next and Last off.
    QTest::newRow("3 rows: Last Prior Next") << 3 << "Last Prior Next" << "1111111001" << "3";
    QTest::newRow("3 rows: Last Prior") << 3 << "Last Prior" << "1111111001" << "2";
    QTest::newRow("3 rows: Prior from the second keeps First on") << 3 << "Next Prior" << "1111111001" << "1";
    QTest::newRow("3 rows: ... until Prior once more") << 3 << "Next Prior Prior" << "0011111001" << "1";
    QTest::newRow("3 rows: Last First") << 3 << "Last First" << "0011111001" << "1";
    QTest::newRow("3 rows: Next Edit") << 3 << "Next Edit" << "1111110111" << "2";
    // Next and Last stay off from the Last before it, while the new blank row turns Edit off and
    // Post and Cancel on.
    QTest::newRow("3 rows: Last Insert keeps flags") << 3 << "Last Insert" << "1100110111" << "";
    // Cancel returns to row 3, where the insert began, but the end mark is gone and Next and Last
    // are on again.
    QTest::newRow("3 rows: Last Insert Cancel") << 3 << "Last Insert Cancel" << "1111111001" << "3";
    QTest::newRow("3 rows: Next Edit Post") << 3 << "Next Edit Post" << "1111111001" << "2";
}

void TestNavigator::enablingWalk()
{
    QFETCH(int, rows);
    QFETCH(QString, clicks);
    QFETCH(QString, enabled);
    QFETCH(QString, shownSn);

    ProgramFixture f;
    QVERIFY(f.start(employees(rows)));
    // Skipping empty parts makes an empty click list run no clicks; a plain split would give one
    // empty name.
    for (const QString& click : clicks.split(' ', Qt::SkipEmptyParts))
        QVERIFY2(f.clickNavigator(click), qPrintable(click + " is disabled"));
    QVERIFY(f.boxes().empty());
    QCOMPARE(f.enabledButtons(), enabled);
    QCOMPARE(f.dbEdit("DBsn")->text(), shownSn);

    // With the table closed all ten are off.
    f.table().close();
    QCOMPARE(f.enabledButtons(), QString("0000000000"));
}

void TestNavigator::typingStartsEditAndMovingOffPosts()
{
    ProgramFixture f;
    QVERIFY(f.start(employees(3)));
    kar::DBEdit* nama = f.dbEdit("DBnama");
    // Typing goes in at the cursor, so it is put at the end for " Baru" to follow "Nama 1".
    nama->setCursorPosition(nama->text().size());
    ProgramFixture::typeInto(nama, " Baru");
    QCOMPARE(nama->text(), QString("Nama 1 Baru"));
    QCOMPARE(f.table().state(), kar::DataSetState::Edit);
    QVERIFY(nama->dataModified());
    // Edit goes off while Post and Cancel come on; the move buttons still show the table on its
    // first row.
    QCOMPARE(f.enabledButtons(), QString("0011110111"));
    // Not written yet.
    QCOMPARE(*f.employees()[0][1], std::string("Nama 1"));

    // Leaving the row posts the pending change first. The state, the row shown and the stored text
    // are checked separately, because a move that dropped the edit would still show row 2.
    QVERIFY(f.clickNavigator("Next"));
    QVERIFY(f.boxes().empty());
    QCOMPARE(f.table().state(), kar::DataSetState::Browse);
    QCOMPARE(f.shownRow(), QString("2|Nama 2|Perempuan|Kota 2"));
    QCOMPARE(*f.employees()[0][1], std::string("Nama 1 Baru"));
    // Coming back shows the edited text from the data set, not just from the database file.
    QVERIFY(f.clickNavigator("Prior"));
    QCOMPARE(f.shownRow(), QString("1|Nama 1 Baru|Laki-laki|Kota 1"));
}

void TestNavigator::typingIntoEmptyTableStartsNewRow()
{
    ProgramFixture f;
    QVERIFY(f.start({}));
    // With no row to edit, the first key starts an insert instead of an edit, and the typed text
    // must survive that change of state.
    ProgramFixture::typeInto(f.dbEdit("DBsn"), "77");
    QCOMPARE(f.table().state(), kar::DataSetState::Insert);
    QCOMPARE(f.dbEdit("DBsn")->text(), QString("77"));
    ProgramFixture::typeInto(f.dbEdit("DBnama"), "Sari");
    QVERIFY(f.clickNavigator("Post"));
    QVERIFY(f.boxes().empty());
    const auto rows = f.employees();
    QCOMPARE(int(rows.size()), 1);
    QCOMPARE(*rows[0][0], std::string("77"));
    QCOMPARE(*rows[0][1], std::string("Sari"));
    QCOMPARE(f.shownRow(), QString("77|Sari||"));
}

void TestNavigator::postAndCancel()
{
    ProgramFixture f;
    QVERIFY(f.start(employees(2)));
    kar::DBEdit* kota = f.dbEdit("DBtgllahir");
    // The selection makes the typed text replace "Kota 1" instead of being added to it. This edit
    // shows the fourth column, index 3 in the rows read back.
    kota->selectAll();
    ProgramFixture::typeInto(kota, "Medan");
    // Cancel has to restore the old text and clear the modified mark, and nothing may have reached
    // the database.
    QVERIFY(f.clickNavigator("Cancel"));
    QCOMPARE(kota->text(), QString("Kota 1"));
    QVERIFY(!kota->dataModified());
    QCOMPARE(*f.employees()[0][3], std::string("Kota 1"));

    // The same change once more, now posted, which also shows that a cancelled edit does not stop
    // the next one.
    kota->selectAll();
    ProgramFixture::typeInto(kota, "Medan");
    QVERIFY(f.clickNavigator("Post"));
    QCOMPARE(f.table().state(), kar::DataSetState::Browse);
    QCOMPARE(*f.employees()[0][3], std::string("Medan"));
    QCOMPARE(kota->text(), QString("Medan"));
    QVERIFY(f.boxes().empty());
}

void TestNavigator::insertAndPostLeavesFotoEmpty()
{
    ProgramFixture f;
    QVERIFY(f.start(employees(2)));
    // Inserting from the second row shows that the blank row does not take over the values of the
    // row it started from.
    QVERIFY(f.clickNavigator("Next"));
    QVERIFY(f.clickNavigator("Insert"));
    QCOMPARE(f.shownRow(), QString("|||"));
    ProgramFixture::typeInto(f.dbEdit("DBsn"), "9");
    ProgramFixture::typeInto(f.dbEdit("DBnama"), "Budi");
    ProgramFixture::typeInto(f.dbEdit("DBjeniskelamin"), "Laki-laki");
    ProgramFixture::typeInto(f.dbEdit("DBtgllahir"), "Medan");
    QVERIFY(f.clickNavigator("Post"));
    QVERIFY(f.boxes().empty());
    // The new row is the current one.
    QCOMPARE(f.shownRow(), QString("9|Budi|Laki-laki|Medan"));
    const auto rows = f.query("SELECT foto FROM tbkaryawan WHERE sn = '9'");
    QCOMPARE(int(rows.size()), 1);
    // The photo was never typed, so null and empty text are both accepted. The null test comes
    // first because an empty optional must not be dereferenced.
    QVERIFY(!rows[0][0] || rows[0][0]->empty());
}

void TestNavigator::failedPostKeepsEdit()
{
    ProgramFixture f;
    QVERIFY(f.start(employees(3)));
    kar::DBEdit* sn = f.dbEdit("DBsn");
    sn->selectAll();
    ProgramFixture::typeInto(sn, "2"); // the key of the second row
    // True here means only that the button could be clicked; that the post failed shows in the box
    // and in the state below.
    QVERIFY(f.clickNavigator("Post"));

    QCOMPARE(int(f.boxes().size()), 1);
    QCOMPARE(f.boxes()[0].request.caption, QString("Tasveri_mivok"));
    QCOMPARE(f.boxes()[0].request.icon, kar::BoxIcon::Error);
    QCOMPARE(f.table().state(), kar::DataSetState::Edit);
    QCOMPARE(sn->text(), QString("2"));
    // Post and Cancel are the eighth and ninth buttons, so they sit at indexes 7 and 8 of the
    // text.
    QCOMPARE(f.enabledButtons().mid(7, 2), QString("11")); // Post and Cancel still on
    QCOMPARE(*f.employees()[0][0], std::string("1"));

    // Moving off tries the post again: refused, the row stays where it is.
    f.clearBoxes();
    QVERIFY(f.clickNavigator("Next"));
    QCOMPARE(int(f.boxes().size()), 1);
    QCOMPARE(f.table().state(), kar::DataSetState::Edit);
    QCOMPARE(f.table().currentIndex(), 0);

    // A better number goes through.
    f.clearBoxes();
    // Keys 1 to 3 are taken, so 4 is free and the same pending edit can be posted without starting
    // over.
    sn->selectAll();
    ProgramFixture::typeInto(sn, "4");
    QVERIFY(f.clickNavigator("Post"));
    QVERIFY(f.boxes().empty());
    QCOMPARE(*f.employees()[0][0], std::string("4"));
}

void TestNavigator::deleteAsks_data()
{
    // The box answer travels as an int and is cast back to BoxButton in deleteAsks().
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("rowsLeft");
    QTest::addColumn<QString>("shownSn");
    QTest::newRow("Cancel keeps the row") << int(kar::BoxButton::Cancel) << 3 << "2";
    QTest::newRow("closing the box keeps the row") << int(kar::BoxButton::None) << 3 << "2";
    // Row 2 is deleted, so row 3 moves up into its place and is shown.
    QTest::newRow("OK deletes, the next row follows") << int(kar::BoxButton::Ok) << 2 << "3";
}

void TestNavigator::deleteAsks()
{
    QFETCH(int, answer);
    QFETCH(int, rowsLeft);
    QFETCH(QString, shownSn);

    ProgramFixture f;
    QVERIFY(f.start(employees(3)));
    QVERIFY(f.clickNavigator("Next"));
    // The answer is set before the click, because the question is asked and answered while the
    // click is being handled.
    f.answerNext(static_cast<kar::BoxButton>(answer));
    QVERIFY(f.clickNavigator("Delete"));

    QCOMPARE(int(f.boxes().size()), 1);
    const kar::BoxRequest& box = f.boxes()[0].request;
    QCOMPARE(box.caption, QString("Confirm"));
    QCOMPARE(box.text, QString("Delete record?"));
    QCOMPARE(box.icon, kar::BoxIcon::Question);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(box.buttons, (std::vector<kar::BoxButton>{kar::BoxButton::Ok, kar::BoxButton::Cancel}));
    QCOMPARE(box.defaultButton, kar::BoxButton::Ok);
    QVERIFY(box.centerOnScreen);

    // The count read from the database and the data set's own count must agree, so a row removed
    // from only one of them is caught.
    QCOMPARE(int(f.employees().size()), rowsLeft);
    QCOMPARE(f.table().recordCount(), rowsLeft);
    QCOMPARE(f.dbEdit("DBsn")->text(), shownSn);
}

void TestNavigator::deleteOfLastRowGoesToPrevious()
{
    ProgramFixture f;
    QVERIFY(f.start(employees(2)));
    // Nothing follows the last row, so after the delete the one before it must become current.
    QVERIFY(f.clickNavigator("Last"));
    QVERIFY(f.clickNavigator("Delete"));
    QCOMPARE(f.dbEdit("DBsn")->text(), QString("1"));
    // Deleting the only row left leaves blank edits and the same buttons as a table opened empty.
    QVERIFY(f.clickNavigator("Delete"));
    QCOMPARE(f.shownRow(), QString("|||"));
    QCOMPARE(f.enabledButtons(), QString("0000101001"));
    QVERIFY(f.employees().empty());
}

void TestNavigator::readOnlyFileRefusesTyping()
{
    ProgramFixture f;
    QVERIFY(f.start(employees(3)));
    reopenReadOnly(f);
    QVERIFY(f.table().active());
    // The table opens and shows its rows; only changing them is ruled out.
    QVERIFY(!f.table().canModify());
    QCOMPARE(f.shownRow(), QString("1|Nama 1|Laki-laki|Kota 1"));
    // Moving only.
    QCOMPARE(f.enabledButtons(), QString("0011000000"));
    kar::DBEdit* nama = f.dbEdit("DBnama");
    QVERIFY(nama->isReadOnly());
    // The key must be dropped quietly: the text stays, no edit starts and no box appears.
    ProgramFixture::typeInto(nama, "x");
    QCOMPARE(nama->text(), QString("Nama 1"));
    QCOMPARE(f.table().state(), kar::DataSetState::Browse);
    QVERIFY(f.boxes().empty());
}

void TestNavigator::editsFollowMovesAndClose()
{
    ProgramFixture f;
    QVERIFY(f.start(employees(3)));
    // The moves and changes here go straight to the data set, not through the navigator, so the
    // edits must follow its notifications by themselves.
    f.table().last();
    QCOMPARE(f.shownRow(), QString("3|Nama 3|Laki-laki|Kota 3"));
    // A value set through the field shows at once.
    f.table().fieldByName("nama").setAsString("Lain");
    QCOMPARE(f.dbEdit("DBnama")->text(), QString("Lain"));
    // Cancelling brings back the stored text, though the change never came from the edit.
    f.table().cancel();
    QCOMPARE(f.dbEdit("DBnama")->text(), QString("Nama 3"));

    f.table().close();
    QCOMPARE(f.shownRow(), QString("|||"));
    QVERIFY(f.dbEdit("DBsn")->isReadOnly());
    // Opening again starts at the first row, not at row 3 where the table was closed, and the
    // edits accept typing again.
    f.table().open();
    QCOMPARE(f.shownRow(), QString("1|Nama 1|Laki-laki|Kota 1"));
    QVERIFY(!f.dbEdit("DBsn")->isReadOnly());
}

void TestNavigator::textComesBackByteForByte()
{
    ProgramFixture f;
    // Has characters of two, three and four bytes in UTF-8; the last needs two UTF-16 units in a
    // QString, so a conversion that splits or narrows characters would show.
    const std::string name = "S\xC3\xAEti \xE6\x9D\x8E \xF0\x9F\x98\x80"; // Sîti 李 😀
    QVERIFY(f.start({{"1", name, "", "", ""}, {"2", "b", "", "", ""}}));
    QCOMPARE(f.dbEdit("DBnama")->text().toStdString(), name);
    kar::DBEdit* kota = f.dbEdit("DBtgllahir");
    ProgramFixture::typeInto(kota, QString::fromUtf8("\xE6\x9D\xB1\xE4\xBA\xAC"));
    // The move posts the typed text; no separate Post is needed.
    QVERIFY(f.clickNavigator("Next"));
    const auto rows = f.employees();
    QCOMPARE(*rows[0][1], name);
    QCOMPARE(*rows[0][3], std::string("\xE6\x9D\xB1\xE4\xBA\xAC"));

    // Longer than a line edit holds by default: shown and written whole.
    const std::string longName(40000, 'n');
    f.stop();
    QVERIFY(f.start({{"1", longName, "", "", ""}, {"2", "b", "", "", ""}}));
    QCOMPARE(f.dbEdit("DBnama")->text().size(), qsizetype(40000));
    // Moves the cursor to the end without selecting, so the x is added and the stored text must be
    // 40001 characters long.
    f.dbEdit("DBnama")->end(false);
    ProgramFixture::typeInto(f.dbEdit("DBnama"), "x");
    QVERIFY(f.clickNavigator("Next"));
    QCOMPARE(*f.employees()[0][1], longName + "x");
}

// Makes the QApplication that the widgets need and runs the slots. The moc file is included below
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestNavigator)
#include "test_navigator.moc"
