#pragma once

#include <vector>

#include <QImage>
#include <QSize>

#include "graphics/Decoders.h"
#include "graphics/Graphic.h"

namespace kar {

// A decoded icon file: every entry of its directory, decoded at load.
class IconGraphic final : public Graphic {
public:
    struct Entry {
        QImage image; // ARGB32 premultiplied (transparency from the AND mask or alpha)
        int bitCount; // colour depth, to break ties between equal sizes (PNG: 32)
    };

    explicit IconGraphic(std::vector<Entry> entries);

    // The largest entry's size: the picture at its most detailed.
    QSize size() const override;
    // Draws the entry that best fits the box (see bestEntry), stretched.
    void draw(QPainter& painter, const QRect& target) override;
    const char* kindName() const override { return "Icon"; }

    const std::vector<Entry>& entries() const { return entries_; }
    // The index of the entry to draw into a box of `box` pixels: the
    // smallest that covers the box both across and down, so it is only ever
    // scaled down; when none does, the largest. Equal sizes: the deeper.
    std::size_t bestEntry(QSize box) const;

private:
    std::vector<Entry> entries_;
    std::size_t cachedEntry_ = 0;
    QImage cache_;
};

} // namespace kar
