#include "FitDrive.h"
#include "FixtureZip.h"
#include "GalFolderBuilder.h"
#include "GalPackageBuilder.h"
#include "Kavel50Drive.h"
#include "OrvoCheckedWriteRows.h"
#include "OrvoDriveSwap.h"
#include "OrvoTestGate.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "app/OrvoClientWrapper.h"
#include "app/OrvoControllerHooks.h"
#include "device/OrvoDeviceInfo.h"
#include "device/OrvoFSDeviceService.h"
#include "device/OrvoPlatform.h"
#include "device/OrvoVirtualDeviceWaits.h"
#include "devices/fs/OrvoKavel50.h"
#include "devices/fs/OrvoKavel50CR.h"
#include "devices/gal/OrvoFitDevice.h"
#include "devices/gal/OrvoGalDevice.h"
#include "emulator/OrvoEmulatedIapReturn.h"
#include "emulator/OrvoEmulatedPlatform.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace {

enum class Family { Kavel50, Kavel21, Fit };

// The page's actions that reach the device one item at a time.
enum class Action {
    // Deletes the first chosen rides of the drive's rides.
    DeleteChosenRides,
    DeleteEveryRide,
    // Imports a share package of routes.
    ImportRoutes,
    // Updates the firmware from a package of parts, each newer than the device's.
    UpdateFirmware,
};

struct CutCase
{
    const char *name;
    Family family;
    Action action;
    // The rides the drive holds, the routes of the package or the parts of the firmware.
    int items;
    // The rides chosen, for a deletion of chosen rides.
    int chosen = 0;
};

// Many rides, so that the deletion goes in more than one batch of rows.
constexpr int kManyRides = OrvoKavel50::kRidesABatch + 22;

// The actions that check their drive before each item.
const CutCase kCheckedCases[] = {
    {"Kavel50 one chosen ride", Family::Kavel50, Action::DeleteChosenRides, 2, 1},
    {"Kavel50 122 chosen rides", Family::Kavel50, Action::DeleteChosenRides, kManyRides, kManyRides},
    {"Kavel50 every ride", Family::Kavel50, Action::DeleteEveryRide, 6},
    {"Kavel50 share import", Family::Kavel50, Action::ImportRoutes, 6},
    {"Kavel21 every ride", Family::Kavel21, Action::DeleteEveryRide, 5},
    {"Kavel21 firmware", Family::Kavel21, Action::UpdateFirmware, 1},
    {"Kavel50 firmware", Family::Kavel50, Action::UpdateFirmware, 3},
};

// The actions that copy their items onto the drive one after another.
const CutCase kCopyCases[] = {
    {"Fit firmware", Family::Fit, Action::UpdateFirmware, 3},
};

using Row = OrvoTest::CheckedWriteRow<CutCase>;

// The words of the note that names what reached the device.
QString verbOf(Action action)
{
    switch (action) {
    case Action::DeleteChosenRides:
    case Action::DeleteEveryRide:
        return QStringLiteral("deleted");
    case Action::ImportRoutes:
        return QStringLiteral("imported");
    case Action::UpdateFirmware:
        return QStringLiteral("copied");
    }
    return {};
}

OrvoDeviceInfo rowOf(Family family)
{
    switch (family) {
    case Family::Kavel50:
        return {QStringLiteral("0901"), QStringLiteral("Kavel50"), QStringLiteral("Tarvex"), {}};
    case Family::Kavel21:
        return {QStringLiteral("1207"), QStringLiteral("Kavel21"), QStringLiteral("TARVEX"), {}};
    case Family::Fit:
        return {QStringLiteral("4401"), QStringLiteral("Fit20"), QStringLiteral("TARVEX"), {}};
    }
    return {};
}

QString deviceFile(Family family)
{
    return family == Family::Fit ? QStringLiteral("/System/device.txt") : QStringLiteral("/device.ini");
}

