#include "app/Application.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <typeinfo>

#include <cxxabi.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QLayout>
#include <QTimer>
#include <QWidget>

#include "app/Form.h"
#include "app/NativeWindow.h"
#include "base/Error.h"
#include "base/Platform.h"
#include "base/Sentence.h"
#include "data/PgWait.h"

namespace kar {
namespace {

Application* theInstance = nullptr;

QMessageBox::Icon toQtIcon(BoxIcon icon)
{
    switch (icon) {
    case BoxIcon::Error: return QMessageBox::Critical;
    case BoxIcon::Warning: return QMessageBox::Warning;
    case BoxIcon::Question: return QMessageBox::Question;
    case BoxIcon::Information: return QMessageBox::Information;
    case BoxIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

std::string demangle(const char* name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                    std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

std::string moduleFileName()
{
    if (QCoreApplication::instance()) {
        const QString path = QCoreApplication::applicationFilePath();
        if (!path.isEmpty())
            return QFileInfo(path).fileName().toStdString();
    }
    return "karyawan";
}

// The address of `address` relative to the start of the module holding it,
// so that the report names the same place on every run whatever the load
// address (position-independent executables are loaded at random bases).
std::uintptr_t moduleRelative(const void* address)
{
    if (const std::uintptr_t base = moduleBaseOf(address))
        return reinterpret_cast<std::uintptr_t>(address) - base;
    return reinterpret_cast<std::uintptr_t>(address);
}

// Where boxes are parented: the active window, else the program's window
// that was active last, else the main window when it is shown, else none
// (the box is then centred on the screen by Qt).
QWidget* boxParent(Form* lastActive, Form* mainForm)
{
    if (QWidget* active = QApplication::activeWindow(); active && active->isVisible())
        return active;
    if (lastActive && lastActive->isVisible())
        return lastActive;
    if (mainForm && mainForm->isVisible())
        return mainForm;
    return nullptr;
}

// Whether a box's text is too long for a label: laying it out would cost
// more than a frame, or the box would outgrow the screen.
bool isLongText(const QString& text)
{
    constexpr qsizetype kLongTextChars = 1024;
    constexpr qsizetype kLongTextBreaks = 24;
    return text.size() > kLongTextChars || text.count(QLatin1Char('\n')) > kLongTextBreaks;
}

// A message box that can place itself at the centre of its screen once its
// final size is known (QMessageBox fixes its size in showEvent, before the
// window is mapped).
class PresentedBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool centerOnScreen = false;

protected:
    void showEvent(QShowEvent* event) override
    {
        fitCaption();
        QMessageBox::showEvent(event);
        // Filled in once the field has its final size, so that the text is
        // laid out once, not at a passing width first.
        if (longView_ && longView_->document()->isEmpty())
            longView_->setPlainText(longText_);
        if (!centerOnScreen)
            return;
        QScreen* s = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
        if (s) {
            const QRect area = s->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    }

public:
    // A long text (a 64 KB path in a message) would be laid out whole by the
    // box's label at each of its size computations, a second of work per box,
    // and make the box taller than the screen. It is shown instead in a
    // read-only text field of bounded size that scrolls: the same text,
    // whole, selectable and read by a screen reader. The label keeps the
    // text (text() is unchanged) but is hidden, so it is never laid out.
    void showLongText(const QString& text)
    {
        auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        auto* grid = qobject_cast<QGridLayout*>(layout());
        if (!label || !grid || grid->indexOf(label) < 0)
            return;
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(label), &row, &column, &rows, &columns);
        auto* view = new QPlainTextEdit(this);
        view->setObjectName(QStringLiteral("kar_msgbox_text"));
        view->setReadOnly(true);
        view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Anywhere: breaking at words where it can costs time quadratic in a long word.
        view->setWordWrapMode(QTextOption::WrapAnywhere);
        // A long text always overflows the field; a scroll bar that came
        // only once the text was laid out would have it laid out again.
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view->setFrameShape(QFrame::NoFrame);
        view->viewport()->setAutoFillBackground(false);
        longView_ = view;
        longText_ = text;
        const QFontMetrics metrics(view->font());
        const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
        const QSize area = s ? s->availableGeometry().size() : QSize(1024, 768);
        view->setFixedSize(std::min(metrics.averageCharWidth() * 72, area.width() / 2),
                           std::min(metrics.lineSpacing() * kLongTextLines, area.height() / 2));
        label->hide();
        grid->addWidget(view, row, column, rows, columns);
    }

    static constexpr int kLongTextLines = 14;

private:
    QPlainTextEdit* longView_ = nullptr;
    QString longText_;

    // Qt leaves room for a plain caption only; window managers draw it bold
    // between the window's icon and three buttons, so a short message had
    // its caption cut ("Tas...vok"). The row of buttons spans the box, so a
    // minimum width on it widens the box Qt fixes when it is shown.
    void fitCaption()
    {
        constexpr int kFrameButtons = 4 * 24 + 48;
        auto* buttons = findChild<QDialogButtonBox*>();
        if (!buttons || !layout())
            return;
        QFont bold = font();
        bold.setBold(true);
        const QMargins margins = layout()->contentsMargins();
        const int wanted = QFontMetrics(bold).horizontalAdvance(windowTitle()) + kFrameButtons;
        buttons->setMinimumWidth(wanted - margins.left() - margins.right());
    }
};

// While a server call waits, its caller's stack still uses the windows and
// the store: a window closed meanwhile is closed once the call is over, and
// clicks and keys meant for the windows are dropped (a busy window; replayed
// after the call, a few impatient clicks would each act). A box opened
// meanwhile takes its input as always.
class WhileServerWaits : public QObject {
public:
    static void closeLater(QWidget* window)
    {
        QTimer::singleShot(50, window, [w = QPointer<QWidget>(window)] {
            if (!w)
                return;
            if (serverCallWaiting())
                closeLater(w);
            else
                w->close();
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!serverCallWaiting())
            return false;
        switch (event->type()) {
        case QEvent::Close:
            if (auto* window = qobject_cast<QWidget*>(watched); window && window->isWindow()) {
                event->ignore();
                closeLater(window);
                return true;
            }
            return false;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::ContextMenu:
            return event->spontaneous() && !QApplication::activeModalWidget();
        default:
            return false;
        }
    }
};

// Run by the store in slices while a server call waits: the windows repaint,
// timers tick and close boxes are taken (see above). The window system
// counts a close among the user's input, so input is not held back here but
// dropped by the filter.
void whileServerWaits()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    static WhileServerWaits guard;
    app->installEventFilter(&guard);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    app->removeEventFilter(&guard);
}

} // namespace

Application::Application()
{
    theInstance = this;
    setServerWaitHook(whileServerWaits);
}

Application::~Application()
{
    if (theInstance == this)
        setServerWaitHook({});
    destroyForms();
    if (theInstance == this)
        theInstance = nullptr;
}

Application* Application::instance()
{
    return theInstance;
}

void Application::setTitle(const QString& title)
{
    // Not QGuiApplication::setApplicationDisplayName: Qt would append it to
    // every window's caption. The taskbar label comes from the desktop entry.
    title_ = title;
}

void Application::addForm(Form* form)
{
    if (form && std::find(forms_.begin(), forms_.end(), form) == forms_.end())
        forms_.push_back(form);
}

Form* Application::mainForm() const
{
    return forms_.empty() ? nullptr : forms_.front();
}

Form* Application::findForm(const QString& name) const
{
    for (Form* form : forms_)
        if (form->objectName() == name)
            return form;
    return nullptr;
}

void Application::destroyForms()
{
    // Newest first: the entry window (which owns the store) goes before the
    // browser bound to it. Each Form removes itself from forms_ as it dies.
    while (!forms_.empty()) {
        Form* form = forms_.back();
        delete form;
        if (!forms_.empty() && forms_.back() == form)
            forms_.pop_back();
    }
}

void Application::removeForm(Form* form)
{
    forms_.erase(std::remove(forms_.begin(), forms_.end(), form), forms_.end());
    if (lastActive_ == form)
        lastActive_ = nullptr;
}

void Application::formActivated(Form* form)
{
    lastActive_ = form;
}

void Application::formClosed(Form* form)
{
    if (form == mainForm() && running_)
        QCoreApplication::exit(0);
}

void Application::resolvePendingLinks()
{
    // Copy: binding runs the controls' code, which must not change the list
    // we walk, but be safe if a window is added meanwhile.
    const std::vector<Form*> forms = forms_;
    for (Form* form : forms) {
        const QList<QObject*> children = form->findChildren<QObject*>();
        for (QObject* child : children) {
            auto* bound = dynamic_cast<DataBound*>(child);
            if (!bound || bound->isBound())
                continue;
            const QString reference = bound->dataSourceReference();
            if (reference.isEmpty())
                continue;
            // "Window.component"; without a window part the control's own window.
            const qsizetype dot = reference.indexOf(QLatin1Char('.'));
            Form* target = form;
            QString component = reference;
            if (dot >= 0) {
                target = findForm(reference.left(dot));
                component = reference.mid(dot + 1);
            }
            if (!target)
                continue; // that window does not exist yet: stays pending
            DataSource* source = target->findDataSource(component);
            if (!source)
                continue;
            bound->bindDataSource(source); // a missing field throws: fatal at start-up
        }
    }
}

void Application::guard(const std::function<void()>& fn) noexcept
{
    if (halted_)
        return;
    try {
        fn();
    } catch (const std::exception& e) {
        showError(e);
    } catch (...) {
        showError(std::string("Unknown error"));
    }
}

void Application::showError(const std::exception& e) noexcept
{
    try {
        showError(std::string(e.what()));
    } catch (...) {
    }
}

void Application::showError(const std::string& message) noexcept
{
    if (halted_)
        return;
    ++errorBoxDepth_;
    try {
        BoxRequest request;
        request.caption = title_;
        request.text = QString::fromStdString(errorBoxText(message));
        request.icon = BoxIcon::Error;
        request.buttons = {BoxButton::Ok};
        request.defaultButton = BoxButton::Ok;
        messageBox(request);
    } catch (...) {
        // Nothing may leave the guard; a box that cannot be shown is dropped.
    }
    if (--errorBoxDepth_ == 0) {
        try {
            emit errorBoxesClosed();
        } catch (...) {
            // As above: nothing leaves the guard.
        }
    }
}

std::string Application::errorBoxText(const std::string& message)
{
    return asSentence(message);
}

BoxButton Application::messageBox(const BoxRequest& request)
{
    if (halted_)
        return BoxButton::Cancel;
    if (boxHook_)
        return boxHook_(request);
    return presentBox(request, boxParent(lastActive_, mainForm()));
}

BoxButton Application::presentBox(const BoxRequest& request, QWidget* parent)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return request.defaultButton; // no widgets (never in the program)

    PresentedBox box(toQtIcon(request.icon), request.caption, request.text, QMessageBox::NoButton, parent);
    box.centerOnScreen = request.centerOnScreen;
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);
    if (isLongText(request.text))
        box.showLongText(request.text);

