// The browser from the keyboard: every navigator action by its key, from
// each of the four edit boxes, only while its button is enabled; the edit
// boxes keep their own keys; Tab order, Enter and Esc stay as they were.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "support_fixture.h"

#include "Unit1.h"
#include "Unit2.h"
#include "controls/DBEdit.h"
#include "controls/DBNavigator.h"
#include "data/DataSet.h"

using fixture::ProgramFixture;
using Nav = kar::DBNavigator;

namespace {

const char* const kEdits[] = {"DBsn", "DBnama", "DBjeniskelamin", "DBtgllahir"};

std::vector<fixture::Row> employees(int count)
{
    std::vector<fixture::Row> rows;
    for (int i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        rows.push_back({n, "Nama " + n, "Laki-laki", "Kota " + n, ""});
    }
    return rows;
}

// Shows the browser and waits until it is the active window, as it is for
// the clerk: the navigator's keys belong to the active window.
bool activate(ProgramFixture& f)
{
    // The rows have no photos: the follower would report them while we wait.
    f.browser()->Timer1.setEnabled(false);
    f.browser()->show();
    f.browser()->activateWindow();
    return QTest::qWaitForWindowActive(f.browser());
}

// Presses `key` in the focused `edit`, then lets the button's animated
// click (a tenth of a second) and any box it asks for come and go.
void press(QWidget* edit, QKeyCombination key)
{
    QTest::keyClick(edit, key.key(), key.keyboardModifiers());
    QTest::qWait(250);
}

QString sn(ProgramFixture& f)
{
    return f.dbEdit("DBsn")->text();
}

} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT
private slots:
    void keysAreTheButtonsOwn();
    void everyActionFromEveryEdit_data();
    void everyActionFromEveryEdit();
    void disabledButtonsIgnoreTheirKeys();
    void editBoxesKeepTheirOwnKeys();
    void tabOrderEnterAndEscUnchanged();
};

// Each button carries its key: the accessible action reports it as its key
// binding and the tool tip names it; no two buttons share a key.
void TestKeyboard::keysAreTheButtonsOwn()
{
    ProgramFixture f;
    QVERIFY(f.start(employees(3)));
    const QStringList expected = {"Ctrl+Home", "Ctrl+PgUp", "Ctrl+PgDown", "Ctrl+End", "Alt+Ins",
                                  "Alt+Del", "F2", "Ctrl+Return", "Alt+Backspace", "F5"};
    QSet<QString> seen;
    for (int i = 0; i < Nav::kButtonCount; ++i) {
        const auto b = static_cast<Nav::Button>(i);
        QToolButton* button = f.navigator()->button(b);
        const QString key = Nav::shortcut(b).toString(QKeySequence::PortableText);
        QCOMPARE(key, expected[i]);
        QCOMPARE(button->shortcut(), Nav::shortcut(b));
        QVERIFY(!seen.contains(key));
        seen.insert(key);
        QVERIFY2(button->toolTip().startsWith(Nav::displayName(b)), qPrintable(button->toolTip()));
        QVERIFY2(button->toolTip().contains(Nav::shortcut(b).toString(QKeySequence::NativeText)),
                 qPrintable(button->toolTip()));

        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button);
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::Button);
        QCOMPARE(a->text(QAccessible::Name), Nav::displayName(b));
        QAccessibleActionInterface* actions = a->actionInterface();
        QVERIFY(actions);
        QCOMPARE(actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()), QStringList{key});
    }
}

void TestKeyboard::everyActionFromEveryEdit_data()
{
    QTest::addColumn<QString>("edit");
    for (const char* name : kEdits)
        QTest::newRow(name) << QString(name);
}

// A walk through all ten actions with the focus in one edit box: moves,
// edit and cancel, a typed change posted, insert and cancel, refresh, and a
// delete answered from the keyboard with Enter (the box's default, OK).
void TestKeyboard::everyActionFromEveryEdit()
{
    QFETCH(QString, edit);
    ProgramFixture f;
    QVERIFY(f.start(employees(3)));
    QVERIFY(activate(f));
    kar::DBEdit* box = f.dbEdit(edit);
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    kar::DataSet& t = f.table();

    press(box, Qt::CTRL | Qt::Key_End);
    QCOMPARE(sn(f), QString("3"));
    press(box, Qt::CTRL | Qt::Key_PageUp);
    QCOMPARE(sn(f), QString("2"));
    press(box, Qt::CTRL | Qt::Key_Home);
    QCOMPARE(sn(f), QString("1"));
    press(box, Qt::CTRL | Qt::Key_PageDown);
    QCOMPARE(sn(f), QString("2"));

    press(box, QKeyCombination(Qt::Key_F2));
    QCOMPARE(t.state(), kar::DataSetState::Edit);
    press(box, Qt::ALT | Qt::Key_Backspace);
    QCOMPARE(t.state(), kar::DataSetState::Browse);

    box->selectAll();
    QTest::keyClicks(box, "Baru");
    QCOMPARE(t.state(), kar::DataSetState::Edit);
    press(box, Qt::CTRL | Qt::Key_Return);
    QCOMPARE(t.state(), kar::DataSetState::Browse);
    QCOMPARE(box->text(), QString("Baru"));
    QCOMPARE(f.employees().size(), size_t(3));

    press(box, Qt::ALT | Qt::Key_Insert);
    QCOMPARE(t.state(), kar::DataSetState::Insert);
    QCOMPARE(sn(f), QString());
    press(box, Qt::ALT | Qt::Key_Backspace);
    QCOMPARE(t.state(), kar::DataSetState::Browse);

    press(box, QKeyCombination(Qt::Key_F5));
    QCOMPARE(t.state(), kar::DataSetState::Browse);
    QCOMPARE(int(f.boxes().size()), 0);

    // Delete asks first; the fixture answers with the box's default, as
    // Enter does in the real box (tests/e2e answer it with real keys).
    const QString deleted = sn(f);
    press(box, Qt::ALT | Qt::Key_Delete);
    QCOMPARE(int(f.boxes().size()), 1);
    QCOMPARE(f.boxes()[0].request.text, QString("Delete record?"));
    QCOMPARE(f.boxes()[0].request.defaultButton, kar::BoxButton::Ok);
    QCOMPARE(f.employees().size(), size_t(2));
    QVERIFY(sn(f) != deleted);
    // The focus stays where the clerk was.
    QTRY_VERIFY(box->hasFocus());
}

