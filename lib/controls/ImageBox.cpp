#include "controls/ImageBox.h"

#include <exception>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMetaObject>
#include <QPainter>
#include <QPaintEvent>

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

void ImageBox::paintEvent(QPaintEvent* /*event*/)
{
    Graphic* graphic = picture_.graphic();
    if (!graphic || drawFailed_)
        return;
    QPainter painter(this);
    const QRect target = stretch_ ? rect() : QRect(QPoint(0, 0), graphic->size());
    try {
        graphic->draw(painter, target);
    } catch (...) {
        // No box may open inside a paint event: report once, from the loop.
        drawFailed_ = true;
        std::exception_ptr error = std::current_exception();
        QMetaObject::invokeMethod(
            this,
            [error] {
                if (Application* app = Application::instance())
                    app->guard([error] { std::rethrow_exception(error); });
            },
            Qt::QueuedConnection);
    }
}

} // namespace kar
