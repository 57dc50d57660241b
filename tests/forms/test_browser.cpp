// The browser window: its definition, focus and keys, "Karyawan Baru", and
// closing with unposted changes.

#include <QAccessible>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "support_fixture.h"

#include "Unit1.h"
#include "Unit2.h"
#include "controls/DBEdit.h"
#include "controls/DBNavigator.h"
#include "controls/ImageBox.h"
#include "data/DataSet.h"

using fixture::ProgramFixture;

// Runs the real program inside a ProgramFixture and checks its browser window by finding controls
// under their object names and pressing keys or buttons as a user would. Each test builds its own
// fixture and starts it with two sample employees before touching a window, so nothing typed or
// clicked in one run reaches the next. Slots ending in _data supply rows to the slot of the same
// name, which then runs once per row with a fresh program. Results are read back through the
// fixture: message boxes from boxes(), stored rows from employees() and query(), and the editing
// state from table().
class TestBrowser : public QObject {
    Q_OBJECT
private slots:
    void windowAttributes();
    void controls_data();
    void controls();
    void bindings_data();
    void bindings();
    void accessibleNames();
    void nothingFollowsResize();
    void focusAndTabOrder();
    void enterOnlyOnFocusedButtonAndEscNothing();
    void karyawanBaruTwiceOnlyRaises();
    void close_data();
    void close();
    void closeWithoutChangesEndsAtOnce_data();
    void closeWithoutChangesEndsAtOnce();
};

// The expected size is the outer size less its frame: 484 - 2*4 = 476 wide, and 264 - 2*4 - 19 =
// 237 high. The timer is checked here too, as it must already be running once start() returns.
void TestBrowser::windowAttributes()
{
    ProgramFixture f;
    QVERIFY(f.start(fixture::sampleEmployees(2)));
    TFKaryawan* w = f.browser();
    QCOMPARE(w->windowTitle(), QString("Karyawan"));
    QCOMPARE(w->objectName(), QString("FKaryawan"));
    QVERIFY(w->isWindow());
    // Client area of the outer 484 x 264 (4 px border, 19 px title bar).
    QCOMPARE(w->size(), QSize(476, 237));
    QCOMPARE(w->pos(), QPoint(147, 115));
    QVERIFY(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    // value(0) yields an empty string when the font has no family list, so that case fails the
    // comparison instead of indexing out of range.
    QCOMPARE(w->font().families().value(0), QString("MS Sans Serif"));
    QCOMPARE(w->font().pointSize(), 8);
    // A layout would move the children by itself and defeat the fixed rectangles that controls()
    // compares.
    QVERIFY(w->layout() == nullptr);
    QVERIFY(f.browser()->Timer1.enabled());
    QCOMPARE(f.browser()->Timer1.interval(), 1000);
}

// Rectangles are relative to the parent named in the second column. Image1 at (12, 8) inside
// Panel1 at (312, 32) therefore sits at (324, 40) in the window. The caption is compared for
// labels and push buttons only.
void TestBrowser::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::newRow("Label1") << "Label1" << "FKaryawan" << QRect(8, 48, 15, 13) << "SN";
    QTest::newRow("Label2") << "Label2" << "FKaryawan" << QRect(8, 88, 31, 13) << "NAMA";
    QTest::newRow("Label3") << "Label3" << "FKaryawan" << QRect(8, 120, 64, 13) << "Jenis Kelamin";
    QTest::newRow("Label4") << "Label4" << "FKaryawan" << QRect(8, 155, 62, 13) << "Tempat Lahir";
    QTest::newRow("DBsn") << "DBsn" << "FKaryawan" << QRect(104, 48, 169, 21) << "";
    QTest::newRow("DBnama") << "DBnama" << "FKaryawan" << QRect(104, 81, 169, 21) << "";
    QTest::newRow("DBjeniskelamin") << "DBjeniskelamin" << "FKaryawan" << QRect(104, 116, 169, 21) << "";
    QTest::newRow("DBtgllahir") << "DBtgllahir" << "FKaryawan" << QRect(104, 152, 169, 21) << "";
    QTest::newRow("Panel1") << "Panel1" << "FKaryawan" << QRect(312, 32, 113, 137) << "";
    QTest::newRow("Image1") << "Image1" << "Panel1" << QRect(12, 8, 89, 121) << "";
    QTest::newRow("DBNavigator1") << "DBNavigator1" << "FKaryawan" << QRect(8, 184, 200, 18) << "";
    QTest::newRow("Button1") << "Button1" << "FKaryawan" << QRect(392, 192, 81, 33) << "Karyawan Baru";
}

