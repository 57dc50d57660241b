// The application object: error box text and presenter, handler guard,
// last-resort report, window registry, link completion and the main loop.

#include <algorithm>
#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Application.h"
#include "base/Platform.h"
#include "base/Sentence.h"
#include "app/Form.h"
#include "controls/Timer.h"
#include "base/Error.h"
#include "data/DataSource.h"

using kar::Application;
using kar::BoxButton;
using kar::BoxIcon;
using kar::BoxRequest;

namespace {

// Records every box the application presents and answers `answer`.
struct BoxRecorder {
    // Copies in the order the boxes were presented, so a box opened while another is up comes
    // after it.
    std::vector<BoxRequest> requests;
    // Runs parallel to `requests`: entry i is what errorBoxOpen() said from inside the hook for
    // box i.
    std::vector<bool> errorBoxOpenSeen;
    BoxButton answer = BoxButton::Ok;
    // Stands in for the event loop a real box would run. It may present further boxes, which
    // re-enter the hook before the outer one has answered.
    std::function<void()> whileOpen;

    // The hook keeps the addresses of this recorder and of `app`, so the recorder must stay where
    // it is for as long as a box can be presented.
    void install(Application& app)
    {
        app.setBoxHook([this, &app](const BoxRequest& r) {
            // Both vectors are filled before `whileOpen` runs. A nested box would otherwise be
            // logged ahead of the one it opened over.
            requests.push_back(r);
            errorBoxOpenSeen.push_back(app.errorBoxOpen());
            if (whileOpen)
                whileOpen();
            // Read after `whileOpen`, so the callback can still change the answer of the box it
            // runs in.
            return answer;
        });
    }
};

// A window that logs its destruction and can refuse to close.
class LoggingForm : public kar::Form {
public:
    // A null `log` turns the logging off. Otherwise the vector must outlive the form, as the
    // destructor writes to it.
    LoggingForm(const QString& name, std::vector<QString>* log, QWidget* parent = nullptr)
        : Form(parent), log_(log)
    {
        setObjectName(name);
    }
    // The object name is still readable here because the QObject base is torn down only after this
    // body.
    ~LoggingForm() override
    {
        if (log_)
            log_->push_back(objectName());
    }
    // Knows the single name "ds". Other names give null, which is how a reference such as
    // "FInputKaryawan.nothing" stays unresolved.
    kar::DataSource* findDataSource(const QString& name) override
    {
        return name == QLatin1String("ds") ? &ds : nullptr;
    }

    // A member of the form, so its address tells which window a link was resolved to: the link
    // tests compare with &browser->ds and &entry->ds.
    kar::DataSource ds{"ds"};
    // What canClose() does the next time it is asked. Tests change it between calls to close().
    enum class Close { Accept, Refuse, Throw } closeAnswer = Close::Accept;

protected:
    bool canClose() override
    {
        // Fails instead of answering, as a window would whose pending record cannot be saved.
        // closeAskedThroughGuard expects this to end as one box and a window still open.
        if (closeAnswer == Close::Throw)
            throw kar::Error(kar::kDatabaseError, "cannot post");
        return closeAnswer == Close::Accept;
    }

private:
    std::vector<QString>* log_;
};

// The program's two windows as logging forms, the entry window owned by the
// browser, both registered with `app` (the browser first, so it is main).
struct TwoWindows {
    // Plain pointers that own nothing: once the application has destroyed its forms, both dangle.
    LoggingForm* browser;
    LoggingForm* entry;
};

// Makes the pair on the heap and hands it to `app`, whose destroyForms() deletes it. `log` may be
// null.
TwoWindows addBrowserAndEntry(Application& app, std::vector<QString>* log)
{
    auto* browser = new LoggingForm("FKaryawan", log);
    // Being a child of the browser, the entry window would be deleted by the browser's destructor
    // if that ran first, and the log would then read FKaryawan, FInputKaryawan. The teardown tests
    // rely on that difference to tell the two orders apart.
    auto* entry = new LoggingForm("FInputKaryawan", log, browser);
    app.addForm(browser);
    app.addForm(entry);
    return {browser, entry};
}

// A data-aware control reduced to its binding, to watch the link walk.
class BoundProbe : public QObject, public kar::DataBound {
public:
    // A plain QObject rather than a widget, so it can hang below any window or panel and is
    // deleted with it. With `failBinding` set, each attempt to bind throws.
    BoundProbe(const QString& reference, QObject* parent, bool failBinding = false)
        : QObject(parent), reference_(reference), fail_(failBinding)
    {
    }
    // Either "window.component", or a component alone for one in the same window. An empty string
    // asks for no link.
    QString dataSourceReference() const override { return reference_; }
    // Derived from `source`, so a bind that threw leaves the probe unbound.
    bool isBound() const override { return source != nullptr; }
    void bindDataSource(kar::DataSource* s) override
    {
        // Counted before the possible throw, so failed attempts show up too, and a second bind of
        // a linked probe would make the count 2.
        ++bindCalls;
        if (fail_)
            throw kar::Error(kar::kDatabaseError, "DBsn: Field 'sn' not found");
        source = s;
    }

