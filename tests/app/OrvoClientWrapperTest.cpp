/*
 * Drives the Python-facing client wrapper through the embedded interpreter. Each test attaches
 * test clients through a controller double and hands Python a handle from orvo.OrvoClient(). It
 * then compares repr() of calls on that handle with expected text. The controller double installs
 * the hook through which the current client is read, so attach and detach decide which client
 * counts as current when a handle is made. Effects are checked through the test client's recorded
 * calls, captured log lines, and the Python results list that the on_result callback fills. A last
 * suite checks map version answers against a platform stub that lists three drives.
 */
#include "AppTestSupport.h"
#include "OrvoMessageCapture.h"
#include "OrvoTestSupport.h"
#include "TestDeviceClient.h"

#include "app/OrvoClientWrapper.h"
#include "app/OrvoControllerHooks.h"
#include "app/OrvoPython.h"
#include "device/OrvoDeviceDetector.h"
#include "device/OrvoDeviceVersionUtil.h"
#include "device/OrvoPlatform.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace AppTest;

namespace {

// The controller's side: which client is attached, if any.
class ControllerDouble
{
public:
    // The hook reads m_attached each time it is called rather than capturing a value, so later
    // attach and detach calls take effect without installing it again.
    ControllerDouble()
    {
        OrvoControllerHooks::setCurrentClientHook([this] { return m_attached; });
    }
    // Clearing the hook keeps later code from calling into this object after it is gone.
    ~ControllerDouble() { OrvoControllerHooks::setCurrentClientHook({}); }
    // A copy would share the hook installed for the original, and its destructor would clear that
    // hook while the original still expects it to be set.
    ControllerDouble(const ControllerDouble &) = delete;
    ControllerDouble &operator=(const ControllerDouble &) = delete;

    void attach(OrvoClient *client) { m_attached = client; }
    void detach() { m_attached = nullptr; }

private:
    // Not owned: a test must detach before the attached client is destroyed, so the hook never
    // returns a freed pointer.
    OrvoClient *m_attached = nullptr;
};

// Only the id, name and kind are filled; the deletion tests pick rides by id, and several rides
// may share one name.
OrvoClientData ride(int id, const QString &name)
{
    OrvoClientData item;
    item.id = id;
    item.name = name;
    item.kind = OrvoClientData::KindRide;
    return item;
}

// Returns false if the client is still busy after kPatienceMs, so callers can ASSERT on it instead
// of reading calls that a worker is still recording.
bool waitIdle(OrvoClient &client)
{
    return QTest::qWaitFor([&client] { return !client.isBusy(); }, kPatienceMs);
}

// A Python expression on a client handle and what repr() of its answer must be.
struct Call
{
    // A Python call written as it follows the handle and a dot, such as "getState()".
    const char *expression;
    // The exact repr() text expected, so "''" means an empty string and "[]" an empty list.
    const char *answer;
};

// Builds "repr(handle.expression)" and returns what the interpreter prints; handle "c" with
// "getState()" evaluates repr(c.getState()). The handle may itself be an expression, as with
// "orvo.OrvoClient()".
QString evalOn(const QString &handle, const char *expression)
{
    return evalPython(QStringLiteral("repr(%1.%2)").arg(handle, QLatin1String(expression)));
}

class ClientWrapperTest : public ::testing::Test
{
protected:
    // Each test rebinds results to an empty list, so a check that results is "[]" sees only what
    // this test's callbacks delivered.
    void SetUp() override
    {
        startPython();
        runPython(QStringLiteral("import orvo\n"
                                 "results = []\n"
                                 "def on_result(r): results.append(r)\n"));
    }

    // Makes the client the attached one and hands Python a handle of it under the given name.
    void handOut(TestDeviceClient &client, const char *handle)
    {
        // Attaching comes first so that the handle created next is made while this client is
        // current; handles made earlier keep the client they were made with.
        controller.attach(&client);
        runPython(QStringLiteral("%1 = orvo.OrvoClient()").arg(QLatin1String(handle)));
    }