// A drive of the family whose device file names the id, holding the case's rides.
bool writeDrive(const CutCase &c, const QString &root, const QString &id)
{
    switch (c.family) {
    case Family::Kavel50: {
        const Kavel50Drive drive(root);
        Kavel50Drive::Identity identity;
        identity.uuid = id;
        if (c.action == Action::ImportRoutes)
            return drive.writeIdentity(identity) && drive.writeSampleData();
        return drive.writeIdentity(identity) &&
               drive.database().writeRides(DeviceDbTree::sampleRides(c.items, 3600), drive.traceLogDir());
    }
    case Family::Kavel21: {
        const GalFolderBuilder drive(root);
        GalFolderBuilder::DeviceIni ini;
        ini.uuid = id;
        bool written = drive.setDeviceIni(ini);
        for (int i = 0; i < c.items; ++i) {
            const quint32 start = 1706702400 + quint32(i) * 86400;
            written =
                written && drive.addActivity({.fileName = QStringLiteral("2402%1").arg(i + 1, 2, 10, QLatin1Char('0')) +
                                                          QStringLiteral("120000.gal"),
                                              .name = "Morning",
                                              .start = start,
                                              .end = start + 3600,
                                              .distance = 30500,
                                              .points = {{start, 35681236, 139767125, 40, 120, 80}}});
        }
        return written;
    }
    case Family::Fit: {
        FitDrive::DeviceTxt txt;
        txt.uuid = id;
        return FitDrive(root).setDeviceTxt(txt);
    }
    }
    return false;
}

// The file whose arrival on the drive orders the update.
QString updateOrder(Family family)
{
    return family == Family::Kavel50 ? QStringLiteral("/Update.ini") : QStringLiteral("/update.ini");
}

// A release of the family whose parts are each newer than the device's: three for the Fit and
// the Kavel50, and for the Kavel21 its boot loader, the one part it copies to its drive before
// its updater takes the image.
QByteArray firmwarePackage(Family family)
{
    if (family == Family::Kavel21) {
        GalPackageBuilder::Package package;
        package.release.bootLoaderVersion = QStringLiteral("B300");
        package.iapBin = QByteArray(1000, 'b');
        return GalPackageBuilder::zip(package);
    }
    if (family == Family::Kavel50)
        return FixtureZip::storedArchive({{"CKS.TXT", "sum"}, {"Vorna.bin", "image"}, {"images/logo.bin", "logo"}});
    return FixtureZip::storedArchive({{"os.bin", "os"},
                                      {"lang.bin", "lang"},
                                      {"bt.bin", "bluetooth"},
                                      {"release.ini", "[MODEL]\r\nName=Fit20\r\n[OS]\r\nName=os.bin\r\nVersion=1.3\r\n"
                                                      "[DeviceLang]\r\nName=lang.bin\r\nVersion=LANG0013\r\n"
                                                      "[Bluetooth]\r\nName=bt.bin\r\nVersion=0035\r\n"}});
}

// A device clock that runs the hook at one reading: a drive family reads it right after each
// copy onto the drive, before it reads the copy back.
class CountingWaits : public OrvoVirtualDeviceWaits
{
public:
    QDateTime currentUtc() override
    {
        if (++readings == at && hook)
            hook();
        return OrvoVirtualDeviceWaits::currentUtc();
    }

    int readings = 0;
    int at = 0;
    std::function<void()> hook;
};

class OrvoCutActionOutcomeTest : public ::testing::TestWithParam<Row>
{
protected:
    void SetUp() override
    {
        OrvoDeviceWaits::install(&m_waits);
        OrvoPlatform::setImplementationFactory([platform = m_platform] { return platform; });
        OrvoControllerHooks::setCurrentClientHook([this] { return m_client.get(); });
        ASSERT_TRUE(OrvoTest::writeFile(m_routes,
                                        FixtureZip::storedArchive(Kavel50Drive::shareRoutes(GetParam().action.items))));
        ASSERT_TRUE(OrvoTest::writeFile(m_firmware, firmwarePackage(GetParam().action.family)));
        // A drive ejected for its update stays away.
        m_platform->iapReturn().setRestartDelay(-1);
    }

