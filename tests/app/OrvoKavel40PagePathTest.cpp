#include "AppTestSupport.h"
#include "FixtureBytes.h"
#include "FixtureZip.h"
#include "FlashDeviceDescriptions.h"
#include "Kavel40SampleRide.h"
#include "OrvoClientListing.h"
#include "OrvoTestGate.h"
#include "OrvoTestSupport.h"
#include "PsfImage15Builder.h"

#include "app/OrvoControllerHooks.h"
#include "app/OrvoDeviceTypeTable.h"
#include "device/OrvoDeviceFactory.h"
#include "device/OrvoDeviceManager.h"
#include "device/OrvoLanguageImage.h"
#include "device/OrvoLinuxSCSIService.h"
#include "device/OrvoPlatform.h"
#include "device/OrvoVirtualDeviceWaits.h"
#include "devices/psf15/OrvoPSFDevice.h"
#include "emulator/OrvoEmulatedFlashDevice.h"
#include "emulator/OrvoEmulatedFolder.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "emulator/OrvoEmulatedScsiHandle.h"
#include "env/OrvoEnv.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace AppTest;

namespace {

const QByteArray kLoopRoute = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<gpx creator=\"tarvex\" version=\"2.2.0.3\"><metadata><name>Loop</name></metadata>"
                              "<rte><rtept lat=\"35.6\" lon=\"139.6\"/></rte><trk><trkseg>"
                              "<trkpt lat=\"35.6\" lon=\"139.6\"><ele>10</ele></trkpt>"
                              "<trkpt lat=\"35.61\" lon=\"139.6\"><ele>40</ele></trkpt></trkseg></trk></gpx>\n";
const QByteArray kHillWorkout = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<trncrs creator=\"tarvex\" version=\"1.3.0.9\"><wrk id=\"31\">"
                                "<name lang=\"fra\">Colline</name><itv id=\"1\"><name>Work</name>"
                                "<target type=\"2\" low=\"100\" high=\"150\"/><duration type=\"2\" value=\"60\"/>"
                                "</itv></wrk></trncrs>\n";

// The device's erase and writes are all WRITE (10) commands.
constexpr quint8 kScsiWrite = 0x2A;
// The language area's directory, little-endian: magic, first word, count, then 20 three-byte codes.
constexpr quint32 kDirectoryMagic = 0x77A0B2C3;
constexpr qsizetype kCountAt = 8;
constexpr qsizetype kCodesAt = 9;
constexpr qsizetype kLanguageArea = 1017856;
// The base image of the packages below: a multiple of 16 bytes, so the directory follows it.
constexpr qsizetype kBaseSize = 1008;

// A language file: its first word, its code, its text.
QByteArray languageFile(const QByteArray &code)
{
    return QByteArray("\x01\x02\x03\x04", 4) + code + " words of " + code;
}

// A language package: the family's base image and a file per code.
QList<FixtureZip::Entry> languagePackage(const QByteArray &baseName, const QList<QByteArray> &codes)
{
    QList<FixtureZip::Entry> entries{{baseName, QByteArray(kBaseSize, 'B')}};
    for (const QByteArray &code : codes)
        entries.append({"lang_" + code + "_1.bin", languageFile(code)});
    return entries;
}

// The area an earlier write left: a 16-byte base image, then a directory of the codes.
QByteArray languageArea(const QByteArray &codes)
{
    QByteArray area(kLanguageArea, '\xFF');
    const qsizetype at = 16;
    area.replace(0, at, QByteArray(at, 'b'));
    area.replace(at, 229, QByteArray(229, '\0'));
    FixtureBytes::putU32Le(area, at, kDirectoryMagic);
    FixtureBytes::putU8(area, at + kCountAt, quint8(codes.size() / 3));
    FixtureBytes::putBytes(area, at + kCodesAt, codes);
    return area;
}

// The codes of the directory after the packages' base image, run together; "-" when the area
// does not start with that base image and a directory.
QByteArray codesAfterBase(const QByteArray &area)
{
    if (area.left(kBaseSize) != QByteArray(kBaseSize, 'B') ||
        FixtureBytes::getU32Le(area, kBaseSize) != kDirectoryMagic)
        return "-";
    return area.mid(kBaseSize + kCodesAt, 3 * quint8(area.at(kBaseSize + kCountAt)));
}

// The sample ride with its two workouts, and no planned route.
QByteArray deviceImage()
{
    PsfImage15Builder builder;
    const int ride = Kavel40SampleRide::addRide(builder, Kavel40SampleRide::segment(), {{"eng", "Morning"}});
    Kavel40SampleRide::addWorkouts(builder, ride);
    return builder.build().bytes;
}

OrvoDeviceInfo kavel40Row()
{
    for (const OrvoDeviceTypeTable::Row &row : OrvoDeviceTypeTable::rows()) {
        if (row.info.modelName == QLatin1String("Kavel40"))
            return row.info;
    }
    return {};
}

using OrvoTest::Listing;

class OrvoKavel40PagePathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OrvoDeviceWaits::install(&m_waits);
        auto platform = m_platform;
        OrvoPlatform::setImplementationFactory([platform] { return platform; });
        ASSERT_TRUE(OrvoTest::writeFile(m_dir.filePath(QStringLiteral("kosmir.bin")), deviceImage()));
        const QString description = m_dir.filePath(QStringLiteral("kosmir.scsi"));
        ASSERT_TRUE(
            OrvoTest::writeFile(description, FlashDeviceDescriptions::kavel40("1105D3E40000C0DE", "kosmir.bin")));
        m_device = OrvoEmulatedFolder::loadFlashDevice(description);
        ASSERT_TRUE(m_device);
        m_platform->plugScsiDevice(m_device);
        m_manager = std::make_unique<OrvoDeviceManager>();
        m_manager->registerDevice(kavel40Row(), false);
        ASSERT_TRUE(m_manager->start());
        m_client = dynamic_cast<OrvoPSFDevice *>(m_manager->currentClient());
        ASSERT_NE(m_client, nullptr);
        startPython();
        resetPage();
        OrvoPSFDevice *client = m_client;
        OrvoControllerHooks::setCurrentClientHook([client] { return client; });
        runPython(QStringLiteral("import orvo\nfrom orvoweb import actions, families\nkavel40 = orvo.OrvoClient()\n"));
    }
    void TearDown() override
    {
        OrvoControllerHooks::setCurrentClientHook({});
        m_client = nullptr;
        m_manager.reset();
        OrvoPlatform::setImplementationFactory({});
        OrvoDeviceWaits::install(nullptr);
    }

    QString package(const QString &name, const QList<FixtureZip::Entry> &entries) const
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(OrvoTest::writeFile(path, FixtureZip::storedArchive(entries)));
        return path;
    }

    // What a client that reads the emulated flash afresh lists.
    Listing listing() const
    {
        auto fresh = OrvoDeviceFactory::create<OrvoPSFDevice>(
            std::make_unique<OrvoLinuxSCSIService>(OrvoEmulatedScsiHandle::open(m_device), kavel40Row()));
        if (!fresh)
            return {{QStringLiteral("unreadable")}, {}, {}};
        return OrvoTest::listingOf(*fresh);
    }

    OrvoVirtualDeviceWaits m_waits;
    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
    OrvoTest::OutputDir m_dir;
    std::shared_ptr<OrvoEmulatedFlashDevice> m_device;
    std::unique_ptr<OrvoDeviceManager> m_manager;
    OrvoPSFDevice *m_client = nullptr;
};

} // namespace