    // Built before SetUp runs and destroyed with the fixture, which clears the current-client hook
    // between tests.
    ControllerDouble controller;
};

// Every method and the answer it gives for a client that is not the current one. The
// asynchronous methods and setShareData say so in the log; the four that act on the client
// given find none, or the placeholder that has nothing to give.
const std::vector<Call> kDefaults = {
    {"getDrive()", "''"},
    {"getServiceType()", "-1"},
    {"asyncReadDeviceProfile('/tmp/p.xml', on_result)", "False"},
    {"asyncWriteDeviceProfile('/tmp/p.xml', on_result)", "False"},
    {"updateDevice('Total', '/tmp/t.bin', '0')", "-1"},
    {"ejectDevice()", "False"},
    {"makelanfile(['eng', 'deu'])", "False"},
    {"newSetShareData('/tmp/s.zip')", "False"},
    {"asyncPrepareUploadData(on_result)", "False"},
    {"asyncImportDownloadZip('/tmp/d.zip', on_result)", "False"},
    {"asyncFinalize(on_result)", "False"},
    {"asyncExportTrack('/tmp/out', on_result)", "False"},
    {"setShareData('/tmp/s.zip')", "False"},
    {"getUUID()", "''"},
    {"getMapEngine()", "''"},
    {"getMapData()", "''"},
    {"getVersions()", "[]"},
    {"getTotal()", "''"},
    {"getLaunchsec()", "''"},
    {"getAP()", "''"},
    {"getBootloader()", "''"},
    {"getOS()", "''"},
    {"isExist()", "False"},
    {"getName()", "''"},
    {"getState()", "2"},
    {"getError()", "False"},
    {"getOutcome()", "[False, '', []]"},
    {"getProgress()", "-1.0"},
    {"getTracks()", "[]"},
    {"toPsfBitfont('Ride', 'eng', False, False)", "b''"},
    {"toPngString(b'\\x00\\x01')", "['', b'']"},
    {"getCapability()", "''"},
    {"deleteData('all')", "False"},
    {"deleteData('ALL')", "False"},
    {"deleteHistory(['Morning'])", "False"},
};

// Matches on the method name followed by "(", so "newSetShareData(...)" is not taken for
// setShareData and only the listed methods are expected to log a "skipped" line.
const char *skippedLine(const char *expression)
{
    // A QString is needed because startsWith compares against a QLatin1String built from each
    // name.
    const QString call = QLatin1String(expression);
    for (const char *method : {"asyncReadDeviceProfile", "asyncWriteDeviceProfile", "asyncPrepareUploadData",
                               "asyncImportDownloadZip", "asyncFinalize", "asyncExportTrack", "setShareData"}) {
        if (call.startsWith(QLatin1String(method) + QLatin1Char('(')))
            return method;
    }
    // Returns null for every other call, and expectDefaults then skips the log check for it.
    return nullptr;
}

// Refusals set the error flag of the client given: each call starts with it cleared.
void expectDefaults(const QString &handle)
{
    // Each default is checked in isolation: the flag is cleared and a fresh log capture is made
    // before each call.
    for (const Call &c : kDefaults) {
        SCOPED_TRACE(c.expression);
        // Reading getError returns the flag and clears it, as TheCurrentClientAnswersFromItsDevice
        // shows, so a flag raised by the previous call cannot leak into this one.
        evalOn(handle, "getError()");
        // Created per call so that only this call's messages are searched.
        OrvoMessageCapture log;
        EXPECT_EQ(evalOn(handle, c.expression), QLatin1String(c.answer));
        if (const char *method = skippedLine(c.expression)) {
            EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("OrvoClientWrapper::%1 skipped").arg(method)));
        }
    }
    // None of the asynchronous calls may reach on_result when they are refused.
    EXPECT_EQ(evalPython(QStringLiteral("results")), QStringLiteral("[]"));
}

TEST_F(ClientWrapperTest, WithoutADeviceThePlaceholderAnswersEveryDefault)
{
    // The handle is made with nothing attached, so it falls to the placeholder client.
    runPython(QStringLiteral("c = orvo.OrvoClient()"));
    expectDefaults(QStringLiteral("c"));
    // After the handle is made, the placeholder is expected to exist, be idle and report the
    // in-service state.
    ASSERT_NE(placeholderClient(), nullptr);
    EXPECT_FALSE(placeholderClient()->isRunning());
    EXPECT_EQ(placeholderClient()->getState(), OrvoClient::STATE_IN_SERVICE);
}

// The device manager deletes the client of a detached device while Python may still hold it.
TEST_F(ClientWrapperTest, AHandleKeptAfterItsClientIsDeletedAnswersDefaults)
{
    // The raised flag lets the defaults check catch an answer that still comes from the deleted
    // client: kDefaults expects getError to read False.
    auto client = std::make_unique<TestDeviceClient>();
    client->setError(true);
    handOut(*client, "kept");
    ASSERT_EQ(evalOn(QStringLiteral("kept"), "isExist()"), QStringLiteral("True"));

    // Detaching first keeps the hook from handing out the client that reset then frees.
    controller.detach();
    client.reset();
    // A handle made now finds no client, while the handle "kept" still names the freed one.
    EXPECT_EQ(evalPython(QStringLiteral("repr(orvo.OrvoClient().isExist())")), QStringLiteral("False"));
    expectDefaults(QStringLiteral("kept"));
}

// Only the last client handed out is current; getError and ejectDevice still reach an older one,
// the deletions refuse it with its error flag raised, the rest answer their defaults.
TEST_F(ClientWrapperTest, AnOlderClientGetsDefaultsExceptFromTheMethodsThatActOnIt)
{
    // The older client carries a ride and a raised flag, so its answers show whether a call
    // reached it or fell to a default.
    TestDeviceClient older;
    TestDeviceClient newer;
    older.tracks = {ride(1, QStringLiteral("Morning"))};
    older.setError(true);
    handOut(older, "old");
    // Handing out the newer client makes it current; "old" keeps pointing at the older one.
    handOut(newer, "new");
    ASSERT_EQ(evalOn(QStringLiteral("new"), "isExist()"), QStringLiteral("True"));

    // Even after detaching, the handle "new" still reports its client, while a handle made now
    // finds none.
    controller.detach();
    EXPECT_EQ(evalOn(QStringLiteral("orvo.OrvoClient()"), "isExist()"), QStringLiteral("False"));
    EXPECT_EQ(evalOn(QStringLiteral("new"), "isExist()"), QStringLiteral("True"));

    // In order: the first getError reads the older client's raised flag and the second finds it
    // cleared; ejectDevice reaches it; each deletion refuses and raises the flag again.
    const std::vector<Call> calls = {
        {"isExist()", "False"},    {"getName()", "''"},
        {"getState()", "2"},       {"getTracks()", "[]"},
        {"getError()", "True"},    {"getError()", "False"},
        {"ejectDevice()", "True"}, {"deleteData('all')", "False"},
        {"getError()", "True"},    {"deleteHistory(['1@'])", "False"},
        {"getError()", "True"},
    };
    // The calls run in sequence on purpose, because each getError depends on the call before it.
    for (const Call &c : calls) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(evalOn(QStringLiteral("old"), c.expression), QLatin1String(c.answer));
    }
    OrvoMessageCapture log;
    // asyncFinalize falls to the "skipped" default rather than reaching the older client.
    EXPECT_EQ(evalOn(QStringLiteral("old"), "asyncFinalize(on_result)"), QStringLiteral("False"));
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("OrvoClientWrapper::asyncFinalize skipped")));
    // Only the eject reached the older client, and nothing at all reached the newer one.
    EXPECT_EQ(older.calls(), QStringList{QStringLiteral("eject")});
    EXPECT_TRUE(newer.calls().isEmpty());
}

