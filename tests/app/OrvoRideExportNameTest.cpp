/*
 * Checks, for both families in turn, that a ride export never overwrites a file already in the
 * target folder. Each case builds a drive of two rides and its client, plugs the drive into the
 * emulated platform, exports into a fresh folder, and records each file's name and bytes. It then
 * fills a second folder with other files under those names and exports there. It expects new
 * names, the same contents and the other files untouched. Finally it exports into the first folder
 * again and expects the same paths back with no file added. SetUp installs the device waits, the
 * platform factory and the scripting bridge, and TearDown removes them in reverse order.
 */
#include "AppTestSupport.h"
#include "GalFolderBuilder.h"
#include "Kavel50Drive.h"
#include "OrvoTestSupport.h"

#include "app/OrvoPython.h"
#include "app/PythonCppBridge.h"
#include "device/OrvoDeviceInfo.h"
#include "device/OrvoDeviceWaits.h"
#include "device/OrvoFSDeviceService.h"
#include "device/OrvoPlatform.h"
#include "device/OrvoVirtualDeviceWaits.h"
#include "devices/fs/OrvoKavel50CR.h"
#include "devices/gal/OrvoGalDevice.h"
#include "emulator/OrvoEmulatedPlatform.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace AppTest;

namespace {

class OrvoRideExportNameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OrvoDeviceWaits::install(&m_waits);
        OrvoPlatform::setImplementationFactory([platform = m_platform] { return platform; });
        // The Kavel21's export runs through the scripting host.
        startPython();
        OrvoClient::setDeviceScripts(pythonBridge());
    }

    void TearDown() override
    {
        OrvoClient::setDeviceScripts(nullptr);
        OrvoPlatform::setImplementationFactory({});
        OrvoDeviceWaits::install(nullptr);
    }

    OrvoVirtualDeviceWaits m_waits;
    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
    OrvoTest::OutputDir m_dir;
};

// A Kavel50 with two rides.
std::unique_ptr<OrvoClient> kavel50(const QString &root)
{
    // Writes a default identity and two sample rides into the drive's database; a failed write
    // answers nullptr, as does a client whose initial() fails.
    const Kavel50Drive drive(root);
    if (!drive.writeIdentity({}) ||
        !drive.database().writeRides(DeviceDbTree::sampleRides(2, 86400), drive.traceLogDir()))
        return nullptr;
    auto client = std::make_unique<OrvoKavel50CR>();
    client->setDeviceService(std::make_unique<OrvoFSDeviceService>(
        root, OrvoDeviceInfo{QStringLiteral("0901"), QStringLiteral("Kavel50"), QStringLiteral("Tarvex"), {}},
        root + QStringLiteral("/device.ini")));
    return client->initial() ? std::move(client) : nullptr;
}

// A Kavel21 with two rides.
std::unique_ptr<OrvoClient> kavel21(const QString &root)
{
    const GalFolderBuilder drive(root);
    bool written = drive.setDeviceIni(GalFolderBuilder::DeviceIni()) &&
                   drive.setProfile({{QStringLiteral("Sys-langCode"), QStringLiteral("eng")}});
    // The two activities differ in file name and start and each lasts 3600 seconds; once written
    // is false, the && skips every remaining write.
    for (const auto &[file, start] : {std::pair{QStringLiteral("240131120000.gal"), 1706702400U},
                                      std::pair{QStringLiteral("240201080000.gal"), 1706774400U}}) {
        written = written && drive.addActivity({.fileName = file,
                                                .name = "Morning",
                                                .start = start,
                                                .end = start + 3600,
                                                .distance = 30500,
                                                .points = {{start, 35681236, 139767125, 40, 120, 80}}});
    }
    if (!written)
        return nullptr;
    auto client = std::make_unique<OrvoGalDevice>();
    client->setDeviceService(std::make_unique<OrvoFSDeviceService>(
        root, OrvoDeviceInfo{QStringLiteral("1207"), QStringLiteral("Kavel21"), QStringLiteral("TARVEX"), {}},
        root + QStringLiteral("/device.ini")));
    return client->loadDeviceInfo() ? std::move(client) : nullptr;
}

} // namespace

