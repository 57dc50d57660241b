#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace kar {

class DataSource;
class Form;

enum class BoxIcon { None, Error, Warning, Question, Information };
enum class BoxButton { None, Ok, Cancel };

// A modal message box as the program asks for it. Every modal box goes
// through Application::messageBox so that tests can observe and answer them.
struct BoxRequest {
    QString caption;
    QString text;
    BoxIcon icon = BoxIcon::None;
    std::vector<BoxButton> buttons{BoxButton::Ok};
    BoxButton defaultButton = BoxButton::Ok;
    bool centerOnScreen = false;
};

// The application object: title, windows (the first one added is the main
// window), pending data links, the handler guard and the modal-box presenter.
// One per process, on the user-interface thread; QApplication must exist.
class Application : public QObject {
    Q_OBJECT
public:
    Application();
    ~Application() override;
    static Application* instance();

    void setTitle(const QString& title);
    QString title() const { return title_; }

    // Registers a window. The first one registered becomes the main window.
    // Windows are owned by the application and destroyed in reverse order of
    // registration by destroyForms() (the entry window before the browser).
    void addForm(Form* form);
    Form* mainForm() const;
    Form* findForm(const QString& name) const;
    const std::vector<Form*>& forms() const { return forms_; }
    void destroyForms();

    // Completes every pending link of every window's data-aware controls
    // whose reference ("Window.component") names an existing window and
    // data source. Throws what binding throws (a missing field).
    void resolvePendingLinks();

    // Runs `fn`; any exception it throws is shown in the error box and the
    // event ends there. Never lets an exception through. While the program
    // is halted (the last-resort report is up) `fn` does not run at all.
    void guard(const std::function<void()>& fn) noexcept;
    // Shows an error in the error box (caption = title, error icon, OK).
    void showError(const std::exception& e) noexcept;
    void showError(const std::string& message) noexcept;
    // The error box's text: the message as a sentence (kar::asSentence).
    static std::string errorBoxText(const std::string& message);
    // True while an error box is open (nested loops keep running timers).
    bool errorBoxOpen() const { return errorBoxDepth_ > 0; }

    // Presents a modal box and returns the pressed button (Cancel when the
    // box is closed without a choice). With a hook set, the hook answers
    // instead of a real box being shown. While the program is halted no box
    // is shown and Cancel is returned.
    BoxButton messageBox(const BoxRequest& request);
    using BoxHook = std::function<BoxButton(const BoxRequest&)>;
    void setBoxHook(BoxHook hook) { boxHook_ = std::move(hook); }

    // The last-resort report of an error nothing caught: a box captioned
    // "Application Error" naming the error's kind, the module and a code
    // address before its message. Halts the program first, so that while the
    // report is up no handler, tick or other box runs; it stays halted, the
    // caller ends the program. Answered by the box hook when one is set.
    void reportFatal(const std::exception& e) noexcept;
    // The same for whatever `error` holds (an exception of no std type is
    // reported with the kind "Exception" and a generic message).
    void reportFatal(std::exception_ptr error) noexcept;
    // The text of that report, as reportFatal presents it.
    static std::string fatalReportText(const std::string& kind, const std::string& module,
                                       std::uintptr_t codeAddress, const std::string& message);

    // Shows the main window (as the launcher asks: normal, maximised or
    // minimised), runs the event loop until the main window closes, then
    // destroys the windows. Returns the exit code.
    int run();
    // True while run() is inside the event loop.
    bool running() const { return running_; }
    // True once the last-resort report was asked for: nothing runs any more.
    bool halted() const { return halted_; }

    // Runs `fn` once the main window has painted for the first time, so that
    // work that can wait (the rest of a large table's read) does not hold
    // the first frame back. It waits at most kFirstPaintWait (a window never
    // painted: started minimised, or not shown at all); once the main window
    // has painted, or when there is none, it runs at the next turn of the
    // loop. Dropped when `context` is destroyed first.
    void afterFirstPaint(QObject* context, std::function<void()> fn);
    static constexpr int kFirstPaintWait = 500; // ms

signals:
    // The last open error box was closed (errorBoxOpen() is false again).
    // Emitted from showError before it returns; a receiver that shows a box
    // of its own should be connected queued.
    void errorBoxesClosed();

private:
    friend class Form;
    // Called by Form: a window is being destroyed / the close box of a window
    // was accepted.
    void removeForm(Form* form);
    void formClosed(Form* form);
    void formActivated(Form* form);
    void showMainForm(Form* form);
    BoxButton presentBox(const BoxRequest& request, QWidget* parent);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void runAfterPaintWork();

    QString title_;
    std::vector<Form*> forms_;
    // The program's window the user worked in last; a box that comes while
    // no window is active (a dialog just closed) belongs to it.
    Form* lastActive_ = nullptr;
    BoxHook boxHook_;
    int errorBoxDepth_ = 0;
    bool running_ = false;
    bool halted_ = false;
    // What waits for the main window's first paint; painted_ once it came
    // (or the wait was given up).
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> afterPaint_;
    QPointer<QWidget> paintWatched_;
    bool painted_ = false;
};

// Runs `fn` through the guard of the application object, the one wrapper of
// every click handler, navigator action, timer tick and close request.
// Without an application object (a control tested alone) a failure is
// dropped. Never throws.
void runGuarded(const std::function<void()>& fn) noexcept;

// Application::afterFirstPaint of the application object; without one,
// `fn` runs at the next turn of the loop.
void afterFirstPaint(QObject* context, std::function<void()> fn);

} // namespace kar