// The page's share import answers done only once the device holds the package: a client that
// reads the flash afresh lists the route and the workout.
TEST_F(OrvoKavel40PagePathTest, TheShareImportIsOnTheDeviceWhenThePageSaysDone)
{
    const QString share = package(QStringLiteral("share.zip"), {{"Loop.krm", kLoopRoute}, {"Hill.wrk", kHillWorkout}});
    EXPECT_EQ(evalPython(QStringLiteral("actions.import_share_now(kavel40, '%1')").arg(share)), QStringLiteral("True"));
    EXPECT_EQ(evalPython(QStringLiteral("actions.history[0].state")), QStringLiteral("done"));
    const Listing after = listing();
    EXPECT_EQ(after.routes, QStringList({"Loop"}));
    EXPECT_EQ(after.rides, QStringList({"Morning"}));
    EXPECT_EQ(after.workouts, QStringList({"Intervals", "Easy", "Colline"}));
}

// A route whose name holds letters outside Latin-1 is stored with them changed, and the page's
// done names the name as given and as stored.
TEST_F(OrvoKavel40PagePathTest, AShareImportSaysWhenTheDeviceChangedARouteName)
{
    QByteArray route = kLoopRoute;
    route.replace("<name>Loop</name>", "<name>Łódź loop</name>");
    const QString share = package(QStringLiteral("share.zip"), {{"Loop.krm", route}});
    EXPECT_EQ(evalPython(QStringLiteral("actions.import_share_now(kavel40, '%1')").arg(share)), QStringLiteral("True"));
    EXPECT_EQ(evalPython(QStringLiteral("actions.history[0].state")), QStringLiteral("done"));
    const QString lines = evalPython(QStringLiteral("' | '.join(actions.history[0].lines)"));
    EXPECT_TRUE(lines.contains(QString::fromUtf8("the name \"Łódź loop\" holds letters the device "
                                                 "can not show; it is stored as \"?ód? loop\"")))
        << lines.toStdString();
    EXPECT_EQ(listing().routes, QStringList({QString::fromUtf8("?ód? loop")}));
}