// Looks the control up by name, checks its parent, then applies the checks that fit its class. The
// casts are independent tests, so a control may pass through more than one of them.
void TestBrowser::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);

    ProgramFixture f;
    QVERIFY(f.start(fixture::sampleEmployees(2)));
    QWidget* w = ProgramFixture::control(f.browser(), name);
    QVERIFY(w);
    QCOMPARE(w->parentWidget()->objectName(), parent);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // Labels size themselves to their captions: they keep their place
        // and only grow where the face is wider than the designed one.
        QCOMPARE(label->text(), caption);
        QCOMPARE(label->pos(), geometry.topLeft());
        QVERIFY(label->width() >= geometry.width());
        QVERIFY(label->width() >= label->sizeHint().width());
        // right() is x + width - 1, so a label starting at x = 8 may grow to 96 pixels (right edge
        // 103) before it reaches the boxes at x = 104.
        QVERIFY(label->geometry().right() < 104); // clear of the edit boxes
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    } else {
        QCOMPARE(w->geometry(), geometry);
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        QCOMPARE(button->text(), caption);
        QVERIFY(!button->isDefault());
    }
    // QLabel derives from QFrame, so the cast alone would match the labels as well; the name
    // limits these checks to the panel.
    if (auto* panel = qobject_cast<QFrame*>(w); panel && name == "Panel1") {
        QCOMPARE(panel->frameShadow(), QFrame::Raised);
        QCOMPARE(panel->focusPolicy(), Qt::NoFocus);
    }
    if (auto* image = qobject_cast<kar::ImageBox*>(w)) {
        QVERIFY(image->stretch());
        QVERIFY(image->isVisible());
    }
}

// The comparison is case-sensitive, so the field names must keep exactly this mix of capitals.
// DBtgllahir is bound to Tempatlahir, in line with its label, not with its own name.
void TestBrowser::bindings_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("field");
    QTest::newRow("DBsn") << "DBsn" << "sn";
    QTest::newRow("DBnama") << "DBnama" << "Nama";
    QTest::newRow("DBjeniskelamin") << "DBjeniskelamin" << "jeniskelamin";
    QTest::newRow("DBtgllahir") << "DBtgllahir" << "Tempatlahir";
}

// Checks the binding both as text and as a live link. The reference string alone could match while
// pointing nowhere, so the resolved pointer is also compared with the address of dskar, which
// belongs to the entry window.
void TestBrowser::bindings()
{
    QFETCH(QString, name);
    QFETCH(QString, field);
    ProgramFixture f;
    QVERIFY(f.start(fixture::sampleEmployees(2)));
    kar::DBEdit* e = f.dbEdit(name);
    QCOMPARE(e->dataSourceReference(), QString("FInputKaryawan.dskar"));
    QCOMPARE(e->dataField(), field);
    QVERIFY(e->dataSource() == &f.entry()->dskar);
    QVERIFY(e->field() != nullptr);
    // The navigator must share the data source of the edit boxes, or its buttons would move a
    // different row from the one shown.
    QVERIFY(f.navigator()->dataSource() == &f.entry()->dskar);
}

// A screen reader hears each edit box by its label and each navigator
// button by its action.
void TestBrowser::accessibleNames()
{
    ProgramFixture f;
    QVERIFY(f.start(fixture::sampleEmployees(2)));
    const std::pair<const char*, const char*> edits[] = {
        {"DBsn", "SN"}, {"DBnama", "NAMA"}, {"DBjeniskelamin", "Jenis Kelamin"}, {"DBtgllahir", "Tempat Lahir"}};
    for (const auto& [name, label] : edits) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(f.dbEdit(name));
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::EditableText);
        QCOMPARE(a->text(QAccessible::Name), QString(label));
        // Compared with the live text instead of a fixed value, so the check holds whatever the
        // sample row contains.
        QCOMPARE(a->text(QAccessible::Value), f.dbEdit(name)->text());
    }
    // The cast relies on the navigator's enum running from 0 to kButtonCount - 1 without gaps.
    for (int i = 0; i < kar::DBNavigator::kButtonCount; ++i) {
        const auto b = static_cast<kar::DBNavigator::Button>(i);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(f.navigator()->button(b));
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Name), kar::DBNavigator::buttonName(b));
        // Enabled and disabled buttons are both covered: the reported state has to mirror whatever
        // the button is at this moment.
        QCOMPARE(a->state().disabled, !f.navigator()->button(b)->isEnabled());
    }
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(
        ProgramFixture::control<QPushButton>(f.browser(), "Button1"));
    QCOMPARE(button->role(), QAccessible::Button);
    QCOMPARE(button->text(QAccessible::Name), QString("Karyawan Baru"));
}

