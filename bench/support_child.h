// Peak memory measured in a fresh process, which the picture benchmarks
// share: the benchmark runs itself again with "--child" and its arguments,
// and the child prints one number (KiB) on its standard output.
// Header-only: each benchmark is built from its one source file.
#pragma once

#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace benchchild {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when absent.
inline long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0)
            return std::atol(line.c_str() + n + 1);
    return -1;
}

// In the child: runs `work` and prints the peak resident growth it caused
// (VmHWM after minus VmRSS before), for runChild to read.
inline int printPeakGrowth(const std::function<void()>& work)
{
    const long before = statusKiB("VmRSS:");
    work();
    std::printf("%ld\n", statusKiB("VmHWM:") - before);
    return 0;
}

// Runs `self --child args...` and returns the number it prints; -1 when it
// fails or prints none.
inline long runChild(const char* self, std::initializer_list<std::string> args)
{
    std::vector<std::string> words{self, "--child"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        close(pipefd[0]);
        execv(self, argv.data());
        _exit(127);
    }
    close(pipefd[1]);
    char buffer[64] = {};
    const ssize_t got = read(pipefd[0], buffer, sizeof buffer - 1);
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::atol(buffer);
}

} // namespace benchchild