// A key does nothing while its button is disabled: on the first row First
// and Prior, while browsing Post and Cancel, with the table closed all ten.
void TestKeyboard::disabledButtonsIgnoreTheirKeys()
{
    ProgramFixture f;
    QVERIFY(f.start(employees(2)));
    QVERIFY(activate(f));
    kar::DBEdit* box = f.dbEdit("DBnama");
    box->setFocus();
    QCOMPARE(f.enabledButtons(), QString("0011111001"));
    press(box, Qt::CTRL | Qt::Key_PageUp);
    press(box, Qt::CTRL | Qt::Key_Return);
    press(box, Qt::ALT | Qt::Key_Backspace);
    QCOMPARE(sn(f), QString("1"));
    QCOMPARE(f.table().state(), kar::DataSetState::Browse);

    f.table().close();
    QCOMPARE(f.enabledButtons(), QString("0000000000"));
    for (int i = 0; i < Nav::kButtonCount; ++i) {
        const QKeyCombination key = Nav::shortcut(static_cast<Nav::Button>(i))[0];
        press(box, key);
    }
    QVERIFY(!f.table().active());
    QVERIFY(f.boxes().empty());
}

// The edit boxes' own keys stay theirs: Ctrl+Insert copies, Shift+Insert
// pastes, Ctrl+Z undoes, Ctrl+Delete deletes a word, Home and End move the
// caret, and none of them moves the row or asks to delete it.
void TestKeyboard::editBoxesKeepTheirOwnKeys()
{
    ProgramFixture f;
    QVERIFY(f.start(employees(3)));
    QVERIFY(activate(f));
    press(f.dbEdit("DBsn"), Qt::CTRL | Qt::Key_PageDown);
    kar::DBEdit* box = f.dbEdit("DBtgllahir");
    box->setFocus();
    QCOMPARE(box->text(), QString("Kota 2"));

    box->selectAll();
    QApplication::clipboard()->clear();
    press(box, Qt::CTRL | Qt::Key_Insert);
    QCOMPARE(QApplication::clipboard()->text(), QString("Kota 2"));

    press(box, QKeyCombination(Qt::Key_Home));
    QCOMPARE(box->cursorPosition(), 0);
    press(box, Qt::CTRL | Qt::Key_Delete);
    QCOMPARE(box->text(), QString("2")); // the word and the blank after it
    press(box, Qt::CTRL | Qt::Key_Z);
    QCOMPARE(box->text(), QString("Kota 2"));
    press(box, QKeyCombination(Qt::Key_End));
    QCOMPARE(box->cursorPosition(), 6);
    press(box, Qt::SHIFT | Qt::Key_Insert);
    QCOMPARE(box->text(), QString("Kota 2Kota 2"));

    QCOMPARE(sn(f), QString("2"));
    QVERIFY(f.boxes().empty());
}

// Tab goes DBsn, DBnama, DBjeniskelamin, DBtgllahir, "Karyawan Baru" and
// round again, never to the navigator; Esc does nothing; Enter in an edit
// box posts nothing, and only a focused button acts on it.
void TestKeyboard::tabOrderEnterAndEscUnchanged()
{
    ProgramFixture f;
    QVERIFY(f.start(employees(2)));
    QVERIFY(activate(f));
    QWidget* browser = f.browser();
    auto* button1 = ProgramFixture::control<QPushButton>(browser, "Button1");
    const QList<QWidget*> order = {f.dbEdit("DBsn"), f.dbEdit("DBnama"), f.dbEdit("DBjeniskelamin"),
                                   f.dbEdit("DBtgllahir"), button1};
    order[0]->setFocus();
    QTRY_VERIFY(order[0]->hasFocus());
    for (int i = 1; i <= order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), order[i % order.size()]);
    }

    kar::DBEdit* box = f.dbEdit("DBnama");
    box->setFocus();
    QTest::keyClicks(box, "x");
    QCOMPARE(f.table().state(), kar::DataSetState::Edit);
    press(box, QKeyCombination(Qt::Key_Escape));
    press(box, QKeyCombination(Qt::Key_Return));
    QCOMPARE(f.table().state(), kar::DataSetState::Edit);
    QCOMPARE(box->text(), QString("Nama 1x"));
    QVERIFY(browser->isVisible());
    QVERIFY(!f.entry()->isVisible());

    button1->setFocus();
    press(button1, QKeyCombination(Qt::Key_Return));
    QTRY_VERIFY(f.entry()->isVisible());
}

QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