// Records the geometry of the child widgets, then changes the window size in two ways, by resize()
// and by maximizing, and expects the same rectangles after both.
void TestBrowser::nothingFollowsResize()
{
    ProgramFixture f;
    QVERIFY(f.start(fixture::sampleEmployees(2)));
    std::vector<std::pair<QWidget*, QRect>> before;
    // findChildren() searches the whole tree and can return widgets that are windows of their own;
    // those are left out because their geometry is in screen coordinates, not relative to a
    // parent.
    for (QWidget* child : f.browser()->findChildren<QWidget*>())
        if (!child->isWindow())
            before.emplace_back(child, child->geometry());
    f.browser()->resize(900, 700);
    // Lets pending resize and layout events run first; comparing earlier could pass before a child
    // had a chance to move.
    QCoreApplication::processEvents();
    for (const auto& [child, geometry] : before)
        QCOMPARE(child->geometry(), geometry);
    f.browser()->showMaximized();
    QCoreApplication::processEvents();
    for (const auto& [child, geometry] : before)
        QCOMPARE(child->geometry(), geometry);
}

void TestBrowser::focusAndTabOrder()
{
    ProgramFixture f;
    QVERIFY(f.start(fixture::sampleEmployees(2)));
    TFKaryawan* w = f.browser();
    QCOMPARE(w->focusWidget(), f.dbEdit("DBsn"));

    // The chain of tab stops from DBsn, once round.
    QStringList order;
    QWidget* at = f.dbEdit("DBsn");
    // The focus chain also links widgets that Tab skips, so only those with TabFocus are noted.
    // The body runs before the test so that DBsn itself is recorded, and the limit of 20 names
    // ends a walk that keeps meeting tab stops without returning to DBsn.
    do {
        if (at->focusPolicy() & Qt::TabFocus)
            order << at->objectName();
        at = at->nextInFocusChain();
    } while (at != f.dbEdit("DBsn") && order.size() < 20);
    QCOMPARE(order, QStringList({"DBsn", "DBnama", "DBjeniskelamin", "DBtgllahir", "Button1"}));
    // These controls can be used with the mouse but must not be tab stops. The name is passed as
    // the message so that a failure tells which one broke the rule.
    for (const char* name : {"Panel1", "Image1", "DBNavigator1", "First", "Post", "Refresh"})
        QVERIFY2(!(ProgramFixture::control(w, name)->focusPolicy() & Qt::TabFocus), name);
}

void TestBrowser::enterOnlyOnFocusedButtonAndEscNothing()
{
    ProgramFixture f;
    QVERIFY(f.start(fixture::sampleEmployees(2)));
    auto* button = ProgramFixture::control<QPushButton>(f.browser(), "Button1");
    kar::DBEdit* sn = f.dbEdit("DBsn");

    // Enter and Esc in an edit box: nothing happens.
    sn->setFocus();
    // Return is the main key and Enter the one on the keypad; Qt reports them as different keys,
    // so both are sent.
    QTest::keyClick(sn, Qt::Key_Return);
    QTest::keyClick(sn, Qt::Key_Enter);
    QTest::keyClick(sn, Qt::Key_Escape);
    QVERIFY(!f.entry()->isVisible());
    // Still the key of the first sample row, so Escape neither cleared nor changed the text.
    QCOMPARE(sn->text(), QString("1"));
    QVERIFY(f.browser()->isVisible());

    // Enter on the focused button presses it.
    button->setFocus();
    // Escape is sent while the entry window is still hidden, so its later appearance can only come
    // from Return.
    QTest::keyClick(button, Qt::Key_Escape);
    QVERIFY(!f.entry()->isVisible());
    QTest::keyClick(button, Qt::Key_Return);
    QVERIFY(f.entry()->isVisible());
    QVERIFY(f.boxes().empty());
}

