/*
 * Tests the environment's log: how a line is formatted, which levels the "debug" setting lets
 * through, lines from the ZK logger and from function traces, and rotation of each program's log
 * into its ".old" file at start and while running. Most tests build an environment through the
 * fixture's makeEnv with the "daemon" or "user" role, log, then call shutdown and reset before
 * reading the file. The environment writes its own Debug goodbye at its end, so expected lists
 * count it wherever Debug lines pass the filter. Settings are written into the data folder's ini
 * file before makeEnv, because the environment reads them when it is made.
 */
#include "OrvoEnvTestFixture.h"
#include "OrvoTestSupport.h"

#include "env/OrvoEnvLogging.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoMessageHandler.h"
#include "env/OrvoZKLogAppender.h"
#include "env/ZKLogger.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <vector>

namespace {

// Matches the stamp orvoLogLine writes, as in "2026-03-04 05:06:07,089": date, time, then a comma
// and three digits of milliseconds.
const QString kStamp = QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3})");

// Keys go under the "TarvexOrvo" group of the ini file; the QSettings object is a temporary, so
// its value is written out when it is destroyed at the end of the statement.
void setSetting(const QString &iniPath, const QString &key, const QString &value)
{
    QSettings(iniPath, QSettings::IniFormat).setValue(QStringLiteral("TarvexOrvo/") + key, value);
}