    bool offersCancel = false;
    for (BoxButton b : request.buttons) {
        QPushButton* button = nullptr;
        if (b == BoxButton::Ok) {
            button = box.addButton(QMessageBox::Ok);
            button->setText(QStringLiteral("OK"));
        } else if (b == BoxButton::Cancel) {
            button = box.addButton(QMessageBox::Cancel);
            button->setText(QStringLiteral("Cancel"));
            offersCancel = true;
        }
        if (button && b == request.defaultButton)
            box.setDefaultButton(button);
    }
    if (request.buttons.empty()) {
        QPushButton* ok = box.addButton(QMessageBox::Ok);
        ok->setText(QStringLiteral("OK"));
    }
    // Esc and the close box mean Cancel when it is offered, else the only button.
    if (offersCancel)
        box.setEscapeButton(QMessageBox::Cancel);
    else
        box.setEscapeButton(QMessageBox::Ok);

    box.exec();
    // The window manager may hand the focus to another of our windows when
    // the box goes (one kept off the taskbar is passed over): give it back.
    if (parent && parent->isVisible())
        parent->window()->activateWindow();
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok: return BoxButton::Ok;
    case QMessageBox::Cancel: return BoxButton::Cancel;
    default: return BoxButton::Cancel;
    }
}

std::string Application::fatalReportText(const std::string& kind, const std::string& module,
                                         std::uintptr_t codeAddress, const std::string& message)
{
    char address[16];
    std::snprintf(address, sizeof address, "%08llX",
                  static_cast<unsigned long long>(codeAddress & 0xFFFFFFFFu));
    return "Exception " + kind + " in module " + module + " at " + address + ".\n" + errorBoxText(message);
}

