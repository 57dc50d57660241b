#pragma once

#include <functional>
#include <memory>
#include <string>

#include "graphics/Graphic.h"

namespace kar {

// Loads a picture file by the extension of its path (the text after the last
// dot of the file name, case-insensitive): jpg/jpeg, bmp, ico, emf, wmf.
// Throws kar::Error:
//   "Unknown picture file extension (.<ext>)" for an empty path or another extension;
//   "Cannot open file \"<absolute path>\". <system text>" when it cannot be read;
//   the decoder's message for a damaged file.
std::unique_ptr<Graphic> loadGraphicFromFile(const std::string& path);

// The extension as the loader sees it ("" when the file name has no dot).
std::string pictureExtension(const std::string& path);

// Holds the graphic an image control shows. Replaced only when a load succeeds.
class Picture {
public:
    // Loads and, on success, replaces the graphic and calls the change hook.
    // On failure throws and keeps the previous graphic.
    void loadFromFile(const std::string& path);
    void setGraphic(std::unique_ptr<Graphic> g);
    Graphic* graphic() const { return graphic_.get(); }
    bool empty() const { return !graphic_; }
    void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

private:
    std::unique_ptr<Graphic> graphic_;
    std::function<void()> onChange_;
};

} // namespace kar
