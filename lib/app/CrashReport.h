#pragma once

// The program's last-resort reports beyond the "Application Error" box
// (Application::reportFatal): an exception that nothing caught, and a fault.

namespace kar {

// Installs them for this process. An exception nothing caught (one escaping
// a thread, or a function that may throw none: std::terminate) is reported
// as "Exception <kind> in module <module>." and its message, through
// kar::keepCrashReport (standard error, and on Windows a file under
// %LOCALAPPDATA%\karyawan); where standard error reaches nobody, a box of the
// system's own shows the report and where it is kept. A fault (a bad memory
// access, an illegal instruction) is reported by kar::installFaultReport's
// handler, without a box. Then the process ends. Call once at start, after
// kar::installTranslation and before other threads start.
void installLastResortReports();

} // namespace kar
