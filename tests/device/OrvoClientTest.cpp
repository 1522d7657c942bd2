/*
 * Checks how OrvoClient runs its actions on a worker thread, through RecordingClient: each starter
 * refuses while another action runs; otherwise it ends by emitting its own done signal or by
 * handing a result list to the async receiver, and then tells the action listener. Closing the
 * RecordingClient gate keeps the worker inside an action, so a test can watch the busy state, and
 * its calls() list records which worker operation ran with which arguments. Parameterised tables
 * map each starter to the signal, action number and worker call it must produce. Other tests cover
 * a resume after a device restart, refusal in a foreign state, exceptions in the worker and
 * progress. The last ones cover how deleting a client waits for its worker, cancels it or leaves
 * it running.
 */
#include "ClientTestDoubles.h"
#include "OrvoMessageCapture.h"
#include "OrvoTestSupport.h"

#include "env/OrvoEnv.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>

#include <pthread.h>
#include <stdexcept>

#include <atomic>
#include <memory>

using namespace ClientTest;

namespace {

// Spins the event loop until the action ends, so queued signals and results reach the recorders
// before the checks; false after kPatienceMs.
bool waitIdle(OrvoClient &client)
{
    return QTest::qWaitFor([&client] { return !client.isBusy(); }, kPatienceMs);
}

// Every done signal of the client, so a test can tell which one came and that no other did.
struct DoneSignals
{
    // The spies must exist before the starter is called, because a QSignalSpy only records
    // emissions made after its construction.
    explicit DoneSignals(OrvoClient &c)
        : updateTotal(&c, &OrvoClient::updateTotalDone)
        , updateBootLoader(&c, &OrvoClient::updateBootLoaderDone)
        , updateAP(&c, &OrvoClient::updateAPDone)
        , importMap(&c, &OrvoClient::importMapDone)
        , deleteMap(&c, &OrvoClient::deleteMapDone)
        , finalize(&c, &OrvoClient::finalizeDone)
        , readData(&c, &OrvoClient::readDataDone)
        , shareDataList(&c, &OrvoClient::getShareDataListDone)
        , shareData(&c, &OrvoClient::getShareDataDone)
        , updateComponent(&c, &OrvoClient::updateComponentDone)
        , batch(&c, &OrvoClient::batchDone)
    {}

    // Adds up all eleven spies; a test that expects one done signal checks its own spy and this
    // total, to prove that no other signal fired.
    int total() const
    {
        int n = 0;
        for (const QSignalSpy *spy : all())
            n += int(spy->count());
        return n;
    }

    // Must name every spy member; a spy left out here would let a stray signal go unnoticed by
    // total().
    QVector<const QSignalSpy *> all() const
    {
        return {&updateTotal, &updateBootLoader, &updateAP,  &importMap,       &deleteMap, &finalize,
                &readData,    &shareDataList,    &shareData, &updateComponent, &batch};
    }