// Every family's ride export agrees: a folder's file is never replaced. Into a folder that holds,
// under the name of each ride's file, a file of someone else's, the export writes each ride under
// a new name and leaves those files as they were; into the folder of an earlier export, whose
// files hold the same bytes, it writes nothing new and names those files.
TEST_F(OrvoRideExportNameTest, AnExportNeverReplacesAFileOfTheFolder)
{
    struct Case
    {
        const char *name;
        QString vendor;
        std::function<std::unique_ptr<OrvoClient>(const QString &)> plug;
    };
    const std::vector<Case> cases = {
        {"Kavel50", QStringLiteral("Tarvex  Kavel50"), kavel50},
        {"Kavel21", QStringLiteral("TARVEXKavel21"), kavel21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each family gets its own drive folder and its own export folders under m_dir, so the two
        // cases share nothing on disk.
        const QString root = m_dir.filePath(QLatin1String(c.name));
        std::unique_ptr<OrvoClient> client = c.plug(root);
        // An ASSERT inside the loop ends the whole test, so a failing family also skips every
        // family after it.
        ASSERT_NE(client, nullptr);
        m_platform->plugDrive(root, c.vendor);
        const QString own = m_dir.filePath(QLatin1String(c.name) + QStringLiteral(" rides"));
        const QStringList first = client->_exportTrack(own);
        // gtest evaluates the streamed text only when the check fails, so takeOutcome() is called
        // only then.
        ASSERT_FALSE(client->error()) << client->takeOutcome().reason.toStdString();
        ASSERT_EQ(first.size(), 2);
        QMap<QString, QByteArray> exported;
        for (const QString &path : first)
            exported.insert(QFileInfo(path).fileName(), OrvoTest::readFile(path));

        const QString taken = m_dir.filePath(QLatin1String(c.name) + QStringLiteral(" taken"));
        // Every name the first export used is now taken by a file holding the same fixed line.
        for (const QString &name : exported.keys())
            ASSERT_TRUE(OrvoTest::writeFile(taken + QLatin1Char('/') + name, "someone's file\n"));
        const QMap<QString, QByteArray> before = OrvoTest::filesUnder(taken);
        const QStringList second = client->_exportTrack(taken);
        EXPECT_FALSE(client->error()) << client->takeOutcome().reason.toStdString();
        const QMap<QString, QByteArray> after = OrvoTest::filesUnder(taken);
        // Each file that was there before must keep its bytes; a file that went missing reads as
        // an empty array and fails the check too.
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            EXPECT_EQ(after.value(it.key()), it.value()) << "replaced: " << it.key().toStdString();
        ASSERT_EQ(second.size(), 2);
        QList<QByteArray> written;
        for (const QString &path : second) {
            EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(taken).absolutePath());
            EXPECT_FALSE(exported.contains(QFileInfo(path).fileName())) << path.toStdString();
            written.append(OrvoTest::readFile(path));
        }
        // Sorting both lists compares the contents as multisets, since the order of the returned
        // paths is not checked.
        std::sort(written.begin(), written.end());
        QList<QByteArray> rides = exported.values();
        std::sort(rides.begin(), rides.end());
        EXPECT_EQ(written, rides);

        // Exporting into the first folder again, whose files hold the same bytes, must return the
        // first export's paths, compared after sorting.
        QStringList again = client->_exportTrack(own);
        EXPECT_FALSE(client->error()) << client->takeOutcome().reason.toStdString();
        QStringList earlier = first;
        again.sort();
        earlier.sort();
        EXPECT_EQ(again, earlier);
        // Hidden files count too, so any extra file in the folder fails the check, hidden or not.
        EXPECT_EQ(QDir(own).entryList(QDir::Files | QDir::Hidden).size(), 2) << "a file was written anew";
        // The client is released before its drive is unplugged from the platform.
        client.reset();
        ASSERT_TRUE(m_platform->unplugDrive(root));
    }
}