// A call refused for want of a device says which slot was called, in its text and in its trace
// name: each slot once, also where a slot refuses through the helpers of another.
TEST_F(ClientWrapperTest, ARefusedCallsLineNamesTheSlotThatWasCalled)
{
    // Each entry pairs a call with the slot its "skipped" line must name, even where one slot
    // refuses through another slot's helpers.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"deleteData('all')", "deleteData"},
        {"deleteHistory(['1@'])", "deleteHistory"},
        {"asyncDeleteEveryRide(on_result)", "asyncDeleteEveryRide"},
        {"asyncDeleteHistory(['1@'], on_result)", "asyncDeleteHistory"},
        {"asyncListRides(on_result)", "asyncListRides"},
        {"asyncFinalize(on_result)", "asyncFinalize"},
        {"makelanfile(['eng'])", "makelanfile"},
        {"setShareData('/tmp/s.zip')", "setShareData"},
    };
    // One placeholder handle serves every case, since nothing is attached.
    runPython(QStringLiteral("c = orvo.OrvoClient()"));
    for (const auto &[expression, slot] : cases) {
        SCOPED_TRACE(expression);
        OrvoMessageCapture log;
        // The answer is ignored here; only the log lines matter.
        evalOn(QStringLiteral("c"), expression);
        const QString name = QStringLiteral("OrvoClientWrapper::") + QLatin1String(slot);
        // QString::arg fills both %1 markers, so the trace name in brackets and the text must both
        // name the slot; the digits between them are not checked.
        const QRegularExpression line(QStringLiteral("^\\[ %1 \\]\t\\[ \\d+ \\]\t %1 skipped$").arg(name));
        QStringList texts;
        int skipped = 0;
        for (const OrvoMessageCapture::Message &m : log.messages()) {
            texts << m.text;
            // Counting, rather than only finding a match, catches a refusal that logs the same
            // line twice.
            skipped += m.type == QtDebugMsg && line.match(m.text).hasMatch() ? 1 : 0;
        }
        // All captured texts go into the failure message, which shows a line logged under another
        // slot's name.
        EXPECT_EQ(skipped, 1) << texts.join(QLatin1Char('|')).toStdString();
    }
}

// The calls that start or run a device action, each with its refusal.
const std::vector<Call> kDeviceActions = {
    {"asyncReadDeviceProfile('/tmp/p.xml', on_result)", "False"},
    {"asyncWriteDeviceProfile('/tmp/p.xml', on_result)", "False"},
    {"updateDevice('Total', '/tmp/t.bin', '')", "-1"},
    {"makelanfile(['eng'])", "False"},
    {"newSetShareData('/tmp/s.zip')", "False"},
    {"asyncPrepareUploadData(on_result)", "False"},
    {"asyncImportDownloadZip('/tmp/d.zip', on_result)", "False"},
    {"asyncFinalize(on_result)", "False"},
    {"asyncExportTrack('/tmp/out', on_result)", "False"},
    {"setShareData('/tmp/s.zip')", "False"},
};

