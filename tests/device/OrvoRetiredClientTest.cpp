#include "ClientTestDoubles.h"
#include "DemoDevicesFolder.h"
#include "FitDrive.h"
#include "FlashDeviceDescriptions.h"
#include "GalFolderBuilder.h"
#include "Kavel50Drive.h"
#include "ManagerTestDoubles.h"
#include "OrvoTestSupport.h"
#include "ProfileFixtures.h"
#include "PsfImage14Builder.h"

#include "device/OrvoDeviceFactory.h"
#include "device/OrvoDeviceManager.h"
#include "device/OrvoDeviceWaits.h"
#include "device/OrvoInnerDeviceFactory.h"
#include "device/OrvoPlatform.h"
#include "device/OrvoVirtualDeviceWaits.h"
#include "devices/fs/OrvoKavel50CR.h"
#include "devices/fs/OrvoKavel60.h"
#include "devices/gal/OrvoFitDevice.h"
#include "devices/gal/OrvoGalDevice.h"
#include "devices/psf14/OrvoKavel35.h"
#include "devices/psf14/OrvoPulmor30.h"
#include "devices/psf15/OrvoPSFDevice.h"
#include "emulator/OrvoEmulatedFlashDevice.h"
#include "emulator/OrvoEmulatedFolder.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "env/OrvoEnv.h"

#include <QDir>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

// A client that its device manager retires while its action runs is kept until the action has
// ended, whatever its device class: a device that comes and goes twice meanwhile, which deletes
// an idle client retired before, neither cuts the action short nor lets it run on a client whose
// destruction has begun. The action ends whole and its result reaches the scripting side.
namespace {

using ClientTest::Gate;
using ClientTest::kPatienceMs;
using ClientTest::ResultRecorder;
using ManagerTest::RecordingListener;

const QString kVendors = QStringLiteral("Tarvex:kavel:Kavel:VORNA Device:VORNA MS:VORNA");
// Entries of the emulated devices folder beside the demo's: a Pulmor30 flash device, a Kavel60
// drive and a Fit watch's drive.
const QString kPulmor30 = QStringLiteral("pulmor30");
const QString kKavel60 = QStringLiteral("KAVEL60");
const QString kFit = QStringLiteral("FIT");

struct RetireCase
{
    const char *name;
    // Bound, not copied: the demo's names are made when the program starts, in no set order
    // with this table.
    const QString &entry;
    bool drive;
    // Whether the client the manager made is of the case's class.
    std::function<bool(OrvoClient *)> ofClass;
};

template<typename Client>
std::function<bool(OrvoClient *)> ofClass()
{
    return [](OrvoClient *client) { return dynamic_cast<Client *>(client) != nullptr; };
}

void PrintTo(const RetireCase &c, std::ostream *os)
{
    *os << c.name;
}

// One row per device class. The Kavel50CR, Kavel35 and Pulmor30 once left their worker running
// into the destruction of their own parts; the others stopped it in their own destructors.
const RetireCase kRetireCases[] = {
    {"Kavel50CR", DemoDevicesFolder::kKavel50, true, ofClass<OrvoKavel50CR>()},
    {"Kavel35", DemoDevicesFolder::kKavel35, false, ofClass<OrvoKavel35>()},
    {"Pulmor30", kPulmor30, false, ofClass<OrvoPulmor30>()},
    {"PSFDevice", DemoDevicesFolder::kKavel40, false, ofClass<OrvoPSFDevice>()},
    {"Kavel60", kKavel60, true, ofClass<OrvoKavel60>()},
    {"GalDevice", DemoDevicesFolder::kKavel21, true, ofClass<OrvoGalDevice>()},
    {"FitDevice", kFit, true, ofClass<OrvoFitDevice>()},
};

// The demo's devices and the three entries above.
void writeDevicesFolder(const QString &folder)
{
    QString error;
    ASSERT_TRUE(DemoDevicesFolder::write(folder, error)) << error.toStdString();
    const QDir dir(folder);
    const ProfileFixtures::UserRecord user{1, 40, 0, 175, 69, 70.5f, 155, 180};
    ASSERT_TRUE(OrvoTest::writeFile(
        dir.filePath(kPulmor30 + QStringLiteral(".img")),
        PsfImage14Builder::flashImage(PsfImage14Builder::Model::Pulmor30, PsfImage14Builder::sampleContent(), user)));
    ASSERT_TRUE(OrvoTest::writeFile(dir.filePath(kPulmor30 + QStringLiteral(".scsi")),
                                    FlashDeviceDescriptions::psf14("TESKA", "1004A1B2C3D4E5F6", "pulmor30.img")));

    const QString kavel60 = dir.filePath(kKavel60);
    ASSERT_TRUE(Kavel50Drive(kavel60).writeIdentity({}));
    GalFolderBuilder::DeviceIni ini;
    ini.model = QStringLiteral("Kavel60");
    ini.uuid = QStringLiteral("3001A1B2C3D4E5F6");
    ASSERT_TRUE(GalFolderBuilder(kavel60).setDeviceIni(ini));
    ASSERT_TRUE(OrvoTest::writeFile(kavel60 + QStringLiteral(".vendor"), "Tarvex  Kavel60\n"));

    ASSERT_TRUE(FitDrive(dir.filePath(kFit)).setDeviceTxt({}));
    ASSERT_TRUE(OrvoTest::writeFile(dir.filePath(kFit + QStringLiteral(".vendor")), "TARVEX  Fit20\n"));
}

class OrvoRetiredClientTest : public ::testing::TestWithParam<RetireCase>
{
protected:
    static void SetUpTestSuite() { OrvoEnv::instance()->init(QStringLiteral("daemon"), QString()); }

