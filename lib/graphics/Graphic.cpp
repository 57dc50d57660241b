#include "graphics/Graphic.h"

#include <QPainter>

namespace kar {

QImage Graphic::render(QSize box, std::stop_token stop)
{
    if (box.isEmpty() || stop.stop_requested())
        return {};
    QImage image(box, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        draw(painter, image.rect());
    }
    if (stop.stop_requested())
        return {};
    return image;
}

} // namespace kar
