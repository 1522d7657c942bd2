/*
 * Tests of the embedded Python host that serves the web application and runs its looper from the
 * scheduler. They cover the HTTP checks on every route, the token cookie, where the log export may
 * write, settings read from Python, and delivery of asynchronous results to one bound callable.
 * They also cover the timer interval and failure pause, skipping of re-entrant yields, program
 * calls into Python modules, and the search path. Each fixture test starts Python in SetUp, talks
 * to the server through curl via runProcess and statusOf, and drives Python through runPython and
 * evalPython. Tests that bind the async callback run only when they are the process's sole test,
 * because the first binding is permanent.
 */
#include "AppTestSupport.h"
#include "OrvoTestSupport.h"
#include "TestDeviceClient.h"

#include "app/OrvoControllerHooks.h"
#include "app/OrvoPython.h"
#include "app/OrvoWebToken.h"
#include "app/PythonCppBridge.h"
#include "env/OrvoEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace AppTest;

namespace {

// Counts calls of orvotest.yield_now; the re-entrance test zeroes it first, so a value above 1
// would mean the nested yield ran the looper again.
int g_nestedYields = 0;
// Holds what the last nested yieldToPython returned, read after the outer yield has finished.
bool g_nestedResult = false;

} // namespace

// Lets a test's looper call back into the scheduler, the way a modal dialog opened from Python does.
PYBIND11_EMBEDDED_MODULE(orvotest, module)
{
    // The looper returns this call's result, so a nested yield's answer becomes the looper's
    // answer to the outer yield.
    module.def("yield_now", [] {
        ++g_nestedYields;
        g_nestedResult = PythonCppBridge::yieldToPython();
        return g_nestedResult;
    });
}

namespace {

// TearDown clears the export hook because tests install lambdas that capture their own locals by
// reference, which must not be called after the test ends.
class PythonHostTest : public ::testing::Test
{
protected:
    void SetUp() override { startPython(); }
    void TearDown() override { OrvoControllerHooks::setExportLogHook({}); }

    static QString url(const QString &path)
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(listenPort()).arg(path);
    }
};

TEST_F(PythonHostTest, ServesTheApplicationWhileLooperRuns)
{
    // Exit code 0 only shows that curl completed the transfer; the page text is what proves the
    // application answered.
    const ProcessResult result =
        runProcess(QStringLiteral("curl"), QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"),
                                                       QStringLiteral("30"), url(QStringLiteral("/"))} +
                                               tokenArguments());
    ASSERT_EQ(result.exitCode, 0);
    const QString page = QString::fromUtf8(result.output);
    EXPECT_TRUE(page.contains(QStringLiteral("<title>Tarvex Orvo 2-My Device Manager</title>"))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("2.8.0.20")));
    EXPECT_TRUE(page.contains(QStringLiteral("No device connected")));
}

// The HTTP status curl got for the request its arguments make.
QString statusOf(QStringList arguments)
{
    // Two prepends in reverse order make the list start with "-w", "%{http_code}", so stdout
    // carries only the status; curl writes 000 when no answer arrived, which fails every
    // comparison.
    arguments.prepend(QStringLiteral("%{http_code}"));
    arguments.prepend(QStringLiteral("-w"));
    arguments << QStringLiteral("--max-time") << QStringLiteral("30") << QStringLiteral("-s");
    // Only an exact "-o" argument counts as the caller's own output; otherwise the body is
    // discarded so it cannot mix with the status.
    if (!arguments.contains(QStringLiteral("-o")))
        arguments << QStringLiteral("-o") << QStringLiteral("/dev/null");
    return QString::fromUtf8(runProcess(QStringLiteral("curl"), arguments).output);
}

