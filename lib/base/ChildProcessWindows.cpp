#include "base/ChildProcess.h"

#include "base/Error.h"
#include "base/Translate.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <QtGlobal>

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

// Outside the namespace: Q_INIT_RESOURCE declares the resource's function in
// the scope it is used in.
static void initTranslationResource()
{
    Q_INIT_RESOURCE(karyawan_translations);
}

namespace kar {

namespace {

// The first argument of a child started for a task; the task's name follows.
constexpr wchar_t kChildSwitch[] = L"--karyawan-child-task";
// What a fresh start of the program commits before the task begins (its
// libraries and heaps), on top of the task's own allowance.
constexpr uint64_t kStartAllowance = 128ull << 20;
// How often the parent looks at the pipe, the child's end and its memory.
constexpr DWORD kPollMs = 10;

std::atomic<uint64_t> g_largestPeak{0};

void notePeak(uint64_t bytes)
{
    uint64_t seen = g_largestPeak.load();
    while (bytes > seen && !g_largestPeak.compare_exchange_weak(seen, bytes)) {
    }
}

std::map<std::string, ChildTask>& tasks()
{
    static std::map<std::string, ChildTask> registered;
    return registered;
}

std::wstring wide(const std::string& s)
{
    if (s.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const wchar_t* w)
{
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string s(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.pop_back();
    return s;
}

std::string systemMessage(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string s = n && text ? narrow(text) : "error " + std::to_string(code);
    if (text)
        ::LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s;
}

[[noreturn]] void failWithLastError()
{
    throw Error(kFileError, systemMessage(::GetLastError()));
}

// One argument as CommandLineToArgvW reads it back: quoted, with the
// backslashes before a quote (and before the closing quote) doubled.
void appendQuoted(std::wstring& line, const std::wstring& arg)
{
    line += L" \"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring ownProgram()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            failWithLastError();
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// In a child started for `name`: runs the task, writes its report to the
// pipe (standard output) and ends the process before anything else of the
// program runs.
void runIfChildOf(const char* name, ChildTask task)
{
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv)
        return;
    if (argc < 3 || std::wstring(argv[1]) != kChildSwitch || narrow(argv[2]) != name) {
        ::LocalFree(argv);
        return;
    }
    std::vector<std::string> args;
    for (int i = 3; i < argc; ++i)
        args.push_back(narrow(argv[i]));
    ::LocalFree(argv);

    // A fork would have inherited the parent's language; a new process picks
    // it from the same environment.
    initTranslationResource();
    installTranslation();
    UINT code = 0;
    try {
        const std::string report = task(args);
        const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
        size_t done = 0;
        while (done < report.size()) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(report.size() - done, 1u << 20));
            if (!::WriteFile(out, report.data() + done, chunk, &written, nullptr) || written == 0)
                break;
            done += written;
        }
        ::FlushFileBuffers(out);
    } catch (...) {
        code = 1;
    }
    ::TerminateProcess(::GetCurrentProcess(), code);
}

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE x) : h(x == INVALID_HANDLE_VALUE ? nullptr : x) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset()
    {
        if (h)
            ::CloseHandle(h);
        h = nullptr;
    }
};

// The child's commit charge now; notes its resident peak on the way.
uint64_t committedMemory(HANDLE process)
{
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    pmc.cb = sizeof pmc;
    if (!::GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc))
        return 0;
    notePeak(pmc.PeakWorkingSetSize);
    // wine fills in only the older of the commit charge's two names.
    return std::max<uint64_t>(pmc.PrivateUsage, pmc.PagefileUsage);
}

} // namespace

bool registerChildTask(const char* name, ChildTask task)
{
    tasks()[name] = task;
    runIfChildOf(name, task);
    return true;
}

