#pragma once

#include <cstdint>
#include <vector>

#include <QImage>
#include <QSize>

#include "graphics/Decoders.h"
#include "graphics/Graphic.h"

namespace kar {

// An icon file held whole. Loading checks every entry of its directory (the
// headers, and a PNG entry's chunks) without decoding any pixels; a render
// decodes only the entry that best fits the box, straight at the box's size.
// draw() renders at the painter's device box and keeps the result for later
// draws of the same size. A PNG entry whose image data turns out damaged
// fails that render with the icon's message; the graphic then draws nothing
// and throws no more.
class IconGraphic final : public BoxGraphic {
public:
    struct Entry {
        QSize size;           // from the entry's own header or IHDR
        int bitCount;         // colour depth, to break ties between equal sizes (PNG: 32)
        bool png;
        std::uint32_t offset; // the entry's bytes in the file
        std::uint32_t length;
    };

    IconGraphic(Bytes file, std::vector<Entry> entries);

    // The largest entry's size: the picture at its most detailed.
    QSize size() const override;
    const char* kindName() const override { return "Icon"; }

    const std::vector<Entry>& entries() const { return entries_; }
    // The index of the entry to draw into a box of `box` pixels: the
    // smallest that covers the box both across and down, so it is only ever
    // scaled down; when none does, the largest. Equal sizes: the deeper.
    std::size_t bestEntry(QSize box) const;
    // Entry `index` decoded at its own size, ARGB32 premultiplied (for tests).
    QImage entryImage(std::size_t index) const;

private:
    QImage decodeBox(QSize box, const std::stop_token& stop) override;
    QImage decodeEntry(std::size_t index, QSize box, const std::stop_token& stop) const;

    Bytes file_;
    std::vector<Entry> entries_;
};

} // namespace kar