// Any local user can reach the port, and a page of another site can make the browser send to
// it: every route answers only requests that carry the token of the user the program runs for,
// and that name this server. A page whose name was made to answer with 127.0.0.1 is
// same-origin to the browser; only the Host it sends tells it apart.
TEST_F(PythonHostTest, EveryRouteAnswersOnlyRequestsWithTheTokenThatNameThisServer)
{
    // Every request that passes the checks on /export_log must reach the hook exactly once, and
    // every refused request must not reach it; the count is compared at the end.
    int exports = 0;
    OrvoControllerHooks::setExportLogHook([&exports](const QString &, QString &) {
        ++exports;
        return true;
    });
    QTemporaryDir folder;
    const QString port = QString::number(listenPort());
    const QString token = OrvoWebToken::current();
    // The "another token" case uses 64 zeros, so it differs from the real token in content only,
    // not in length.
    ASSERT_EQ(token.size(), 64);
    const QString header = QStringLiteral("Authorization: Token ") + token;
    // A new file in the temporary folder is a valid destination, so a served /export_log answers
    // 200.
    const QString dest = QStringLiteral("dest=") + folder.filePath(QStringLiteral("orvoexport.zip"));
    // A route with empty post arguments is a GET; served is the status expected once the request
    // passes the checks.
    struct Route
    {
        const char *path;
        QStringList post;
        const char *served;
    };
    // No device is attached: an action is refused only after the checks.
    const std::vector<Route> routes = {{"/", {}, "200"},
                                       {"/export_log", {"--data-urlencode", dest}, "200"},
                                       {"/export", {"--data", "folder=rides"}, "409"},
                                       {"/no/such/page", {}, "404"}};
    // A case that is not served expects 403 on every route, /no/such/page included, so the checks
    // must run before routing.
    struct Case
    {
        const char *name;
        QStringList headers;
        bool served;
    };
    const std::vector<Case> cases = {
        {"with the token", {header}, true},
        {"named localhost", {header, "Host: localhost:" + port}, true},
        {"named by the IPv6 loopback", {header, "Host: [::1]:" + port}, true},
        {"without a token", {}, false},
        {"with another token", {QStringLiteral("Authorization: Token ") + QString(64, QLatin1Char('0'))}, false},
        {"with the token cut short", {header.chopped(1)}, false},
        {"with the token in a cookie of another port", {"Cookie: orvo_token_1=" + token}, false},
        {"another site's name rebound to this computer",
         {header, "Host: attacker.example:" + port, "Origin: http://attacker.example:" + port,
          "Sec-Fetch-Site: same-origin"},
         false},
        {"loopback name with another port", {header, QStringLiteral("Host: 127.0.0.1:1")}, false},
        {"loopback name without port", {header, QStringLiteral("Host: 127.0.0.1")}, false},
        {"no Host", {header, QStringLiteral("Host:")}, false},
    };
    // Three cases pass the checks, so this reaches 3 for the one export route.
    int served = 0;
    for (const Route &route : routes) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(route.path) + ", " + c.name);
            // A copy per case, because appending the url below changes the list.
            QStringList arguments = route.post;
            for (const QString &h : c.headers)
                arguments << QStringLiteral("-H") << h;
            EXPECT_EQ(statusOf(arguments << url(QLatin1String(route.path))),
                      c.served ? QLatin1String(route.served) : QLatin1String("403"));
            // && binds tighter than ?:, so this adds 1 only for a served case on /export_log.
            served += c.served && QLatin1String(route.path) == QLatin1String("/export_log") ? 1 : 0;
        }
    }
    EXPECT_EQ(exports, served);
}

// A browser opens the address with the token once; the answer keeps it in a cookie that only
// this server's own pages send, and leads to the address without it.
TEST_F(PythonHostTest, TheTokenInTheAddressBecomesACookieForTheFollowingRequests)
{
    QTemporaryDir folder;
    const QString jar = folder.filePath(QStringLiteral("cookies"));
    const QString headers = folder.filePath(QStringLiteral("headers"));
    const QString token = OrvoWebToken::current();
    // -D saves the response headers and -c the cookie jar; a token in the query is answered with a
    // 303 redirect, not the page.
    EXPECT_EQ(
        statusOf({QStringLiteral("-D"), headers, QStringLiteral("-c"), jar, url(QStringLiteral("/?token=") + token)}),
        QStringLiteral("303"));
    const QString answer = QString::fromUtf8(OrvoTest::readFile(headers));
    EXPECT_TRUE(answer.contains(QStringLiteral("\r\nLocation: /\r\n"))) << answer.toStdString();
    // The cookie name carries the port, so servers on different ports keep apart; this is why
    // orvo_token_1 above is refused.
    EXPECT_TRUE(answer.contains(
        QStringLiteral("Set-Cookie: orvo_token_%1=%2; Path=/; HttpOnly; SameSite=Strict").arg(listenPort()).arg(token)))
        << answer.toStdString();
    // The saved cookie alone passes the checks, with no token in the address.
    EXPECT_EQ(statusOf({QStringLiteral("-b"), jar, url(QStringLiteral("/"))}), QStringLiteral("200"));
    EXPECT_EQ(statusOf({url(QStringLiteral("/"))}), QStringLiteral("403"));
    // A wrong token in the query is refused outright, with no redirect and no cookie.
    EXPECT_EQ(statusOf({url(QStringLiteral("/?token=") + QString(64, QLatin1Char('f')))}), QStringLiteral("403"));
}