// SkipEmptyParts drops the empty piece after the final line end, so a log of n lines gives n
// entries and a missing or empty file gives none.
QStringList logLines(const QString &path)
{
    return QString::fromUtf8(OrvoTest::readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

TEST(OrvoLogLine, FormatsTimeTagAndMessage)
{
    // 89 milliseconds must come out zero-padded as ",089".
    const QDateTime time(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    struct Case
    {
        QtMsgType type;
        const char *expected;
    };
    // Info shares the Debug tag, and a fatal message gives no line at all.
    const std::vector<Case> cases = {
        {QtDebugMsg, "2026-03-04 05:06:07,089 [Debug]\tmsg\n"},
        {QtInfoMsg, "2026-03-04 05:06:07,089 [Debug]\tmsg\n"},
        {QtWarningMsg, "2026-03-04 05:06:07,089 [Warning]\tmsg\n"},
        {QtCriticalMsg, "2026-03-04 05:06:07,089 [Critical]\tmsg\n"},
        {QtFatalMsg, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(orvoLogLine(c.type, QStringLiteral("msg"), time), QLatin1String(c.expected));
    }
}

TEST_F(OrvoEnvTest, DebugSettingFiltersLevels)
{
    struct Case
    {
        const char *debug;
        QStringList written;
    };
    // "0", "1" and an unreadable "x" all let every level through; "2" keeps Warning and up, "3"
    // only Critical, and "4" or more nothing, the goodbye included.
    const std::vector<Case> cases = {
        // The last debug line is the environment's own goodbye.
        {"0", {"Debug", "Debug", "Warning", "Critical", "Debug"}},
        {"1", {"Debug", "Debug", "Warning", "Critical", "Debug"}},
        {"x", {"Debug", "Debug", "Warning", "Critical", "Debug"}},
        {"2", {"Warning", "Critical"}},
        {"3", {"Critical"}},
        {"4", {}},
        {"5", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.debug);
        QDir(dataDir()).removeRecursively();
        QDir().mkpath(dataDir());
        setSetting(dataDir() + QStringLiteral("/orvo.ini"), QStringLiteral("debug"), QLatin1String(c.debug));
        auto env = makeEnv(QStringLiteral("daemon"));
        qDebug() << "d";
        qInfo() << "i";
        qWarning() << "w";
        qCritical() << "c";
        // The path is read before shutdown and reset, because the environment is gone afterwards.
        const QString log = env->logFilePath();
        env->shutdown();
        env.reset();

        QStringList tags;
        // The tag is the text between the first "[" and the next "]", e.g. "Warning" from "...
        // [Warning]\tw".
        for (const QString &line : logLines(log))
            tags << line.section(QLatin1Char('['), 1).section(QLatin1Char(']'), 0, 0);
        EXPECT_EQ(tags, c.written);
    }
}

TEST_F(OrvoEnvTest, ZKLinesReachTheLogAtTheDebugSettingsLevel)
{
    struct Case
    {
        const char *debug;
        QStringList written;
    };
    // ZK levels map as Error to Critical, Warning to Warning and Debug to Debug, in the order they
    // were logged, before the goodbye.
    const std::vector<Case> cases = {
        // The last debug line is the environment's own goodbye.
        {"1", {"Critical", "Warning", "Debug", "Debug"}},
        {"x", {"Critical", "Warning", "Debug", "Debug"}},
        {"2", {"Critical", "Warning"}},
        {"3", {"Critical"}},
        {"4", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.debug);
        QDir(dataDir()).removeRecursively();
        QDir().mkpath(dataDir());
        setSetting(dataDir() + QStringLiteral("/orvo.ini"), QStringLiteral("debug"), QLatin1String(c.debug));
        auto env = makeEnv(QStringLiteral("daemon"));
        // The appender is built on the environment and is added only after makeEnv, so its lines
        // follow the same debug filter as qDebug and qWarning.
        ZKLogger::instance().addAppender(std::make_unique<OrvoZKLogAppender>(*env));
        ZK_LOG_ERROR(QStringLiteral("can't open %s"), QStringLiteral("ride.gpx"));
        ZKLogger::instance().log(__FILE__, __LINE__, QStringLiteral("odd point %d"), {7}, ZKLogger::Warning);
        ZKLogger::instance().log(__FILE__, __LINE__, QStringLiteral("field trace"), {}, ZKLogger::Debug);
        // Cleared before the environment is shut down and reset, so the logger keeps no appender
        // made from an environment that has ended.
        ZKLogger::instance().clearAppenders();
        const QString log = env->logFilePath();
        env->shutdown();
        env.reset();

        const QStringList lines = logLines(log);
        QStringList tags;
        for (const QString &line : lines)
            tags << line.section(QLatin1Char('['), 1).section(QLatin1Char(']'), 0, 0);
        EXPECT_EQ(tags, c.written) << lines.join(QLatin1Char('\n')).toStdString();
        if (!lines.isEmpty()) {
            // "<file>(<line>): <ticks>, ERROR, <message>" with the arguments filled in.
            EXPECT_TRUE(lines.first().contains(QStringLiteral("OrvoLogTest.cpp(")));
            EXPECT_TRUE(lines.first().contains(QStringLiteral(", ERROR, ")));
            EXPECT_TRUE(lines.first().endsWith(QStringLiteral(", can't open ride.gpx"))) << lines.first().toStdString();
        }
    }
}

TEST_F(OrvoEnvTest, WarningIsFlushedAtOnceAndDebugWaitsForReset)
{
    // With no debug setting written, the default hides Debug: only "seen" is in the file while the
    // environment still runs, which also shows a Warning reaches the file at once.
    auto env = makeEnv(QStringLiteral("daemon"));
    qDebug() << "hidden";
    qWarning() << "seen";
    QStringList lines = logLines(env->logFilePath());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + kStamp + QStringLiteral(R"( \[Warning\]\tseen$)"))
                    .match(lines.first())
                    .hasMatch())
        << lines.first().toStdString();

    // The level is cached, so this new "0" has no effect until resetDebugLevelCache; "still
    // cached" is dropped.
    env->setValue(QStringLiteral("debug"), QStringLiteral("0"));
    qDebug() << "still cached";
    resetDebugLevelCache();
    qDebug() << "now written";
    const QString log = env->logFilePath();
    env->shutdown();
    env.reset();
    lines = logLines(log);
    // Expected: "seen", "now written" and the destructor's goodbye, which the lowered level now
    // lets through.
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral("\tnow written")));
    EXPECT_TRUE(lines.at(2).endsWith(QStringLiteral("[ OrvoEnv::~OrvoEnv ]\t[ ")) ||
                lines.at(2).contains(QStringLiteral("[ OrvoEnv::~OrvoEnv ]\t")));
    EXPECT_TRUE(lines.at(2).endsWith(QStringLiteral("OrvoEnv destructor")));
}

