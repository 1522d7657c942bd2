#pragma once

#include "app/OrvoPybind.h"

#include <QString>
#include <QStringList>

#include <functional>

// One environment (role "user") and one interpreter per test process, shared by the suites that
// need them: the interpreter cannot start twice in a process.
namespace AppTest {

// OrvoEnv with role "user" in the process's own data folder, the web application's port set
// to a free one.
void initEnvironment();
int listenPort();

// initEnvironment, then the interpreter with the web application (once per process).
void startPython();

// The web application as a new start of the program leaves it: no action shown or awaited, no
// form key given, no profile remembered.
void resetPage();

// curl's arguments that present the web application's token, as the tray program's requests do.
QStringList tokenArguments();

// Runs statements in the main module; an exception fails the test.
void runPython(const QString &code);
// str() of an expression evaluated in the main module.
QString evalPython(const QString &expression);
// Runs the page's call of an action (an expression of the main module that imported the module
// actions), and answers how the action ended once the device ran it on its thread: "done",
// "failed", or "refused" when it did not start.
QString ended(const QString &call);

// Runs a program to its end while the event loop (and so the web application) keeps running.
struct ProcessResult
{
    int exitCode = -1;
    QByteArray output;
};
ProcessResult runProcess(const QString &program, const QStringList &arguments);

// True when the calling test is the only one this process runs. Otherwise runs it alone in a new
// process of the test program, fails the test with its output when it fails there, and answers
// false: for tests of what a process takes once and keeps, as the one callable bound for every
// asynchronous result, which the tests after it would meet.
bool onlyTestOfTheProcess();

// What the log gained after this object was made.
class LogWatch
{
public:
    LogWatch();
    QString text() const;
    bool contains(const QString &needle) const;

private:
    qint64 m_start = 0;
};

} // namespace AppTest