// noinline: the code address in the report is this function's return
// address, i.e. the place in the start-up code that let the error through,
// taken relative to the module's base so that it is the same on every run.
__attribute__((noinline)) void Application::reportFatal(const std::exception& e) noexcept
{
    const void* returnAddress = __builtin_extract_return_addr(__builtin_return_address(0));
    // The report's own loop keeps dispatching timer ticks and deferred
    // paints; none of them may run or open a box over it.
    halted_ = true;
    try {
        std::string kind;
        if (const auto* error = dynamic_cast<const Error*>(&e))
            kind = error->kind();
        else
            kind = demangle(typeid(e).name());
        BoxRequest request;
        request.caption = QStringLiteral("Application Error");
        request.text = QString::fromStdString(
            fatalReportText(kind, moduleFileName(), moduleRelative(returnAddress), e.what()));
        request.icon = BoxIcon::Error;
        request.buttons = {BoxButton::Ok};
        request.defaultButton = BoxButton::Ok;
        // Kept too where the box is not the only trace: standard error, and
        // on Windows a file (a program with windows has no standard error).
        keepCrashReport(request.text.toStdString());
        // Task-modal: an application-modal box owned by no window.
        if (boxHook_)
            boxHook_(request);
        else
            presentBox(request, nullptr);
    } catch (...) {
    }
}