    QSignalSpy updateTotal;
    QSignalSpy updateBootLoader;
    QSignalSpy updateAP;
    QSignalSpy importMap;
    QSignalSpy deleteMap;
    QSignalSpy finalize;
    QSignalSpy readData;
    QSignalSpy shareDataList;
    QSignalSpy shareData;
    QSignalSpy updateComponent;
    QSignalSpy batch;
};

using Starter = std::function<bool(OrvoClient &)>;

struct StarterCase
{
    const char *name;
    // Calls one public starter with fixed arguments; false means the start was refused.
    Starter start;
    // The warning a busy client gives for this starter; null when it refuses silently.
    const char *busyWarning;
};

// A function-local static, so the lambdas are built once, on first use; the busy test tries each
// row in turn.
const std::vector<StarterCase> &allStarters()
{
    // Rows with a warning text must log that text when refused; the other rows refuse without a
    // warning, and the busy test counts five warnings in all.
    static const std::vector<StarterCase> cases = {
        {"updateTotal", [](OrvoClient &c) { return c.updateTotal("t.zip", "1"); }, nullptr},
        {"updateAP", [](OrvoClient &c) { return c.updateAP("ap.bin"); }, nullptr},
        {"updateBootLoader", [](OrvoClient &c) { return c.updateBootLoader("boot.bin"); }, nullptr},
        {"importMap", [](OrvoClient &c) { return c.importMap(3); }, nullptr},
        {"deleteMap", [](OrvoClient &c) { return c.deleteMap(4); }, nullptr},
        {"finalize", [](OrvoClient &c) { return c.finalize(); }, nullptr},
        {"readData", [](OrvoClient &c) { return c.readData(); }, nullptr},
        {"getShareDataList",
         [](OrvoClient &c) {
             return c.getShareDataList({"l.xml", "b", "c"});
         },
         nullptr},
        {"getShareData",
         [](OrvoClient &c) {
             return c.getShareData({"d.zip", "b", "c"});
         },
         nullptr},
        {"updateComponent", [](OrvoClient &c) { return c.updateComponent("f", "m", "GPST_ENGINE", "x"); }, nullptr},
        {"batch",
         [](OrvoClient &c) {
             return c.batch({"o.xml", "b", "c"});
         },
         nullptr},
        {"exportTrack", [](OrvoClient &c) { return c.exportTrack("/out"); }, "Busy when Action_ExportTrack"},
        {"makeUploadZip", [](OrvoClient &c) { return c.makeUploadZip(); }, "Busy when Action_MakeUploadZip"},
        {"importDownloadZip", [](OrvoClient &c) { return c.importDownloadZip("in.zip"); },
         "Busy when Action_ImportDownloadZip"},
        {"readProfile", [](OrvoClient &c) { return c.readProfile("p.xml"); }, "Busy when Action_ReadProfile"},
        {"writeProfile", [](OrvoClient &c) { return c.writeProfile("p.xml"); }, "Busy when Action_WriteProfile"},
        {"restoreFactory", [](OrvoClient &c) { return c.restoreFactory("/r"); }, nullptr},
        {"updateMapData", [](OrvoClient &c) { return c.updateMapData("m"); }, nullptr},
        {"updateAlp", [](OrvoClient &c) { return c.updateAlp("alp.bin", 7); }, nullptr},
    };
    return cases;
}

// Each test gets new recorders, so results and notices from earlier tests are not counted.
class OrvoClientTest : public ::testing::Test
{
protected:
    ResultRecorder results;
    ActionRecorder actions;
};

TEST_F(OrvoClientTest, RefusesEveryStarterWhileAnActionRunsAndKeepsTheFirstArguments)
{
    RecordingClient client;
    // With the gate closed before the start, the worker stops inside _updateAP and the client
    // stays busy through every refused start below.
    client.gate.close();
    ASSERT_TRUE(client.updateAP("first.bin"));
    // Waiting until the worker is in the gate makes sure the refusals happen while the action is
    // running, not before it has begun.
    ASSERT_TRUE(client.gate.waitEntered());
    EXPECT_TRUE(client.isBusy());

    OrvoMessageCapture log;
    for (const StarterCase &c : allStarters()) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.start(client));
        if (c.busyWarning != nullptr) {
            // The running action's number follows the message.
            EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("%1 2").arg(QLatin1String(c.busyWarning))));
        }
    }
    // Five rows carry a warning text: exportTrack, makeUploadZip, importDownloadZip, readProfile
    // and writeProfile.
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("Busy when Action_")), 5);

    client.gate.open();
    ASSERT_TRUE(waitIdle(client));
    // Only the first start reached the worker: a refused starter neither replaced its arguments
    // nor queued a second run.
    EXPECT_EQ(client.calls(), QStringList{"_updateAP first.bin"});
    EXPECT_FALSE(client.error());

    // Once the action is over the next one starts, with its own arguments.
    QSignalSpy done(&client, &OrvoClient::updateAPDone);
    ASSERT_TRUE(client.updateAP("second.bin"));
    ASSERT_TRUE(done.wait(kPatienceMs));
    EXPECT_EQ(client.calls().last(), QStringLiteral("_updateAP second.bin"));
}

TEST_F(OrvoClientTest, BusyStartersThatLogOrClearFlagsDoSoBeforeTheBusyTest)
{
    RecordingClient client;
    client.gate.close();
    ASSERT_TRUE(client.readData());
    ASSERT_TRUE(client.gate.waitEntered());

    OrvoMessageCapture log;
    EXPECT_FALSE(client.updateTotal("busy.zip", "0"));
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("update total: file= \"busy.zip\" , changedLang= \"0\"")));
    EXPECT_FALSE(client.updateAlp("alp.bin", 1));
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("updateAlp: file= \"alp.bin\"")));

    // The force-update flag is held by the OrvoEnv singleton, so it is shared by every test in the
    // process; restoreFactory must clear it even when refused.
    OrvoEnv::instance()->setForceDeviceUpdate(true);
    EXPECT_FALSE(client.restoreFactory("/r"));
    EXPECT_FALSE(OrvoEnv::instance()->isForceDeviceUpdate());

    // Opening the gate lets readData end, so the client is idle before it is destroyed.
    client.gate.open();
    ASSERT_TRUE(waitIdle(client));
}

struct DoneCase
{
    const char *name;
    Starter start;
    // The spy that must fire once; null when the action emits no done signal.
    QSignalSpy DoneSignals::*spy;
    // The action number the listener must receive, for example 2 for updateAP.
    int action;
    // The single entry that calls() must hold afterwards, in the text format of RecordingClient.
    const char *workerCall;
};

// Names the row where GoogleTest would print its bytes.
void PrintTo(const DoneCase &row, std::ostream *os)
{
    *os << row.name;
}

