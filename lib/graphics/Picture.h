#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "graphics/Graphic.h"

namespace kar {

// The identity and stamps of a file: equal stamps mean an unchanged file,
// unless they were taken too soon after its last change (see trusted).
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    long long size = 0;
    long long modifiedNs = 0; // since the epoch
    long long changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// The path a photo path names on this system: one written on Windows with a
// drive letter ("D:\Foto\1.jpg", "D:/Foto/1.jpg") goes through
// mapWindowsPath; any other path is returned unchanged.
std::string resolvePicturePath(const std::string& path);

// Stamps of the picture file at `path` (resolved as loading does), without
// reading it. Throws what loading throws before reading: "Unknown picture
// file extension (...)", and "Cannot open file ..." for a file that is
// missing, a folder, not a regular file or too large.
FileStamp stampPictureFile(const std::string& path);

// Throws "Unknown picture file extension (...)" unless `path` names a picture
// kind that loads; touches no file.
void checkPictureExtension(const std::string& path);

// What one read of a picture file gave: the graphic or the error, and the
// stamps the file had when it was read (none when it could not be opened).
// `trusted` is false when those stamps were too recent to tell a later
// rewrite from this content (within the file system's timestamp granularity
// of the moment of reading): such a file must be read again next time.
struct PictureRead {
    std::unique_ptr<Graphic> graphic;
    std::exception_ptr error;
    std::optional<FileStamp> stamp;
    bool trusted = false;
};

// Loads like loadGraphicFromFile, catching what it throws into the result.
PictureRead readPictureFile(const std::string& path) noexcept;

// How many picture files have been opened for reading so far (all threads):
// read whole, or, for a BMP or a metafile, its headers (and records) read
// and the file kept.
long long pictureFileReads();

// Tests only: the granularity assumed when judging stamps racy, instead of
// the one derived from the file system; std::nullopt restores it.
void setStampGranularityForTesting(std::optional<std::chrono::nanoseconds> granularity);

// Loads a picture file by the extension of its path (the text after the last
// dot of the file name, case-insensitive): jpg/jpeg, bmp, ico, emf, wmf.
// Throws kar::Error:
//   "Unknown picture file extension (.<ext>)" for an empty path or another extension;
//   "Cannot open file \"<absolute path>\". <system text>" when it cannot be read;
//   the decoder's message for a damaged file.
// A path written on Windows is mapped first (resolvePicturePath); the
// extension is taken from the path as written. A BMP, EMF or WMF is not read
// whole: its graphic keeps the file open and each render reads what it
// samples (decodeBmpFile, decodeEmfFile, decodeWmfFile); JPEG and ICO files
// are read whole.
std::unique_ptr<Graphic> loadGraphicFromFile(const std::string& path);

// The extension as the loader sees it ("" when the file name has no dot).
std::string pictureExtension(const std::string& path);

// Holds the graphic an image control shows. Replaced only when a load
// succeeds. Shared so that a worker still rendering the previous graphic
// keeps it alive.
class Picture {
public:
    // Loads and, on success, replaces the graphic and calls the change hook.
    // On failure throws and keeps the previous graphic.
    void loadFromFile(const std::string& path);
    void setGraphic(std::shared_ptr<Graphic> g);
    Graphic* graphic() const { return graphic_.get(); }
    const std::shared_ptr<Graphic>& sharedGraphic() const { return graphic_; }
    bool empty() const { return !graphic_; }
    void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

private:
    std::shared_ptr<Graphic> graphic_;
    std::function<void()> onChange_;
};

} // namespace kar