    kar::DataSource* source = nullptr;
    int bindCalls = 0;

private:
    QString reference_;
    bool fail_;
};

} // namespace

// Qt Test calls the private slots in the order declared here, with initTestCase first and a slot
// ending in _data ahead of the test it feeds. Tests that need an application make their own on the
// stack, so it is gone before the next slot starts; runGuardedWithAndWithoutApplication depends on
// that.
class TestApplication : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void errorBoxText_data();
    void errorBoxText();
    void guardCatchesEverything();
    void runGuardedWithAndWithoutApplication();
    void errorBoxRequest();
    void errorBoxOpenWhileShown();
    void realBoxIsApplicationModal();
    void realConfirmBox_data();
    void realConfirmBox();
    void realBoxFitsItsCaption();
    void realBoxWithALongTextFitsTheScreen_data();
    void realBoxWithALongTextFitsTheScreen();
    void fatalReportText();
    void fatalReportNamesKindOfStdException();
    void fatalReportHaltsEverythingElse();
    void registryAndTeardownOrder();
    void formRemovesItselfFromRegistry();
    void resolvePendingLinks();
    void resolveLetsBindingErrorThrough();
    void closeAskedThroughGuard();
    void runEndsWithMainWindowOnly();
    void workWaitsForTheFirstPaint();
};

// Each row pairs a message with the text the box must show. Letters, digits and a colon gain a
// period; a closing parenthesis, hyphen, period, blank or line break at the end leaves the message
// as it is. The columns are byte arrays so that UTF-8 is compared byte for byte.
void TestApplication::errorBoxText_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("shown");
    // With no last character to judge, an empty message stays empty instead of becoming a lone
    // period.
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
    QTest::newRow("letter") << QByteArray("a") << QByteArray("a.");
    QTest::newRow("digit") << QByteArray("1") << QByteArray("1.");
    QTest::newRow("colon") << QByteArray(":") << QByteArray(":.");
    QTest::newRow("parenthesis") << QByteArray(")") << QByteArray(")");
    QTest::newRow("hyphen") << QByteArray("-") << QByteArray("-");
    QTest::newRow("period") << QByteArray(".") << QByteArray(".");
    QTest::newRow("blank") << QByteArray(" ") << QByteArray(" ");
    // One character in two bytes: the last byte is outside ASCII, yet it must count like a letter,
    // with the period placed after both bytes.
    QTest::newRow("e-acute (last byte 0xA9)") << QByteArray("\xC3\xA9") << QByteArray("\xC3\xA9.");
    QTest::newRow("line break") << QByteArray("x\n") << QByteArray("x\n");
    // The period before the parenthesis is part of the message; the closing parenthesis decides,
    // so nothing is added.
    QTest::newRow("extension message") << QByteArray("Unknown picture file extension (.)")
                                       << QByteArray("Unknown picture file extension (.)");
}

// Runs once per row of errorBoxText_data.
void TestApplication::errorBoxText()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, shown);
    QCOMPARE(QByteArray::fromStdString(Application::errorBoxText(message.toStdString())), shown);
    // The same rule ends every message made of others (a failed write
    // followed by why the list could not be opened again).
    QCOMPARE(QByteArray::fromStdString(kar::asSentence(message.toStdString())), shown);
}

// Throws one kind of failure after another through the same application and checks the box each
// one leads to.
void TestApplication::guardCatchesEverything()
{
    Application app;
    app.setTitle("Tasveri_mivok");
    BoxRecorder boxes;
    boxes.install(app);

    struct Case {
        const char* name;
        std::function<void()> fn;
        const char* text; // nullptr: no box
    };
    // The expected texts include the closing-period rule: "No such file" gains a period, while
    // "(4)" ends in a parenthesis and does not. The bad_alloc row shows what() as the standard
    // library words it, so it holds for libraries that return "std::bad_alloc". An int carries no
    // message, hence the fixed text.
    const std::vector<Case> cases = {
        {"no error", [] {}, nullptr},
        {"kar::Error", [] { throw kar::Error(kar::kFileError, "Cannot open file \"/x\". No such file"); },
         "Cannot open file \"/x\". No such file."},
        {"std::exception", [] { throw std::runtime_error("List index out of bounds (4)"); },
         "List index out of bounds (4)"},
        {"bad_alloc", [] { throw std::bad_alloc(); }, "std::bad_alloc."},
        {"not an exception class", [] { throw 42; }, "Unknown error."},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so the count below covers this case alone.
        boxes.requests.clear();
        app.guard(c.fn); // must not throw
        if (!c.text) {
            QVERIFY2(boxes.requests.empty(), c.name);
            continue;
        }
        // QVERIFY2 leaves the function when it fails, so requests[0] is not read from an empty
        // vector.
        QVERIFY2(boxes.requests.size() == 1, c.name);
        QCOMPARE(boxes.requests[0].text, QString::fromUtf8(c.text));
    }
    // Guards against a count of open boxes that is raised for a failure and not lowered again.
    QVERIFY(!app.errorBoxOpen());
}

