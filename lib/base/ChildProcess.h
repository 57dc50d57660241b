#pragma once

// Work that may misbehave on hostile input (a library reading a damaged
// file) runs in a child process of its own, under a memory limit and a
// deadline, and hands back one report. One source file per system:
// ChildProcessPosix.cpp (fork, setrlimit, a pipe) and ChildProcessWindows.cpp
// (the running program started again in a task's mode, inside a Job object
// with a memory limit that is killed when closed, an anonymous pipe).

#include <cstdint>
#include <string>
#include <vector>

namespace kar {

// A task that runs in the child: takes the arguments given to runChildTask
// and returns its report (any bytes). Exceptions escaping it end the child
// without a report.
using ChildTask = std::string (*)(const std::vector<std::string>& args);

// Registers `task` under `name` (a short identifier, unique in the program)
// and returns true. Call it once from a namespace-scope initializer of the
// file that defines the task, so that every program linking that file knows
// it. In a child started for `name` on a system without fork, this call runs
// the task and ends the process: it does not return there.
bool registerChildTask(const char* name, ChildTask task);

struct ChildLimits {
    uint64_t memoryBytes = 0;  // what the child may take beyond what a fresh start of the program holds
    int timeoutMs = 0;         // how long it may run in all
    uint64_t maxReportBytes = 0; // a longer report stops it
};

struct ChildResult {
    enum class Outcome {
        Finished,  // ended by itself after writing its report (possibly empty)
        Stopped,   // ended abnormally: crashed, killed, or at its memory limit
        TimedOut,  // still running at the deadline: killed
        TooLarge,  // its report passed maxReportBytes: killed
    };
    Outcome outcome = Outcome::Stopped;
    std::string report;
};

// Runs the task registered as `name` in a child process with `args` under
// `limits`, waits for it (never longer than the deadline) and returns how it
// ended with its report. The child's standard error goes nowhere; no window
// opens. Throws kar::Error (kFileError) when the child cannot be started;
// its message is the system's reason alone, for the caller to put in its own.
ChildResult runChildTask(const char* name, const std::vector<std::string>& args, const ChildLimits& limits);

// The most memory that any child this process has waited for held at its
// peak (resident bytes); 0 before the first. For tests that check a limit.
uint64_t largestChildPeakMemory();

} // namespace kar
