#include "app/Form.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QScreen>
#include <QLabel>
#include <QShowEvent>
#include <QTimer>

#include "app/Application.h"
#include "app/NativeWindow.h"

namespace kar {

namespace {

// A window of ours is a window (a frame with a title) to assistive
// technology, not the plain client area Qt takes a QWidget for.
QAccessibleInterface* formAccessible(const QString& className, QObject* object)
{
    if (object && object->isWidgetType() && className == QLatin1String("kar::Form"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

Form::Form(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::Window)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(formAccessible);
        // The definition's face where it exists, else faces of nearly the
        // same widths. Given as substitutes before any window is built, so
        // that each control lays its text out once, in the face it keeps: a
        // font set on a finished window would lay every control out again
        // and load a second face, a good part of the start-up's cost.
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                                   {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                                    QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                    QStringLiteral("Helvetica"), QStringLiteral("Nimbus Sans")});
        return true;
    }();
    (void)factoryInstalled;
}

Form::~Form()
{
    if (Application* app = Application::instance())
        app->removeForm(this);
}

DataSource* Form::findDataSource(const QString& /*name*/)
{
    return nullptr;
}

void Form::showAndRaise()
{
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void Form::closeEvent(QCloseEvent* event)
{
    bool accepted = false;
    runGuarded([&] { accepted = canClose(); });
    if (!accepted) {
        event->ignore();
        return;
    }
    event->accept();
    if (Application* app = Application::instance())
        app->formClosed(this);
}

void Form::showEvent(QShowEvent* event)
{
    // A spontaneous show (restored from minimised) comes after the mapping.
    if (skipTaskbar_ && isWindow() && !event->spontaneous())
        markSkipTaskbar(this);
    if (isWindow() && !event->spontaneous()) {
        keepOnScreen();
        // Once more when the window manager has framed it; the moves it
        // makes while doing that report passing positions.
        QTimer::singleShot(500, this, [this] {
            if (isVisible())
                keepOnScreen();
        });
    }
    QWidget::showEvent(event);
}

QPoint Form::placedInside(const QRect& frame, const QRect& area)
{
    if (area.isEmpty())
        return frame.topLeft();
    int x = frame.x();
    int y = frame.y();
    if (x + frame.width() > area.x() + area.width())
        x = area.x() + area.width() - frame.width();
    if (y + frame.height() > area.y() + area.height())
        y = area.y() + area.height() - frame.height();
    return QPoint(std::max(x, area.x()), std::max(y, area.y()));
}

void Form::keepOnScreen()
{
    if (!isWindow() || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        return;
    // Before the window manager has framed a window its frame is not known:
    // take the frame another of our windows got (the first one shown has
    // none to go by; its next check sees its own).
    static QMargins knownFrame;
    QRect frame = frameGeometry();
    const QRect client = geometry();
    if (frame != client && frame.contains(client)) {
        knownFrame = QMargins(client.left() - frame.left(), client.top() - frame.top(),
                              frame.right() - client.right(), frame.bottom() - client.bottom());
    } else if (frame == client) {
        frame.setSize(frame.size().grownBy(knownFrame));
    }
    const QScreen* where = QGuiApplication::screenAt(frame.center());
    if (!where)
        where = screen();
    if (!where)
        return;
    const QPoint to = placedInside(frame, where->availableGeometry());
    if (to != frame.topLeft())
        move(to);
}

void Form::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        if (Application* app = Application::instance())
            app->formActivated(this);
    QWidget::changeEvent(event);
}

void Form::fitLabels(std::initializer_list<QLabel*> labels)
{
    for (QLabel* label : labels) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        const QSize hint = label->sizeHint();
        label->resize(std::max(label->width(), hint.width()), std::max(label->height(), hint.height()));
    }
}

} // namespace kar