    void TearDown() override
    {
        m_client.reset();
        OrvoDrive::setCheckHook({});
        OrvoControllerHooks::setCurrentClientHook({});
        OrvoPlatform::setImplementationFactory({});
        OrvoDeviceWaits::install(nullptr);
    }

    // A client of the family for the drive at the folder; false when it does not open.
    static std::unique_ptr<OrvoClient> clientOf(Family family, const QString &folder)
    {
        auto service = std::make_unique<OrvoFSDeviceService>(folder, rowOf(family), folder + deviceFile(family));
        if (family == Family::Kavel50) {
            auto client = std::make_unique<OrvoKavel50CR>();
            client->setDeviceService(std::move(service));
            return client->initial() ? std::move(client) : nullptr;
        }
        if (family == Family::Kavel21) {
            auto client = std::make_unique<OrvoGalDevice>();
            client->setDeviceService(std::move(service));
            return client->loadDeviceInfo() ? std::move(client) : nullptr;
        }
        auto client = std::make_unique<OrvoFitDevice>();
        client->setDeviceService(std::move(service));
        return client->loadDeviceInfo() ? std::move(client) : nullptr;
    }

    // A fresh device at the mount point.
    void plug()
    {
        const CutCase &c = GetParam().action;
        ASSERT_TRUE(writeDrive(c, m_root, QStringLiteral("0901A1B2C3D4E5F6")));
        m_platform->plugDrive(m_root, QStringLiteral("TARVEX  ") + rowOf(c.family).modelName);
    }

    // The client of the device plugged, the page's current one, and the rides the page lists
    // of it that the case chooses.
    void connect()
    {
        const CutCase &c = GetParam().action;
        m_client = clientOf(c.family, m_root);
        ASSERT_NE(m_client, nullptr);
        ASSERT_EQ(m_wrapper.new_OrvoClient(), m_client.get());
        QVector<OrvoClientData> rides;
        m_client->getTracks(rides);
        m_chosen.clear();
        for (qsizetype i = 0; i < c.chosen && i < rides.size(); ++i)
            m_chosen << rides.at(i).identity();
    }

    // The items of the case on the drive in the folder: its rides, or the routes it holds.
    qsizetype itemsOn(const QString &folder)
    {
        const CutCase &c = GetParam().action;
        if (c.family == Family::Kavel21)
            return QDir(folder + QStringLiteral("/Activity")).entryList({QStringLiteral("*.gal")}, QDir::Files).size();
        const std::unique_ptr<OrvoClient> client = clientOf(c.family, folder);
        if (!client)
            return -1;
        QVector<OrvoClientData> items;
        if (c.action == Action::ImportRoutes)
            client->getRoutes(items);
        else
            client->getTracks(items);
        return items.size();
    }

    // Waits for the action the client runs on its worker to end; its answer.
    bool ended()
    {
        return QTest::qWaitFor([this] { return !m_client->isBusy(); }, OrvoTest::kPatienceMs) && !m_client->error();
    }

    // The page's call of the case's action.
    bool run()
    {
        const CutCase &c = GetParam().action;
        switch (c.action) {
        case Action::DeleteChosenRides:
            return m_wrapper.deleteHistory(m_client.get(), m_chosen);
        case Action::DeleteEveryRide:
            return m_client->deleteEveryRide() && ended();
        case Action::ImportRoutes:
            return m_client->importDownloadZip(m_routes) && ended();
        case Action::UpdateFirmware:
            return m_wrapper.updateDevice(m_client.get(), QStringLiteral("Total"), m_firmware, QString()) == 0 &&
                   ended();
        }
        return false;
    }

    // The drive goes away and the mount point gets an empty folder or another device.
    bool replace()
    {
        CutCase other = GetParam().action;
        other.items = 1;
        return m_replacement.replace(GetParam().change, [&other](const QString &root) {
            return writeDrive(other, root, QStringLiteral("0901FFFFFFFFFFFF"));
        });
    }

