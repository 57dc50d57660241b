#include "dialogs/PicturePreview.h"

#include <exception>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QMetaObject>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace kar {

namespace {
constexpr int kPaneSide = 160;
constexpr int kLargeMinSide = 320;

// A picture view is an image to assistive technology, not a bare frame.
QAccessibleInterface* viewAccessible(const QString& className, QObject* object)
{
    if (object && object->isWidgetType() && className == QLatin1String("kar::PictureView"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
    return nullptr;
}
} // namespace

PictureView::PictureView(Picture* picture, QWidget* parent, std::shared_ptr<BackgroundWorker> worker)
    : QFrame(parent),
      picture_(picture),
      mailbox_(std::make_shared<Mailbox>()),
      worker_(worker ? std::move(worker) : std::make_shared<BackgroundWorker>())
{
    mailbox_->view = this;
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(viewAccessible);
        return true;
    }();
    (void)factoryInstalled;
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setMinimumSize(64, 64);
}

PictureView::~PictureView()
{
    cancel();
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->view = nullptr; // no job may post to us from here on
}

QRect PictureView::fittedRect(QSize picture, QSize box)
{
    if (box.isEmpty())
        return {};
    QSize fitted = picture.isEmpty() ? box : picture.scaled(box, Qt::KeepAspectRatio);
    fitted = fitted.expandedTo(QSize(1, 1)).boundedTo(box);
    return QRect(QPoint((box.width() - fitted.width()) / 2, (box.height() - fitted.height()) / 2), fitted);
}

void PictureView::cancel()
{
    if (!pending_.active)
        return;
    pending_.stop.request_stop();
    pending_.active = false;
}

void PictureView::refresh()
{
    cancel();
    stale_ = false;
    std::shared_ptr<Graphic> graphic = picture_ ? picture_->sharedGraphic() : nullptr;
    // The last drawing of the same graphic stands in, scaled, until the new
    // one is ready; one of another graphic is dropped at once.
    if (!graphic || renderedOf_.lock() != graphic)
        interim_ = QImage();
    else if (!rendered_.isNull()) {
        interim_ = rendered_;
        interimPlace_ = renderedPlace_;
    }
    rendered_ = QImage();
    renderedOf_.reset();
    graphicSize_ = graphic ? graphic->size() : QSize();
    update();
    const QSize box = contentsRect().size();
    if (!graphic || box.isEmpty()) {
        interim_ = QImage();
        return;
    }
    // At the screen's own resolution, so that the picture is drawn one to
    // one and stays sharp at any pixel ratio.
    const qreal ratio = devicePixelRatioF();
    const QSize deviceBox = (QSizeF(box) * ratio).toSize();
    pending_ = {++nextId_, std::stop_source(), true};
    const std::uint64_t id = pending_.id;
    worker_->post(
        [mailbox = mailbox_, id, graphic = std::move(graphic), deviceBox, ratio](std::stop_token stop) {
            QImage image;
            try {
                const QRect fitted = fittedRect(graphic->size(), deviceBox);
                const QImage drawn = graphic->renderLarge(fitted.size(), stop);
                if (!drawn.isNull()) {
                    image = QImage(deviceBox, QImage::Format_ARGB32_Premultiplied);
                    image.fill(Qt::transparent);
                    QPainter painter(&image);
                    painter.setCompositionMode(QPainter::CompositionMode_Source);
                    painter.drawImage(fitted.topLeft(), drawn);
                    painter.end();
                    image.setDevicePixelRatio(ratio);
                }
            } catch (...) {
                image = QImage();
            }
            if (stop.stop_requested())
                return;
            // Not stopped, so a null image is a picture that would not draw.
            std::lock_guard lock(mailbox->mutex);
            if (mailbox->view)
                QMetaObject::invokeMethod(
                    mailbox->view,
                    [mailbox, id, image, graphic] {
                        if (mailbox->view)
                            mailbox->view->delivered(id, image, graphic);
                    },
                    Qt::QueuedConnection);
        },
        pending_.stop.get_token());
}

void PictureView::delivered(std::uint64_t id, const QImage& image, const std::shared_ptr<Graphic>& graphic)
{
    if (!pending_.active || pending_.id != id)
        return; // a newer render was asked for meanwhile
    pending_.active = false;
    rendered_ = image;
    interim_ = QImage();
    if (!image.isNull()) {
        renderedOf_ = graphic;
        renderedPlace_ = fittedRect(graphicSize_, image.size());
    }
    update();
    Q_EMIT drawn(!image.isNull());
}

bool PictureView::waitUntilIdle(int timeoutMs)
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

void PictureView::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (!rendered_.isNull() && !qFuzzyCompare(rendered_.devicePixelRatio(), devicePixelRatioF()))
        refresh(); // moved to a screen of another pixel ratio
    QPainter painter(this);
    if (rendered_.isNull()) {
        if (!interim_.isNull() && busy()) {
            const QRect place = fittedRect(graphicSize_, contentsRect().size());
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(place.translated(contentsRect().topLeft()), interim_, interimPlace_);
        }
        return;
    }
    painter.drawImage(contentsRect().topLeft(), rendered_);
}