// The one wrapper of handlers: through the application's guard when there
// is one, else a failure is dropped; nothing ever leaves it.
void TestApplication::runGuardedWithAndWithoutApplication()
{
    // Needs the applications of earlier tests to be gone. If one were left, the first half below
    // would test the wrong path.
    QVERIFY(Application::instance() == nullptr);
    bool ran = false;
    kar::runGuarded([&] {
        ran = true;
        throw kar::Error(kar::kPictureError, "Bitmap image is not valid");
    });
    // Shows that the handler was really called and its error dropped, rather than the call being
    // skipped for want of an application.
    QVERIFY(ran);

    // From here on there is an application, so the same kind of failure must end in a box.
    Application app;
    BoxRecorder boxes;
    boxes.install(app);
    kar::runGuarded([] { throw kar::Error(kar::kPictureError, "Bitmap image is not valid"); });
    kar::runGuarded([] { throw 7; });
    QCOMPARE(boxes.requests.size(), size_t(2));
    QCOMPARE(boxes.requests[0].text, QString("Bitmap image is not valid."));
    QCOMPARE(boxes.requests[1].text, QString("Unknown error."));
}

// Checks the whole request behind an error box, not just its text: caption from the title, error
// icon, and OK as the sole and default button.
void TestApplication::errorBoxRequest()
{
    Application app;
    app.setTitle("Tasveri_mivok");
    BoxRecorder boxes;
    boxes.install(app);
    app.showError(std::string("Bitmap image is not valid"));
    QCOMPARE(boxes.requests.size(), size_t(1));
    const BoxRequest& r = boxes.requests[0];
    QCOMPARE(r.caption, QString("Tasveri_mivok"));
    QCOMPARE(r.text, QString("Bitmap image is not valid."));
    QCOMPARE(r.icon, BoxIcon::Error);
    QCOMPARE(r.buttons, std::vector<BoxButton>{BoxButton::Ok});
    QCOMPARE(r.defaultButton, BoxButton::Ok);
}

void TestApplication::errorBoxOpenWhileShown()
{
    Application app;
    BoxRecorder boxes;
    boxes.install(app);
    // A tick arriving through the box's nested loop fails as well: the
    // second box sees the first still open, and both count.
    bool nested = false;
    bool openAfterNested = false;
    // Called for both boxes. The first call sets `nested` and fails again, which presents the
    // inner box and re-enters this callback; the second call returns at once, so the chain stops
    // at two.
    boxes.whileOpen = [&] {
        if (nested)
            return;
        nested = true;
        app.guard([] { throw kar::Error(kar::kPictureError, "inner"); });
        // The inner box has been answered here but the outer one is still inside its hook, so the
        // answer must still be true. A plain flag cleared by the inner box would fail this.
        openAfterNested = app.errorBoxOpen();
    };
    QVERIFY(!app.errorBoxOpen());
    // Those who wait for the boxes to go hear it once, when the last one goes.
    int closedWhileOpen = -1;
    QSignalSpy closed(&app, &Application::errorBoxesClosed);
    // Starts at -1, meaning no signal came. It becomes 0 when the box state was already clear at
    // the signal, and 1 when the signal came too early.
    connect(&app, &Application::errorBoxesClosed, [&] { closedWhileOpen = app.errorBoxOpen(); });
    app.guard([] { throw kar::Error(kar::kPictureError, "outer"); });
    QVERIFY(!app.errorBoxOpen());
    // The first entry comes from the outer box, the second from the inner one.
    QCOMPARE(boxes.errorBoxOpenSeen, (std::vector<bool>{true, true}));
    QVERIFY(openAfterNested);
    // Two boxes closed but one signal: the inner box's end must not announce anything.
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closedWhileOpen, 0);
}