// The export writes a new file of an existing folder, never one in place of a file or link that
// is there (the request could otherwise remove any file of the user), and only for a posted
// request of the application's own pages.
TEST_F(PythonHostTest, ExportLogWritesOnlyANewFileOfAnExistingFolder)
{
    // Only the two cases expecting 200 may reach the hook, so the list must end as inFolder twice.
    QStringList exported;
    OrvoControllerHooks::setExportLogHook([&exported](const QString &dest, QString &) {
        exported << dest;
        return true;
    });
    QTemporaryDir folder;
    const QString inFolder = folder.filePath(QStringLiteral("orvo export.zip"));
    const QString existing = folder.filePath(QStringLiteral("private.key"));
    // Its content is checked at the end to show no refused request wrote over it.
    ASSERT_TRUE(OrvoTest::writeFile(existing, "secret"));
    const QString link = folder.filePath(QStringLiteral("link.zip"));
    ASSERT_TRUE(QFile::link(existing, link));
    const QString dangling = folder.filePath(QStringLiteral("dangling.zip"));
    // The link's target does not exist; the case below still expects 409, so a dangling link
    // counts as a file that is there.
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("nothing")), dangling));
    // Matches the url() base without a path, the Origin the application's own pages send.
    const QString own = QStringLiteral("http://127.0.0.1:%1").arg(listenPort());
    struct Case
    {
        const char *name;
        QString dest;
        QStringList arguments;
        const char *status;
    };
    const std::vector<Case> cases = {
        {"file in an existing folder", inFolder, {}, "200"},
        {"from the application's own page",
         inFolder,
         {"-H", "Sec-Fetch-Site: same-origin", "-H", "Origin: " + own},
         "200"},
        {"an existing file", existing, {}, "409"},
        {"a link to a file", link, {}, "409"},
        {"a link to nothing", dangling, {}, "409"},
        {"a folder itself", folder.path(), {}, "409"},
        {"missing folder", folder.filePath(QStringLiteral("missing/orvoexport.zip")), {}, "400"},
        {"relative path", QStringLiteral("orvoexport.zip"), {}, "400"},
        {"no destination", QString(), {}, "400"},
        {"asked for by a GET", inFolder, {"--get"}, "405"},
        {"from another site", inFolder, {"-H", "Sec-Fetch-Site: cross-site"}, "403"},
        {"from another site's script", inFolder, {"-H", "Origin: http://example.com"}, "403"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Case arguments come first and the url last; the token arguments make every refusal here
        // come from the destination, method or origin checks.
        const QStringList arguments =
            c.arguments + QStringList{QStringLiteral("--data-urlencode"), QStringLiteral("dest=") + c.dest} +
            tokenArguments() + QStringList{url(QStringLiteral("/export_log"))};
        EXPECT_EQ(statusOf(arguments), QLatin1String(c.status));
    }
    EXPECT_EQ(exported, (QStringList{inFolder, inFolder}));
    EXPECT_EQ(OrvoTest::readFile(existing), QByteArray("secret"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST_F(PythonHostTest, EnvironmentReadsTheSettingsFileFromPython)
{
    // The value is written straight to the ini file under the TarvexOrvo group before Python asks,
    // so getValue('probe') must read that file.
    QSettings(OrvoEnv::instance()->iniFilePath(), QSettings::IniFormat)
        .setValue(QStringLiteral("TarvexOrvo/probe"), QStringLiteral("from the file"));
    // env stays in __main__ so the following evalPython calls can use it.
    runPython(QStringLiteral("import orvo\nenv = orvo.OrvoEnv()"));
    EXPECT_EQ(evalPython(QStringLiteral("env.getValue('probe', 'fallback')")), QStringLiteral("from the file"));
    EXPECT_EQ(evalPython(QStringLiteral("env.getValue('absent', 'fallback')")), QStringLiteral("fallback"));
    EXPECT_EQ(evalPython(QStringLiteral("env.getVersion()")), QStringLiteral("2.8.0.20"));
    EXPECT_EQ(evalPython(QStringLiteral("env.getRole()")), QStringLiteral("user"));
}

// The callable is bound once per process, so binding, delivery and failures are one story.
TEST_F(PythonHostTest, AsyncResultsReachTheFirstBoundCallable)
{
    // Binds a callable of its own for every asynchronous result, which only the process's first
    // binding does.
    if (!onlyTestOfTheProcess())
        return;
    // first raises on ['bad'] so the test can show a failing callable is logged as Critical while
    // later results still arrive.
    runPython(QStringLiteral("results = []\n"
                             "def first(r):\n"
                             "    results.append(('first', r))\n"
                             "    if r == ['bad']: raise ValueError('cannot take it')\n"
                             "def second(r): results.append(('second', r))\n"));
    PythonCppBridge *bridge = pythonBridge();
    LogWatch log;
    {
        py::gil_scoped_acquire gil;
        const py::object mainModule = py::module_::import("__main__");
        // A non-callable is refused and logged; the second callable is accepted too, yet the
        // results show every delivery still going to first.
        EXPECT_FALSE(bridge->setAsyncCallback(py::int_(42)));
        EXPECT_TRUE(bridge->setAsyncCallback(mainModule.attr("first")));
        EXPECT_TRUE(bridge->setAsyncCallback(mainModule.attr("second")));
    }
    EXPECT_TRUE(log.contains(QStringLiteral("can't register python callback")));

    // The list shows the conversion: text to str, int, bool to True, an invalid QVariant to None,
    // double, and a string list to a list.
    bridge->emitAsyncResult(
        {QStringLiteral("track.gpx"), 3, true, QVariant(), 2.5, QStringList{QStringLiteral("a"), QStringLiteral("b")}});
    bridge->emitAsyncResult({QStringLiteral("bad")});
    bridge->emitAsyncResult({});
    EXPECT_EQ(evalPython(QStringLiteral("results")),
              QStringLiteral("[('first', ['track.gpx', 3, True, None, 2.5, ['a', 'b']]), ('first', ['bad']), "
                             "('first', [])]"));
    const QString logged = log.text();
    EXPECT_TRUE(logged.contains(QStringLiteral("[Critical]")));
    EXPECT_TRUE(logged.contains(QStringLiteral("cannot take it")));
}

// The host object is the device clients' receiver: each asynchronous action's result list
// arrives at the bound callable in the shape the web application reads.
TEST_F(PythonHostTest, DeviceResultListsReachTheBoundCallable)
{
    // Binds a callable of its own for every asynchronous result, which only the process's first
    // binding does.
    if (!onlyTestOfTheProcess())
        return;
    runPython(QStringLiteral("device_results = []"));
    {
        py::gil_scoped_acquire gil;
        // The list's bound append is the callable, so each delivered result list lands as one
        // element of device_results.
        ASSERT_TRUE(
            pythonBridge()->setAsyncCallback(py::module_::import("__main__").attr("device_results").attr("append")));
    }
    TestDeviceClient client;
    client.exportedFiles = {QStringLiteral("/tmp/out/a.gpx"), QStringLiteral("/tmp/out/b.gpx")};
    struct Case
    {
        const char *name;
        std::function<bool(TestDeviceClient &)> start;
        bool result;
        const char *received;
    };
    const std::vector<Case> cases = {
        {"export track", [](TestDeviceClient &c) { return c.exportTrack(QStringLiteral("/tmp/out")); }, true,
         "['/tmp/out/a.gpx', '/tmp/out/b.gpx']"},
        {"upload zip", [](TestDeviceClient &c) { return c.makeUploadZip(); }, true, "['/tmp/upload.zip']"},
        {"upload zip failed", [](TestDeviceClient &c) { return c.makeUploadZip(); }, false, "['']"},
        {"import download zip", [](TestDeviceClient &c) { return c.importDownloadZip(QStringLiteral("/tmp/d.zip")); },
         true, "[]"},
        {"read profile failed", [](TestDeviceClient &c) { return c.readProfile(QStringLiteral("/tmp/p.xml")); }, false,
         "[False]"},
        {"finalize", [](TestDeviceClient &c) { return c.finalize(); }, true, "[]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so the expected "[...]" proves exactly one delivery per action.
        runPython(QStringLiteral("device_results.clear()"));
        client.result = c.result;
        ASSERT_TRUE(c.start(client));
        // Actions run asynchronously; the result is read only after the client stops being busy,
        // or the case fails after kPatienceMs.
        ASSERT_TRUE(QTest::qWaitFor([&client] { return !client.isBusy(); }, kPatienceMs));
        EXPECT_EQ(evalPython(QStringLiteral("device_results")), QStringLiteral("[%1]").arg(QLatin1String(c.received)));
    }
}

// The interval follows the timer setting only from 10 to 500: "250" gives 250, while "5", "501",
// "-20", "abc" and "" give 10.
TEST(PythonCppBridgeTest, IntervalFollowsTheTimerSetting)
{
    initEnvironment();
    struct Case
    {
        const char *value;
        int interval;
    };
    const std::vector<Case> cases = {{"5", 10},   {"9", 10},   {"10", 10},  {"250", 250}, {"500", 500},
                                     {"501", 10}, {"600", 10}, {"abc", 10}, {"", 10},     {"-20", 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        OrvoEnv::instance()->setValue(QStringLiteral("timer"), QLatin1String(c.value));
        // A fresh bridge per case reads the value just set.
        PythonCppBridge bridge;
        EXPECT_EQ(bridge.normalInterval(), c.interval);
    }
    // With the key removed from the ini file, the interval falls back to 10.
    QSettings(OrvoEnv::instance()->iniFilePath(), QSettings::IniFormat).remove(QStringLiteral("TarvexOrvo/timer"));
    EXPECT_EQ(PythonCppBridge().normalInterval(), 10);
}

TEST_F(PythonHostTest, FailingLooperSlowsTheTimerOnceThenItRecovers)
{
    PythonCppBridge *bridge = pythonBridge();
    // Keeps the working looper so each case can put it back.
    runPython(QStringLiteral("good_looper = looper"));
    struct Case
    {
        const char *name;
        const char *looper;
        const char *logged;
    };
    const std::vector<Case> cases = {
        {"raises", "def looper(t): raise RuntimeError('hub gone')", "hub gone"},
        {"exits", "def looper(t): raise SystemExit(3)", "SystemExit"},
        {"answers false", "def looper(t): return False", "can't yield"},
        {"missing", "del looper", "can't yield"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runPython(QLatin1String(c.looper));
        LogWatch log;
        bridge->slotDoSchedule();
        // A failed yield, whether an exception, SystemExit, False or a missing looper, sets the
        // longer failure pause and logs both "can't yield" and its cause.
        EXPECT_EQ(bridge->pendingPause(), PythonCppBridge::kFailurePause);
        EXPECT_TRUE(log.contains(QStringLiteral("can't yield")));
        EXPECT_TRUE(log.contains(QLatin1String(c.logged)));

        runPython(QStringLiteral("looper = good_looper"));
        bridge->slotDoSchedule();
        // One good yield returns the pause to the normal interval, so a failure slows only the
        // next tick.
        EXPECT_EQ(bridge->pendingPause(), bridge->normalInterval());
    }
}

TEST_F(PythonHostTest, SchedulerCallFromInsidePythonIsSkipped)
{
    // The new looper calls yieldToPython from inside Python, like a modal dialog opened by a
    // script.
    runPython(QStringLiteral("good_looper = looper\n"
                             "def looper(t):\n"
                             "    import orvotest\n"
                             "    return orvotest.yield_now()\n"));
    LogWatch log;
    g_nestedYields = 0;
    // The outer yield succeeds; the nested one runs once, returns true without running the looper,
    // and logs the skip, else g_nestedYields would pass 1.
    EXPECT_TRUE(PythonCppBridge::yieldToPython());
    // The working looper is restored before the checks so later tests never meet the re-entrant
    // one.
    runPython(QStringLiteral("looper = good_looper"));
    EXPECT_EQ(g_nestedYields, 1);
    EXPECT_TRUE(g_nestedResult);
    EXPECT_TRUE(log.contains(QStringLiteral("re-enter, skip yield to python")));
    // After the skip, an ordinary yield from C++ works again.
    EXPECT_TRUE(PythonCppBridge::yieldToPython());
}

TEST_F(PythonHostTest, ProgramCallsReachTheApplicationWithTheirArguments)
{
    PythonCppBridge *bridge = pythonBridge();
    bridge->updateDevice(QStringLiteral("/media/kavel"));
    bridge->notifyUpdate(QStringLiteral("Kavel50"));
    runPython(QStringLiteral("import serveree, orvoupdate"));
    // The modules keep their last call's arguments as a tuple, read back here to compare with what
    // the bridge passed.
    EXPECT_EQ(evalPython(QStringLiteral("serveree.announced")), QStringLiteral("('/media/kavel', '14d')"));
    EXPECT_EQ(evalPython(QStringLiteral("orvoupdate.requested")),
              QStringLiteral("('%1', 'Kavel50')").arg(OrvoEnv::instance()->updateUrl()));
}

TEST_F(PythonHostTest, FailingProgramCallsAreLoggedAndTheProgramGoesOn)
{
    // The module and its function are saved so every case can restore them.
    runPython(QStringLiteral("import sys, serveree\n"
                             "saved_serveree = serveree\n"
                             "saved_updatedevice = serveree.updatedevice\n"));
    struct Case
    {
        const char *name;
        const char *setup;
        const char *logged;
    };
    const std::vector<Case> cases = {
        {"module missing", "sys.modules['serveree'] = None", "serveree not imported"},
        {"function missing", "del serveree.updatedevice", "AttributeError"},
        {"function raises", "def broken(d, p): raise ValueError('bad drive')\nserveree.updatedevice = broken",
         "bad drive"},
        {"function exits", "def leave(d, p): sys.exit(5)\nserveree.updatedevice = leave", "SystemExit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runPython(QLatin1String(c.setup));
        LogWatch log;
        pythonBridge()->updateDevice(QStringLiteral("/media/kavel"));
        const QString logged = log.text();
        EXPECT_TRUE(logged.contains(QStringLiteral("[Critical]"))) << logged.toStdString();
        EXPECT_TRUE(logged.contains(QLatin1String(c.logged))) << logged.toStdString();
        // Restores the sys.modules entry, the __main__ name and the function, since the cases
        // change different ones.
        runPython(QStringLiteral("sys.modules['serveree'] = saved_serveree\n"
                                 "serveree = saved_serveree\n"
                                 "serveree.updatedevice = saved_updatedevice\n"));
    }
    // After every failed call the scheduler still yields to Python.
    EXPECT_TRUE(PythonCppBridge::yieldToPython());
}

TEST(PythonSearchPathTest, KeepsWhatExistsAndEndsWithTheResourceFolder)
{
    QTemporaryDir root;
    const QDir dir(root.path());
    const QString resources = dir.filePath(QStringLiteral("Resources"));
    const QString stdlib = dir.filePath(QStringLiteral("lib/python3"));
    const QString dynload = dir.filePath(QStringLiteral("lib/python3/lib-dynload"));
    const QString site = dir.filePath(QStringLiteral("dist-packages"));
    // mkpath of lib-dynload also creates lib/python3, so stdlib exists without its own mkpath.
    for (const QString &folder : {resources, dynload, site})
        ASSERT_TRUE(QDir().mkpath(folder));
    const QString missing = dir.filePath(QStringLiteral("lib/python311.zip"));
    // The missing zip and the empty entry are dropped; existing ones keep their order.
    const QStringList system = {missing, stdlib, dynload, QString()};
    // local/dist-packages is never created, so only site survives of the two.
    const QStringList sites = {dir.filePath(QStringLiteral("local/dist-packages")), site};

    EXPECT_EQ(pythonSearchPath(resources, system, sites), (QStringList{stdlib, dynload, site, resources}));

    const QString archive = resources + QStringLiteral("/pystdlib.zip");
    const QString gevent = resources + QStringLiteral("/gevent-22.10-py3.11.egg");
    const QString greenlet = resources + QStringLiteral("/greenlet-2.0-py3.11.egg");
    ASSERT_TRUE(OrvoTest::writeFile(archive, "zip"));
    ASSERT_TRUE(QDir().mkpath(gevent));
    ASSERT_TRUE(OrvoTest::writeFile(greenlet, "egg"));
    ASSERT_TRUE(OrvoTest::writeFile(resources + QStringLiteral("/geventwebsocket-0.1.egg"), "other"));
    // Once present, the archive comes first and the two eggs come after the system folders,
    // greenlet before gevent; the geventwebsocket egg is not added.
    EXPECT_EQ(pythonSearchPath(resources, system, sites),
              (QStringList{archive, stdlib, dynload, greenlet, gevent, site, resources}));
}

} // namespace
