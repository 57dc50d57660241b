#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <QImage>

#include "graphics/Graphic.h"

namespace kar {

class HeldFile;

using Bytes = std::vector<unsigned char>;

// Limits that no photo reaches; checked before any pixel memory is allocated.
inline constexpr long long kMaxSide = 32768;
inline constexpr long long kMaxPixels = 256LL * 1024 * 1024;

// Each decoder takes the whole file and throws kar::Error with its format's
// message on a damaged one ("Bitmap image is not valid", "Icon image is not
// valid", "Metafile is not valid", "JPEG error #<code>").
std::unique_ptr<Graphic> decodeJpeg(Bytes file);
std::unique_ptr<Graphic> decodeBmp(Bytes file);
std::unique_ptr<Graphic> decodeIco(Bytes file);
std::unique_ptr<Graphic> decodeEmf(Bytes file);
std::unique_ptr<Graphic> decodeWmf(Bytes file);

// A BMP file left open: `file` (read by offset, shared with the graphic; see
// kar::HeldFile for how long it stays open) holds `size` bytes. Only the headers
// and palette are read now; renders read the pixels they sample, and throw
// "Bitmap image is not valid" should the file have shrunk or fail to read.
std::unique_ptr<Graphic> decodeBmpFile(std::shared_ptr<HeldFile> file, std::uint64_t size);

// An EMF file left open, as decodeBmpFile: the records are walked now,
// through a window of the file; draws read them again the same way, and a
// bitmap record of more than that window reads only the rows it samples.
// Throws "Metafile is not valid" on a damaged file; a file that shrinks or
// fails to read later ends the draws where it does.
std::unique_ptr<Graphic> decodeEmfFile(std::shared_ptr<HeldFile> file, std::uint64_t size);
// A WMF file left open, the same way.
std::unique_ptr<Graphic> decodeWmfFile(std::shared_ptr<HeldFile> file, std::uint64_t size);

// A device-independent bitmap as found inside BMP, ICO, EMF and WMF files:
// `dib` starts at its header (core, info, V4 or V5). `pixelOffset` is where
// the pixel array starts, counted from the start of `dib`; -1 means right
// after the header, masks and palette. `heightOverride` (icons) replaces the
// header's height, which there counts the AND mask too; 0 keeps it.
// Returns ARGB32 (premultiplied or not, as convenient). Throws
// Error(kPictureError, "Bitmap image is not valid") on anything damaged.
QImage decodeDib(std::span<const unsigned char> dib, long long pixelOffset = -1, int heightOverride = 0);

} // namespace kar