    void SetUp() override
    {
        OrvoDeviceWaits::install(&m_waits);
        OrvoPlatform::setImplementationFactory([platform = m_platform] { return platform; });
        OrvoInnerDeviceFactory::setGalDeviceMaker([] { return std::make_unique<OrvoGalDevice>(); });
        ASSERT_NO_FATAL_FAILURE(writeDevicesFolder(m_dir.path()));
        m_manager = std::make_unique<OrvoDeviceManager>([this] { return m_seconds; }, [this] { return m_tick; });
        for (const OrvoDeviceInfo &info : {
                 OrvoDeviceInfo{QStringLiteral("1207"), QStringLiteral("Kavel21"), kVendors.toUpper(),
                                OrvoDeviceFactory::create<OrvoGalDevice>},
                 OrvoDeviceInfo{QStringLiteral("1105"), QStringLiteral("Kavel40"), QStringLiteral("KOSMIR"),
                                OrvoDeviceFactory::create<OrvoPSFDevice>},
                 OrvoDeviceInfo{QStringLiteral("0901"), QStringLiteral("Kavel50"), kVendors,
                                OrvoDeviceFactory::create<OrvoKavel50CR>},
                 OrvoDeviceInfo{QStringLiteral("1004"), QStringLiteral("Pulmor30"), QStringLiteral("TESKA"),
                                OrvoDeviceFactory::create<OrvoPulmor30>},
                 OrvoDeviceInfo{QStringLiteral("1003"), QStringLiteral("Kavel35"), QStringLiteral("QUILMA"),
                                OrvoDeviceFactory::create<OrvoKavel35>},
             })
            m_manager->registerDevice(info, false);
        OrvoDeviceRegistry::FileDeviceFactories factories;
        factories.galDevice = OrvoDeviceFactory::create<OrvoGalDevice>;
        factories.kavel60 = OrvoDeviceFactory::create<OrvoKavel60>;
        factories.fitDevice = OrvoDeviceFactory::create<OrvoFitDevice>;
        m_manager->registry().setFileDeviceFactories(factories);
        m_manager->addListener(&m_listener);
        ASSERT_TRUE(m_manager->start());
    }