// A call on any client but the current valid one reaches no device and answers its refusal
// with the error flag, so that the page, which reads the flag next, shows it failed.
TEST_F(ClientWrapperTest, DeviceActionsOfAClientThatIsNotTheCurrentValidOneAreRefusedWithTheErrorFlag)
{
    // Each case builds one way a handle can miss the current valid client.
    struct Case
    {
        const char *name;
        // Leaves the handle "c" on the client of the case; the client the calls must not reach.
        std::function<void(TestDeviceClient &, TestDeviceClient &)> prepare;
        // Whether getError reads True after each refused call; a handle whose client was deleted
        // has nothing to carry the flag, so it reads False.
        bool flagged;
    };
    // In order: the placeholder, an older client, a current client marked invalid, and a deleted
    // client.
    const std::vector<Case> cases = {
        {"no device: the placeholder",
         [this](TestDeviceClient &, TestDeviceClient &) {
             // Detaching makes sure the new handle falls to the placeholder even if an earlier
             // case left a client attached.
             controller.detach();
             runPython(QStringLiteral("c = orvo.OrvoClient()"));
         },
         true},
        {"an older client",
         [this](TestDeviceClient &client, TestDeviceClient &other) {
             handOut(client, "c");
             handOut(other, "newer");
         },
         true},
        {"the current client, not valid",
         [this](TestDeviceClient &client, TestDeviceClient &) {
             // The client is made invalid before it is handed out, so it is current but not valid.
             client.valid = false;
             handOut(client, "c");
         },
         true},
        {"a client that is gone",
         [this](TestDeviceClient &, TestDeviceClient &) {
             // This client is freed when the lambda returns, after the detach below, so the hook
             // never returns it; "c" is left naming a freed client.
             auto gone = std::make_unique<TestDeviceClient>();
             handOut(*gone, "c");
             controller.detach();
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestDeviceClient client;
        TestDeviceClient other;
        // client and other are fresh in each iteration, so recorded calls belong only to this
        // case.
        c.prepare(client, other);
        for (const Call &call : kDeviceActions) {
            SCOPED_TRACE(call.expression);
            // Clears the flag so the getError read after the call reflects only that call.
            evalOn(QStringLiteral("c"), "getError()");
            EXPECT_EQ(evalOn(QStringLiteral("c"), call.expression), QLatin1String(call.answer));
            EXPECT_EQ(evalOn(QStringLiteral("c"), "getError()"),
                      c.flagged ? QStringLiteral("True") : QStringLiteral("False"));
        }
        // Waiting lets anything wrongly started on the worker record itself before the calls are
        // checked.
        ASSERT_TRUE(waitIdle(client));
        EXPECT_TRUE(client.calls().isEmpty()) << client.calls().join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(other.calls().isEmpty());
        EXPECT_EQ(evalPython(QStringLiteral("results")), QStringLiteral("[]"));
        // Detaches before client and other go out of scope at the end of the iteration.
        controller.detach();
    }
}

// The current valid client of another family writes no language file and takes no share
// package at once: both are refused with the error flag, nothing reaches the device.
TEST_F(ClientWrapperTest, LanguageFilesAndImmediateShareImportsAreRefusedToOtherFamilies)
{
    // Presumably the test client reports a family these two calls do not accept, so they are
    // refused although it is current and valid.
    TestDeviceClient client;
    handOut(client, "c");
    for (const char *expression : {"makelanfile(['eng'])", "newSetShareData('/tmp/s.zip')"}) {
        SCOPED_TRACE(expression);
        EXPECT_EQ(evalOn(QStringLiteral("c"), expression), QStringLiteral("False"));
        // A refusal here must raise the flag as well as answer False.
        EXPECT_EQ(evalOn(QStringLiteral("c"), "getError()"), QStringLiteral("True"));
    }
    EXPECT_TRUE(client.calls().isEmpty());
}

TEST_F(ClientWrapperTest, TheCurrentClientAnswersFromItsDevice)
{
    // The expected strings are the fixed answers of the test client.
    TestDeviceClient client;
    handOut(client, "c");
    const std::vector<Call> calls = {
        {"getDrive()", "'/media/u/KAVEL'"},
        {"getServiceType()", "0"},
        {"getUUID()", "'0042-7'"},
        {"getVersions()", "['3.1.0', '3.1.2']"},
        {"getTotal()", "'3.1.0'"},
        {"getLaunchsec()", "'1.4'"},
        {"getAP()", "'3.1.2'"},
        {"getBootloader()", "'0.9.1'"},
        {"getOS()", "'3.1.0'"},
        {"isExist()", "True"},
        {"getName()", "'Kavel50'"},
        {"getState()", "0"},
        {"getCapability()", "'route,workout'"},
        {"setShareData('/tmp/s.zip')", "True"},
        {"ejectDevice()", "True"},
    };
    // Every getter answers from the client, but only setShareData and ejectDevice reach it as
    // recorded calls.
    for (const Call &c : calls) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(evalOn(QStringLiteral("c"), c.expression), QLatin1String(c.answer));
    }
    EXPECT_EQ(client.calls(), (QStringList{QStringLiteral("setShareData /tmp/s.zip"), QStringLiteral("eject")}));

    // Clearing two fields shows that empty versions are left out: with total cleared, ['3.1.0',
    // '3.1.2'] becomes ['3.1.2'], keeping only the AP version.
    client.uuid.clear();
    client.total.clear();
    EXPECT_EQ(evalOn(QStringLiteral("c"), "getUUID()"), QStringLiteral("''"));
    EXPECT_EQ(evalOn(QStringLiteral("c"), "getVersions()"), QStringLiteral("['3.1.2']"));

    // Reading getError gives True and also clears both the client's flag and its error code, which
    // goes from 5 to 0; a second read gives False.
    client.setError(true);
    client.setErrorCode(5);
    EXPECT_EQ(evalOn(QStringLiteral("c"), "getError()"), QStringLiteral("True"));
    EXPECT_FALSE(client.error());
    EXPECT_EQ(client.errorCode(), 0);
    EXPECT_EQ(evalOn(QStringLiteral("c"), "getError()"), QStringLiteral("False"));
}

// A record too short to hold a string gives nothing, never a read beyond its bytes.
TEST_F(ClientWrapperTest, NamesBecomeBitFontRecordsAndPicturesForTheCurrentClient)
{
    // The record made by toPsfBitfont is read back by toPngString: its language returns, and the
    // picture starts with the PNG signature.
    TestDeviceClient client;
    handOut(client, "c");
    runPython(QStringLiteral("record = c.toPsfBitfont('Hill climb', 'deu', True, False)\n"
                             "lang, png = c.toPngString(record)\n"
                             "short_lang, short_png = c.toPngString(b'\\x00\\x01')\n"));
    // Only the first four bytes of the picture are compared.
    EXPECT_EQ(evalPython(QStringLiteral("repr((lang, png[:4]))")), QStringLiteral("('deu', b'\\x89PNG')"));
    // The two-byte record is too short to hold a string, so it gives an empty language and empty
    // bytes.
    EXPECT_EQ(evalPython(QStringLiteral("repr((short_lang, short_png))")), QStringLiteral("('', b'')"));
}

// One updateDevice call with the model and the client setup it needs.
struct UpdateCase
{
    const char *name;
    QString model;
    // Passed as written; matching is case-sensitive, so "total" is refused while "Total" is
    // accepted.
    const char *component;
    // The code updateDevice returns: 0 when the update starts, 1 for a component refused for the
    // model, -1 for an invalid client, and 11 while a restart is pending.
    int answer;
    // What the worker was asked to do; empty when nothing started.
    QString work;
    // Runs before the client is handed out; empty when the case needs no setup.
    std::function<void(TestDeviceClient &)> prepare;
};

TEST_F(ClientWrapperTest, UpdateDeviceStartsTheComponentsUpdateOnlyOnAnIdleValidClient)
{
    // Every case calls updateDevice with '1' as its third argument, which is what shows up as the
    // trailing 1 of "_updateTotal".
    const QString file = QStringLiteral("/tmp/f.bin");
    const std::vector<UpdateCase> cases = {
        {"application", "Kavel50", "DeviceAp", 0, "_updateAP " + file, {}},
        {"boot loader", "Kavel50", "BootLoader", 0, "_updateBootLoader " + file, {}},
        {"total with its language flag", "Kavel50", "Total", 0, "_updateTotal " + file + " 1", {}},
        {"engine of a drive model",
         "Kavel50CR",
         "GPST_ENGINE",
         0,
         "_updateComponent Kavel50CR 1 GPST_ENGINE " + file,
         {}},
        {"map data of a Kavel60", "Kavel60", "MapData", 0, "_updateComponent Kavel60 1 MapData " + file, {}},
        {"map data of a flash model", "Kavel35", "MapData", 1, {}, {}},
        {"launch code the client can't update, on the worker", "Kavel50", "LaunchSEC", 0, {}, {}},
        {"component names are exact", "Kavel50", "total", 1, {}, {}},
        {"a component the model does not take",
         "Kavel50",
         "DeviceAp",
         1,
         {},
         [](TestDeviceClient &c) { c.components.removeAll(OrvoUpdateComponent::kApplication); }},
        {"unknown component", "Kavel50", "Firmware", 1, {}, {}},
        {"client not valid", "Kavel50", "Total", -1, {}, [](TestDeviceClient &c) { c.valid = false; }},
        {"restart pending",
         "Kavel50",
         "Total",
         11,
         {},
         [](TestDeviceClient &c) { c.setStateWithMatch(OrvoClient::STATE_IN_SERVICE, 4); }},
    };
    // Each case gets a fresh client, so recorded calls and the error flag belong only to it.
    for (const UpdateCase &c : cases) {
        SCOPED_TRACE(c.name);
        TestDeviceClient client;
        client.model = c.model;
        // Setup runs before handOut, so the client is already in shape when the handle is made.
        if (c.prepare)
            c.prepare(client);
        handOut(client, "c");
        EXPECT_EQ(evalOn(QStringLiteral("c"), QStringLiteral("updateDevice('%1', '%2', '1')")
                                                  .arg(QLatin1String(c.component), file)
                                                  .toUtf8()
                                                  .constData()),
                  QString::number(c.answer));
        // The update runs on the worker, so its call is recorded only once the client is idle.
        ASSERT_TRUE(waitIdle(client));
        EXPECT_EQ(client.calls(), c.work.isEmpty() ? QStringList() : QStringList{c.work});
        // An update that started but did no work ends with the error flag.
        if (c.answer == 0 && c.work.isEmpty()) {
            EXPECT_TRUE(client.error());
        }
    }
}

TEST_F(ClientWrapperTest, UpdateDeviceIsRefusedWhileAnActionRuns)
{
    // Binds a callable of its own for every asynchronous result, which only the process's first
    // binding does.
    if (!onlyTestOfTheProcess())
        return;
    TestDeviceClient client;
    handOut(client, "c");
    // A closed gate holds the worker inside the action, so the client stays busy until the gate
    // opens.
    client.gate.close();
    ASSERT_EQ(evalOn(QStringLiteral("c"), "asyncFinalize(on_result)"), QStringLiteral("True"));
    // Waiting until the worker is inside the action ensures updateDevice meets a running action
    // and not one still starting.
    ASSERT_TRUE(client.gate.waitEntered());
    // The refusal answers 11, the same code a pending restart gives.
    EXPECT_EQ(evalOn(QStringLiteral("c"), "updateDevice('DeviceAp', '/tmp/f.bin', '')"), QStringLiteral("11"));
    client.gate.open();
    ASSERT_TRUE(waitIdle(client));
    // Only the finalize ran; the refused update reached nothing.
    EXPECT_EQ(client.calls(), QStringList{QStringLiteral("_finalize")});
}

TEST_F(ClientWrapperTest, TracksReachPythonAsRecordsAndTheClientIsFreeAgain)
{
    TestDeviceClient client;
    // The accented name checks that non-ASCII text reaches Python unchanged.
    client.tracks = {ride(3, QStringLiteral("Morning")), ride(5, QStringLiteral("Évening"))};
    handOut(client, "c");
    EXPECT_EQ(evalPython(QStringLiteral("[(t.getID(), t.getName()) for t in c.getTracks()]")),
              QStringLiteral("[(3, 'Morning'), (5, 'Évening')]"));
    // The listing gives the client back in the in-service state once it is done.
    EXPECT_EQ(client.getState(), OrvoClient::STATE_IN_SERVICE);

    // State 4 is the state the restart-pending cases use; in it, the listing is refused.
    client.setStateWithMatch(OrvoClient::STATE_IN_SERVICE, 4);
    OrvoMessageCapture log;
    EXPECT_EQ(evalOn(QStringLiteral("c"), "getTracks()"), QStringLiteral("[]"));
    // The warning names the state the client was found in.
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("can't getTrack 4")));
    // Only the first listing reached the client, and the refused one left its state at 4.
    EXPECT_EQ(client.calls(), QStringList{QStringLiteral("getTracks")});
    EXPECT_EQ(client.getState(), 4);
}

