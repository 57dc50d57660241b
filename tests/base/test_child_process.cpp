// The child process with limits, on the real system: each task below runs in
// a child of this test program.
#include "base/ChildProcess.h"
#include "base/Error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using kar::ChildLimits;
using kar::ChildResult;
using Outcome = ChildResult::Outcome;

// Defines small tasks, each turning a list of strings into a report or failing in its own way, and
// registers them by name during static initialisation. The tests pass a name, arguments and limits
// to runChildTask, then check the outcome and, where the child finishes, its report. Echo and big
// reports are compared with the same function called directly in the parent, so those tasks must
// depend on their arguments alone.
std::string echoArgs(const std::vector<std::string>& args)
{
    std::string out;
    for (const std::string& a : args)
        out += "[" + a + "]";
    return out;
}

// As many bytes as the first argument says, so the pipe is filled many times over.
std::string bigReport(const std::vector<std::string>& args)
{
    std::string out(std::stoull(args.at(0)), 'x');
    // Marks at uneven letters make a lost or swapped piece visible: offsets 0, 4099 and 8198 get
    // 'a', 'r' and 'i'.
    for (size_t i = 0; i < out.size(); i += 4099)
        out[i] = static_cast<char>('a' + i % 26);
    return out;
}

// Commits and touches memory in 16 MB steps up to the first argument (MB).
std::string eatMemory(const std::vector<std::string>& args)
{
    const size_t total = std::stoull(args.at(0)) << 20;
    // Holds every block until the task returns, so the use adds up: an argument of 64 takes four
    // blocks.
    std::vector<std::unique_ptr<char[]>> blocks;
    try {
        for (size_t got = 0; got < total; got += 16u << 20) {
            blocks.emplace_back(new char[16u << 20]);
            std::memset(blocks.back().get(), 1, 16u << 20);
        }
    } catch (const std::bad_alloc&) {
        // A refused allocation becomes an ordinary report, so the child still finishes.
        return "no memory";
    }
    return "all of it";
}

// Never returns, so only the time limit can end it.
std::string sleepForever(const std::vector<std::string>&)
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

std::string crash(const std::vector<std::string>&)
{
    std::abort();
}

std::string throwOut(const std::vector<std::string>&)
{
    throw std::runtime_error("out of the task");
}

// The chain stops at the first registration that fails and leaves the later tasks unregistered;
// the first test asserts the result.
const bool g_registered = kar::registerChildTask("test-echo", &echoArgs) &&
                          kar::registerChildTask("test-big", &bigReport) &&
                          kar::registerChildTask("test-eat", &eatMemory) &&
                          kar::registerChildTask("test-sleep", &sleepForever) &&
                          kar::registerChildTask("test-crash", &crash) &&
                          kar::registerChildTask("test-throw", &throwOut);

// The defaults are roomy, so a test tightens only the limit it is about. Memory is given in MB and
// shifted to bytes: 256 becomes 268435456.
ChildLimits limits(uint64_t memoryMb = 256, int timeoutMs = 60000, uint64_t maxReport = 64u << 20)
{
    ChildLimits l;
    l.memoryBytes = memoryMb << 20;
    l.timeoutMs = timeoutMs;
    l.maxReportBytes = maxReport;
    return l;
}

TEST(ChildProcess, ArgumentsArriveAsTheyWereGiven)
{
    ASSERT_TRUE(g_registered);
    // Empty arguments, trailing backslashes and quotes are easily lost when arguments are joined
    // into one command line. The last row looks like an option followed by a task's name, and must
    // come back as plain text.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"plain", "two words", ""},
        {"C:\\Karyawan\\Database\\", "trailing\\\\", "quote\"inside", "\\\"", "\"\""},
        {"Sumbawa–Besar", "Ĺuboš Šťastný", "日本語", "tab\there"},
        {"--karyawan-child-task", "test-crash"},
    };
    for (const auto& args : cases) {
        const ChildResult r = kar::runChildTask("test-echo", args, limits());
        EXPECT_EQ(r.outcome, Outcome::Finished);
        EXPECT_EQ(r.report, echoArgs(args));
    }
}

TEST(ChildProcess, ReportsLargerThanThePipeArriveWhole)
{
    const ChildResult r = kar::runChildTask("test-big", {"5000000"}, limits());
    EXPECT_EQ(r.outcome, Outcome::Finished);
    EXPECT_EQ(r.report, bigReport({"5000000"}));
}

TEST(ChildProcess, HowAChildEndsIsToldApart)
{
    struct Case {
        const char* task;
        std::vector<std::string> args;
        ChildLimits limits;
        Outcome expected;
    };
    // The first row asks for 1000000 bytes against a bound of 100000. An abort and an escaped
    // exception both count as Stopped.
    const Case cases[] = {
        {"test-big", {"1000000"}, limits(256, 60000, 100000), Outcome::TooLarge},
        {"test-sleep", {}, limits(256, 1500), Outcome::TimedOut},
        {"test-crash", {}, limits(), Outcome::Stopped},
        {"test-throw", {}, limits(), Outcome::Stopped},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const ChildResult r = kar::runChildTask(c.task, c.args, c.limits);
        EXPECT_EQ(r.outcome, c.expected) << c.task;
        // Half the default timeout of 60 seconds, so a child that is only noticed when its time
        // runs out fails here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.task;
    }
}

TEST(ChildProcess, AChildIsHeldToItsMemory)
{
    // Within its allowance the child gets what it asks for...
    const ChildResult within = kar::runChildTask("test-eat", {"64"}, limits(512));
    EXPECT_EQ(within.outcome, Outcome::Finished);
    EXPECT_EQ(within.report, "all of it");
    // ...beyond it, its allocations fail or it is stopped, never more.
    const ChildResult beyond = kar::runChildTask("test-eat", {"4096"}, limits(64));
    // Both ends are accepted for 4096 MB against 64, but a report of "all of it" or a timeout is
    // not.
    if (beyond.outcome == Outcome::Finished)
        EXPECT_EQ(beyond.report, "no memory");
    else
        EXPECT_EQ(beyond.outcome, Outcome::Stopped);
}

TEST(ChildProcess, AnUnknownTaskIsAnError)
{
    EXPECT_THROW(kar::runChildTask("no-such-task", {}, limits()), kar::Error);
}

} // namespace
