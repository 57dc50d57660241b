/*
 * Prepares the last-resort report while the process is still healthy, then hooks std::terminate
 * and the fault handler. On termination the exception in flight is turned into a kind and a
 * message, the text is built and kept, a system box is shown if standard error is lost, and the
 * process ends. The two strings are written during installation and only read by the handler,
 * without a lock.
 */
#include "app/CrashReport.h"

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include <cxxabi.h>

#include <QCoreApplication>
#include <QFileInfo>

#include "app/Application.h"
#include "base/Error.h"
#include "base/Platform.h"
#include "base/Translate.h"

namespace kar {
namespace {

// Fixed at installation: the terminate handler may run on any thread, with
// the user-interface thread's state in doubt.
std::string programName = "karyawan";
std::string whereKept; // the translated line naming the report's file; empty without one

std::string demangled(const char* name)
{
    int status = 0;
    // The buffer comes from malloc, hence std::free; on failure it is null and the mangled name is
    // returned.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                    std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

[[noreturn]] void onTerminate() noexcept
{
    static std::atomic_flag entered = ATOMIC_FLAG_INIT;
    // A second entry, from another thread or a failure during the report, skips reporting instead
    // of recursing.
    if (entered.test_and_set())
        endAfterCrashReport();
    try {
        std::string kind = "Exception";
        std::string message = "Unknown error";
        // Null when terminate was called with no exception, as when a joinable std::thread is
        // destroyed.
        if (const std::exception_ptr error = std::current_exception()) {
            try {
                // Rethrown to learn its type: Error comes first as it is also a std::exception,
                // and a foreign type keeps the defaults above.
                std::rethrow_exception(error);
            } catch (const Error& e) {
                kind = e.kind();
                message = e.message();
            } catch (const std::exception& e) {
                kind = demangled(typeid(e).name());
                message = e.what();
            } catch (...) {
            }
        } else {
            message = "Ended without an error to report";
        }
        const std::string text =
            "Exception " + kind + " in module " + programName + ".\n" + Application::errorBoxText(message);
        const bool kept = keepCrashReport(text);
        if (standardErrorIsLost())
            showSystemErrorBox("Application Error", kept && !whereKept.empty() ? text + "\n\n" + whereKept : text);
    } catch (...) {
    }
    endAfterCrashReport();
}

} // namespace

void installLastResortReports()
{
    if (QCoreApplication::instance()) {
        const QString path = QCoreApplication::applicationFilePath();
        if (!path.isEmpty())
            programName = QFileInfo(path).fileName().toStdString();
    }
    if (const std::string file = crashReportFile(); !file.empty())
        whereKept = translate("Application", "This report is also kept in \"%1\".", {file});
    // Set only after both strings the handler reads are filled in.
    std::set_terminate(onTerminate);
    installFaultReport();
}

} // namespace kar
