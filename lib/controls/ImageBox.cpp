#include "controls/ImageBox.h"

#include <exception>
#include <memory>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMetaObject>
#include <QPaintEngine>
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

// What a background load hands back to the user-interface thread: the
// file's stamps matched what the job was told was loaded (`unchanged`, with
// `stamp`), or what reading it gave.
struct ImageBox::LoadResult {
    std::string path;
    bool unchanged = false;
    FileStamp stamp;
    PictureRead read;
    QImage image;
    std::exception_ptr renderError;
};

template <class F>
void ImageBox::deliver(const std::shared_ptr<Mailbox>& mailbox, F&& f)
{
    std::lock_guard lock(mailbox->mutex);
    if (mailbox->box)
        QMetaObject::invokeMethod(mailbox->box, std::forward<F>(f), Qt::QueuedConnection);
}

ImageBox::ImageBox(QWidget* parent)
    : QWidget(parent), mailbox_(std::make_shared<Mailbox>())
{
    mailbox_->box = this;
    installAccessibleFactory();
    setFocusPolicy(Qt::NoFocus);
    picture_.setOnChange([this] { pictureChanged(); });
}

ImageBox::~ImageBox()
{
    cancel(load_);
    cancel(render_);
    {
        std::lock_guard lock(mailbox_->mutex);
        mailbox_->box = nullptr; // no job may post to us from here on
    }
    worker_.shutdown();
    picture_.setOnChange({});
    if (watchedWindow_)
        watchedWindow_->removeEventFilter(this);
}

void ImageBox::loadFromFile(const std::string& path)
{
    cancel(load_);
    picture_.loadFromFile(path);
    describe(path);
}

void ImageBox::loadFromFileAsync(const std::string& path)
{
    if (load_.active && loadPath_ == path)
        return;
    cancel(load_); // the work for the row left
    checkPictureExtension(path);
    // Even the stat runs on the worker: a photo on a network share that
    // stops answering must not freeze the window.
    startLoad(path, source_.valid && source_.trusted && source_.path == path ? std::optional(source_.stamp)
                                                                            : std::nullopt);
}

bool ImageBox::reuseSource(const std::string& path, const FileStamp& stamp)
{
    if (!source_.valid || !source_.trusted || source_.path != path || !(source_.stamp == stamp))
        return false;
    if (source_.error) {
        report(source_.error);
        return true;
    }
    if (source_.generation != generation_)
        return false;
    if (source_.renderError && showing())
        report(source_.renderError);
    return true;
}

void ImageBox::startLoad(const std::string& path, std::optional<FileStamp> known)
{
    load_ = {++nextId_, std::stop_source(), true};
    loadPath_ = path;
    const std::uint64_t id = load_.id;
    // Rendered at once only for a control on screen; a hidden one renders when shown.
    const bool render = showing();
    const bool stretch = stretch_;
    const QSize boxSize = size();
    const qreal ratio = devicePixelRatioF();
    worker_.post(
        [mailbox = mailbox_, id, path, known, render, stretch, boxSize, ratio](std::stop_token stop) {
            auto result = std::make_shared<LoadResult>();
            result->path = path;
            if (known) {
                try {
                    result->stamp = stampPictureFile(path);
                    result->unchanged = result->stamp == *known;
                } catch (...) {
                    result->read.error = std::current_exception();
                }
            }
            if (!result->unchanged && !result->read.error)
                result->read = readPictureFile(path);
            if (stop.stop_requested())
                return;
            if (render && result->read.graphic) {
                const QSize target = stretch ? boxSize : result->read.graphic->size();
                try {
                    result->image = result->read.graphic->render((QSizeF(target) * ratio).toSize(), stop);
                } catch (...) {
                    result->renderError = std::current_exception();
                }
                if (stop.stop_requested())
                    return;
            }
            deliver(mailbox, [mailbox, id, result] {
                if (mailbox->box)
                    mailbox->box->loadDelivered(id, result);
            });
        },
        load_.stop.get_token());
}

void ImageBox::loadDelivered(std::uint64_t id, const std::shared_ptr<LoadResult>& result)
{
    if (!load_.active || load_.id != id)
        return;
    load_.active = false;
    if (result->unchanged) {
        // What was loaded from this file is still what it holds, unless the
        // picture was replaced meanwhile: then it is read after all.
        if (!reuseSource(result->path, result->stamp))
            startLoad(result->path, std::nullopt);
        return;
    }
    PictureRead& read = result->read;
    Source source;
    source.valid = read.stamp.has_value();
    source.path = result->path;
    source.stamp = read.stamp.value_or(FileStamp{});
    source.trusted = read.trusted;
    if (read.error) {
        source.error = read.error;
        source_ = source;
        report(read.error);
        return;
    }
    std::shared_ptr<Graphic> graphic(std::move(read.graphic));
    picture_.setGraphic(graphic);
    describe(result->path);
    source.generation = generation_;
    source.renderError = result->renderError;
    source_ = source;
    const QRect target = targetFor();
    if (!result->image.isNull() && result->image.size() == deviceSize(target, devicePixelRatioF()))
        shown_ = {result->image, generation_, target};
    if (result->renderError) {
        drawFailed_ = true;
        report(result->renderError);
    }
}