void PictureView::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    if (picture_ && !picture_->empty())
        refresh();
}

void PictureView::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    if (stale_)
        refresh();
}

void PictureView::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // Nobody waits for a picture in a closed window: free the worker.
    if (busy()) {
        cancel();
        stale_ = true;
    }
}

PicturePreview::PicturePreview(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("picturePreview"));
    view_ = new PictureView(&picture_, this);
    view_->setObjectName(QStringLiteral("previewImage"));
    view_->setFixedSize(kPaneSide, kPaneSide);
    view_->setAccessibleName(tr("Picture preview"));

    sizeLabel_ = new QLabel(this);
    sizeLabel_->setObjectName(QStringLiteral("previewSize"));
    sizeLabel_->setAlignment(Qt::AlignCenter);
    // Hidden while there is no size to show (an empty label would be an
    // unnamed control to a screen reader), keeping its place in the pane.
    QSizePolicy keep = sizeLabel_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    sizeLabel_->setSizePolicy(keep);
    sizeLabel_->setVisible(false);

    larger_ = new QPushButton(tr("Preview"), this);
    larger_->setObjectName(QStringLiteral("previewLarger"));
    larger_->setAccessibleName(tr("Open a larger preview"));
    larger_->setAutoDefault(false);
    larger_->setEnabled(false);
    connect(larger_, &QPushButton::clicked, this, &PicturePreview::showLarger);
    connect(view_, &PictureView::drawn, this, &PicturePreview::drawn);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 0, 0);
    layout->addWidget(view_, 0, Qt::AlignHCenter);
    layout->addWidget(sizeLabel_);
    layout->addWidget(larger_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

PicturePreview::~PicturePreview() = default;

void PicturePreview::clear()
{
    picture_.setGraphic(nullptr);
    view_->refresh();
    sizeLabel_->clear();
    sizeLabel_->setVisible(false);
    larger_->setEnabled(false);
}

void PicturePreview::setPath(const QString& path)
{
    path_ = path;
    clear();
    // Folders and names that are not (yet) files are not worth a load attempt.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    try {
        picture_.loadFromFile(path.toStdString());
    } catch (const std::exception&) {
        clear();
        return;
    }
    // Drawn on the view's worker; a deferred decode (JPEG) fails only then.
    view_->refresh();
}

void PicturePreview::drawn(bool shown)
{
    if (!shown) {
        clear();
        return;
    }
    if (picture_.empty())
        return;
    const QSize s = picture_.graphic()->size();
    sizeLabel_->setText(QStringLiteral("%1 x %2").arg(s.width()).arg(s.height()));
    sizeLabel_->setVisible(true);
    larger_->setEnabled(true);
}

QString PicturePreview::sizeText() const
{
    return sizeLabel_->text();
}

void PicturePreview::showLarger()
{
    if (picture_.empty())
        return;
    LargePreviewWindow window(&picture_, QFileInfo(path_).fileName(), this, view_->worker());
    window.exec();
}

LargePreviewWindow::LargePreviewWindow(Picture* picture, const QString& title, QWidget* parent,
                                       std::shared_ptr<BackgroundWorker> worker)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("largePreview"));
    setWindowTitle(title);
    view_ = new PictureView(picture, this, std::move(worker));
    view_->setObjectName(QStringLiteral("largePreviewImage"));
    // The pane's own name for the same picture; the file name describes it.
    view_->setAccessibleName(QCoreApplication::translate("kar::PicturePreview", "Picture preview"));
    view_->setAccessibleDescription(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    // The picture's own proportions, at least kLargeMinSide on its long side
    // and at most three quarters of the screen.
    QSize natural = picture && picture->graphic() ? picture->graphic()->size() : QSize();
    if (natural.isEmpty())
        natural = QSize(kLargeMinSide, kLargeMinSide);
    QSize bound(1024, 768);
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        bound = screen->availableGeometry().size() * 3 / 4;
    QSize target = natural;
    if (target.width() > bound.width() || target.height() > bound.height())
        target.scale(bound, Qt::KeepAspectRatio);
    else if (target.width() < kLargeMinSide && target.height() < kLargeMinSide)
        target.scale(QSize(kLargeMinSide, kLargeMinSide), Qt::KeepAspectRatio);
    resize(target.expandedTo(QSize(32, 32)));
}

} // namespace kar