    void clear()
    {
        m_client.reset();
        m_platform->unplugDrive(m_root);
        for (const QString &folder : {m_root, m_away})
            ASSERT_TRUE(QDir(folder).removeRecursively());
    }

    // The page's lines of the failed action: its reason, then a line that names how many items
    // reached the device, of how many, unless the reason says that none did. Answers how many;
    // the line, when there is one, goes to line.
    int reachedNamed(QString *line = nullptr)
    {
        const CutCase &c = GetParam().action;
        const QVariantList outcome = m_wrapper.getOutcome(m_client.get());
        const QString reason = outcome.value(1).toString();
        const QStringList notes = outcome.value(2).toStringList();
        EXPECT_TRUE(outcome.value(0).toBool());
        EXPECT_FALSE(reason.isEmpty()) << "no reason";
        const QRegularExpression named(QStringLiteral("^%1 (\\d+) of (\\d+)\\b").arg(verbOf(c.action)));
        for (const QString &note : notes) {
            const QRegularExpressionMatch match = named.match(note);
            if (!match.hasMatch())
                continue;
            EXPECT_EQ(match.captured(2).toInt(), c.chosen > 0 ? c.chosen : c.items) << note.toStdString();
            if (line != nullptr)
                *line = note;
            return match.captured(1).toInt();
        }
        EXPECT_TRUE(reason.contains(QStringLiteral("no ride was deleted")))
            << "no line names what reached the device: " << reason.toStdString() << " | "
            << notes.join(QStringLiteral(" | ")).toStdString();
        return 0;
    }

    // An update whose drive was replaced after a check: it ejected nothing but the drive it
    // began on, now away from the mount point. It answers true only when that drive holds its
    // order with every part; else it says why and, once parts were to go, names how many went and
    // whether they stay, as that drive shows.
    void expectUpdateReached(bool answered, const QMap<QString, QByteArray> &before)
    {
        const CutCase &c = GetParam().action;
        EXPECT_TRUE(m_platform->getRemovableDrives(QString()).contains(m_root))
            << "the drive in the device's place was ejected";
        QSet<QString> changed = OrvoTest::changedPaths(before, OrvoTest::filesUnder(m_away));
        const bool ordered = changed.remove(updateOrder(c.family));
        const std::string paths = QStringList(changed.values()).join(QLatin1Char(' ')).toStdString();
        if (answered) {
            EXPECT_TRUE(ordered) << "done without its order";
            EXPECT_EQ(changed.size(), c.items) << paths;
            return;
        }
        EXPECT_FALSE(ordered) << "failed with its order on the device";
        const QVariantList outcome = m_wrapper.getOutcome(m_client.get());
        const QString reason = outcome.value(1).toString();
        EXPECT_TRUE(outcome.value(0).toBool());
        EXPECT_FALSE(reason.isEmpty()) << "no reason";
        static const QRegularExpression named(QStringLiteral("^copied (\\d+) of (\\d+) parts\\b"));
        for (const QString &note : outcome.value(2).toStringList()) {
            const QRegularExpressionMatch match = named.match(note);
            if (!match.hasMatch())
                continue;
            EXPECT_EQ(match.captured(2).toInt(), c.items) << note.toStdString();
            const bool stay = note.contains(QStringLiteral(", where they stay; "));
            EXPECT_EQ(changed.size(), stay ? match.captured(1).toInt() : 0) << note.toStdString() << " | " << paths;
            return;
        }
        EXPECT_TRUE(changed.isEmpty()) << "parts reached the device, and no note names them: " << reason.toStdString()
                                       << " | " << paths;
        EXPECT_TRUE(reason.startsWith(QStringLiteral("The device was unplugged, or another took its place, before ")))
            << reason.toStdString();
    }