namespace {

// A function of a device's name, traced as the device's own functions are.
struct OrvoKavel50
{
    struct Traced
    {
        QString name;
        int line;
    };

    // The line taken is that of the trace statement right below, so the test can compare it with
    // the number the log shows.
    static Traced deletePOI()
    {
        OrvoFunctionTrace trace;
        const int line = __LINE__ + 1;
        // A QString argument shows quoted and the parts are joined by spaces, as the expected
        // "deleted \"cafe\" 3" shows.
        ORVO_TRACE_WARNING(lcOrvoEnv) << "deleted" << QStringLiteral("cafe") << 3;
        return {trace.functionName(), line};
    }

    // The line it asked a helper to log at.
    static int deleteRoute()
    {
        const int line = __LINE__ + 1;
        // The line taken is this call's, not one inside refuse.
        refuse("the drive holds another device");
        return line;
    }

    // Logs for its caller, as the helpers that check a drive or a command do.
    static void refuse(const char *why, std::source_location caller = std::source_location::current())
    {
        ORVO_TRACE_CRITICAL_AT(lcOrvoEnv, caller) << why;
    }
};

} // namespace

TEST_F(OrvoEnvTest, TraceLinesNameTheFunctionAndLine)
{
    auto env = makeEnv(QStringLiteral("daemon"));
    const OrvoKavel50::Traced trace = OrvoKavel50::deletePOI();
    const int line = trace.line;

    const QStringList lines = logLines(env->logFilePath());
    ASSERT_EQ(lines.size(), 1);
    // The expected text after the tag is "[ function ]\t[ line ]\t" and then the message, which
    // begins with a blank.
    EXPECT_EQ(lines.first().section(QStringLiteral(" [Warning]\t"), 1),
              QStringLiteral("[ OrvoKavel50::deletePOI ]\t[ %1 ]\t deleted \"cafe\" 3").arg(line));
    EXPECT_EQ(trace.name, QStringLiteral("OrvoKavel50::deletePOI"));
}

TEST_F(OrvoEnvTest, AHelpersLineNamesItsCallerAndTheCallersLine)
{
    auto env = makeEnv(QStringLiteral("daemon"));
    const int line = OrvoKavel50::deleteRoute();

    const QStringList lines = logLines(env->logFilePath());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first().section(QStringLiteral(" [Critical]\t"), 1),
              QStringLiteral("[ OrvoKavel50::deleteRoute ]\t[ %1 ]\t the drive holds another device").arg(line));
}

