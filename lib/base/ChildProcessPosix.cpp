/*
 * Runs a registered task in a forked child and collects its report through a pipe. The parent
 * reads until the pipe ends, the deadline passes or the report grows too long, and kills the child
 * in the last two cases. It then reaps the child and judges the outcome from its own flags first
 * and the exit status second. A task must be registered before it is run, since the child calls
 * the function found in the parent's table.
 */
#include "base/ChildProcess.h"

#include "base/Error.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace kar {

namespace {

// The map is built at first use, so registrations from other files' initializers work in whatever
// order those run.
std::map<std::string, ChildTask>& tasks()
{
    static std::map<std::string, ChildTask> registered;
    return registered;
}

// One write() may take only part of the bytes, so the loop goes on from `done`.
bool writeAll(int fd, const std::string& s)
{
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

uint64_t currentVirtualMemory()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

int64_t nowMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// In the forked child: never returns, never runs the parent's exit handlers.
[[noreturn]] void runInChild(int fd, ChildTask task, const std::vector<std::string>& args, uint64_t memoryBytes)
{
    // The fork shares the parent's pages: what it inherited is its fresh start.
    const uint64_t limit = currentVirtualMemory() + memoryBytes;
    // RLIMIT_AS caps the whole address space, not its growth: with 300 MB already mapped and 200
    // MB allowed, the cap is 500 MB.
    const rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_AS, &rl);
    if (const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC); devNull >= 0)
        ::dup2(devNull, STDERR_FILENO);
    int code = 0;
    try {
        writeAll(fd, task(args));
    } catch (...) {
        code = 1;
    }
    ::close(fd);
    // _exit() does not flush stdio, so whatever the task printed is written out here.
    std::fflush(nullptr);
    ::_exit(code);
}

} // namespace

bool registerChildTask(const char* name, ChildTask task)
{
    tasks()[name] = task;
    return true;
}

ChildResult runChildTask(const char* name, const std::vector<std::string>& args, const ChildLimits& limits)
{
    const auto found = tasks().find(name);
    if (found == tasks().end())
        throw Error(kFileError, std::string("no task ") + name);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw Error(kFileError, std::strerror(errno));
    // Output still buffered at the fork would be copied into the child and written a second time
    // by its own flush.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        // Saved first, because close() may change errno.
        const int e = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        throw Error(kFileError, std::strerror(e));
    }
    if (pid == 0) {
        ::close(fds[0]);
        runInChild(fds[1], found->second, args, limits.memoryBytes);
    }
    ::close(fds[1]);

    ChildResult result;
    bool timedOut = false, tooLarge = false;
    const int64_t deadline = nowMs() + limits.timeoutMs;
    char buf[65536];
    for (;;) {
        const int64_t left = deadline - nowMs();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // The cap keeps the wait within poll()'s int; a longer one just goes round the loop again.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            continue; // the deadline check above ends the wait
        if (ready < 0)
            break;
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means that no write end is open any more. The parent closed its own after the fork,
        // so the child's close or exit ends the report.
        if (n <= 0)
            break;
        result.report.append(buf, static_cast<size_t>(n));
        // A report of exactly maxReportBytes passes; one byte more stops the child.
        if (result.report.size() > limits.maxReportBytes) {
            tooLarge = true;
            break;
        }
    }
    ::close(fds[0]);
    if (timedOut || tooLarge)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The parent's reasons come first, since a child it killed would otherwise count as Stopped.
    if (timedOut)
        result.outcome = ChildResult::Outcome::TimedOut;
    else if (tooLarge)
        result.outcome = ChildResult::Outcome::TooLarge;
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        result.outcome = ChildResult::Outcome::Finished;
    else
        result.outcome = ChildResult::Outcome::Stopped;
    return result;
}

uint64_t largestChildPeakMemory()
{
    rusage children{};
    if (::getrusage(RUSAGE_CHILDREN, &children) != 0)
        return 0;
    return static_cast<uint64_t>(children.ru_maxrss) * 1024; // kilobytes on Linux
}

} // namespace kar