    void TearDown() override
    {
        m_gate.open();
        m_manager.reset();
        OrvoInnerDeviceFactory::setGalDeviceMaker({});
        OrvoPlatform::setImplementationFactory({});
        OrvoDeviceWaits::install(nullptr);
    }

    // Plugs or unplugs the case's device through the platform, a person's handling time after
    // the last plug or unplug, and answers the manager's client afterwards.
    OrvoClient *plug()
    {
        handle();
        const OrvoEmulatedFolder folder(m_dir.path());
        if (GetParam().drive)
            m_drive = folder.plugDrive(*m_platform, GetParam().entry);
        else
            m_device = folder.plugFlashDevice(*m_platform, GetParam().entry);
        return m_manager->currentClient();
    }

    OrvoClient *unplug()
    {
        handle();
        if (GetParam().drive)
            m_platform->unplugDrive(m_drive);
        else
            m_platform->unplugScsiDevice(m_device);
        return m_manager->currentClient();
    }

    // The client's action that waits at the gate and then asks the client's own class, as the
    // log export asks for the model and its flash.
    bool holdAction(OrvoClient &client)
    {
        m_gate.close();
        return client.startCall([this, &client](QVariantList &result) {
            m_gate.pass();
            QString model;
            QString id;
            client.getName(model);
            client.getUUID(id);
            result << model << id;
            return true;
        });
    }

    void handle()
    {
        m_seconds += OrvoDeviceManager::kReplugGuardSeconds + 1;
        m_tick += 10000;
    }

    const OrvoTest::UserFolderScope m_userFolder;
    OrvoVirtualDeviceWaits m_waits{QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC)};
    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
    OrvoTest::OutputDir m_dir;
    QString m_drive;
    std::shared_ptr<OrvoEmulatedFlashDevice> m_device;
    quint32 m_seconds = 1700000000;
    quint32 m_tick = 500000;
    Gate m_gate;
    ResultRecorder m_results;
    RecordingListener m_listener;
    std::unique_ptr<OrvoDeviceManager> m_manager;
};

} // namespace

TEST_P(OrvoRetiredClientTest, ARetiredClientIsKeptUntilItsActionEndsAndItsResultIsDelivered)
{
    QPointer<OrvoClient> held = plug();
    ASSERT_FALSE(held.isNull()) << "the device was not served";
    ASSERT_TRUE(GetParam().ofClass(held.data()));
    QString model;
    QString id;
    held->getName(model);
    held->getUUID(id);
    ASSERT_TRUE(holdAction(*held));
    ASSERT_TRUE(m_gate.waitEntered());

    EXPECT_EQ(unplug(), nullptr);
    QPointer<OrvoClient> next = plug();
    ASSERT_FALSE(next.isNull());
    EXPECT_NE(next.data(), held.data());
    EXPECT_EQ(unplug(), nullptr);
    ASSERT_FALSE(held.isNull()) << "retired twice while its action runs, the client is still there";

    m_gate.open();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_results.results.isEmpty(); }, kPatienceMs));
    EXPECT_EQ(m_results.results, QVector<QVariantList>({{model, id}}));
    ASSERT_FALSE(held.isNull());
    EXPECT_FALSE(held->takeOutcome().failed);
    EXPECT_FALSE(held->isBusy());

    // Ended, it goes at the next retirement, as an idle retired client does; the one retired
    // last stays until the one after.
    ASSERT_NE(plug(), nullptr);
    unplug();
    EXPECT_TRUE(held.isNull());
    EXPECT_TRUE(next.isNull());
    EXPECT_EQ(m_listener.take().filter(QStringLiteral("done")), QStringList())
        << "the action of a retired client is no news of the attached device";
}

INSTANTIATE_TEST_SUITE_P(EveryDeviceClass, OrvoRetiredClientTest, ::testing::ValuesIn(kRetireCases),
                         [](const auto &row) { return std::string(row.param.name); });