TEST_F(OrvoEnvTest, LogRotatesAtExactlyMaxLogSize)
{
    struct Case
    {
        const char *name;
        const char *role;
        // A null value writes no setting, so the environment's default size applies.
        const char *maxLogSize; // nullptr: the default 5242880
        qint64 size;
        bool rotated;
        // Where the previous part is kept; the other program's stays as it was.
        const char *oldLog = "orvo.old";
        const char *othersOldLog = "orvouser.old";
    };
    const std::vector<Case> cases = {
        {"default size reached", "daemon", nullptr, 5242880, true},
        {"one byte below", "daemon", nullptr, 5242879, false},
        {"zero rotates every start", "daemon", "0", 0, true},
        {"user log", "user", "10", 10, true, "orvouser.old", "orvo.old"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dataDir()).removeRecursively();
        QDir().mkpath(dataDir());
        const QString ini =
            dataDir() + (QLatin1String(c.role) == QLatin1String("user") ? QStringLiteral("/orvouser.ini")
                                                                        : QStringLiteral("/orvo.ini"));
        if (c.maxLogSize)
            setSetting(ini, QStringLiteral("maxlogsize"), QLatin1String(c.maxLogSize));
        // Level 4 keeps the environment from logging anything itself, so the log stays as the test
        // sets it up and is empty after a rotation.
        setSetting(ini, QStringLiteral("debug"), QStringLiteral("4"));
        const QString logName = QLatin1String(c.role) == QLatin1String("user") ? QStringLiteral("orvouser.log")
                                                                               : QStringLiteral("orvo.log");
        // The boundary is inclusive: a log of exactly the size rotates at start and one byte below
        // stays.
        const QByteArray content(c.size, 'x');
        // For size 0 no log is written, yet the test expects the rotation to replace the old log
        // with the empty content.
        if (c.size > 0) {
            ASSERT_TRUE(OrvoTest::writeFile(dataDir() + QLatin1Char('/') + logName, content));
        }
        const QString oldLog = dataDir() + QLatin1Char('/') + QLatin1String(c.oldLog);
        const QString othersOldLog = dataDir() + QLatin1Char('/') + QLatin1String(c.othersOldLog);
        // Both old logs are seeded, so the test can tell that only the started role's own old log
        // is replaced.
        ASSERT_TRUE(OrvoTest::writeFile(oldLog, "older"));
        ASSERT_TRUE(OrvoTest::writeFile(othersOldLog, "the other program's"));

        auto env = makeEnv(QLatin1String(c.role));
        EXPECT_EQ(env->logFilePath(), dataDir() + QLatin1Char('/') + logName);
        env->shutdown();
        env.reset();

        const QByteArray log = OrvoTest::readFile(dataDir() + QLatin1Char('/') + logName);
        const QByteArray old = OrvoTest::readFile(oldLog);
        EXPECT_EQ(OrvoTest::readFile(othersOldLog), QByteArray("the other program's"));
        if (c.rotated) {
            EXPECT_TRUE(log.isEmpty());
            EXPECT_EQ(old, content);
        } else {
            EXPECT_EQ(log, content);
            EXPECT_EQ(old, QByteArray("older"));
        }
    }
}

// A program that runs on rotates its log whenever it reaches the size, not only at its start:
// the log never holds much more than the size, the old log holds the lines before, each whole.
// A size of 0 rotates at each start alone.
TEST_F(OrvoEnvTest, TheLogRotatesWhileTheProgramRuns)
{
    // At 75 bytes a line, 40 lines give several rotations for each size below.
    constexpr int kLines = 40;
    struct Case
    {
        const char *name;
        const char *maxLogSize;
        // The lines the log and the old log hold at the end.
        int logLines;
        int oldLines;
    };
    // Each line is 75 bytes: the time stamp, the tag, "line NN ", 32 x and the line end.
    const std::vector<Case> cases = {
        {"reached at a line's end", "375", 0, 5},
        {"passed inside a line", "376", 4, 6},
        {"zero", "0", kLines, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dataDir()).removeRecursively();
        QDir().mkpath(dataDir());
        setSetting(dataDir() + QStringLiteral("/orvo.ini"), QStringLiteral("maxlogsize"), QLatin1String(c.maxLogSize));
        auto env = makeEnv(QStringLiteral("daemon"));
        for (int i = 0; i < kLines; ++i)
            qWarning().noquote() << QStringLiteral("line %1 ").arg(i, 2, 10, QLatin1Char('0')) +
                                        QString(32, QLatin1Char('x'));
        const QStringList log = logLines(env->logFilePath());
        const QStringList old = logLines(env->oldLogFilePath());
        env.reset();

        // The numbers of the whole lines each holds, in order.
        const QRegularExpression whole(QStringLiteral("^") + kStamp +
                                       QStringLiteral(R"( \[Warning\]\tline (\d\d) x{32}$)"));
        const auto numbers = [&whole](const QStringList &lines) {
            QList<int> found;
            for (const QString &line : lines) {
                const QRegularExpressionMatch match = whole.match(line);
                // A line that is not whole is counted as -1, so a torn or merged line makes the
                // comparison fail.
                found << (match.hasMatch() ? match.captured(1).toInt() : -1);
            }
            return found;
        };
        const auto range = [](int from, int count) {
            QList<int> expected;
            for (int i = from; i < from + count; ++i)
                expected << i;
            return expected;
        };
        // The old log must hold the lines just before those in the log, e.g. for 376 it is
        // range(30, 6).
        EXPECT_EQ(numbers(old), range(kLines - c.logLines - c.oldLines, c.oldLines));
        EXPECT_EQ(numbers(log), range(kLines - c.logLines, c.logLines));
    }
}