    const OrvoTest::UserFolderScope m_userFolder;
    OrvoTest::OutputDir m_dir;
    const QString m_root = m_dir.filePath(QStringLiteral("drive"));
    const QString m_away = m_dir.filePath(QStringLiteral("drive.pulled"));
    OrvoTest::DriveReplacement m_replacement{m_root, m_away};
    const QString m_routes = m_dir.filePath(QStringLiteral("routes.zip"));
    const QString m_firmware = m_dir.filePath(QStringLiteral("firmware.zip"));
    CountingWaits m_waits;
    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
    std::unique_ptr<OrvoClient> m_client;
    QStringList m_chosen;
    OrvoClientWrapper m_wrapper;
};

class OrvoCutAfterACheckTest : public OrvoCutActionOutcomeTest
{};

class OrvoCutAfterACopyTest : public OrvoCutActionOutcomeTest
{};

class OrvoStoppedAtACheckTest : public OrvoCutActionOutcomeTest
{};

} // namespace

// The drive goes right after each check an action makes that its drive still holds the device,
// in turn, as a pulled cable or another device mounted in its place does. An action that then
// fails says why, and names how many of its items reached the device: as many as the drive it
// began on shows changed.
TEST_P(OrvoCutAfterACheckTest, AnActionNamesWhatReachedTheDevice)
{
    const CutCase &c = GetParam().action;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("after check " + std::to_string(n));
        ASSERT_LT(n, 100) << "the action never ended";
        plug();
        const qsizetype before = c.action == Action::UpdateFirmware ? 0 : itemsOn(m_root);
        connect();
        // As the device holds it once connected: a Kavel50 writes its favourites then.
        const QMap<QString, QByteArray> files = OrvoTest::filesUnder(m_root);
        int checks = 0;
        bool replaced = false;
        OrvoDrive::setCheckHook([&]() {
            if (++checks == n)
                replaced = replace();
        });
        const bool answered = run();
        OrvoDrive::setCheckHook({});
        if (checks < n) {
            EXPECT_TRUE(answered) << "the action failed on its own";
            clear();
            break;
        }
        ASSERT_TRUE(replaced);
        if (c.action == Action::UpdateFirmware) {
            expectUpdateReached(answered, files);
            clear();
            continue;
        }
        const qsizetype after = itemsOn(m_away);
        const qsizetype reached = c.action == Action::ImportRoutes ? after - before : before - after;
        if (answered) {
            // Replaced after its last check, the action still reached all it was to reach.
            EXPECT_EQ(reached, c.chosen > 0 ? c.chosen : c.items);
        } else {
            EXPECT_EQ(reachedNamed(), reached);
        }
        clear();
    }
}

// The drive goes right after each part of the firmware arrived on it: the update fails, says
// why, and names how many parts reached the device and that it took them back, as the drive it
// began on shows: it holds what it held before.
TEST_P(OrvoCutAfterACopyTest, AnUpdateNamesThePartsThatReachedTheDevice)
{
    const CutCase &c = GetParam().action;
    for (int part = 1; part <= c.items; ++part) {
        SCOPED_TRACE("after part " + std::to_string(part));
        plug();
        const QMap<QString, QByteArray> before = OrvoTest::filesUnder(m_root);
        connect();
        bool replaced = false;
        m_waits.readings = 0;
        // Each part's read back reads the clock twice when it reads back at once.
        m_waits.at = 2 * part - 1;
        m_waits.hook = [&] { replaced = replace(); };
        EXPECT_FALSE(run());
        m_waits.hook = nullptr;
        ASSERT_TRUE(replaced);
        QString note;
        EXPECT_EQ(reachedNamed(&note), part);
        EXPECT_TRUE(note.contains(QStringLiteral(" and took them back; "))) << note.toStdString();
        EXPECT_TRUE(OrvoTest::filesUnder(m_away) == before) << "a part was left on the device";
        clear();
    }
}