// The presenter without a hook shows a real QMessageBox.
void TestApplication::realBoxIsApplicationModal()
{
    // No recorder is installed here, so showError() blocks in a real dialog until the timer below
    // presses OK.
    Application app;
    app.setTitle("Tasveri_mivok");
    std::vector<QString> log;
    const auto [browser, entry] = addBrowserAndEntry(app, &log);
    auto* browserButton = new QPushButton("b", browser);
    auto* entryButton = new QPushButton("e", entry);
    int browserClicks = 0, entryClicks = 0;
    connect(browserButton, &QPushButton::clicked, [&] { ++browserClicks; });
    connect(entryButton, &QPushButton::clicked, [&] { ++entryClicks; });
    browser->show();
    entry->show();
    // Both windows must be up before the clicks, which are sent to their native window handles.
    QVERIFY(QTest::qWaitForWindowExposed(browser));
    QVERIFY(QTest::qWaitForWindowExposed(entry));
    // Clicks delivered as the window system would, so that modality applies.
    const auto clickThroughWindow = [](QPushButton* b) {
        // The event goes to the window, not the button, so the button's centre has to be
        // translated into window coordinates.
        QTest::mouseClick(b->window()->windowHandle(), Qt::LeftButton, {},
                          b->mapTo(b->window(), b->rect().center()));
    };

    // Filled in while the box is up and compared afterwards, because the box is gone once
    // showError() returns.
    QString caption, text, buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::WindowModality modality = Qt::NonModal;
    // Armed before showError(), as nothing after that call runs until the box closes. The zero
    // timeout fires from the box's own event loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Without a box the captured values keep their defaults, and the comparisons below fail.
        if (!box)
            return;
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        modality = box->windowModality();
        for (QAbstractButton* b : box->buttons())
            buttons += b->text() + ';';
        // Both windows are tried while the box is up, the browser as well as the entry window,
        // since the box must block the entire application and not just one parent.
        clickThroughWindow(browserButton);
        clickThroughWindow(entryButton);
        // Ends the box's loop; showError() would not return without it.
        box->button(QMessageBox::Ok)->click();
    });
    app.showError(std::string("Table not found"));
    QCOMPARE(caption, QString("Tasveri_mivok"));
    QCOMPARE(text, QString("Table not found."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(modality, Qt::ApplicationModal);
    QCOMPARE(buttons, QString("OK;"));
    QCOMPARE(browserClicks, 0);
    QCOMPARE(entryClicks, 0);
    // Once it is closed, both windows take input again.
    clickThroughWindow(browserButton);
    clickThroughWindow(entryButton);
    // These counts also prove that the click helper works; otherwise the zeros above could come
    // from clicks that miss their buttons.
    QCOMPARE(browserClicks, 1);
    QCOMPARE(entryClicks, 1);
    QVERIFY(!app.errorBoxOpen());
}

// Esc and the title bar's close box press no button, yet both must come back as Cancel and not as
// consent.
void TestApplication::realConfirmBox_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("expected");
    QTest::newRow("OK") << "ok" << int(BoxButton::Ok);
    QTest::newRow("Cancel") << "cancel" << int(BoxButton::Cancel);
    QTest::newRow("Esc") << "escape" << int(BoxButton::Cancel);
    QTest::newRow("close box") << "close" << int(BoxButton::Cancel);
    // Gives Ok because the request names Ok as its default button.
    QTest::newRow("Enter presses the default") << "enter" << int(BoxButton::Ok);
}

void TestApplication::realConfirmBox()
{
    QFETCH(QString, action);
    QFETCH(int, expected);
    Application app;
    // Built by hand and passed to messageBox() directly, since an error box offers one button and
    // has no choice to test.
    BoxRequest request;
    request.caption = "Confirm";
    request.text = "Delete record?";
    request.icon = BoxIcon::Question;
    request.buttons = {BoxButton::Ok, BoxButton::Cancel};
    request.defaultButton = BoxButton::Ok;
    request.centerOnScreen = true;

    QPoint centre, screenCentre;
    QString buttons;
    // Runs inside the box: notes where it stands and which buttons it has, then ends it in the way
    // the row asks for.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // The frame is measured, title bar included, against the part of the screen that panels
        // leave free.
        centre = box->frameGeometry().center();
        screenCentre = box->screen()->availableGeometry().center();
        for (QAbstractButton* b : box->buttons())
            buttons += b->text() + ';';
        // Any action not named here falls through to close(), which is what the "close" row uses.
        if (action == "ok")
            box->button(QMessageBox::Ok)->click();
        else if (action == "cancel")
            box->button(QMessageBox::Cancel)->click();
        else if (action == "escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else if (action == "enter")
            QTest::keyClick(box, Qt::Key_Return);
        else
            box->close();
    });
    const BoxButton answer = app.messageBox(request);
    QCOMPARE(int(answer), expected);
    // Looks for each button separately, so the order in which the platform lists them does not
    // matter.
    QVERIFY(buttons.contains("OK;") && buttons.contains("Cancel;"));
    // Allows for rounding: 2 pixels off in each direction sums to 4 and passes, 3 and 2 sum to 5
    // and fail.
    QVERIFY2((centre - screenCentre).manhattanLength() <= 4, "centred on the screen");
}

// `scrolls` tells whether the text must move from the box's label into the scrolling view.
void TestApplication::realBoxWithALongTextFitsTheScreen_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("scrolls");
    // A photo path of 64 KB in the message, as a hostile or broken entry gives.
    const QString path = "/home/clerk/" + QString(65536, QLatin1Char('a')) + ".jpg";
    // The path alone is 12 + 65536 + 4 = 65552 characters, with a run of letters that has no blank
    // to wrap at: the case of too much width.
    QTest::newRow("64 KB path") << QString("Cannot open \"%1\": No such file or directory").arg(path) << true;
    QString lines;
    for (int i = 0; i < 400; ++i)
        lines += QString("Row %1 refused\n").arg(i);
    // Short lines but many of them: the case of too much height. The last line ends in a line
    // break too, so no period is added.
    QTest::newRow("400 lines") << lines << true;
    // The counterpart: an ordinary message must keep the plain label.
    QTest::newRow("a usual message") << QString("Table not found") << false;
}

