#include "AppTestSupport.h"

#include "OrvoFreePort.h"
#include "OrvoTestGate.h"
#include "app/OrvoPython.h"
#include "app/OrvoWebToken.h"
#include "env/OrvoEnv.h"
#include "env/OrvoEnvInterface.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace py = pybind11;

namespace AppTest {

namespace {

int g_listenPort = 0;
constexpr int kProcessTimeoutMs = 60000;
// How long a test run alone in a process of its own may take; within the test's own limit.
constexpr int kAloneTimeoutMs = 240000;
// Set in the process of its own that a test runs in: there it runs, and starts no other.
constexpr const char *kAloneVariable = "ORVO_TEST_ALONE";

// The program's own shutdown order, run before the test main's application object goes away.
class ShutdownEnvironment : public ::testing::Environment
{
public:
    void TearDown() override
    {
        finalizePython();
        if (g_listenPort != 0)
            OrvoEnv::instance()->shutdown();
    }
};

[[maybe_unused]] const ::testing::Environment *const g_shutdown =
    ::testing::AddGlobalTestEnvironment(new ShutdownEnvironment);

// How far below the test's own frames the interpreter starts, in frames of kPadBytes.
constexpr int kStartFrames = 64;
constexpr int kPadBytes = 4096;

// Greenlets share the C stack: switching to one copies aside the frames that lie where it runs,
// and AddressSanitizer takes that copy of instrumented frames for a read out of bounds. gevent's
// hub keeps the stack position of its first start, which the interpreter's start reaches (the
// server resolves its address through the hub). Started far below any frame the tests reach, it
// never runs where a test's frames lie, so no switch to it copies them.
[[gnu::noinline]] void initPythonDeepInTheStack(int frames)
{
    volatile char pad[kPadBytes];
    pad[0] = 0;
    if (frames > 0)
        initPythonDeepInTheStack(frames - 1);
    else
        initPython();
    pad[kPadBytes - 1] = pad[0];
}

} // namespace

void initEnvironment()
{
    if (g_listenPort != 0)
        return;
    OrvoEnv::instance()->init(QStringLiteral("user"), QString());
    g_listenPort = OrvoTest::freePort();
    OrvoEnv::instance()->setValue(QStringLiteral("listen_port"), QString::number(g_listenPort));
}

int listenPort()
{
    return g_listenPort;
}

void startPython()
{
    initEnvironment();
    initPythonDeepInTheStack(kStartFrames);
    ASSERT_TRUE(isPythonRunning());
}

void resetPage()
{
    // A result a client of the tests before delivers later would end the next action started.
    QCoreApplication::sendPostedEvents();
    runPython(QStringLiteral("from orvoweb import actions, formkeys, profile\n"
                             "actions.reset()\n"
                             "formkeys.reset()\n"
                             "profile.reset()\n"));
}

QStringList tokenArguments()
{
    return {QStringLiteral("-H"), QStringLiteral("Authorization: Token ") + OrvoWebToken::current()};
}

void runPython(const QString &code)
{
    py::gil_scoped_acquire gil;
    try {
        py::exec(code.toStdString(), py::module_::import("__main__").attr("__dict__"));
    } catch (py::error_already_set &e) {
        ADD_FAILURE() << e.what();
    }
}

QString evalPython(const QString &expression)
{
    py::gil_scoped_acquire gil;
    try {
        return py::str(py::eval(expression.toStdString(), py::module_::import("__main__").attr("__dict__")))
            .cast<QString>();
    } catch (py::error_already_set &e) {
        ADD_FAILURE() << e.what();
    }
    return {};
}

QString ended(const QString &call)
{
    if (evalPython(call) != QLatin1String("True"))
        return QStringLiteral("refused");
    EXPECT_TRUE(
        QTest::qWaitFor([] { return evalPython(QStringLiteral("actions.waiting() is None")) == QLatin1String("True"); },
                        OrvoTest::kPatienceMs));
    return evalPython(QStringLiteral("actions.history[0].state"));
}

ProcessResult runProcess(const QString &program, const QStringList &arguments)
{
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(program, arguments);
    ProcessResult result;
    if (!finished.wait(kProcessTimeoutMs)) {
        ADD_FAILURE() << program.toStdString() << " did not finish";
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput();
    return result;
}

bool onlyTestOfTheProcess()
{
    const ::testing::UnitTest &unit = *::testing::UnitTest::GetInstance();
    if (unit.test_to_run_count() <= 1 || qEnvironmentVariableIsSet(kAloneVariable))
        return true;
    const ::testing::TestInfo &test = *unit.current_test_info();
    // A data folder of its own too: the test writes its settings there.
    const QTemporaryDir data;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kAloneVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("ORVO_DATA_DIR"), data.path());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=%1.%2")
                       .arg(QLatin1String(test.test_suite_name()), QLatin1String(test.name()))});
    if (!finished.wait(kAloneTimeoutMs)) {
        ADD_FAILURE() << "the test did not finish in a process of its own";
        process.kill();
        process.waitForFinished();
        return false;
    }
    EXPECT_TRUE(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        << "in a process of its own:\n"
        << process.readAll().toStdString();
    return false;
}

LogWatch::LogWatch()
{
    OrvoEnv::instance()->writeLog(1, QString());
    m_start = QFile(OrvoEnv::instance()->logFilePath()).size();
}

QString LogWatch::text() const
{
    OrvoEnv::instance()->writeLog(1, QString());
    QFile log(OrvoEnv::instance()->logFilePath());
    if (!log.open(QIODevice::ReadOnly) || !log.seek(m_start))
        return {};
    return QString::fromUtf8(log.readAll());
}

bool LogWatch::contains(const QString &needle) const
{
    return text().contains(needle);
}

} // namespace AppTest