// The program's stop asks the action to end right at each check it makes that its drive still
// holds the device, in turn: the action ends there, says that the program was stopped, and names
// how many of its items reached the device, as the drive it stays on shows; an update takes back
// the parts it copied.
TEST_P(OrvoStoppedAtACheckTest, AStoppedActionEndsAtTheCheckAndNamesWhatReachedTheDevice)
{
    const CutCase &c = GetParam().action;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("stopped at check " + std::to_string(n));
        ASSERT_LT(n, 100) << "the action never ended";
        plug();
        const QMap<QString, QByteArray> files = OrvoTest::filesUnder(m_root);
        const qsizetype before = itemsOn(m_root);
        connect();
        int checks = 0;
        OrvoDrive::setCheckHook([&]() {
            if (++checks == n)
                m_client->requestStop();
        });
        const bool answered = run();
        OrvoDrive::setCheckHook({});
        if (checks < n) {
            EXPECT_TRUE(answered) << "the action failed on its own";
            clear();
            break;
        }
        if (answered) {
            // Stopped only at its closing sweep, after its last ride went, a deletion is done: the
            // stop cut nothing that was asked, and the sweep waits for the next deletion.
            EXPECT_TRUE(c.action == Action::DeleteEveryRide || c.action == Action::DeleteChosenRides);
            EXPECT_EQ(itemsOn(m_root), 0) << "a stopped deletion answered done with rides left";
            clear();
            continue;
        }
        const QVariantList outcome = m_wrapper.getOutcome(m_client.get());
        const QString reason = outcome.value(1).toString();
        const QStringList notes = outcome.value(2).toStringList();
        EXPECT_TRUE(reason.startsWith(QStringLiteral("The program was stopped"))) << reason.toStdString();
        // How many items reached the device, as a note names them; a stop before the first names
        // none, or says that none went.
        const QRegularExpression named(QStringLiteral("^%1 (\\d+) of (\\d+)\\b").arg(verbOf(c.action)));
        int reached = 0;
        for (const QString &note : notes) {
            const QRegularExpressionMatch match = named.match(note);
            if (!match.hasMatch())
                continue;
            reached = match.captured(1).toInt();
            const bool takenBack = note.contains(QStringLiteral(" and took them back; "));
            EXPECT_TRUE(c.action != Action::UpdateFirmware || reached == 0 || takenBack) << note.toStdString();
        }
        if (c.action == Action::UpdateFirmware) {
            EXPECT_TRUE(OrvoTest::filesUnder(m_root) == files) << "a part was left on the device";
        } else {
            const qsizetype after = itemsOn(m_root);
            EXPECT_EQ(reached, c.action == Action::ImportRoutes ? after - before : before - after)
                << notes.join(QStringLiteral(" | ")).toStdString();
        }
        clear();
    }
}

INSTANTIATE_TEST_SUITE_P(All, OrvoCutAfterACheckTest, ::testing::ValuesIn(OrvoTest::checkedWriteRows(kCheckedCases)),
                         [](const auto &i) { return OrvoTest::checkedWriteRowName(i.param); });
INSTANTIATE_TEST_SUITE_P(All, OrvoCutAfterACopyTest, ::testing::ValuesIn(OrvoTest::checkedWriteRows(kCopyCases)),
                         [](const auto &i) { return OrvoTest::checkedWriteRowName(i.param); });
// The stop leaves the drive in place: one row for each action that runs on the device's worker
// (the page's deletion of chosen rides runs on the thread that stops).
INSTANTIATE_TEST_SUITE_P(All, OrvoStoppedAtACheckTest,
                         ::testing::Values(Row{kCheckedCases[2], OrvoTest::DriveChange::EmptyFolder},
                                           Row{kCheckedCases[3], OrvoTest::DriveChange::EmptyFolder},
                                           Row{kCheckedCases[4], OrvoTest::DriveChange::EmptyFolder},
                                           Row{kCopyCases[0], OrvoTest::DriveChange::EmptyFolder}),
                         [](const auto &i) { return OrvoTest::testName(i.param.action.name); });