void ImageBox::describe(const std::string& path)
{
    setAccessibleDescription(QFileInfo(QString::fromStdString(path)).fileName());
}

bool ImageBox::busy() const
{
    return load_.active || render_.active || waitingReports_ > 0;
}

bool ImageBox::waitUntilIdle(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (busy()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void ImageBox::cancel(Pending& pending)
{
    if (!pending.active)
        return;
    pending.stop.request_stop();
    pending.active = false;
}

bool ImageBox::showing() const
{
    return isVisible() && !window()->isMinimized();
}

QRect ImageBox::targetFor() const
{
    return stretch_ ? rect() : QRect(QPoint(0, 0), graphicSize_);
}

QSize ImageBox::deviceSize(const QRect& target, qreal ratio) const
{
    return (QSizeF(target.size()) * ratio).toSize();
}

void ImageBox::requestRender(QSize device)
{
    if (render_.active && renderGeneration_ == generation_ && renderSize_ == device)
        return;
    cancel(render_);
    render_ = {++nextId_, std::stop_source(), true};
    renderGeneration_ = generation_;
    renderSize_ = device;
    const std::uint64_t id = render_.id;
    const std::uint64_t generation = generation_;
    std::shared_ptr<Graphic> graphic = picture_.sharedGraphic();
    worker_.post(
        [mailbox = mailbox_, id, generation, graphic, device](std::stop_token stop) {
            QImage image;
            std::exception_ptr error;
            try {
                image = graphic->render(device, stop);
            } catch (...) {
                error = std::current_exception();
            }
            if (stop.stop_requested())
                return;
            deliver(mailbox, [mailbox, id, generation, image, error] {
                if (mailbox->box)
                    mailbox->box->renderDelivered(id, generation, image, error);
            });
        },
        render_.stop.get_token());
}

void ImageBox::renderDelivered(std::uint64_t id, std::uint64_t generation, const QImage& image,
                               std::exception_ptr error)
{
    if (!render_.active || render_.id != id)
        return;
    render_.active = false;
    if (generation != generation_)
        return; // the picture changed meanwhile; its own paint asks again
    if (error) {
        drawFailed_ = true;
        if (source_.valid && !source_.error && source_.generation == generation)
            source_.renderError = error;
        report(error);
        return;
    }
    if (image.isNull())
        return;
    if (picture_.graphic())
        shown_ = {image, generation, targetFor()};
    update();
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
    ++generation_;
    // Taken now, while no worker holds the new graphic: the paint event
    // needs the size while a render of it may be under way.
    graphicSize_ = picture_.graphic() ? picture_.graphic()->size() : QSize();
    // A new graphic gets its own chance to report a drawing failure.
    drawFailed_ = false;
    // What the last background load remembered no longer describes what is
    // shown; an error it remembered still describes its file.
    if (source_.valid && !source_.error)
        source_ = {};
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
    // closed rather than stack a second box on it. Queued, so that the report
    // comes from the event loop once showError has returned.
    if (app->errorBoxOpen()) {
        ++waitingReports_;
        connect(
            app, &Application::errorBoxesClosed, this,
            [this, error] {
                --waitingReports_;
                report(error);
            },
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
        return;
    }
    app->guard([error] { std::rethrow_exception(error); });
}

void ImageBox::paintEvent(QPaintEvent* /*event*/)
{
    if (picture_.empty())
        return;
    if (window()->isMinimized()) {
        skippedWhileMinimised_ = true;
        return;
    }
    const QRect target = targetFor();
    QPainter painter(this);
    // The device painted on decides the pixels: a grab or a render into a
    // pixmap of another ratio gets its own.
    const QPaintDevice* paintedOn = painter.paintEngine() ? painter.paintEngine()->paintDevice() : nullptr;
    const QSize device = deviceSize(target, (paintedOn ? paintedOn : this)->devicePixelRatioF());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (shown_.generation == generation_ && shown_.image.size() == device) {
        painter.drawImage(target, shown_.image);
        return;
    }
    // The previous picture stays until the new one is rendered.
    if (!shown_.image.isNull())
        painter.drawImage(stretch_ ? rect() : shown_.target, shown_.image);
    if (!drawFailed_ && !device.isEmpty())
        requestRender(device);
}

} // namespace kar