// An action's outcome reaches Python once, with the first reason the code that failed gave and
// the notes; the page's listing of the rides between the action's end and that reading leaves it
// as it was, even a listing that fails. A flag lowered drops its reason.
TEST_F(ClientWrapperTest, TheOutcomeCarriesItsFirstReasonOnceWhateverIsListedMeanwhile)
{
    TestDeviceClient client;
    client.tracks = {ride(3, QStringLiteral("Morning"))};
    handOut(client, "c");
    const QString reason = QStringLiteral("The device was unplugged before the rides were deleted.");
    // The note holds non-ASCII text and must come back as written.
    client.addActionNote(QStringLiteral("The name \"Łódź\" is stored as \"?ód?\"."));
    client.setErrorReason(reason);
    // A second reason does not replace the first: getOutcome must report the earlier one.
    client.setErrorReason(QStringLiteral("Not everything chosen could be deleted."));
    EXPECT_EQ(evalPython(QStringLiteral("len(c.getTracks())")), QStringLiteral("1"));
    client.tracksUnreadable = true;
    // A listing that fails answers None, and it must leave the pending outcome as it was.
    EXPECT_EQ(evalOn(QStringLiteral("c"), "getTracks()"), QStringLiteral("None"));
    EXPECT_EQ(evalOn(QStringLiteral("c"), "getOutcome()"),
              QStringLiteral("[True, '%1', ['The name \"Łódź\" is stored as \"?ód?\".']]").arg(reason));
    // Reading the outcome consumes it: the next read gives the empty outcome, and the error flag
    // is cleared too.
    EXPECT_EQ(evalOn(QStringLiteral("c"), "getOutcome()"), QStringLiteral("[False, '', []]"));
    EXPECT_EQ(evalOn(QStringLiteral("c"), "getError()"), QStringLiteral("False"));

    // Lowering the flag drops the stored reason, so raising it again gives an outcome with no
    // reason.
    client.setErrorReason(reason);
    client.setError(false);
    client.setError(true);
    EXPECT_EQ(evalOn(QStringLiteral("c"), "getOutcome()"), QStringLiteral("[True, '', []]"));
}