// Page actions that answer at once and cannot do what they were asked answer failed, and the
// device keeps what it held.
TEST_F(OrvoKavel40PagePathTest, ActionsThatCannotBeDoneAnswerFailedAndChangeNothing)
{
    const QString share = package(QStringLiteral("share.zip"), {{"Loop.krm", kLoopRoute}});
    const QString text = package(QStringLiteral("text.zip"), {{"readme.txt", "no route here"}});
    // A route file of plain GPX 1.1, as another program writes it: no shared route of the device.
    const QString plain =
        package(QStringLiteral("plain.zip"),
                {{"Loop.gpx", "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"other\" "
                              "xmlns=\"http://www.topografix.com/GPX/1/1\"><rte><name>Loop</name>"
                              "<rtept lat=\"47.0\" lon=\"11.0\"/><rtept lat=\"47.1\" lon=\"11.1\"/></rte></gpx>\n"}});
    const QString noWorkout = package(
        QStringLiteral("empty.zip"),
        {{"Empty.wrk",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<trncrs creator=\"tarvex\" version=\"1.3.0.9\"></trncrs>\n"}});
    const QByteArray before = m_device->memory(QStringLiteral("flash"));
    struct Case
    {
        const char *name;
        QString call;
        bool busy;
    };
    const std::vector<Case> cases = {
        {"a package with nothing to import", QStringLiteral("actions.import_share_now(kavel40, '%1')").arg(text),
         false},
        {"a package whose only route is plain GPX",
         QStringLiteral("actions.import_share_now(kavel40, '%1')").arg(plain), false},
        {"a package whose workout file holds no workout",
         QStringLiteral("actions.import_share_now(kavel40, '%1')").arg(noWorkout), false},
        {"an import while the device is busy", QStringLiteral("actions.import_share_now(kavel40, '%1')").arg(share),
         true},
        {"languages while the device is busy", QStringLiteral("actions.write_languages(kavel40, ['eng'])"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.busy) {
            ASSERT_TRUE(m_client->setStateWithMatch(OrvoClient::STATE_IN_SERVICE, OrvoClient::STATE_OUT_OF_SERVICE));
        }
        m_device->clearCommandLog();
        EXPECT_EQ(evalPython(c.call), QStringLiteral("False"));
        EXPECT_EQ(evalPython(QStringLiteral("actions.history[0].state")), QStringLiteral("failed"));
        for (const OrvoEmulatedFlashDevice::LoggedCommand &command : m_device->commandLog())
            EXPECT_NE(quint8(command.cdb.at(0)), kScsiWrite) << "nothing is erased or written";
        if (c.busy) {
            ASSERT_TRUE(m_client->setStateWithMatch(OrvoClient::STATE_OUT_OF_SERVICE, OrvoClient::STATE_IN_SERVICE));
        }
        EXPECT_EQ(m_device->memory(QStringLiteral("flash")), before);
    }
}

// "Delete every ride" answers done only once the device holds no ride.
TEST_F(OrvoKavel40PagePathTest, DeletingEveryRideIsOnTheDeviceWhenThePageSaysDone)
{
    ASSERT_EQ(listing().rides, QStringList({"Morning"}));
    EXPECT_EQ(evalPython(
                  QStringLiteral("actions.delete_every_ride(kavel40, families.deletes_every_ride_at_length(kavel40))")),
              QStringLiteral("True"));
    const Listing after = listing();
    EXPECT_TRUE(after.rides.isEmpty()) << after.rides.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(after.workouts, QStringList({"Intervals", "Easy"}));
}

// The page's language choice answers done only once the device's language area holds the image
// that was built (the same bytes the language file gets).
TEST_F(OrvoKavel40PagePathTest, TheLanguageChoiceIsOnTheDeviceWhenThePageSaysDone)
{
    const QString folder = OrvoLanguageImage::folder();
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(OrvoTest::writeFile(folder + QStringLiteral("/Kosmir.bin"), QByteArray(1008, 'B')));
    ASSERT_TRUE(OrvoTest::writeFile(folder + QStringLiteral("/lang_eng_.bin"), QByteArray("\x01\x02\x03\x04engwords")));
    const QString lanfile = OrvoEnv::instance()->tmpDir() + QStringLiteral("/lanfile.txt");
    QFile::remove(lanfile);

    EXPECT_EQ(evalPython(QStringLiteral("actions.write_languages(kavel40, ['eng'])")), QStringLiteral("True"));
    const QByteArray built = OrvoTest::readFile(lanfile);
    ASSERT_GT(built.size(), 1008);
    const QByteArray area = m_device->memory(QStringLiteral("language"));
    EXPECT_EQ(area.left(built.size()), built);
    EXPECT_EQ(area.mid(built.size()), QByteArray(area.size() - built.size(), '\xFF'));
    QDir(folder).removeRecursively();
}

struct LanguageCase
{
    const char *name;
    QList<FixtureZip::Entry> package;
    // The page's call, on the package unpacked before it.
    const char *call;
    bool done;
    // What the page's lines name on a failure.
    const char *named;
    // The codes the device's directory then lists; empty when the area must be as it was.
    QByteArray codes;
};

// "Update Firmware" keeps the languages the device holds: it answers done only once the device's
// area holds the package's base image and a file for each of them, and it changes nothing when
// the package is another family's or lacks one of them.
TEST_F(OrvoKavel40PagePathTest, UpdatingTheFirmwareKeepsTheDevicesLanguages)
{
    const std::vector<LanguageCase> cases = {
        {"the device's package", languagePackage("kosmir.bin", {"eng", "ger", "fra"}), nullptr, true, "", "engger"},
        {"a package without one of the device's languages",
         languagePackage("kosmir.bin", {"eng", "fra"}),
         nullptr,
         false,
         "ger",
         {}},
        {"another family's package", languagePackage("quilma.bin", {"eng", "ger"}), nullptr, false, "KOSMIR.bin", {}},
    };
    for (const LanguageCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = languageArea("engger");
        ASSERT_TRUE(m_device->loadMemory(QStringLiteral("language"), before));
        const QString firmware = package(QStringLiteral("firmware.zip"), c.package);
        ASSERT_EQ(evalPython(QStringLiteral("actions.update(kavel40, 'Total', 'Firmware', '%1')").arg(firmware)),
                  QStringLiteral("True"));
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return evalPython(QStringLiteral("actions.waiting() is None")) == QLatin1String("True"); },
            OrvoTest::kPatienceMs));
        EXPECT_EQ(evalPython(QStringLiteral("actions.history[0].state")),
                  c.done ? QStringLiteral("done") : QStringLiteral("failed"));
        const QByteArray area = m_device->memory(QStringLiteral("language"));
        if (c.done) {
            EXPECT_EQ(codesAfterBase(area), c.codes);
            EXPECT_EQ(area.mid(kBaseSize + 229, 2 * languageFile("eng").size()),
                      languageFile("eng") + languageFile("ger"));
        } else {
            EXPECT_EQ(area, before);
            EXPECT_TRUE(
                evalPython(QStringLiteral("' '.join(actions.history[0].lines)")).contains(QLatin1String(c.named)));
        }
    }
    QDir(OrvoLanguageImage::folder()).removeRecursively();
}

