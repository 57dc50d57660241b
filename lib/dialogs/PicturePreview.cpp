#include "dialogs/PicturePreview.h"

#include <exception>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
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

PictureView::PictureView(Picture* picture, QWidget* parent) : QFrame(parent), picture_(picture)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(viewAccessible);
        return true;
    }();
    (void)factoryInstalled;
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setMinimumSize(64, 64);
}

bool PictureView::refresh()
{
    const bool shown = render();
    update();
    return shown;
}

QRect PictureView::fittedRect(QSize picture, QSize box)
{
    if (box.isEmpty())
        return {};
    QSize fitted = picture.isEmpty() ? box : picture.scaled(box, Qt::KeepAspectRatio);
    fitted = fitted.expandedTo(QSize(1, 1)).boundedTo(box);
    return QRect(QPoint((box.width() - fitted.width()) / 2, (box.height() - fitted.height()) / 2), fitted);
}

bool PictureView::render()
{
    rendered_ = QImage();
    Graphic* g = picture_ ? picture_->graphic() : nullptr;
    const QSize box = contentsRect().size();
    if (!g || box.isEmpty())
        return g != nullptr;
    // At the screen's own resolution, so that the picture is drawn one to
    // one and stays sharp at any pixel ratio.
    const qreal ratio = devicePixelRatioF();
    const QSize deviceBox = (QSizeF(box) * ratio).toSize();
    QImage image(deviceBox, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    try {
        QPainter painter(&image);
        g->drawLarge(painter, fittedRect(g->size(), deviceBox));
        painter.end();
    } catch (const std::exception&) {
        return false;
    }
    image.setDevicePixelRatio(ratio);
    rendered_ = std::move(image);
    return true;
}

void PictureView::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (!rendered_.isNull() && !qFuzzyCompare(rendered_.devicePixelRatio(), devicePixelRatioF()))
        render(); // moved to a screen of another pixel ratio
    if (rendered_.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(contentsRect().topLeft(), rendered_);
}

void PictureView::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    if (picture_ && !picture_->empty())
        refresh();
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
    // A deferred decode (JPEG) fails only when drawn: try it now.
    if (!view_->refresh()) {
        clear();
        return;
    }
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
    LargePreviewWindow window(&picture_, QFileInfo(path_).fileName(), this);
    window.exec();
}

LargePreviewWindow::LargePreviewWindow(Picture* picture, const QString& title, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("largePreview"));
    setWindowTitle(title);
    view_ = new PictureView(picture, this);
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