// The rides go by their identities, each once; rides of one name are told apart, and a ride the
// device no longer lists makes the whole deletion fail with nothing deleted.
TEST_F(ClientWrapperTest, DeletionsPassEachRideOnceByItsIdentity)
{
    // One deletion call and the effects it must have on a client that holds four rides.
    struct Deletion
    {
        const char *expression;
        const char *answer;
        // The recorded calls joined by "|", such as "getTracks|deleteTracks 3,4"; empty when the
        // call reached nothing.
        const char *calls;
        // Whether the refusal raised the error flag, and the warning it logged.
        bool flagged;
        const char *logged;
    };
    // Entries of deleteHistory are a ride id followed by "@". ['3@', '4@', '3@'] lists the rides
    // and deletes 3,4 once each; a bare name such as 'Morning' matches nothing, although two rides
    // carry it. One unknown id, as in ['2@', '7@', '9@'], fails the whole call before any deletion
    // and names 7@ and 9@.
    const std::vector<Deletion> deletions = {
        {"deleteData('all')", "True", "deleteAll", false, nullptr},
        {"deleteData('history')", "True", "getTracks|deleteTracks 1,2,3,4", false, nullptr},
        {"deleteData('ALL')", "False", "", false, nullptr},
        {"deleteData('')", "False", "", false, nullptr},
        {"deleteHistory(['3@', '4@', '3@'])", "True", "getTracks|deleteTracks 3,4", false, nullptr},
        {"deleteHistory(['1@'])", "True", "getTracks|deleteTracks 1", false, nullptr},
        {"deleteHistory(['Morning'])", "False", "getTracks", true, "the device holds no ride Morning"},
        {"deleteHistory(['2@', '7@', '9@'])", "False", "getTracks", true, "the device holds no ride 7@, 9@"},
        {"deleteHistory([])", "False", "getTracks", true, "nothing was deleted"},
    };
    for (const Deletion &c : deletions) {
        SCOPED_TRACE(c.expression);
        // A fresh client per case; rides 1 and 3 share a name, so only ids can tell them apart.
        TestDeviceClient client;
        client.tracks = {ride(1, QStringLiteral("Morning")), ride(2, QStringLiteral("Evening")),
                         ride(3, QStringLiteral("Morning")), ride(4, QStringLiteral("Hill"))};
        handOut(client, "c");
        OrvoMessageCapture log;
        EXPECT_EQ(evalOn(QStringLiteral("c"), c.expression), QLatin1String(c.answer));
        EXPECT_EQ(client.calls().join(QLatin1Char('|')), QLatin1String(c.calls));
        // Every case, refused or not, leaves the client in service.
        EXPECT_EQ(client.getState(), OrvoClient::STATE_IN_SERVICE);
        // Refusals that never list the rides, such as 'ALL' or '', leave the flag down; refusals
        // found after listing raise it.
        EXPECT_EQ(client.error(), c.flagged);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(QtWarningMsg, QLatin1String(c.logged)));
        }
    }
}