// However long the text, the box fits the screen, and the whole text is in it
// to read, select and copy.
void TestApplication::realBoxWithALongTextFitsTheScreen()
{
    QFETCH(QString, message);
    QFETCH(bool, scrolls);
    Application app;
    app.setTitle("Tasveri_mivok");
    QRect box, area;
    QString text, viewText, readOut, selected;
    bool hasView = false, labelShown = false;
    qint64 shownAfterMs = -1;
    // Started just before showError(), so the time covers building and laying out the box.
    QElapsedTimer clock;
    QTimer::singleShot(0, [&] {
        auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!b)
            return;
        // Taken before the queries below, which would otherwise add to the time.
        shownAfterMs = clock.elapsed();
        box = b->frameGeometry();
        area = b->screen()->availableGeometry();
        text = b->text();
        // The name Qt itself gives to the text label inside a QMessageBox.
        auto* label = b->findChild<QLabel*>("qt_msgbox_label");
        labelShown = label && label->isVisible();
        // A view that exists but is hidden counts as none, just as for the label.
        if (auto* view = b->findChild<QPlainTextEdit*>("kar_msgbox_text"); view && view->isVisible()) {
            hasView = true;
            viewText = view->toPlainText();
            // Reads the text the way a screen reader gets it. With no accessible text, `readOut`
            // stays empty and the comparison below fails.
            if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(view); a && a->textInterface())
                readOut = a->textInterface()->text(0, a->textInterface()->characterCount());
            // Ctrl+A selects in the view only when it takes the keys, so it is given the focus
            // first.
            view->setFocus();
            QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
            selected = view->textCursor().selectedText();
        }
        // Enter still presses OK.
        QTest::keyClick(b, Qt::Key_Return);
    });
    clock.start();
    app.showError(message.toStdString());
    QVERIFY(!app.errorBoxOpen());
    // Logged for information; no limit is set on it.
    qInfo("shown after %lld ms", shownAfterMs);
    // The expected text comes from the same rule the box uses, which errorBoxText checks on its
    // own.
    const QString shown = QString::fromStdString(Application::errorBoxText(message.toStdString()));
    // The box's own text property must hold the full message even when the label showing it is
    // hidden.
    QCOMPARE(text, shown);
    QVERIFY2(area.contains(box), qPrintable(QString("box %1x%2 on a screen of %3x%4")
                                                .arg(box.width())
                                                .arg(box.height())
                                                .arg(area.width())
                                                .arg(area.height())));
    QCOMPARE(hasView, scrolls);
    // Exactly one of the two may be visible, or the message would appear twice or not at all.
    QCOMPARE(labelShown, !scrolls);
    if (scrolls) {
        QCOMPARE(viewText, shown);
        QCOMPARE(readOut, shown);
        // The selection's paragraph breaks are U+2029; the characters are the same.
        QCOMPARE(selected.size(), shown.size());
        // Stricter than fitting the screen: with 1080 pixels available the box may be at most 1080
        // / 2 + 200 = 740 high.
        QVERIFY(box.height() <= area.height() / 2 + 200);
    }
}

void TestApplication::realBoxFitsItsCaption()
{
    // A caption far wider than the message shows the rule on any font.
    Application app;
    app.setTitle("Tasveri_mivok Tasveri_mivok Tasveri_mivok");
    int width = 0, captionWidth = 0;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Measured in bold, as the rule reserves room for a bold caption.
        QFont bold = box->font();
        bold.setBold(true);
        captionWidth = QFontMetrics(bold).horizontalAdvance(box->windowTitle());
        // Takes the smaller of the widget's width and its native window's, so both have to be wide
        // enough.
        width = std::min(box->width(), box->windowHandle()->geometry().width());
        box->button(QMessageBox::Ok)->click();
    });
    // A message shorter than the caption: the box is still wide enough for
    // the caption in bold beside a window icon and three title-bar buttons.
    app.showError(std::string("X"));
    // Zero would mean that the timer found no box or that the caption was empty.
    QVERIFY(captionWidth > 0);
    // Reserves 16 pixels each for the icon and the three buttons, 64 in all: a caption 300 wide
    // needs a box of at least 364.
    QVERIFY2(width >= captionWidth + 4 * 16, qPrintable(QString("box %1, caption %2").arg(width).arg(captionWidth)));
}

// Copies of the last-resort reports (kar::keepCrashReport) land in a
// folder of the run's own, not in the user's.
void TestApplication::initTestCase()
{
    // Static, because the folder must outlast this function: it is removed at the end of the
    // process, after the tests that write reports.
    static QTemporaryDir local;
    QVERIFY(local.isValid());
    // Set before the other slots run, so that no report is written with the user's own folder in
    // force.
    qputenv("LOCALAPPDATA", QDir::toNativeSeparators(local.path()).toUtf8());
}

