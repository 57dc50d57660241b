#pragma once

// Runs a program of ours as a user would from a shell, on every system:
// arguments written as for sh (words split at blanks, '...' and "..." kept
// whole, a backslash keeping the next character), variables "A=b C='d e'"
// added to this process's environment, and what it printed captured.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace testprocess {

struct ProcessRun {
    int status = -1; // the exit code; -1 when it did not start or crashed
    std::string out;
    std::string err;
};

// The words of `text` as sh splits them (no expansions).
inline std::vector<std::string> shellWords(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'' || c == '"') {
            const size_t end = text.find(c, i + 1);
            word += text.substr(i + 1, (end == std::string::npos ? text.size() : end) - i - 1);
            i = end == std::string::npos ? text.size() : end;
        } else if (c == '\\' && i + 1 < text.size()) {
            word += text[++i];
        } else {
            word += c;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

// The program's file name on this system (".exe" added on Windows).
inline std::string executable(const std::string& path)
{
    return path + KAR_EXE_SUFFIX;
}

inline ProcessRun runProgram(const std::string& program, const std::string& args, const std::string& env = "")
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const std::string& setting : shellWords(env)) {
        const size_t eq = setting.find('=');
        if (eq != std::string::npos)
            environment.insert(QString::fromStdString(setting.substr(0, eq)),
                               QString::fromStdString(setting.substr(eq + 1)));
    }
    QStringList arguments;
    for (const std::string& word : shellWords(args))
        arguments << QString::fromStdString(word);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(program), arguments);
    ProcessRun run;
    if (!process.waitForStarted(-1))
        return run;
    process.closeWriteChannel();
    process.waitForFinished(-1);
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

} // namespace testprocess
