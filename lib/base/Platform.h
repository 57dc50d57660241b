#pragma once

// The calls that differ between the systems the program runs on, behind
// small functions; one source file per system (PlatformPosix.cpp, ...).
// Nothing outside lib/base includes a system header for these.

#include <cstddef>
#include <cstdint>

namespace kar {

// Waits until `socket` can be read (`read`) and/or written (`write`), at
// most `timeoutMs` milliseconds (0: only looks; negative: no limit). Returns
// 1 when ready, 0 when the time ran out, -1 on an error of the socket
// (closed, reset) or of the wait itself. A signal interrupting the wait
// counts as the time having run out, so the caller checks its deadline.
int waitForSocket(intptr_t socket, bool read, bool write, int timeoutMs);

// Reads up to `length` bytes at `offset` of the open file `fd` without
// moving its position. Returns the bytes read (0 at the end), -1 on an
// error (errno set). Retries interrupted reads.
std::ptrdiff_t readFileAt(int fd, void* into, size_t length, int64_t offset);

} // namespace kar