// "Write languages" answers done only once the device holds every language asked, from a package
// unpacked for this model; otherwise nothing is written and the page names what is missing.
TEST_F(OrvoKavel40PagePathTest, WritingLanguagesAnswersDoneOnlyForLanguagesOfThisModelsPackage)
{
    const QList<FixtureZip::Entry> own = languagePackage("kosmir.bin", {"eng", "ger"});
    const std::vector<LanguageCase> cases = {
        {"languages of the package", languagePackage("kosmir.bin", {"eng", "ger", "fra"}), "['fra', 'eng']", true, "",
         "fraeng"},
        {"a language the package lacks", own, "['fra']", false, "fra", {}},
        {"a code of no language", own, "['xyz']", false, "xyz", {}},
        {"one of two languages missing", own, "['eng', 'fra']", false, "fra", {}},
        {"another family's package unpacked last",
         languagePackage("quilma.bin", {"eng", "ger"}),
         "['eng']",
         false,
         "KOSMIR.bin",
         {}},
        {"no language", own, "[]", false, "no language", {}},
    };
    for (const LanguageCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = languageArea("engger");
        ASSERT_TRUE(m_device->loadMemory(QStringLiteral("language"), before));
        QStringList names;
        ASSERT_TRUE(OrvoLanguageImage::unpackPackage(package(QStringLiteral("languages.zip"), c.package), names));
        EXPECT_EQ(evalPython(QStringLiteral("actions.write_languages(kavel40, %1)").arg(QLatin1String(c.call))),
                  c.done ? QStringLiteral("True") : QStringLiteral("False"));
        const QByteArray area = m_device->memory(QStringLiteral("language"));
        if (c.done) {
            EXPECT_EQ(codesAfterBase(area), c.codes);
        } else {
            EXPECT_EQ(evalPython(QStringLiteral("actions.history[0].state")), QStringLiteral("failed"));
            EXPECT_EQ(area, before);
            EXPECT_TRUE(
                evalPython(QStringLiteral("' '.join(actions.history[0].lines)")).contains(QLatin1String(c.named)));
        }
    }
    QDir(OrvoLanguageImage::folder()).removeRecursively();
}