// Deleting while a worker action changes the device would corrupt it: the deletions claim the
// client the way the track list does and decline while it is busy.
TEST_F(ClientWrapperTest, DeletionsAndImportsAreRefusedWhileTheClientIsBusy)
{
    // Binds a callable of its own for every asynchronous result, which only the process's first
    // binding does.
    if (!onlyTestOfTheProcess())
        return;
    TestDeviceClient client;
    client.tracks = {ride(1, QStringLiteral("Morning"))};
    handOut(client, "c");
    // Each call pairs with the warning its refusal must log.
    const std::vector<Call> calls = {
        {"deleteData('all')", "can't deleteData"},
        {"deleteData('history')", "can't deleteData"},
        {"deleteHistory(['Morning'])", "can't deleteHistory"},
        {"getTracks()", "can't getTrack"},
        {"setShareData('/tmp/s.zip')", "can't setShareData"},
    };
    // Refused calls answer False, except getTracks, which answers [].
    const auto expectRefused = [&] {
        for (const Call &c : calls) {
            SCOPED_TRACE(c.expression);
            OrvoMessageCapture log;
            const QString answer = evalOn(QStringLiteral("c"), c.expression);
            EXPECT_TRUE(answer == QLatin1String("False") || answer == QLatin1String("[]")) << answer.toStdString();
            EXPECT_TRUE(log.contains(QtWarningMsg, QLatin1String(c.answer)));
        }
    };

    // The gate holds asyncFinalize inside its action, so every call below meets a busy client.
    client.gate.close();
    ASSERT_EQ(evalOn(QStringLiteral("c"), "asyncFinalize(on_result)"), QStringLiteral("True"));
    ASSERT_TRUE(client.gate.waitEntered());
    {
        SCOPED_TRACE("action running");
        expectRefused();
    }
    client.gate.open();
    ASSERT_TRUE(waitIdle(client));
    // Only the finalize reached the client; every refused call left nothing behind.
    EXPECT_EQ(client.calls(), QStringList{QStringLiteral("_finalize")});

    // Moves the client from in-service to state 4, the restart-pending case, so the same refusals
    // are checked without a running action.
    client.setStateWithMatch(OrvoClient::STATE_IN_SERVICE, 4);
    {
        SCOPED_TRACE("restart pending");
        expectRefused();
    }
    // Still nothing new reached the client.
    EXPECT_EQ(client.calls(), QStringList{QStringLiteral("_finalize")});

    // Back in service, the same deletion goes through, so the refusals came from the state alone.
    client.setStateWithMatch(4, OrvoClient::STATE_IN_SERVICE);
    EXPECT_EQ(evalOn(QStringLiteral("c"), "deleteData('all')"), QStringLiteral("True"));
}

// The callable is bound once per process, so binding, delivery and refusals are one story, told
// in a process where nothing was bound before.
TEST_F(ClientWrapperTest, AsyncActionsOfTheCurrentClientDeliverToTheBoundCallable)
{
    // Only the process's first binding of a callable counts, so in a shared process this test
    // would check deliveries to an older callable.
    if (!onlyTestOfTheProcess())
        return;
    TestDeviceClient client;
    client.exportedFiles = {QStringLiteral("/tmp/out/a.gpx"), QStringLiteral("/tmp/out/b.gpx")};
    handOut(client, "c");

    {
        OrvoMessageCapture log;
        // 42 is not callable, so it is refused before any action starts and the client stays free.
        EXPECT_EQ(evalOn(QStringLiteral("c"), "asyncFinalize(42)"), QStringLiteral("False"));
        EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("can't register python callback")));
        EXPECT_FALSE(client.isBusy());
    }

    // The export delivers the list of files it wrote to on_result.
    EXPECT_EQ(evalOn(QStringLiteral("c"), "asyncExportTrack('/tmp/out', on_result)"), QStringLiteral("True"));
    ASSERT_TRUE(waitIdle(client));
    EXPECT_EQ(evalPython(QStringLiteral("results")), QStringLiteral("[['/tmp/out/a.gpx', '/tmp/out/b.gpx']]"));

    client.gate.close();
    // The closed gate holds the profile read on the worker.
    EXPECT_EQ(evalOn(QStringLiteral("c"), "asyncReadDeviceProfile('/tmp/p.xml', on_result)"), QStringLiteral("True"));
    ASSERT_TRUE(client.gate.waitEntered());
    {
        OrvoMessageCapture log;
        // A second action while the first is running is refused with a warning; the results list
        // is not touched.
        EXPECT_EQ(evalOn(QStringLiteral("c"), "asyncPrepareUploadData(on_result)"), QStringLiteral("False"));
        EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("Busy when Action_MakeUploadZip 20")));
    }
    client.gate.open();
    ASSERT_TRUE(waitIdle(client));
    // After the export's list comes the profile read's delivery, [True].
    EXPECT_EQ(evalPython(QStringLiteral("results[1:]")), QStringLiteral("[[True]]"));
    // The export counts the rides before it writes them.
    EXPECT_EQ(client.calls(), (QStringList{QStringLiteral("getTracks"), QStringLiteral("_exportTrack /tmp/out"),
                                           QStringLiteral("prepareUploadProfile /tmp/p.xml")}));
}