ChildResult runChildTask(const char* name, const std::vector<std::string>& args, const ChildLimits& limits)
{
    if (tasks().find(name) == tasks().end())
        throw Error(kFileError, std::string("no task ") + name);
    const std::wstring program = ownProgram();
    std::wstring line;
    appendQuoted(line, program);
    line.erase(0, 1);
    appendQuoted(line, kChildSwitch);
    appendQuoted(line, wide(name));
    for (const std::string& a : args)
        appendQuoted(line, wide(a));

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 16))
        failWithLastError();
    Handle reader(readEnd), writer(writeEnd);
    ::SetHandleInformation(reader.h, HANDLE_FLAG_INHERIT, 0);
    Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr));
    if (!nul.h)
        failWithLastError();

    // Killed with the job when its handle closes: a child never outlives
    // this call, however it ends.
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job.h)
        failWithLastError();
    const uint64_t memoryLimit = limits.memoryBytes + kStartAllowance;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                            JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    info.ProcessMemoryLimit = static_cast<SIZE_T>(memoryLimit);
    if (!::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &info, sizeof info))
        failWithLastError();

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul.h;
    si.StartupInfo.hStdOutput = writer.h;
    si.StartupInfo.hStdError = nul.h;
    // The child inherits these two handles and no other inheritable one this
    // process may hold.
    HANDLE inherited[2] = {writer.h, nul.h};
    SIZE_T listSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listBytes(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
    DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW; // suspended until it is in the job
    if (listSize && ::InitializeProcThreadAttributeList(list, 1, 0, &listSize)) {
        if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                        nullptr, nullptr)) {
            si.lpAttributeList = list;
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
    }
    PROCESS_INFORMATION pi{};
    const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                          nullptr, &si.StartupInfo, &pi);
    const DWORD startError = ::GetLastError();
    if (si.lpAttributeList)
        ::DeleteProcThreadAttributeList(list);
    if (!started)
        throw Error(kFileError, systemMessage(startError));
    Handle process(pi.hProcess), thread(pi.hThread);
    writer.reset(); // the child's copy is the only writer left: its end is the pipe's end
    nul.reset();
    if (!::AssignProcessToJobObject(job.h, process.h)) {
        const DWORD e = ::GetLastError();
        ::TerminateProcess(process.h, 1);
        throw Error(kFileError, systemMessage(e));
    }
    ::ResumeThread(thread.h);

    ChildResult result;
    bool timedOut = false, tooLarge = false, overMemory = false;
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(std::max(limits.timeoutMs, 0));
    char buf[65536];
    for (;;) {
        if (::GetTickCount64() >= deadline) {
            timedOut = true;
            break;
        }
        // The job's limit makes the child's allocations fail; this watch
        // also stops it where a system does not enforce that limit.
        if (committedMemory(process.h) > memoryLimit) {
            overMemory = true;
            break;
        }
        DWORD available = 0;
        if (!::PeekNamedPipe(reader.h, nullptr, 0, nullptr, &available, nullptr))
            break; // the child closed its end: the report is complete
        if (available == 0) {
            ::WaitForSingleObject(process.h, kPollMs);
            continue;
        }
        DWORD n = 0;
        if (!::ReadFile(reader.h, buf, std::min<DWORD>(available, sizeof buf), &n, nullptr) || n == 0)
            break;
        result.report.append(buf, n);
        if (result.report.size() > limits.maxReportBytes) {
            tooLarge = true;
            break;
        }
    }
    if (!timedOut && !tooLarge && !overMemory) {
        const ULONGLONG now = ::GetTickCount64();
        if (::WaitForSingleObject(process.h, static_cast<DWORD>(deadline > now ? deadline - now : 0)) != WAIT_OBJECT_0)
            timedOut = true;
    }
    if (timedOut || tooLarge || overMemory) {
        ::TerminateProcess(process.h, 1);
        ::WaitForSingleObject(process.h, 5000);
    }
    DWORD code = 1;
    ::GetExitCodeProcess(process.h, &code);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION used{};
    if (::QueryInformationJobObject(job.h, JobObjectExtendedLimitInformation, &used, sizeof used, nullptr))
        notePeak(used.PeakProcessMemoryUsed);
    if (timedOut)
        result.outcome = ChildResult::Outcome::TimedOut;
    else if (tooLarge)
        result.outcome = ChildResult::Outcome::TooLarge;
    else if (!overMemory && code == 0)
        result.outcome = ChildResult::Outcome::Finished;
    else
        result.outcome = ChildResult::Outcome::Stopped;
    return result;
}

uint64_t largestChildPeakMemory()
{
    return g_largestPeak.load();
}

} // namespace kar
