#pragma once

// File helpers the tests share on every system.

#include <chrono>
#include <filesystem>

namespace testfiles {

// Sets the modification time of `path` to `nsSinceEpoch`.
inline void setModifiedTime(const std::filesystem::path& path, long long nsSinceEpoch)
{
    const std::chrono::sys_time<std::chrono::nanoseconds> when{std::chrono::nanoseconds(nsSinceEpoch)};
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::from_sys(when));
}

} // namespace testfiles
