#include "controls/ImageBox.h"

#include <exception>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMetaObject>
#include <QPainter>
#include <QPaintEvent>
#include <QTimer>

#include "app/Application.h"

namespace kar {
namespace {

QAccessibleInterface* imageBoxAccessible(const QString& className, QObject* object)
{
    if (object && object->isWidgetType() && className == QLatin1String("kar::ImageBox"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
    return nullptr;
}

void installAccessibleFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(imageBoxAccessible);
        return true;
    }();
    (void)installed;
}

} // namespace

ImageBox::ImageBox(QWidget* parent)
    : QWidget(parent)
{
    installAccessibleFactory();
    setFocusPolicy(Qt::NoFocus);
    picture_.setOnChange([this] { pictureChanged(); });
}

ImageBox::~ImageBox()
{
    picture_.setOnChange({});
    if (watchedWindow_)
        watchedWindow_->removeEventFilter(this);
}

void ImageBox::loadFromFile(const std::string& path)
{
    picture_.loadFromFile(path);
}

void ImageBox::setStretch(bool on)
{
    if (stretch_ == on)
        return;
    stretch_ = on;
    update();
}

void ImageBox::pictureChanged()
{
    // A new graphic gets its own chance to report a drawing failure.
    drawFailed_ = false;
    update();
}

void ImageBox::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Watch the window we are in now, to redraw when it is restored.
    if (QWidget* w = window(); w != watchedWindow_) {
        if (watchedWindow_)
            watchedWindow_->removeEventFilter(this);
        watchedWindow_ = w != this ? w : nullptr;
        if (watchedWindow_)
            watchedWindow_->installEventFilter(this);
    }
}

bool ImageBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == watchedWindow_ && event->type() == QEvent::WindowStateChange)
        windowStateChanged();
    return QWidget::eventFilter(watched, event);
}

void ImageBox::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange && isWindow())
        windowStateChanged();
    QWidget::changeEvent(event);
}

void ImageBox::windowStateChanged()
{
    if (skippedWhileMinimised_ && !window()->isMinimized()) {
        skippedWhileMinimised_ = false;
        update();
    }
}

void ImageBox::report(std::exception_ptr error)
{
    Application* app = Application::instance();
    if (!app)
        return;
    // Another error box is open (its nested loop runs us): wait until it is
    // closed rather than stack a second box on it.
    if (app->errorBoxOpen()) {
        QTimer::singleShot(50, this, [this, error] { report(error); });
        return;
    }
    app->guard([error] { std::rethrow_exception(error); });
}

void ImageBox::paintEvent(QPaintEvent* /*event*/)
{
    Graphic* graphic = picture_.graphic();
    if (!graphic || drawFailed_)
        return;
    if (window()->isMinimized()) {
        skippedWhileMinimised_ = true;
        return;
    }
    QPainter painter(this);
    const QRect target = stretch_ ? rect() : QRect(QPoint(0, 0), graphic->size());
    try {
        graphic->draw(painter, target);
    } catch (...) {
        // No box may open inside a paint event: report once, from the loop.
        drawFailed_ = true;
        std::exception_ptr error = std::current_exception();
        QMetaObject::invokeMethod(
            this, [this, error] { report(error); }, Qt::QueuedConnection);
    }
}

} // namespace kar
