// Temporary entry points until each decoder lands; each helper deletes its
// line from here when its decoder file defines the function.
#include "base/Error.h"
#include "graphics/Decoders.h"

namespace kar {
std::unique_ptr<Graphic> decodeIco(Bytes) { throw Error(kPictureError, "Icon image is not valid"); }
std::unique_ptr<Graphic> decodeEmf(Bytes) { throw Error(kPictureError, "Metafile is not valid"); }
std::unique_ptr<Graphic> decodeWmf(Bytes) { throw Error(kPictureError, "Metafile is not valid"); }
}