class OrvoClientDoneTest : public OrvoClientTest, public ::testing::WithParamInterface<DoneCase>
{};

TEST_P(OrvoClientDoneTest, EmitsItsOwnDoneSignalThenTellsTheListener)
{
    const DoneCase &c = GetParam();
    RecordingClient client;
    DoneSignals spies(client);

    ASSERT_TRUE(c.start(client));
    ASSERT_TRUE(waitIdle(client));

    // A single entry shows that the starter ran its own worker operation exactly once.
    EXPECT_EQ(client.calls(), QStringList{QString::fromUtf8(c.workerCall)});
    if (c.spy != nullptr) {
        EXPECT_EQ((spies.*c.spy).count(), 1);
        EXPECT_EQ(spies.total(), 1);
    } else {
        // Rows without a spy (restoreFactory, updateMapData, updateAlp) must emit none of the
        // eleven done signals.
        EXPECT_EQ(spies.total(), 0);
    }
    ASSERT_EQ(actions.notices.size(), 1);
    EXPECT_EQ(actions.notices[0].client, &client);
    EXPECT_EQ(actions.notices[0].action, c.action);
    // After a normal end the state is back to STATE_IN_SERVICE, error is clear and progress is at
    // -1 again.
    EXPECT_EQ(client.getState(), OrvoClient::STATE_IN_SERVICE);
    EXPECT_FALSE(client.error());
    EXPECT_EQ(client.progress(), -1.0f);
}

// The worker call does not always mirror the starter: updateComponent("pkg.zip", "Kavel60",
// "MapData", "x") reaches the worker as model, extra text, component and file, that is Kavel60 x
// MapData pkg.zip.
const DoneCase kDoneCases[] = {
    {"UpdateTotal", [](OrvoClient &c) { return c.updateTotal("t.zip", "1"); }, &DoneSignals::updateTotal, 0,
     "_updateTotal t.zip 1"},
    {"UpdateAP", [](OrvoClient &c) { return c.updateAP("ap.bin"); }, &DoneSignals::updateAP, 2, "_updateAP ap.bin"},
    {"UpdateBootLoader", [](OrvoClient &c) { return c.updateBootLoader("b.bin"); }, &DoneSignals::updateBootLoader, 3,
     "_updateBootLoader b.bin"},
    {"ImportMap", [](OrvoClient &c) { return c.importMap(3); }, &DoneSignals::importMap, 4, "_importMap 3"},
    {"DeleteMap", [](OrvoClient &c) { return c.deleteMap(4); }, &DoneSignals::deleteMap, 5, "_deleteMap 4"},
    {"Finalize", [](OrvoClient &c) { return c.finalize(); }, &DoneSignals::finalize, 6, "_finalize"},
    {"ReadData", [](OrvoClient &c) { return c.readData(); }, &DoneSignals::readData, 7, "_readData"},
    {"GetShareDataList",
     [](OrvoClient &c) {
         return c.getShareDataList({"l.xml", "b", "c"});
     },
     &DoneSignals::shareDataList, 8, "_getShareDataList"},
    {"GetShareData",
     [](OrvoClient &c) {
         // The share action runs prepareUploadData with the model's upload check flag, which is 0
         // when no settings group exists.
         return c.getShareData({"d.zip", "b", "c"});
     },
     &DoneSignals::shareData, 9, "prepareUploadData 0"},
    {"UpdateComponent", [](OrvoClient &c) { return c.updateComponent("pkg.zip", "Kavel60", "MapData", "x"); },
     &DoneSignals::updateComponent, 10, "_updateComponent Kavel60 x MapData pkg.zip"},
    {"Batch",
     [](OrvoClient &c) {
         return c.batch({"o.xml", "b", "c"});
     },
     &DoneSignals::batch, 16, "_batch"},
    {"RestoreFactory", [](OrvoClient &c) { return c.restoreFactory("/r"); }, nullptr, 22, "_restoreFactory /r"},
    {"UpdateMapData", [](OrvoClient &c) { return c.updateMapData("m"); }, nullptr, 24, "_updateMapData m"},
    {"UpdateAlp", [](OrvoClient &c) { return c.updateAlp("alp.bin", 7); }, nullptr, 25, "_updateAlp alp.bin 7"},
};

