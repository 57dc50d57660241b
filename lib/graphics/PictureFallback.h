#pragma once

// Where picture loading turns when the file a photo path names cannot be
// opened: a source of stored copies (in the office, the photos kept on the
// database server). Loading asks it only then, and only for the exact path
// it was given; a file that can be read always wins.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graphics/Picture.h"

namespace kar {

class PictureFallback {
public:
    // A stored copy: its bytes, checked against their content hash, and a
    // stamp that stays equal while the copy stays the same (so that an
    // unchanged copy is not read again).
    struct Copy {
        std::vector<unsigned char> bytes;
        FileStamp stamp;
    };

    virtual ~PictureFallback() = default;

    // The stamp of the copy stored for `path`, without reading its bytes;
    // nullopt when none is known. `mayWait` false: answer from what is at
    // hand without asking a server (the user-interface thread). Never
    // throws; every wait is bounded.
    virtual std::optional<FileStamp> stamp(const std::string& path, bool mayWait) = 0;
    // The copy stored for `path`, or nullopt; as stamp().
    virtual std::optional<Copy> copy(const std::string& path, bool mayWait) = 0;
};

// Installs the fallback picture loading asks (nullptr: none, the default).
// Safe from any thread; a load under way keeps the one it started with.
void setPictureFallback(std::shared_ptr<PictureFallback> fallback);
std::shared_ptr<PictureFallback> pictureFallback();

} // namespace kar
