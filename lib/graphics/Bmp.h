#pragma once

#include <QImage>
#include <QSize>

#include "graphics/Decoders.h"
#include "graphics/Graphic.h"

class QPainter;
class QRect;

namespace kar {

// Draws `image` stretched into `target`, ignoring proportions, smoothly (area
// averaging when it shrinks). `cache` keeps the last scaled copy so that
// repainting at the same size costs one blit; the caller owns both.
// `flipped`: the image is stored upside down (rows bottom-up).
void drawRasterScaled(QPainter& painter, const QRect& target, const QImage& image, QImage& cache,
                      bool flipped = false);

// A decoded BMP file.
class BitmapGraphic final : public Graphic {
public:
    // A decoded image.
    explicit BitmapGraphic(QImage image);
    // Shows 24-bit BGR rows of `file` in place, without a copy: `width` x
    // `height` pixels from byte `offset`, `stride` bytes a row, rows
    // bottom-up when `bottomUp`. The caller has checked that they fit.
    BitmapGraphic(Bytes file, std::size_t offset, int width, int height, qsizetype stride, bool bottomUp);

    QSize size() const override { return image_.size(); }
    void draw(QPainter& painter, const QRect& target) override;
    const char* kindName() const override { return "Bitmap"; }

    // The picture as decoded, top row first, in an ARGB32 or RGB32 format
    // (a copy when the graphic shows the file's bytes directly).
    QImage image() const;

private:
    Bytes file_; // backs image_ when it shows the file in place
    QImage image_;
    bool bottomUp_ = false;
    QImage cache_;
};

} // namespace kar