void TestApplication::fatalReportText()
{
    Application app;
    BoxRecorder boxes;
    boxes.install(app);
    // Both reports come from one statement in a loop on purpose. Written as two calls they would
    // be two places in the code, and the addresses compared below could differ.
    for (int i = 0; i < 2; ++i)
        app.reportFatal(kar::Error(kar::kDatabaseError, "DBsn: Field 'sn' not found"));
    QCOMPARE(boxes.requests.size(), size_t(2));
    const BoxRequest& r = boxes.requests[0];
    QCOMPARE(r.caption, QString("Application Error"));
    QCOMPARE(r.icon, BoxIcon::Error);
    QCOMPARE(r.buttons, std::vector<BoxButton>{BoxButton::Ok});
    // The program's file name may contain a dot or other characters special to a pattern, hence
    // the escape below.
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // The address varies between builds, so only its form is fixed: eight upper-case hexadecimal
    // digits. The message follows on a second line and ends by the period rule.
    const QRegularExpression shape("^Exception DatabaseError in module " + QRegularExpression::escape(module) +
                                   " at [0-9A-F]{8}\\.\\nDBsn: Field 'sn' not found\\.$");
    QVERIFY2(shape.match(r.text).hasMatch(), qPrintable(r.text));
    // The same place reports the same address.
    QCOMPARE(boxes.requests[1].text, r.text);
    // Kept in a file where a program with windows has no standard error,
    // the one before beside it.
    if (const std::string file = kar::crashReportFile(); !file.empty()) {
        // After two reports the newer one is in the first file and the older in the second. Their
        // texts are equal, so one expected value serves for both.
        for (const QString& name : {QString("crash-report.txt"), QString("crash-report-previous.txt")}) {
            QFile kept(QFileInfo(QString::fromStdString(file)).dir().filePath(name));
            QVERIFY2(kept.open(QIODevice::ReadOnly), qPrintable(kept.fileName()));
            // The file has CR LF line ends and one more after the text. The text is copied first
            // because replace() changes the string it is called on.
            QCOMPARE(QString::fromUtf8(kept.readAll()), QString(r.text).replace("\n", "\r\n") + "\r\n");
        }
    }
    QVERIFY(!app.errorBoxOpen()); // the report is no error box
}

void TestApplication::fatalReportNamesKindOfStdException()
{
    Application app;
    BoxRecorder boxes;
    boxes.install(app);
    app.reportFatal(std::make_exception_ptr(std::out_of_range("bad index")));
    // An int has no exception class to name, so the report falls back to the word "Exception".
    app.reportFatal(std::make_exception_ptr(7));
    QCOMPARE(boxes.requests.size(), size_t(2));
    QVERIFY2(boxes.requests[0].text.startsWith("Exception std::out_of_range in module "),
             qPrintable(boxes.requests[0].text));
    // The message gains its period here as well.
    QVERIFY(boxes.requests[0].text.endsWith("\nbad index."));
    QVERIFY2(boxes.requests[1].text.startsWith("Exception Exception in module "),
             qPrintable(boxes.requests[1].text));
}

// While the report is up its loop keeps dispatching: a tick, a click or an
// error arriving then runs nothing and opens no box, and so ever after.
void TestApplication::fatalReportHaltsEverythingElse()
{
    Application app;
    BoxRecorder boxes;
    boxes.install(app);
    kar::Timer timer;
    int ticks = 0;
    timer.setOnTimer([&] {
        // Counted before the throw, so a tick that ran would show even if its error were
        // swallowed.
        ++ticks;
        throw kar::Error(kar::kIndexError, "List index out of bounds (4)");
    });
    QVERIFY(!app.halted());
    bool ran = false;
    boxes.whileOpen = [&] {
        // A failed check in this callback leaves the callback alone, but still marks the test as
        // failed.
        QVERIFY(app.halted());
        timer.tick();
        kar::runGuarded([&] { ran = true; });
        app.showError(std::string("Bitmap image is not valid"));
        BoxRequest confirm;
        confirm.text = "Delete record?";
        // A question that is not shown must not read as consent: answering Ok here would delete
        // the record unasked.
        QCOMPARE(app.messageBox(confirm), BoxButton::Cancel);
    };
    app.reportFatal(kar::Error(kar::kDatabaseError, "DBtgllahir: Field 'Tempatlahir' not found"));
    // The one request is the report itself; neither the error nor the question above reached the
    // hook.
    QCOMPARE(boxes.requests.size(), size_t(1));
    QCOMPARE(boxes.requests[0].caption, QString("Application Error"));
    QCOMPARE(ticks, 0);
    QVERIFY(!ran);
    QVERIFY(app.halted());
    boxes.whileOpen = nullptr;
    // The report has been answered by now, and the timer must still do nothing.
    timer.tick();
    QCOMPARE(ticks, 0);
    QCOMPARE(boxes.requests.size(), size_t(1));
}