// Drives of the maker as the platform lists them: the device's own drive and two map cards.
class DrivePlatform : public OrvoPlatformInterface
{
public:
    // A stub that lists the given drives for any query, reports a fixed vendor name, and gives
    // failure or nothing for every other operation.
    explicit DrivePlatform(QStringList drives)
        : m_drives(std::move(drives))
    {}

    bool getDiskSpace(const QString &, quint64 &, quint64 &) override { return false; }
    std::unique_ptr<OrvoEnvInterface> createEnv() override { return nullptr; }
    // The argument is ignored, so every drive listed belongs to the device in every case.
    QStringList getRemovableDrives(const QString &) override { return m_drives; }
    QString getDriveVendorName(const QString &) override { return QStringLiteral("Tarvex  Kavel"); }
    bool ejectDevice(const QString &) override { return false; }
    DeviceServices findSCSIDevices(const QVector<OrvoDeviceInfo> &) override { return {}; }
    std::unique_ptr<OrvoDeviceDetector> createDeviceDetector(OrvoDeviceDetectorHost &,
                                                             const OrvoDeviceClock::Tick &) override
    {
        return nullptr;
    }

private:
    QStringList m_drives;
};

// A device model, the files placed on its drives, and the two map answers expected for it.
struct MapVersionCase
{
    const char *name;
    QString model;
    // Files on the drives "own", "card" and "card2", by their path below the drive.
    std::vector<std::pair<const char *, const char *>> files;
    QString mapEngine;
    // For Kavel60, the engine version and the file's "dat" value joined by "^"; empty for the
    // other models shown.
    QString mapData;
};

// Where a Kavel60 keeps its version file on its own drive.
const char *const kOwnIni = "own/morvia/applications/cycling/data/version.ini";

TEST(ClientWrapperMapVersionTest, LowestVersionsOverTheDevicesDrives)
{
    const std::vector<MapVersionCase> cases = {
        {"Kavel50 with only its own drive", "Kavel50", {{"own/data/version.ini", "version=9.9.9\n"}}, "", ""},
        {"Kavel50 compares numerically",
         "Kavel50",
         {{"card/data/version.ini", "version=1.10.0\n"}, {"card2/data/version.ini", "version=1.2.3\n"}},
         "1.2.3",
         ""},
        {"card without a data folder is left out",
         "Kavel50CR",
         {{"card/data/version.ini", "version=2.0.0\n"}, {"card2/other.txt", "x"}},
         "2.0.0",
         ""},
        {"card with data but no version file",
         "Kavel50",
         {{"card/data/version.ini", "version=2.0.0.1\n"}, {"card2/data/map.dat", "x"}},
         "0.0.0.0",
         ""},
        {"versions of different shapes can't be ordered",
         "Kavel50",
         {{"card/data/version.ini", "version=2.0.0\n"}, {"card2/data/map.dat", "x"}},
         "",
         ""},
        {"Kavel60 reads its own cycling folder",
         "Kavel60",
         {{kOwnIni, "version=1.10.0\n"}, {"card/data/version.ini", "version=1.2.3\ndat=0.9\n"}},
         "1.2.3",
         "1.2.3^0.9"},
        {"Kavel60 without version files", "Kavel60", {{"card/data/map.dat", "x"}}, "0.0.0.0", "0.0.0.0^0.0.0.0"},
        {"Kavel60 alone", "Kavel60", {{kOwnIni, "version=3.0\n"}}, "3.0", "3.0^"},
        {"flash model", "Kavel35", {{"card/data/version.ini", "version=1.0\n"}}, "", ""},
    };
    for (const MapVersionCase &c : cases) {
        SCOPED_TRACE(c.name);
        OrvoTest::OutputDir root;
        // The first drive is the device's own; the other two are the map cards.
        const QStringList drives = {root.filePath(QStringLiteral("own")), root.filePath(QStringLiteral("card")),
                                    root.filePath(QStringLiteral("card2"))};
        for (const QString &drive : drives)
            ASSERT_TRUE(QDir().mkpath(drive));
        for (const auto &[path, content] : c.files)
            ASSERT_TRUE(OrvoTest::writeFile(root.filePath(QLatin1String(path)), content));
        // The shared_ptr is captured by the factory, so the stub stays alive as long as the
        // factory holds it.
        auto platform = std::make_shared<DrivePlatform>(drives);
        OrvoPlatform::setImplementationFactory([platform] { return platform; });

        ControllerDouble controller;
        TestDeviceClient client;
        client.model = c.model;
        // The client's own drive is "own", so its plain data/version.ini is not read as a card;
        // "Kavel50 with only its own drive" gives "".
        client.drive = drives.first();
        controller.attach(&client);
        OrvoClientWrapper wrapper;
        // Made while the client is attached, so it names the current client.
        OrvoClient *current = wrapper.new_OrvoClient();
        OrvoMessageCapture log;
        EXPECT_EQ(wrapper.getMapEngine(current), c.mapEngine);
        EXPECT_EQ(wrapper.getMapData(current), c.mapData);
        // The version list is logged only for drive models, so the log is checked only for them.
        if (OrvoDeviceVersionUtil::isDriveModel(c.model)) {
            EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("mapdll version list is:")));
        }
        // Reset so that no later case or test is given this case's drives.
        OrvoPlatform::setImplementationFactory({});
    }
}

} // namespace
