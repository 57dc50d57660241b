/*
 * Holds one process-wide fallback pointer, replaced and copied under a mutex.
 */
#include "graphics/PictureFallback.h"

#include <mutex>

namespace kar {
namespace {

std::mutex fallbackMutex;
std::shared_ptr<PictureFallback> installed;

} // namespace

void setPictureFallback(std::shared_ptr<PictureFallback> fallback)
{
    std::lock_guard lock(fallbackMutex);
    installed = std::move(fallback);
}

std::shared_ptr<PictureFallback> pictureFallback()
{
    std::lock_guard lock(fallbackMutex);
    // Copied before the lock is released; the caller's reference outlives a replacement.
    return installed;
}

} // namespace kar
