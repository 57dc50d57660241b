#pragma once

#include <optional>
#include <string>

namespace kar::import {

// A picture file found inside an OLE object.
struct EmbeddedPicture {
    std::string extension; // "bmp", "jpg", "ico", "emf" or "wmf"
    std::string bytes;     // a whole file of that kind
};

// Finds the picture that an OLE object stored by Access holds: the object's
// own header and the OLE 1 header are stepped over to its native data, which
// may be a BMP file, a bare DIB (given a file header here), a JPEG, an icon,
// an EMF or a WMF; a package or an unknown class is searched for a BMP or
// JPEG file. Every length is checked against the object's size. Nullopt
// when no picture is recognised. Never throws for any input.
std::optional<EmbeddedPicture> findEmbeddedPicture(const std::string& object);

} // namespace kar::import
