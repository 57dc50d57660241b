// The last-resort reports of a program that fails on purpose: this test
// program started again as a child that lets an exception escape a thread,
// breaks a function's promise to throw nothing, writes through a null
// pointer or reports a fatal start-up error. Each report reaches standard
// error, and a file under %LOCALAPPDATA%\karyawan where the system keeps one
// (Windows), the report before it beside it; no report grows past its bound.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "app/Application.h"
#include "app/CrashReport.h"
#include "base/Error.h"
#include "base/Platform.h"
#include "support_process.h"

namespace {

constexpr const char* kFailOption = "--fail-on-purpose";

[[noreturn]] void throwOutOfRange()
{
    throw std::out_of_range("index 7 of 3");
}

void promisesNothing() noexcept
{
    throwOutOfRange();
}

// The child's part: installs the reports as the program does, then fails as
// `how` says.
int failOnPurpose(int argc, char** argv, std::string_view how)
{
    QApplication app(argc, argv);
    kar::installLastResortReports();
    if (how == "thread") {
        std::thread([] { throw kar::Error(kar::kFileError, "The photo share went away"); }).join();
    } else if (how == "noexcept") {
        promisesNothing();
    } else if (how == "fault") {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 42;
    } else if (how == "long") {
        std::thread([] { throw kar::Error(kar::kFileError, std::string(100000, 'x')); }).join();
    } else if (how == "fatal") {
        kar::Application program;
        program.setBoxHook([](const kar::BoxRequest&) { return kar::BoxButton::Ok; });
        program.reportFatal(kar::Error(kar::kDatabaseError, "DBsn: Field 'sn' not found"));
        return 1;
    }
    return 0;
}

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestLastResort : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void reportsReachStandardErrorAndTheirFile_data();
    void reportsReachStandardErrorAndTheirFile();
    void aLongReportIsCut();

private:
    testprocess::ProcessRun failChild(const char* how)
    {
        return testprocess::runProgram(QCoreApplication::applicationFilePath().toStdString(),
                                       std::string(kFailOption) + " " + how);
    }
    QTemporaryDir local_;
    std::string module_;
};

void TestLastResort::initTestCase()
{
    QVERIFY(local_.isValid());
    // The children inherit it: their reports land here, not in the user's folder.
    qputenv("LOCALAPPDATA", QDir::toNativeSeparators(local_.path()).toUtf8());
    module_ = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    // A file is kept where a program with windows has no standard error.
    const QString file = QString::fromStdString(kar::crashReportFile());
    if (kar::drivePathsAreNative())
        QCOMPARE(QDir::fromNativeSeparators(file), local_.path() + "/karyawan/crash-report.txt");
    else
        QVERIFY(file.isEmpty());
}

void TestLastResort::reportsReachStandardErrorAndTheirFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("first");  // the report's first line begins so
    QTest::addColumn<QString>("second"); // its second line, as a pattern
    const QString module = QString::fromStdString(module_);
    QTest::newRow("an exception escaping a thread")
        << "thread" << "Exception FileError in module " + module + "." << "^The photo share went away\\.$";
    QTest::newRow("a function that promised to throw nothing")
        << "noexcept" << "Exception std::out_of_range in module " + module + "." << "^index 7 of 3\\.$";
    // The fault's name and place differ by system: signal or exception code.
    QTest::newRow("a write through a null pointer")
        << "fault" << "Exception " << "^(Fault at|Writing) address 0000000000000000\\.$";
    QTest::newRow("the fatal start-up error")
        << "fatal" << "Exception DatabaseError in module " + module + " at "
        << "^DBsn: Field 'sn' not found\\.$";
}

void TestLastResort::reportsReachStandardErrorAndTheirFile()
{
    QFETCH(QString, how);
    QFETCH(QString, first);
    QFETCH(QString, second);
    const testprocess::ProcessRun run = failChild(how.toUtf8().constData());
    QVERIFY2(run.status != 0, run.err.c_str());
    const QStringList lines = QString::fromStdString(run.err).split('\n');
    // The report is the end of what it wrote (wine may say more before it).
    const qsizetype at = lines.indexOf(QRegularExpression("^" + QRegularExpression::escape(first) + ".*"));
    QVERIFY2(at >= 0 && at + 1 < lines.size(), run.err.c_str());
    if (how == "fault")
        QVERIFY2(lines[at].contains(" in module "), qPrintable(lines[at]));
    QVERIFY2(QRegularExpression(second).match(lines[at + 1]).hasMatch(), run.err.c_str());

    const std::string file = kar::crashReportFile();
    if (file.empty())
        return;
    // The file holds the same lines, with the system's line breaks; the
    // report before it (of the row before) is kept beside it.
    const QString path = QString::fromStdString(file);
    const QString kept = readFile(path);
    QVERIFY2(kept.startsWith(lines[at] + "\r\n" + lines[at + 1] + "\r\n"), qPrintable(kept));
    const QString previous = readFile(QFileInfo(path).dir().filePath("crash-report-previous.txt"));
    if (how != "thread")
        QVERIFY2(previous.startsWith("Exception "), qPrintable(previous));
}

// A message of 100 000 letters is kept to the bound, in the file too.
void TestLastResort::aLongReportIsCut()
{
    const testprocess::ProcessRun run = failChild("long");
    QVERIFY(run.status != 0);
    QVERIFY2(run.err.find("Exception FileError in module ") != std::string::npos, run.err.substr(0, 200).c_str());
    QVERIFY2(run.err.size() <= kar::kMaxCrashReport + 4096, std::to_string(run.err.size()).c_str());
    QVERIFY(run.err.size() >= kar::kMaxCrashReport);
    if (const std::string file = kar::crashReportFile(); !file.empty()) {
        const qint64 size = QFileInfo(QString::fromStdString(file)).size();
        QVERIFY2(size > 0 && size <= static_cast<qint64>(kar::kMaxCrashReport) + 64, qPrintable(QString::number(size)));
    }
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == kFailOption)
        return failOnPurpose(argc, argv, argv[2]);
    QApplication app(argc, argv);
    TestLastResort test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_last_resort.moc"