void Application::reportFatal(std::exception_ptr error) noexcept
{
    if (!error)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        reportFatal(e);
    } catch (...) {
        reportFatal(Error("Exception", "Unknown error"));
    }
}

void Application::showMainForm(Form* form)
{
    switch (launchWish()) {
    case LaunchWish::Minimised:
        form->showMinimized();
        return;
    case LaunchWish::Maximised:
        form->showMaximized();
        form->raise();
        form->activateWindow();
        return;
    case LaunchWish::Normal:
        break;
    }
    form->showAndRaise();
}

void runGuarded(const std::function<void()>& fn) noexcept
{
    if (Application* app = Application::instance()) {
        app->guard(fn);
        return;
    }
    try {
        fn();
    } catch (...) {
    }
}

void Application::afterFirstPaint(QObject* context, std::function<void()> fn)
{
    Form* main = mainForm();
    if (painted_ || !main || !context) {
        if (context)
            QTimer::singleShot(0, context, std::move(fn));
        return;
    }
    if (afterPaint_.empty()) {
        paintWatched_ = main;
        main->installEventFilter(this);
        QTimer::singleShot(kFirstPaintWait, this, &Application::runAfterPaintWork);
    }
    afterPaint_.emplace_back(context, std::move(fn));
}

bool Application::eventFilter(QObject* watched, QEvent* event)
{
    // The window's own paint comes first, its controls' right after in the
    // same pass: a zero timer runs once the whole frame is out.
    if (event->type() == QEvent::Paint && watched == paintWatched_ && !painted_) {
        painted_ = true;
        QTimer::singleShot(0, this, &Application::runAfterPaintWork);
    }
    return QObject::eventFilter(watched, event);
}

void Application::runAfterPaintWork()
{
    painted_ = true;
    if (paintWatched_)
        paintWatched_->removeEventFilter(this);
    paintWatched_ = nullptr;
    auto work = std::move(afterPaint_);
    afterPaint_.clear();
    for (auto& [context, fn] : work)
        if (context)
            fn();
}

void afterFirstPaint(QObject* context, std::function<void()> fn)
{
    if (Application* app = Application::instance()) {
        app->afterFirstPaint(context, std::move(fn));
        return;
    }
    if (context)
        QTimer::singleShot(0, context, std::move(fn));
}

int Application::run()
{
    Form* form = mainForm();
    if (!form)
        return 0;
    // Only the main window's close ends the loop: hiding the entry window
    // must not, whatever windows are left visible.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    showMainForm(form);
    running_ = true;
    const int code = QApplication::exec();
    running_ = false;
    destroyForms();
    return code;
}

} // namespace kar