// The daemon and the tray program log into one data folder, each rotating its own log while it
// runs and at its start. Each rotation keeps the log's previous part whole, and neither
// program's rotation takes the other's: what each wrote before its last rotation is in its
// kept part, what it wrote since in its log.
TEST_F(OrvoEnvTest, EachProgramKeepsThePreviousPartOfItsOwnLog)
{
    QDir().mkpath(dataDir());
    for (const char *ini : {"/orvo.ini", "/orvouser.ini"}) {
        setSetting(dataDir() + QLatin1String(ini), QStringLiteral("maxlogsize"), QStringLiteral("100"));
        setSetting(dataDir() + QLatin1String(ini), QStringLiteral("debug"), QStringLiteral("4"));
    }
    // 61 bytes each: two lines pass the size.
    const auto line = [](const char *who, int n) {
        // Two lines pass 100 bytes and one does not, so each rotation happens after every second
        // line of a program.
        return QStringLiteral("%1 line %2 ").arg(QLatin1String(who)).arg(n) + QString(46, QLatin1Char('x')) +
               QLatin1Char('\n');
    };
    auto daemon = makeEnv(QStringLiteral("daemon"));
    auto tray = makeEnv(QStringLiteral("user"));
    daemon->writeLog(1, line("daemon", 1));
    daemon->writeLog(1, line("daemon", 2));
    tray->writeLog(1, line("tray", 1));
    tray->writeLog(1, line("tray", 2));
    daemon->writeLog(1, line("daemon", 3));
    tray->writeLog(1, line("tray", 3));
    tray->writeLog(1, line("tray", 4));
    tray->shutdown();
    tray.reset();
    EXPECT_EQ(QString::fromUtf8(OrvoTest::readFile(dataDir() + QStringLiteral("/orvo.old"))),
              line("daemon", 1) + line("daemon", 2));
    EXPECT_EQ(QString::fromUtf8(OrvoTest::readFile(dataDir() + QStringLiteral("/orvo.log"))), line("daemon", 3));
    EXPECT_EQ(QString::fromUtf8(OrvoTest::readFile(dataDir() + QStringLiteral("/orvouser.old"))),
              line("tray", 3) + line("tray", 4));

    // A start of the tray program whose log reached the size rotates it there too.
    ASSERT_TRUE(OrvoTest::writeFile(dataDir() + QStringLiteral("/orvouser.log"), QByteArray(100, 't')));
    tray = makeEnv(QStringLiteral("user"));
    tray->shutdown();
    tray.reset();
    daemon->shutdown();
    EXPECT_EQ(OrvoTest::readFile(dataDir() + QStringLiteral("/orvouser.old")), QByteArray(100, 't'));
    EXPECT_EQ(QString::fromUtf8(OrvoTest::readFile(dataDir() + QStringLiteral("/orvo.old"))),
              line("daemon", 1) + line("daemon", 2));
}

TEST_F(OrvoEnvTest, LinesFromManyThreadsStayWhole)
{
    auto env = makeEnv(QStringLiteral("daemon"));
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(QThread::create([t] {
            for (int i = 0; i < kLines; ++i)
                qWarning().noquote() << QStringLiteral("thread-%1-line-%2-").arg(t).arg(i) +
                                            QString(40, QLatin1Char('y'));
        }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        thread->wait();

    const QStringList lines = logLines(env->logFilePath());
    // 4 threads each write 200 lines; every line must be there and match the whole pattern, so no
    // two writes interleave within a line.
    ASSERT_EQ(lines.size(), kThreads * kLines);
    const QRegularExpression whole(QStringLiteral("^") + kStamp +
                                   QStringLiteral(R"( \[Warning\]\tthread-\d-line-\d+-y{40}$)"));
    for (const QString &line : lines)
        ASSERT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
}
