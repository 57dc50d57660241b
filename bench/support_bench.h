// What the store benchmarks share: a counting heap (every operator new and
// delete of the process goes through it), and measuring one step in a forked
// child, its time, its peak of live heap blocks and its peak resident size.
// Header-only and defining the global operator new: include it in exactly one
// source of a benchmark program.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

// ------------------------------------------------------------ counting heap

namespace {
size_t g_live = 0;
size_t g_peak = 0;

void* counted(size_t n)
{
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    g_live += malloc_usable_size(p) + sizeof(size_t);
    g_peak = std::max(g_peak, g_live);
    return p;
}

void uncounted(void* p) noexcept
{
    if (p) {
        g_live -= malloc_usable_size(p) + sizeof(size_t);
        std::free(p);
    }
}
} // namespace

void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    try {
        return counted(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace {

// ------------------------------------------------------------ measuring

struct Measure {
    double seconds = 0;
    double heapBytes = 0;
    double rssBytes = 0;
};

long statusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0)
            return std::atol(line.c_str() + n + 1);
    return 0;
}

// Marks the start of the measured step inside a child.
struct Probe {
    size_t heapBase;
    long rssBase;
    std::chrono::steady_clock::time_point start;

    Probe()
    {
        std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak resident size
        rssBase = statusKb("VmRSS:");
        heapBase = g_live;
        g_peak = g_live;
        start = std::chrono::steady_clock::now();
    }

    // The cycle's time starts after the first snapshot is read; its memory
    // counts from before, so that the old snapshot held during it is in.
    void restartClock() { start = std::chrono::steady_clock::now(); }

    Measure stop() const
    {
        Measure m;
        m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        m.heapBytes = static_cast<double>(g_peak - heapBase);
        m.rssBytes = static_cast<double>(statusKb("VmHWM:") - rssBase) * 1024.0;
        return m;
    }
};

template <typename F>
Measure inChild(F&& body)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const Measure m = body();
        if (::write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m))
            ::_exit(2);
        ::_exit(0);
    }
    ::close(fds[1]);
    Measure m;
    const bool got = ::read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: a measurement failed\n", program_invocation_short_name);
        std::exit(1);
    }
    return m;
}

// The fastest time and the smallest memory figures of several runs.
Measure best(const std::vector<Measure>& runs)
{
    Measure b = runs.front();
    for (const Measure& m : runs) {
        b.seconds = std::min(b.seconds, m.seconds);
        b.heapBytes = std::min(b.heapBytes, m.heapBytes);
        b.rssBytes = std::min(b.rssBytes, m.rssBytes);
    }
    return b;
}

// One line of the table: the floor and the store side by side, against the
// targets of 1.3x the floor's time and 1.5x its heap; `labelWidth` is the
// width of the operation's column.
void printRow(long rows, const char* what, const Measure& floor, const Measure& store, int labelWidth)
{
    const double mib = 1024.0 * 1024.0;
    const double tr = store.seconds / floor.seconds;
    const double hr = store.heapBytes / floor.heapBytes;
    const double rr = floor.rssBytes > 0 ? store.rssBytes / floor.rssBytes : 0;
    std::printf("%9ld  %-*s %9.1f %9.1f %6.2f %-4s  %9.1f %9.1f %6.2f %-4s  %9.1f %9.1f %6.2f\n", rows, labelWidth, what,
                floor.seconds * 1e3, store.seconds * 1e3, tr, tr <= 1.3 ? "ok" : "OVER", floor.heapBytes / mib,
                store.heapBytes / mib, hr, hr <= 1.5 ? "ok" : "OVER", floor.rssBytes / mib, store.rssBytes / mib, rr);
}

// The save's reopen cycle on `store` (its connection `data`, table
// `tbkaryawan`, dataset `ADODataSet1` and command `ADOCommand1`), adding
// employee number "store-<k>". Its time starts after the first snapshot is
// read; its memory counts the snapshot held during the cycle.
template <typename Store>
Measure saveCycle(Store& s, long k)
{
    Probe p;
    s.tbkaryawan.open();
    p.restartClock();
    s.tbkaryawan.edit();
    s.data.setConnected(false);
    s.ADODataSet1.setActive(false);
    s.tbkaryawan.setActive(false);
    s.data.setConnected(true);
    s.ADOCommand1.setCommandText(
        "INSERT INTO tbKaryawan (sn, nama, jeniskelamin, tempatlahir, foto) VALUES (?, ?, ?, ?, ?)");
    s.ADOCommand1.execute({"store-" + std::to_string(k), "Bench", "Perempuan", "Jakarta", ""});
    s.tbkaryawan.setActive(true);
    return p.stop();
}

} // namespace