void TestApplication::registryAndTeardownOrder()
{
    // Declared outside the blocks, as forms write to it while the application is being destroyed.
    std::vector<QString> log;
    {
        Application app;
        const auto [browser, entry] = addBrowserAndEntry(app, &log);
        app.addForm(browser); // already known: no change
        QCOMPARE(app.mainForm(), browser);
        QCOMPARE(app.forms().size(), size_t(2));
        QCOMPARE(app.findForm("FInputKaryawan"), entry);
        QCOMPARE(app.findForm("FKaryawan"), browser);
        QCOMPARE(app.findForm("Nothing"), nullptr);
        app.destroyForms();
        // The reverse of the order of registration. Were the browser destroyed first, its child
        // would go with it and the names would be swapped.
        QCOMPARE(log, (std::vector<QString>{"FInputKaryawan", "FKaryawan"}));
        QVERIFY(app.forms().empty());
        QCOMPARE(app.mainForm(), nullptr);
    }
    log.clear();
    {
        // The application's end destroys what is left, in the same order.
        Application app;
        // These two have no parent, so the order of their destruction comes from the application
        // alone.
        app.addForm(new LoggingForm("A", &log));
        app.addForm(new LoggingForm("B", &log));
    }
    QCOMPARE(log, (std::vector<QString>{"B", "A"}));
}

void TestApplication::formRemovesItselfFromRegistry()
{
    Application app;
    auto* a = new LoggingForm("A", nullptr);
    auto* b = new LoggingForm("B", nullptr);
    app.addForm(a);
    app.addForm(b);
    // Deleted behind the application's back: the registry must forget the form, or destroyForms()
    // below would delete it a second time. The next form then becomes the main one.
    delete a;
    QCOMPARE(app.forms().size(), size_t(1));
    QCOMPARE(app.mainForm(), b);
    app.destroyForms();
}

void TestApplication::resolvePendingLinks()
{
    Application app;
    auto* browser = new LoggingForm("FKaryawan", nullptr);
    auto* panel = new QWidget(browser); // links are found at any depth
    auto* edit = new BoundProbe("FInputKaryawan.ds", panel);
    auto* nav = new BoundProbe("FInputKaryawan.ds", browser);
    // Names a window that will exist and a component that it lacks: it must stay unbound without
    // an error.
    auto* wrongComponent = new BoundProbe("FInputKaryawan.nothing", browser);
    auto* own = new BoundProbe("ds", browser); // no window part: its own window
    auto* unbound = new BoundProbe("", browser);
    app.addForm(browser);

    // The entry window does not exist yet: those links stay pending.
    app.resolvePendingLinks();
    QCOMPARE(edit->source, nullptr);
    QCOMPARE(nav->source, nullptr);
    // Resolved in the first pass already, since it needs no other window.
    QCOMPARE(own->source, &browser->ds);

    auto* entry = new LoggingForm("FInputKaryawan", nullptr);
    app.addForm(entry);
    app.resolvePendingLinks();
    QCOMPARE(edit->source, &entry->ds);
    QCOMPARE(nav->source, &entry->ds);
    QCOMPARE(wrongComponent->source, nullptr);
    // With an empty reference the probe is not even tried.
    QCOMPARE(unbound->bindCalls, 0);

    // Bound links are left alone.
    app.resolvePendingLinks();
    // Three passes were made, yet each of these was bound once: `own` in the first, `edit` in the
    // second.
    QCOMPARE(edit->bindCalls, 1);
    QCOMPARE(own->bindCalls, 1);
    app.destroyForms();
}

void TestApplication::resolveLetsBindingErrorThrough()
{
    Application app;
    auto* browser = new LoggingForm("FKaryawan", nullptr);
    // Not kept in a variable: the browser is its parent and deletes it.
    new BoundProbe("FInputKaryawan.ds", browser, /*failBinding=*/true);
    app.addForm(browser);
    app.addForm(new LoggingForm("FInputKaryawan", nullptr));
    // Tells an error that got through from a pass that returned normally, which would leave the
    // catch block unvisited.
    bool thrown = false;
    try {
        app.resolvePendingLinks();
    } catch (const kar::Error& e) {
        thrown = true;
        QCOMPARE(QString::fromStdString(e.message()), QString("DBsn: Field 'sn' not found"));
    }
    QVERIFY(thrown);
    app.destroyForms();
}

void TestApplication::closeAskedThroughGuard()
{
    Application app;
    BoxRecorder boxes;
    boxes.install(app);
    auto* form = new LoggingForm("F", nullptr);
    app.addForm(form);
    form->show();

    form->closeAnswer = LoggingForm::Close::Refuse;
    // close() returns false when the window refuses. A plain refusal must open no box.
    QVERIFY(!form->close());
    QVERIFY(form->isVisible());
    QVERIFY(boxes.requests.empty());

    form->closeAnswer = LoggingForm::Close::Throw;
    // An error while asking counts as a refusal, so unsaved input is not lost with the window.
    QVERIFY(!form->close());
    QVERIFY(form->isVisible());
    QCOMPARE(boxes.requests.size(), size_t(1));
    QCOMPARE(boxes.requests[0].text, QString("cannot post."));

    form->closeAnswer = LoggingForm::Close::Accept;
    QVERIFY(form->close());
    // Closing hides the form but does not delete it, which is why it can still be queried here and
    // is destroyed below.
    QVERIFY(!form->isVisible());
    app.destroyForms();
}

