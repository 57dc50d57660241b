#include "base/Platform.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace kar {

int waitForSocket(intptr_t socket, bool read, bool write, int timeoutMs)
{
    pollfd p{static_cast<int>(socket), static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
    const int n = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    if (n == 0)
        return 0;
    // A hung-up or failed socket is "ready": the read that follows reports why.
    return 1;
}

std::ptrdiff_t readFileAt(int fd, void* into, size_t length, int64_t offset)
{
    for (;;) {
        const ssize_t n = ::pread(fd, into, length, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace kar
