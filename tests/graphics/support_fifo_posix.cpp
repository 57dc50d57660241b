/*
 * Creates the FIFO with mkfifo, for its owner alone; an existing path fails.
 */
#include "support_fifo.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

bool makeFifo(const std::string& path, std::string& why)
{
    if (::mkfifo(path.c_str(), 0600) == 0)
        return true;
    why = std::strerror(errno);
    return false;
}
