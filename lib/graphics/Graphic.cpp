/*
 * Turns pictures into pixels, on a painter or in a new image. Graphic's own render functions meet
 * in renderScaled, which sets the budget scale and calls drawUntil, by default a plain draw().
 * BoxGraphic reverses this: its draw() calls render(), which decodes at the device size and keeps
 * the image and a failure flag for later calls.
 */
#include "graphics/Graphic.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "base/Error.h"

namespace kar {

namespace {

// The size of `target` in the painter's device pixels, at least 1 x 1.
QSize deviceBox(const QPainter& painter, const QRect& target)
{
    const QRectF device = painter.deviceTransform().mapRect(QRectF(target));
    // The 1e-6 absorbs rounding noise, so 95.0000001 stays 95, while 118.75 still becomes 119.
    return {std::max(1, static_cast<int>(std::ceil(device.width() - 1e-6))),
            std::max(1, static_cast<int>(std::ceil(device.height() - 1e-6)))};
}

QImage transparentBox(QSize box)
{
    QImage blank(box, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    return blank;
}

// Sets a graphic's budget scale for one draw, and back to 1 however it ends.
class ScaledBudget {
public:
    ScaledBudget(double& scale, double value) : scale_(scale) { scale_ = std::max(1.0, value); }
    ~ScaledBudget() { scale_ = 1.0; }
    ScaledBudget(const ScaledBudget&) = delete;
    ScaledBudget& operator=(const ScaledBudget&) = delete;

private:
    double& scale_;
};

} // namespace

double budgetScaleFor(QSize box)
{
    if (box.isEmpty())
        return 1.0;
    // Multiplied as double, since two large int sides could overflow. A box of 190 x 242 gives
    // 4.0.
    const double area = static_cast<double>(box.width()) * box.height();
    const double budgetArea = static_cast<double>(kBudgetBox.width()) * kBudgetBox.height();
    return std::clamp(area / budgetArea, 1.0, kMaxBudgetScale);
}

bool Graphic::drawUntil(QPainter& painter, const QRect& target, const std::stop_token& /*stop*/)
{
    draw(painter, target);
    return true;
}

void Graphic::drawLarge(QPainter& painter, const QRect& target)
{
    ScaledBudget scaled(budgetScale_, budgetScaleFor(deviceBox(painter, target)));
    draw(painter, target);
}

QImage Graphic::render(QSize box, std::stop_token stop)
{
    return renderScaled(box, stop, 1.0);
}

QImage Graphic::renderLarge(QSize box, std::stop_token stop)
{
    return renderScaled(box, stop, budgetScaleFor(box));
}

QImage Graphic::renderWithBudget(QSize box, double budgetScale)
{
    return renderScaled(box, {}, budgetScale);
}

QImage Graphic::renderScaled(QSize box, const std::stop_token& stop, double scale)
{
    if (box.isEmpty() || stop.stop_requested())
        return {};
    QImage image = transparentBox(box);
    if (image.isNull())
        return {};
    bool done;
    {
        // The inner block ends the painter and resets the scale before the image is returned.
        ScaledBudget scaled(budgetScale_, scale);
        QPainter painter(&image);
        done = drawUntil(painter, image.rect(), stop);
    }
    // The default drawUntil returns true even after a stop request, so the token is asked again.
    if (!done || stop.stop_requested())
        return {};
    return image;
}

QImage BoxGraphic::render(QSize box, std::stop_token stop)
{
    if (box.isEmpty() || stop.stop_requested())
        return {};
    if (failed_)
        return transparentBox(box);
    if (rendered_.size() == box)
        return rendered_;
    QImage image;
    try {
        image = decodeBox(box, stop);
    } catch (const Error&) {
        // Set before the hook and the rethrow, so later calls get a transparent box instead of
        // another decode.
        failed_ = true;
        rendered_ = QImage();
        decodingFailed();
        throw;
    }
    // A stopped decode is neither kept nor counted as a failure: the previous image stays and a
    // later call may decode again.
    if (image.isNull() || stop.stop_requested())
        return {};
    rendered_ = std::move(image);
    return rendered_;
}

void BoxGraphic::draw(QPainter& painter, const QRect& target)
{
    if (failed_ || target.isEmpty())
        return;
    const QImage image = render(deviceBox(painter, target));
    if (image.isNull())
        return;
    // Made for exactly the device box: drawn 1:1, smoothly should the
    // painter's scale differ.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, image);
    painter.restore();
}

} // namespace kar