void TestBrowser::karyawanBaruTwiceOnlyRaises()
{
    ProgramFixture f;
    QVERIFY(f.start(fixture::sampleEmployees(2)));
    auto* button = ProgramFixture::control<QPushButton>(f.browser(), "Button1");
    TFInputKaryawan* entry = f.entry();

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(entry->isVisible());
    // Whatever the entry window holds stays as it is.
    const QList<QLineEdit*> edits = entry->findChildren<QLineEdit*>();
    // Each box gets a text made from its own name, such as "ditulis Edit1", so a reset or a swap
    // between boxes would show. The search is recursive and takes in line edits nested inside
    // other controls.
    for (QLineEdit* e : edits)
        e->setText("ditulis " + e->objectName());
    const QRect placed = entry->geometry();

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(entry->isVisible());
    QVERIFY(f.entry() == entry);
    // The program still has its two forms; a second click that built another entry window would
    // raise the count.
    QCOMPARE(int(f.app().forms().size()), 2);
    QCOMPARE(entry->geometry(), placed);
    for (QLineEdit* e : edits)
        QCOMPARE(e->text(), "ditulis " + e->objectName());

    // Hidden by its close box, shown again with the same contents.
    entry->close();
    QVERIFY(!entry->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(entry->isVisible());
    for (QLineEdit* e : edits)
        QCOMPARE(e->text(), "ditulis " + e->objectName());
    QVERIFY(f.boxes().empty());
    QVERIFY(f.browser()->isVisible());
}

// Closing the browser with unposted typing posts it first, as leaving the
// row would; a refused post shows the error and the browser stays open.
void TestBrowser::close_data()
{
    // insert says whether Insert is clicked before typing, closes is the expected result of
    // close(), and rows is the number of stored employees afterwards. The sample keys are 1 and 2
    // with row 1 current, so changing its sn to 2 or inserting another 1 clashes, while a new 3
    // brings the count to three.
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("insert");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<int>("rows");
    QTest::newRow("edit posts") << "DBnama" << "Citra" << false << true << 2;
    QTest::newRow("new row posts") << "DBsn" << "3" << true << true << 3;
    QTest::newRow("edit refused (key taken)") << "DBsn" << "2" << false << false << 2;
    QTest::newRow("new row refused (key taken)") << "DBsn" << "1" << true << false << 2;
}

void TestBrowser::close()
{
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(bool, insert);
    QFETCH(bool, closes);
    QFETCH(int, rows);

    ProgramFixture f;
    QVERIFY(f.start(fixture::sampleEmployees(2)));
    if (insert)
        QVERIFY(f.clickNavigator("Insert"));
    // Taken after the Insert click, so the selection and typing below apply to the new row.
    kar::DBEdit* edit = f.dbEdit(box);
    // Without the selection the typing would add to the old text, giving for example "12" where
    // "2" is meant.
    edit->selectAll();
    ProgramFixture::typeInto(edit, typed);
    // Makes sure the typing left an unposted change; otherwise close() would have nothing to post
    // and the test would prove nothing.
    QVERIFY(f.table().state() != kar::DataSetState::Browse);

    // QWidget::close() returns false when the close event is ignored, which is how a refused post
    // shows itself here.
    QCOMPARE(f.browser()->close(), closes);
    QCOMPARE(f.browser()->isVisible(), !closes);
    QCOMPARE(int(f.employees().size()), rows);
    if (closes) {
        QVERIFY(f.boxes().empty());
        QCOMPARE(f.table().state(), kar::DataSetState::Browse);
        const std::string column = box == "DBsn" ? "sn" : "nama";
        // Asks the database itself, not the edit box, and expects exactly one row with the typed
        // value.
        QCOMPARE(int(f.query("SELECT 1 FROM tbkaryawan WHERE " + column + " = '" + typed.toStdString() + "'").size()),
                 1);
    } else {
        // One refusal gives one box. The checks after it make sure the user can correct the entry:
        // same editing state, typed text still there, stored rows untouched.
        QCOMPARE(int(f.boxes().size()), 1);
        QCOMPARE(f.boxes()[0].request.caption, QString("Tasveri_mivok"));
        QCOMPARE(f.table().state(), insert ? kar::DataSetState::Insert : kar::DataSetState::Edit);
        QCOMPARE(edit->text(), typed);
        QCOMPARE(f.employees(), fixture::sampleEmployees(2));
    }
}

void TestBrowser::closeWithoutChangesEndsAtOnce_data()
{
    // Names of navigator buttons to click before closing, separated by spaces.
    QTest::addColumn<QString>("clicks");
    QTest::newRow("browsing") << "";
    QTest::newRow("Edit, nothing typed") << "Edit";
    QTest::newRow("Insert, nothing typed") << "Insert";
}

// Being in edit or insert state is not a change in itself: closing must succeed without a box and
// must not store a blank row after Insert.
void TestBrowser::closeWithoutChangesEndsAtOnce()
{
    QFETCH(QString, clicks);
    ProgramFixture f;
    QVERIFY(f.start(fixture::sampleEmployees(2)));
    for (const QString& click : clicks.split(' ', Qt::SkipEmptyParts))
        QVERIFY(f.clickNavigator(click));
    QVERIFY(f.browser()->close());
    QVERIFY(f.boxes().empty());
    QCOMPARE(f.employees(), fixture::sampleEmployees(2));
}

// Supplies main() and runs the slots. The class is declared in a source file, so its moc output
// has to be included below.
QTEST_MAIN(TestBrowser)
#include "test_browser.moc"