void TestApplication::runEndsWithMainWindowOnly()
{
    std::vector<QString> log;
    Application app;
    const auto [browser, entry] = addBrowserAndEntry(app, &log);

    bool shownAtStart = false, runningAfterEntryClosed = false;
    // Queued before run() and fired from its loop, so it sees the windows as run() has set them
    // up: the main one shown, the entry window not.
    QTimer::singleShot(0, [&] {
        shownAtStart = browser->isVisible() && !entry->isVisible();
        entry->show();
        entry->close();
        // The pause gives the loop a chance to end wrongly after the entry window's close; only
        // then is the main window closed.
        QTimer::singleShot(20, [&] {
            runningAfterEntryClosed = app.running() && !entry->isVisible();
            browser->close();
        });
    });
    // Guard against a loop that never ends.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // An exit code of 99 sets a loop that was cut off apart from the normal 0.
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(10000);

    const int code = app.run();
    QCOMPARE(code, 0);
    QVERIFY(shownAtStart);
    QVERIFY(runningAfterEntryClosed);
    QVERIFY(!app.running());
    // `app` is still alive here, so it is run() that destroyed the forms before returning.
    QCOMPARE(log, (std::vector<QString>{"FInputKaryawan", "FKaryawan"}));
    QVERIFY(app.forms().empty());
}

// What start-up leaves for later runs once the main window's first frame is
// out, never before it; and not for ever when that frame never comes.
void TestApplication::workWaitsForTheFirstPaint()
{
    // Notes paint events in the same log as the deferred work, so that their order can be
    // compared.
    struct PaintLog : QObject {
        std::vector<QString>* log;
        explicit PaintLog(std::vector<QString>* l) : log(l) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                log->push_back("paint");
            // Lets the event through; the window must really paint for the work to be released.
            return false;
        }
    };
    std::vector<QString> log;
    {
        Application app;
        auto* browser = new LoggingForm("FKaryawan", nullptr);
        browser->resize(200, 100);
        app.addForm(browser);
        PaintLog paints(&log);
        browser->installEventFilter(&paints);
        QObject context;
        auto* gone = new QObject;
        app.afterFirstPaint(&context, [&] { log.push_back("work"); });
        // Tied to an object that is deleted before the first paint, so this work must be dropped
        // and not run.
        app.afterFirstPaint(gone, [&] { log.push_back("gone"); });
        delete gone;
        QTest::qWait(100);
        QVERIFY(log.empty()); // not shown yet: it waits
        browser->show();
        QTRY_VERIFY(std::find(log.begin(), log.end(), "work") != log.end());
        QCOMPARE(log.front(), QString("paint"));
        QVERIFY(std::find(log.begin(), log.end(), "gone") == log.end());
        // Once painted, at the next turn of the loop.
        bool later = false;
        app.afterFirstPaint(&context, [&] { later = true; });
        // Even when the paint is long past, the work is queued and not called on the spot.
        QVERIFY(!later);
        QTRY_VERIFY_WITH_TIMEOUT(later, 200);
        browser->removeEventFilter(&paints);
    }
    {
        // A main window that is never painted (started minimised, never
        // shown) holds the work back only so long.
        Application app;
        app.addForm(new LoggingForm("FKaryawan", nullptr));
        QObject context;
        QElapsedTimer clock;
        clock.start();
        qint64 ranAfter = -1;
        app.afterFirstPaint(&context, [&] { ranAfter = clock.elapsed(); });
        QTRY_VERIFY_WITH_TIMEOUT(ranAfter >= 0, 5000);
        // Shows that the work was released by the time limit and not earlier; the 20 ms allow for
        // a timer that fires slightly early.
        QVERIFY(ranAfter >= Application::kFirstPaintWait - 20);
    }
    {
        // No main window, or no application object: the next turn.
        Application app;
        QObject context;
        bool ran = false;
        app.afterFirstPaint(&context, [&] { ran = true; });
        // Nothing to wait for, but the call must still return before the work runs.
        QVERIFY(!ran);
        QTRY_VERIFY_WITH_TIMEOUT(ran, 200);
    }
    bool ran = false;
    QObject context;
    // The free function is used here because the applications above are gone with their blocks.
    kar::afterFirstPaint(&context, [&] { ran = true; });
    QTRY_VERIFY_WITH_TIMEOUT(ran, 200);
}

// Supplies the QApplication that widgets and timers need, one for the whole run, while the
// kar::Application objects come and go within it.
QTEST_MAIN(TestApplication)
#include "test_application.moc"