INSTANTIATE_TEST_SUITE_P(Actions, OrvoClientDoneTest, ::testing::ValuesIn(kDoneCases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(OrvoClientTest, HandsBackTheStoredRequestsAndEmptiesTheComponentRequest)
{
    RecordingClient client;
    QSignalSpy list(&client, &OrvoClient::getShareDataListDone);
    ASSERT_TRUE(client.getShareDataList({"list.xml", "two", "three"}));
    ASSERT_TRUE(list.wait(kPatienceMs));
    // The done signal carries the request as it was stored at the start, with all three fields
    // intact.
    EXPECT_EQ(list.at(0).at(0).value<OrvoClientShareDataList>(), (OrvoClientShareDataList{"list.xml", "two", "three"}));

    QSignalSpy batch(&client, &OrvoClient::batchDone);
    ASSERT_TRUE(client.batch({"overview.xml", "b2", "b3"}));
    ASSERT_TRUE(batch.wait(kPatienceMs));
    EXPECT_EQ(batch.at(0).at(0).value<OrvoClientShareData>(), (OrvoClientShareData{"overview.xml", "b2", "b3"}));

    QSignalSpy component(&client, &OrvoClient::updateComponentDone);
    bool emptyAtSignal = false;
    // The lambda runs during the emission, so it sees componentRequest as it is at that moment; it
    // must already be back to a default request.
    QObject::connect(&client, &OrvoClient::updateComponentDone,
                     [&] { emptyAtSignal = client.componentRequest() == OrvoComponentRequest(); });
    ASSERT_TRUE(client.updateComponent("pkg.zip", "Kavel60", "GPST_ENGINE", "extra"));
    ASSERT_TRUE(component.wait(kPatienceMs));
    EXPECT_TRUE(emptyAtSignal);
}

TEST_F(OrvoClientTest, ShareDataActionPassesTheRequestPathAndTheModelsUploadCheck)
{
    const UserFolderScope settings;
    // With dontcheckuploaded set to 1 the flag is true, and it reaches prepareUploadData as the
    // argument 1.
    OrvoEnv::instance()->setGroupValue("TestModel", "dontcheckuploaded", "1");
    RecordingClient client;
    QSignalSpy done(&client, &OrvoClient::getShareDataDone);
    ASSERT_TRUE(client.getShareData({"share.zip", "b", "c"}));
    ASSERT_TRUE(done.wait(kPatienceMs));
    EXPECT_EQ(client.calls(), QStringList{"prepareUploadData 1"});
    // The device class may set the path it produced; the signal carries the request as it ends.
    EXPECT_EQ(done.at(0).at(0).value<OrvoClientShareData>().path, client.uploadPath);
}

struct AsyncCase
{
    const char *name;
    Starter start;
    // Optional; sets what the RecordingClient produces before the start, and null keeps its
    // defaults.
    std::function<void(RecordingClient &)> arrange;
    // The list that the ResultRecorder must receive as the action's only result.
    QVariantList expected;
    // The error() value expected once the action has ended.
    bool error;
};

// Names the row where GoogleTest would print its bytes.
void PrintTo(const AsyncCase &row, std::ostream *os)
{
    *os << row.name;
}

class OrvoClientAsyncTest : public OrvoClientTest, public ::testing::WithParamInterface<AsyncCase>
{};

TEST_P(OrvoClientAsyncTest, HandsTheResultListToTheReceiverAndSetsTheErrorFromTheOutcome)
{
    const AsyncCase &c = GetParam();
    RecordingClient client;
    if (c.arrange)
        c.arrange(client);
    DoneSignals spies(client);

    ASSERT_TRUE(c.start(client));
    ASSERT_TRUE(waitIdle(client));

    ASSERT_EQ(results.results.size(), 1);
    EXPECT_EQ(results.results[0], c.expected);
    EXPECT_EQ(client.error(), c.error);
    EXPECT_EQ(actions.notices.size(), 1);
    // Of the asynchronous actions only finalize has a done signal as well.
    EXPECT_EQ(spies.total(), c.name == std::string("Finalize") ? 1 : 0);
}

void failing(RecordingClient &c)
{
    // Makes the worker operation of RecordingClient report failure.
    c.result = false;
}

// With no rides and no files there is no error, and two rides with two files give none either.
// With no readable ride list the files are still handed on, but error is set. A failing
// makeUploadZip hands on one null string and a failing readProfile hands on false, each with error
// set.
const AsyncCase kAsyncCases[] = {
    {"ExportTrackFiles",
     [](OrvoClient &c) { return c.exportTrack("/out"); },
     [](RecordingClient &c) {
         c.exportedFiles = {"/out/a.gpx", "/out/b.gpx"};
     },
     {"/out/a.gpx", "/out/b.gpx"},
     false},
    {"ExportTrackNothing", [](OrvoClient &c) { return c.exportTrack("/out"); }, nullptr, {}, false},
    {"ExportTrackFewerFilesThanRides",
     [](OrvoClient &c) { return c.exportTrack("/out"); },
     [](RecordingClient &c) {
         // Three rides but only one file: the file is still handed on, and the shortfall sets the
         // error.
         c.rides.resize(3);
         c.exportedFiles = {"/out/a.gpx"};
     },
     {"/out/a.gpx"},
     true},
    {"ExportTrackNoFileOfAnyRide",
     [](OrvoClient &c) { return c.exportTrack("/out"); },
     [](RecordingClient &c) { c.rides.resize(2); },
     {},
     true},
    {"ExportTrackEveryRide",
     [](OrvoClient &c) { return c.exportTrack("/out"); },
     [](RecordingClient &c) {
         c.rides.resize(2);
         c.exportedFiles = {"/out/a.gpx", "/out/b.gpx"};
     },
     {"/out/a.gpx", "/out/b.gpx"},
     false},
    {"ExportTrackOfARideListThatCouldNotBeRead",
     [](OrvoClient &c) { return c.exportTrack("/out"); },
     [](RecordingClient &c) {
         // The file is handed on, but a ride list that could not be read sets the error.
         c.ridesReadable = false;
         c.exportedFiles = {"/out/a.gpx"};
     },
     {"/out/a.gpx"},
     true},
    {"ExportTrackFails", [](OrvoClient &c) { return c.exportTrack("/out"); }, failing, {}, true},
    {"MakeUploadZip", [](OrvoClient &c) { return c.makeUploadZip(); }, nullptr, {"/tmp/upload.zip"}, false},
    {"MakeUploadZipFails", [](OrvoClient &c) { return c.makeUploadZip(); }, failing, {QString()}, true},
    {"ImportDownloadZip", [](OrvoClient &c) { return c.importDownloadZip("in.zip"); }, nullptr, {}, false},
    {"ImportDownloadZipFails", [](OrvoClient &c) { return c.importDownloadZip("in.zip"); }, failing, {}, true},
    {"ReadProfile", [](OrvoClient &c) { return c.readProfile("p.xml"); }, nullptr, {true}, false},
    {"ReadProfileFails", [](OrvoClient &c) { return c.readProfile("p.xml"); }, failing, {false}, true},
    {"Finalize", [](OrvoClient &c) { return c.finalize(); }, nullptr, {}, false},
};

INSTANTIATE_TEST_SUITE_P(Actions, OrvoClientAsyncTest, ::testing::ValuesIn(kAsyncCases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(OrvoClientTest, ExportTrackGivesTheFolderToTheDeviceClass)
{
    RecordingClient client;
    ASSERT_TRUE(client.exportTrack("/media/rides"));
    ASSERT_TRUE(waitIdle(client));
    // The folder reaches _exportTrack unchanged, and the notice names Action_ExportTrack.
    EXPECT_EQ(client.calls(), QStringList{"_exportTrack /media/rides"});
    ASSERT_EQ(actions.notices.size(), 1);
    EXPECT_EQ(actions.notices[0].action, OrvoClient::Action_ExportTrack);
}

class OrvoClientWriteProfileTest : public OrvoClientTest
{
protected:
    // Writes the XML into the temporary folder and returns its full path; a failed write fails the
    // test at this point.
    QString writeProfileFile(const QString &name, const QByteArray &xml)
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(OrvoTest::writeFile(path, xml));
        return path;
    }

    // QTemporaryDir removes the folder and its files when the fixture ends.
    QTemporaryDir m_dir;
};

TEST_F(OrvoClientWriteProfileTest, SavesTheValuesOfTheNamedFileWhateverCharactersItsPathHolds)
{
    // The name mixes Japanese characters, a space and an umlaut, to check that the profile file is
    // found by its full Unicode path.
    const QString path = writeProfileFile(QStringLiteral("プロフィール ü.xml"),
                                          R"(<?xml version="1.0"?><settings><property name="User Sex" value="1"/>)"
                                          R"(<property name="User MHR" value="190"/></settings>)");
    RecordingClient client;
    ASSERT_TRUE(client.writeProfile(path));
    ASSERT_TRUE(waitIdle(client));
    // Each property element becomes one name and value pair of the saved map.
    EXPECT_EQ(client.savedProfile, (QMap<QString, QString>{{"User Sex", "1"}, {"User MHR", "190"}}));
    ASSERT_EQ(results.results.size(), 1);
    EXPECT_EQ(results.results[0], QVariantList{true});
    EXPECT_FALSE(client.error());
}

TEST_F(OrvoClientWriteProfileTest, ReportsARefusedSave)
{
    const QString path =
        writeProfileFile("p.xml", R"(<?xml version="1.0"?><settings><property name="User Sex" value="1"/></settings>)");
    RecordingClient client;
    client.result = false;
    ASSERT_TRUE(client.writeProfile(path));
    ASSERT_TRUE(waitIdle(client));
    // The save was tried once; the refusal gives the result false and sets error.
    EXPECT_EQ(client.saveProfileCalls, 1);
    // value(0) gives an empty list when no result came, so a missing result fails the check
    // instead of reading out of range.
    EXPECT_EQ(results.results.value(0), QVariantList{false});
    EXPECT_TRUE(client.error());
}

TEST_F(OrvoClientWriteProfileTest, NeverSavesAnEmptyProfileFromAFileItCouldNotRead)
{
    RecordingClient client;
    // No file exists at this path, so nothing is read and saveProfile must never be called.
    ASSERT_TRUE(client.writeProfile(m_dir.filePath("missing.xml")));
    ASSERT_TRUE(waitIdle(client));
    EXPECT_EQ(client.saveProfileCalls, 0);
    EXPECT_EQ(results.results.value(0), QVariantList{false});
    EXPECT_TRUE(client.error());
}

struct ResumeCase
{
    const char *name;
    // The waiting state that the behaviour leaves the client in.
    int state;
};

// Names the row where GoogleTest would print its bytes.
void PrintTo(const ResumeCase &row, std::ostream *os)
{
    *os << row.name;
}

class OrvoClientResumeTest : public OrvoClientTest, public ::testing::WithParamInterface<ResumeCase>
{};

// A firmware update or a factory restore that restarts the device leaves the client in its
// state 1 or 3: the action ends without a done signal or notice, and the next start (when the
// device is back) runs without claiming the state; the device class moves it to 2 to go on.
TEST_P(OrvoClientResumeTest, AnActionThatWaitsForItsDeviceEndsSilentlyAndTheNextStartResumes)
{
    const int waitingState = GetParam().state;
    RecordingClient client;
    DoneSignals spies(client);
    // Runs inside the worker call. On the first call the state is still out of service, so it
    // moves to the waiting state; on the second call the state is already waiting, so it moves
    // back to out of service and the action can end normally.
    client.behaviour = [&client, waitingState] {
        if (!client.setStateWithMatch(OrvoClient::STATE_OUT_OF_SERVICE, waitingState))
            client.setStateWithMatch(waitingState, OrvoClient::STATE_OUT_OF_SERVICE);
    };

    OrvoMessageCapture log;
    ASSERT_TRUE(client.updateTotal("total.zip", "0"));
    ASSERT_TRUE(waitIdle(client));
    EXPECT_EQ(client.getState(), waitingState);
    EXPECT_EQ(spies.total(), 0);
    EXPECT_TRUE(actions.notices.isEmpty());
    EXPECT_TRUE(results.results.isEmpty());
    EXPECT_EQ(client.currentAction(), OrvoClient::Action_None);
    // The worker could not put the client back in service, because the state is no longer the one
    // it set; action 0 is the updateTotal just started.
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("reset in service failed, action= 0")));

    // Empty arguments are accepted: the resumed update runs with whatever this start passes, shown
    // in calls() as two trailing spaces.
    ASSERT_TRUE(client.updateTotal("", ""));
    ASSERT_TRUE(spies.updateTotal.wait(kPatienceMs));
    EXPECT_EQ(client.calls(), (QStringList{"_updateTotal total.zip 0", "_updateTotal  "}));
    // The resumed run ends like a normal one: back in service, with the done signal and one
    // notice.
    EXPECT_EQ(client.getState(), OrvoClient::STATE_IN_SERVICE);
    ASSERT_EQ(actions.notices.size(), 1);
    EXPECT_EQ(actions.notices[0].action, OrvoClient::Action_UpdateTotal);
}

const ResumeCase kResumeCases[] = {{"TotalUpdate", OrvoClient::STATE_TOTAL_UPDATE},
                                   {"FactoryRestore", OrvoClient::STATE_FACTORY_RESTORE}};

INSTANTIATE_TEST_SUITE_P(States, OrvoClientResumeTest, ::testing::ValuesIn(kResumeCases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(OrvoClientTest, AClientInAnotherStateRefusesToRunButStillReports)
{
    RecordingClient client;
    // The stale file stays set in RecordingClient, so a result list holding it would mean that the
    // refused export handed on old output.
    client.exportedFiles = {"/stale.gpx"};
    ASSERT_TRUE(client.exportTrack("/out"));
    ASSERT_TRUE(waitIdle(client));
    results.results.clear();
    actions.notices.clear();

    // A formatting restart keeps the state at 4 until the device is back.
    ASSERT_TRUE(client.setStateWithMatch(OrvoClient::STATE_IN_SERVICE, 4));
    OrvoMessageCapture log;

    QSignalSpy readDone(&client, &OrvoClient::readDataDone);
    ASSERT_TRUE(client.readData());
    ASSERT_TRUE(readDone.wait(kPatienceMs));
    EXPECT_TRUE(client.error());
    // readData is action 7; its done signal still fires, with error set.
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("OrvoClient::run() : device is busy in action= 7")));

    ASSERT_TRUE(client.exportTrack("/out"));
    ASSERT_TRUE(waitIdle(client));
    EXPECT_TRUE(client.error());
    // No worker operation ran, and no earlier result is handed on as this one's.
    EXPECT_EQ(client.calls(), QStringList{"_exportTrack /out"});
    ASSERT_EQ(results.results.size(), 1);
    EXPECT_EQ(results.results[0], QVariantList());
    // One notice each for the refused readData and the refused export.
    ASSERT_EQ(actions.notices.size(), 2);
    EXPECT_EQ(actions.notices[1].action, OrvoClient::Action_ExportTrack);
    EXPECT_EQ(client.getState(), 4);
}

struct CrashCase
{
    const char *name;
    Starter start;
    // The list expected when the action reports through the receiver rather than through a done
    // signal.
    QVariantList result;
    QSignalSpy DoneSignals::*spy;
};

// Names the row where GoogleTest would print its bytes.
void PrintTo(const CrashCase &row, std::ostream *os)
{
    *os << row.name;
}

class OrvoClientCrashTest : public OrvoClientTest, public ::testing::WithParamInterface<CrashCase>
{};

TEST_P(OrvoClientCrashTest, AThrowingActionEndsInHandleExceptionWithTheErrorFlag)
{
    const CrashCase &c = GetParam();
    RecordingClient client;
    // Every worker call throws; the client must catch the exception on the worker, log it once and
    // still report the action.
    client.behaviour = [] { throw std::runtime_error("corrupt record"); };
    DoneSignals spies(client);

    OrvoMessageCapture log;
    ASSERT_TRUE(c.start(client));
    ASSERT_TRUE(waitIdle(client));

    EXPECT_EQ(log.count(QtCriticalMsg, QStringLiteral("wrong data exception")), 1);
    EXPECT_TRUE(client.error());
    // The exception does not leave the client stuck out of service.
    EXPECT_EQ(client.getState(), OrvoClient::STATE_IN_SERVICE);
    if (c.spy != nullptr) {
        EXPECT_EQ((spies.*c.spy).count(), 1);
    } else {
        ASSERT_EQ(results.results.size(), 1);
        EXPECT_EQ(results.results[0], c.result);
    }
    EXPECT_EQ(actions.notices.size(), 1);

    // The client is usable again.
    client.behaviour = nullptr;
    QSignalSpy readDone(&client, &OrvoClient::readDataDone);
    ASSERT_TRUE(client.readData());
    ASSERT_TRUE(readDone.wait(kPatienceMs));
    EXPECT_FALSE(client.error());
}

const CrashCase kCrashCases[] = {
    {"ReadData", [](OrvoClient &c) { return c.readData(); }, {}, &DoneSignals::readData},
    {"MakeUploadZip", [](OrvoClient &c) { return c.makeUploadZip(); }, {QString()}, nullptr},
    {"ReadProfile", [](OrvoClient &c) { return c.readProfile("p.xml"); }, {false}, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Actions, OrvoClientCrashTest, ::testing::ValuesIn(kCrashCases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(OrvoClientTest, ProgressRunsFromZeroWhileAnActionRunsAndStopsAtMinusOne)
{
    RecordingClient client;
    // -1 is the value while no action runs.
    EXPECT_EQ(client.progress(), -1.0f);
    Gate reported;
    reported.close();
    client.behaviour = [&client, &reported] {
        {
            // A loop that reports through the shared value holds the mutex around each write.
            QMutexLocker lock(client.progressMutex());
            *client.progressValue() = 0.5f;
        }
        // Blocks until the test has read 0.5, so the end of the action cannot reset the value
        // first.
        reported.pass();
    };
    client.gate.close();
    ASSERT_TRUE(client.readData());
    ASSERT_TRUE(client.gate.waitEntered());
    // Progress is set to 0 when the action starts, before the device class reports anything.
    EXPECT_EQ(client.progress(), 0.0f);
    client.gate.open();
    ASSERT_TRUE(reported.waitEntered());
    EXPECT_EQ(client.progress(), 0.5f);
    reported.open();
    ASSERT_TRUE(waitIdle(client));
    EXPECT_EQ(client.progress(), -1.0f);
}

TEST_F(OrvoClientTest, WithoutAReceiverAResultIsDroppedWithAWarning)
{
    // With no receiver, makeUploadZip (action 18) logs a warning instead of handing on its result,
    // and its notice still goes out.
    OrvoClient::setAsyncResultReceiver(nullptr);
    RecordingClient client;
    OrvoMessageCapture log;
    ASSERT_TRUE(client.makeUploadZip());
    ASSERT_TRUE(waitIdle(client));
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("no receiver for the result of action 18")));
    EXPECT_EQ(actions.notices.size(), 1);
}

// Holds its worker until its deletion has given up waiting and cancelled it as a last resort:
// the line that comes with the cancellation lets the worker go. The worker does not take the
// termination itself, because unwinding a cancelled thread trips the address sanitizer's own
// stack bookkeeping; that termination ends a thread is the thread library's business. Like the
// device classes, it does not stop its worker in its own destructor, which takes its watch away:
// the worker, let go, tells whether that destructor had run.
class StuckClient : public RecordingClient
{
public:
    StuckClient()
    {
        // Runs on the worker: it turns off cancellation, waits at s_released until the
        // cancellation message opens it, and then records the destruction flag.
        behaviour = [] {
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
            s_released.pass();
            s_ranIntoDestruction = s_destroyed.load();
        };
        s_released.close();
        // The handler is put in front of the current one, so the cancellation message is seen here
        // and still passed on.
        s_previous = qInstallMessageHandler(&StuckClient::watch);
    }

    ~StuckClient() override
    {
        s_destroyed = true;
        qInstallMessageHandler(s_previous);
    }

    static bool terminationAsked() { return s_terminationAsked; }
    static bool ranIntoDestruction() { return s_ranIntoDestruction; }

private:
    static void watch(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (text.contains(QStringLiteral("cancelled as a last resort"))) {
            s_terminationAsked = true;
            s_released.open();
        }
        if (s_previous != nullptr)
            s_previous(type, context, text);
    }

    inline static Gate s_released;
    inline static QtMessageHandler s_previous = nullptr;
    inline static bool s_terminationAsked = false;
    inline static std::atomic_bool s_destroyed{false};
    inline static std::atomic_bool s_ranIntoDestruction{false};
};

TEST_F(OrvoClientTest, DestroyingAClientWaitsForItsActionThenTerminatesIt)
{
    constexpr int kStopTimeoutMs = 100;
    auto client = std::make_unique<StuckClient>();
    // A short stop timeout keeps the test fast; deletion must wait at least this long before it
    // cancels.
    client->setStopTimeout(kStopTimeoutMs);
    ASSERT_TRUE(client->readData());
    ASSERT_TRUE(client->gate.waitEntered());

    QElapsedTimer elapsed;
    elapsed.start();
    client.reset();
    // Shows that the deletion waited out the whole timeout before giving up.
    EXPECT_GE(elapsed.elapsed(), kStopTimeoutMs);
    EXPECT_TRUE(StuckClient::terminationAsked());
    EXPECT_FALSE(StuckClient::ranIntoDestruction()) << "the worker ended before any destructor ran";
    // A cancelled action sends no notice.
    EXPECT_TRUE(actions.notices.isEmpty());
}

TEST_F(OrvoClientTest, DestroyingAClientWhoseActionEndsInTimeDoesNotTerminate)
{
    auto client = std::make_unique<RecordingClient>();
    client->gate.close();
    ASSERT_TRUE(client->readData());
    ASSERT_TRUE(client->gate.waitEntered());

    OrvoMessageCapture log;
    // The gate opens just before deletion, so the action ends within the stop timeout and no
    // termination warning is logged.
    client->gate.open();
    client.reset();
    EXPECT_FALSE(log.contains(QtWarningMsg, QStringLiteral("terminate")));
}

// A worker that goes on after its cancellation (it does not take it) is waited for once more as
// long, then left to itself with the client it runs for, which its deletion does not free: the
// program goes on instead of waiting for it without end. Deleted again once the worker ended, the
// client goes.
TEST_F(OrvoClientTest, AWorkerThatOutlivesItsCancellationIsLeftAfterASecondWaitAsLong)
{
    constexpr int kStopTimeoutMs = 100;
    // A raw pointer, because the first delete leaves the object allocated; it is deleted again
    // once the worker has ended.
    auto *client = new RecordingClient;
    client->setStopTimeout(kStopTimeoutMs);
    Gate released;
    released.close();
    client->behaviour = [&released] {
        // With cancellation turned off, the worker keeps running through both waits.
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        released.pass();
    };
    ASSERT_TRUE(client->readData());
    ASSERT_TRUE(released.waitEntered());

    OrvoMessageCapture log;
    // Waits the stop timeout, cancels, waits another 100 ms, then returns without freeing the
    // client.
    delete client;
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("cancelled as a last resort")));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("still runs after 100 ms more")));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("the client is not freed")));
    // The object can still be reached here, because the deletion left it allocated, as the log
    // states.
    EXPECT_TRUE(client->isRunning());
    released.open();
    // True once the worker has finished; only then does the second delete free the client.
    ASSERT_TRUE(client->wait(QDeadlineTimer(ClientTest::kPatienceMs)));
    delete client;
}

// An action that deletes its own client cannot wait for its own end: the client is deleted on
// its own thread once the worker ended, instead of the program aborting.
TEST_F(OrvoClientTest, AClientDeletedOnItsOwnWorkerGoesOnceTheWorkerEnded)
{
    auto *client = new RecordingClient;
    // QPointer becomes null when the QObject is destroyed, which shows that the deferred deletion
    // took place.
    const QPointer<OrvoClient> alive(client);
    // The behaviour deletes the client from inside its own worker call.
    client->behaviour = [client] { delete client; };
    OrvoMessageCapture log;
    ASSERT_TRUE(client->readData());
    EXPECT_TRUE(QTest::qWaitFor([&alive] { return alive.isNull(); }, ClientTest::kPatienceMs));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("a client was deleted on its own worker")));
}

} // namespace
