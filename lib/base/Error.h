#pragma once

#include <stdexcept>
#include <string>

namespace kar {

// The one error type of the program. `message()` is what the error box shows
// (UTF-8); `kind()` names the failure's family for the last-resort report.
class Error : public std::runtime_error {
public:
    Error(std::string kind, const std::string& message)
        : std::runtime_error(message), kind_(std::move(kind)) {}

    const std::string& kind() const noexcept { return kind_; }
    std::string message() const { return what(); }

private:
    std::string kind_;
};

// Kind names used across the library.
inline constexpr const char* kDatabaseError = "DatabaseError";
inline constexpr const char* kStoreError = "StoreError";     // errors the database engine reports
inline constexpr const char* kIndexError = "IndexError";
inline constexpr const char* kFileError = "FileError";
inline constexpr const char* kPictureError = "PictureError";
inline constexpr const char* kJpegError = "JpegError";

} // namespace kar
