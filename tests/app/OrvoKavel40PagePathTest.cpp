#include "AppTestSupport.h"
#include "FixtureBytes.h"
#include "FixtureZip.h"
#include "FlashDeviceDescriptions.h"
#include "Kavel40SampleRide.h"
#include "OrvoClientListing.h"
#include "OrvoTestGate.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"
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
#include "emulator/OrvoEmulatedArea.h"
#include "emulator/OrvoEmulatedFlashDevice.h"
#include "emulator/OrvoEmulatedFolder.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "emulator/OrvoEmulatedScsiHandle.h"
#include "env/OrvoEnv.h"
#include "profile/OrvoLanguageMap.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <atomic>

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
// The area byte of the image's block writes.
constexpr quint8 kImageWriteArea = 15;
// The language area's directory, little-endian: magic, first word, count, then 20 three-byte codes.
constexpr quint32 kDirectoryMagic = 0x77A0B2C3;
constexpr qsizetype kCountAt = 8;
constexpr qsizetype kCodesAt = 9;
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

// A device clock whose sleeps pass a gate while it is armed: the device sleeps while it waits for
// its flash to be ready after an erase, so an action that writes is held there.
class GatedWaits : public OrvoVirtualDeviceWaits
{
public:
    void sleep(int milliseconds) override
    {
        if (armed.load())
            gate.pass();
        OrvoVirtualDeviceWaits::sleep(milliseconds);
    }

    std::atomic_bool armed{false};
    OrvoTest::Gate gate;
};

QString url(const QString &path)
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(listenPort()).arg(path);
}

// What the page answers within the seconds given; empty when it did not answer.
QString asked(const QString &path, int seconds)
{
    const ProcessResult result =
        runProcess(QStringLiteral("curl"), QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"),
                                                       QString::number(seconds), url(path)} +
                                               tokenArguments());
    return result.exitCode == 0 ? QString::fromUtf8(result.output) : QString();
}

// Posts the fields of a form and answers the page sent back, after its HTTP status and a line end.
QString posted(const QString &path, const QStringList &fields)
{
    QStringList arguments = {QStringLiteral("-s"), QStringLiteral("-w"), QStringLiteral("\n%{http_code}"),
                             QStringLiteral("--max-time"), QStringLiteral("30")};
    for (const QString &field : fields)
        arguments << QStringLiteral("--data-urlencode") << field;
    const QString answer =
        QString::fromUtf8(runProcess(QStringLiteral("curl"), arguments << tokenArguments() << url(path)).output);
    const qsizetype end = answer.lastIndexOf(QLatin1Char('\n'));
    return answer.mid(end + 1) + QLatin1Char('\n') + answer.left(end);
}

// The page once it lists the device's rides, which the device lists on its own thread.
QString listedPage()
{
    QString shown;
    EXPECT_TRUE(QTest::qWaitFor(
        [&shown] {
            shown = asked(QStringLiteral("/"), 30);
            return shown.contains(QStringLiteral("<ul id=\"rides\">"));
        },
        OrvoTest::kPatienceMs))
        << shown.toStdString();
    return shown;
}

// The hidden fields of the page's upload form: the device it names and the key by which it acts.
QStringList hiddenFields(const QString &shown)
{
    const qsizetype at = shown.indexOf(QStringLiteral("<form id=\"upload\""));
    const QString form = shown.mid(at, shown.indexOf(QStringLiteral("</form>"), at) - at);
    static const QRegularExpression input(
        QStringLiteral("<input type=\"hidden\" name=\"([^\"]*)\" value=\"([^\"]*)\">"));
    QStringList fields;
    for (QRegularExpressionMatchIterator it = input.globalMatch(form); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        fields << match.captured(1) + QLatin1Char('=') + match.captured(2);
    }
    return fields;
}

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

    // Updates the device's firmware from the package through the page's action, which keeps the
    // languages its area lists; the state the page then shows.
    static QString updated(const QString &firmware)
    {
        if (evalPython(QStringLiteral("actions.update(kavel40, 'Total', 'Firmware', '%1')").arg(firmware)) !=
            QLatin1String("True"))
            return QStringLiteral("refused");
        EXPECT_TRUE(QTest::qWaitFor(
            [] { return evalPython(QStringLiteral("actions.waiting() is None")) == QLatin1String("True"); },
            OrvoTest::kPatienceMs));
        return evalPython(QStringLiteral("actions.history[0].state"));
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

    // The commands of the page's deletion of every ride that write blocks of the image and
    // program a bit, counted from 1 as failCommand counts: the deletion run on a device of the
    // same content.
    QVector<int> programmingWritesOfTheDeletion() const
    {
        auto twin = OrvoEmulatedFolder::loadFlashDevice(m_dir.filePath(QStringLiteral("kosmir.scsi")));
        auto client = OrvoDeviceFactory::create<OrvoPSFDevice>(
            std::make_unique<OrvoLinuxSCSIService>(OrvoEmulatedScsiHandle::open(twin), kavel40Row()));
        QVector<int> writes;
        if (!client)
            return writes;
        twin->clearCommandLog();
        EXPECT_TRUE(client->deleteListedRides());
        const QVector<OrvoEmulatedFlashDevice::LoggedCommand> log = twin->commandLog();
        for (int k = 1; k <= int(log.size()); ++k) {
            const OrvoEmulatedFlashDevice::LoggedCommand &command = log.at(k - 1);
            if (quint8(command.cdb.at(0)) == kScsiWrite && quint8(command.cdb.at(6)) == kImageWriteArea &&
                command.dataOut.count('\xFF') != command.dataOut.size())
                writes.append(k);
        }
        return writes;
    }

    // Plugs the device in again, whose id answers or not, and opens it as the device manager
    // does; answers whether it opened.
    bool plugAgain(bool idAnswers)
    {
        m_device->plug(m_device->identity());
        m_device->addArea(idAnswers
                              ? OrvoEmulatedArea{3, OrvoEmulatedArea::Access::DeviceId, QString(), 2048, 0}
                              : OrvoEmulatedArea{3, OrvoEmulatedArea::Access::Read, QStringLiteral("absent"), 2048, 0});
        return OrvoDeviceFactory::create<OrvoPSFDevice>(
                   OrvoLinuxSCSIService::probe(OrvoEmulatedScsiHandle::open(m_device), {kavel40Row()})) != nullptr;
    }

    // The latest status the page shows once it looked for changes, as "title: state | device | lines".
    static QString latestStatus()
    {
        runPython(QStringLiteral("actions.changes()\n"));
        return evalPython(QStringLiteral("'%s: %s | %s | %s' % (actions.history[0].title, actions.history[0].state, "
                                         "actions.history[0].device, ' '.join(actions.history[0].lines))"));
    }

    const OrvoTest::UserFolderScope m_userFolder;
    GatedWaits m_waits;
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
    EXPECT_EQ(ended(QStringLiteral("actions.import_share_whole(kavel40, '%1')").arg(share)), QStringLiteral("done"));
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
    EXPECT_EQ(ended(QStringLiteral("actions.import_share_whole(kavel40, '%1')").arg(share)), QStringLiteral("done"));
    const QString lines = evalPython(QStringLiteral("' | '.join(actions.history[0].lines)"));
    EXPECT_TRUE(lines.contains(QString::fromUtf8("The name \"Łódź loop\" holds letters the device "
                                                 "can not show; it is stored as \"?ód? loop\".")))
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
        {"a package with nothing to import", QStringLiteral("actions.import_share_whole(kavel40, '%1')").arg(text),
         false},
        {"a package whose only route is plain GPX",
         QStringLiteral("actions.import_share_whole(kavel40, '%1')").arg(plain), false},
        {"a package whose workout file holds no workout",
         QStringLiteral("actions.import_share_whole(kavel40, '%1')").arg(noWorkout), false},
        {"an import while the device is busy", QStringLiteral("actions.import_share_whole(kavel40, '%1')").arg(share),
         true},
        {"languages while the device is busy", QStringLiteral("actions.write_languages(kavel40, ['eng'])"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.busy) {
            ASSERT_TRUE(m_client->setStateWithMatch(OrvoClient::STATE_IN_SERVICE, OrvoClient::STATE_OUT_OF_SERVICE));
        }
        m_device->clearCommandLog();
        EXPECT_EQ(ended(c.call), c.busy ? QStringLiteral("refused") : QStringLiteral("failed"));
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
    EXPECT_EQ(ended(QStringLiteral("actions.delete_every_ride(kavel40)")), QStringLiteral("done"));
    const Listing after = listing();
    EXPECT_TRUE(after.rides.isEmpty()) << after.rides.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(after.workouts, QStringList({"Intervals", "Easy"}));
}

// The page's language choice answers done only once the device's language area holds the image
// that was built (the same bytes the language file gets).
TEST_F(OrvoKavel40PagePathTest, TheLanguageChoiceIsOnTheDeviceWhenThePageSaysDone)
{
    ASSERT_TRUE(m_device->loadMemory(QStringLiteral("language"), PsfImage15Builder::languageArea("eng")));
    ASSERT_EQ(updated(package(QStringLiteral("firmware.zip"), languagePackage("Kosmir.bin", {"eng"}))),
              QStringLiteral("done"));
    const QString lanfile = OrvoEnv::instance()->tmpDir() + QStringLiteral("/lanfile.txt");
    QFile::remove(lanfile);

    EXPECT_EQ(ended(QStringLiteral("actions.write_languages(kavel40, ['eng'])")), QStringLiteral("done"));
    const QByteArray built = OrvoTest::readFile(lanfile);
    ASSERT_GT(built.size(), 1008);
    const QByteArray area = m_device->memory(QStringLiteral("language"));
    EXPECT_EQ(area.left(built.size()), built);
    EXPECT_EQ(area.mid(built.size()), QByteArray(area.size() - built.size(), '\xFF'));
    QDir(OrvoLanguageImage::folder()).removeRecursively();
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
        const QByteArray before = PsfImage15Builder::languageArea("engger");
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

// "Write languages" answers done only once the device holds every language asked, from the
// package of this model that its firmware update unpacked; otherwise nothing is written and the
// page names what is missing. A package unpacked after the update, as another device's update
// unpacks its own, changes nothing of what the device is given.
TEST_F(OrvoKavel40PagePathTest, WritingLanguagesAnswersDoneOnlyForLanguagesOfThisModelsPackage)
{
    const QList<FixtureZip::Entry> own = languagePackage("kosmir.bin", {"eng", "ger"});
    QList<FixtureZip::Entry> misnamed = own;
    misnamed.append({"lang_fra_1.bin", languageFile("spa")});
    const std::vector<LanguageCase> cases = {
        {"languages of the package", languagePackage("kosmir.bin", {"eng", "ger", "fra"}), "['fra', 'eng']", true, "",
         "fraeng"},
        {"a language the package lacks", own, "['fra']", false, "fra", {}},
        {"a code of no language", own, "['xyz']", false, "xyz", {}},
        {"a file named for the language that holds another", misnamed, "['fra']", false, "fra", {}},
        {"one of two languages missing", own, "['eng', 'fra']", false, "fra", {}},
        {"another family's package unpacked since", own, "['ger']", true, "", "ger"},
        {"no language", own, "[]", false, "no language", {}},
    };
    for (const LanguageCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_device->loadMemory(QStringLiteral("language"), PsfImage15Builder::languageArea("eng")));
        const QString firmware = package(QStringLiteral("firmware.zip"), c.package);
        ASSERT_EQ(updated(firmware), QStringLiteral("done"));
        const QByteArray before = m_device->memory(QStringLiteral("language"));
        QStringList names;
        ASSERT_TRUE(OrvoLanguageImage::unpackPackage(
            package(QStringLiteral("quilma.zip"), languagePackage("quilma.bin", {"eng", "ger"})), names));
        EXPECT_EQ(ended(QStringLiteral("actions.write_languages(kavel40, %1)").arg(QLatin1String(c.call))),
                  c.done ? QStringLiteral("done") : QStringLiteral("failed"));
        const QByteArray area = m_device->memory(QStringLiteral("language"));
        const QString lines = evalPython(QStringLiteral("' '.join(actions.history[0].lines)"));
        if (c.done) {
            EXPECT_EQ(codesAfterBase(area), c.codes);
            EXPECT_TRUE(lines.contains(QStringLiteral("The languages come from the package %1.").arg(firmware)))
                << lines.toStdString();
        } else {
            EXPECT_EQ(area, before);
            EXPECT_TRUE(lines.contains(QLatin1String(c.named))) << lines.toStdString();
        }
    }
    QDir(OrvoLanguageImage::folder()).removeRecursively();
}

// "Write languages" writes nothing without a package that this device's own firmware update
// unpacked, checked and wrote since it was plugged in: not one that lies unpacked from an earlier
// run or another device. The page says why.
TEST_F(OrvoKavel40PagePathTest, WritingLanguagesRefusesAPackageNoUpdateOfThisDeviceChecked)
{
    const QString own = package(QStringLiteral("firmware.zip"), languagePackage("kosmir.bin", {"eng", "ger"}));
    const QString another = package(QStringLiteral("quilma.zip"), languagePackage("quilma.bin", {"eng", "ger"}));
    struct Case
    {
        const char *name;
        // The page's updates before the language choice, each with the state it ends in.
        std::vector<std::pair<QString, QString>> updates;
    };
    const std::vector<Case> cases = {
        {"a package unpacked before this device was plugged in", {}},
        {"another family's package unpacked by an update that failed", {{another, QStringLiteral("failed")}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList names;
        ASSERT_TRUE(OrvoLanguageImage::unpackPackage(own, names));
        ASSERT_TRUE(m_device->loadMemory(QStringLiteral("language"), PsfImage15Builder::languageArea("eng")));
        for (const auto &[firmware, state] : c.updates)
            ASSERT_EQ(updated(firmware), state);
        const QByteArray before = m_device->memory(QStringLiteral("language"));
        EXPECT_EQ(ended(QStringLiteral("actions.write_languages(kavel40, ['ger'])")), QStringLiteral("failed"));
        EXPECT_EQ(m_device->memory(QStringLiteral("language")), before);
        const QString lines = evalPython(QStringLiteral("' '.join(actions.history[0].lines)"));
        EXPECT_TRUE(lines.contains(QStringLiteral("Update its firmware first"))) << lines.toStdString();
    }
    QDir(OrvoLanguageImage::folder()).removeRecursively();
}

// An update that fails before it writes (its package holds no language image of this model)
// leaves the device as it was, and "Write languages" builds from the package of the update that
// was done before it.
TEST_F(OrvoKavel40PagePathTest, AFailedUpdateThatWroteNothingKeepsThePackageOfTheOneBefore)
{
    const QString own = package(QStringLiteral("firmware.zip"), languagePackage("kosmir.bin", {"eng", "ger"}));
    const QString another = package(QStringLiteral("quilma.zip"), languagePackage("quilma.bin", {"eng", "ger"}));
    ASSERT_TRUE(m_device->loadMemory(QStringLiteral("language"), PsfImage15Builder::languageArea("eng")));
    ASSERT_EQ(updated(own), QStringLiteral("done"));
    const QByteArray before = m_device->memory(QStringLiteral("language"));
    ASSERT_EQ(updated(another), QStringLiteral("failed"));
    EXPECT_EQ(m_device->memory(QStringLiteral("language")), before) << "the failed update wrote";
    EXPECT_EQ(ended(QStringLiteral("actions.write_languages(kavel40, ['ger'])")), QStringLiteral("done"));
    EXPECT_EQ(codesAfterBase(m_device->memory(QStringLiteral("language"))), QByteArray("ger"));
    const QString lines = evalPython(QStringLiteral("' '.join(actions.history[0].lines)"));
    EXPECT_TRUE(lines.contains(QStringLiteral("The languages come from the package %1.").arg(own)))
        << lines.toStdString();
    QDir(OrvoLanguageImage::folder()).removeRecursively();
}

// The example the language field gives is one that works: codes the language packages name their
// files by, as the program's language map holds them, and the refusal of an empty field gives
// the same.
TEST_F(OrvoKavel40PagePathTest, TheLanguageFieldsExampleIsOfCodesThePackagesUse)
{
    static const QRegularExpression placeholder(
        QStringLiteral("<input name=\"languages\" value=\"[^\"]*\" placeholder=\"([^\"]*)\""));
    const QRegularExpressionMatch shown = placeholder.match(listedPage());
    ASSERT_TRUE(shown.hasMatch());
    const QStringList codes = shown.captured(1).split(QLatin1Char(','));
    ASSERT_GE(codes.size(), 2);
    const OrvoLanguageMap languages;
    QList<QByteArray> files;
    for (const QString &code : codes) {
        EXPECT_FALSE(languages.languageName(code).isEmpty()) << code.toStdString() << " is no code of a package";
        files.append(code.toLatin1());
    }
    const QString refusal =
        posted(QStringLiteral("/languages"), hiddenFields(listedPage()) << QStringLiteral("languages= "));
    EXPECT_TRUE(refusal.contains(QStringLiteral("such as %1.").arg(shown.captured(1)))) << refusal.toStdString();

    ASSERT_TRUE(m_device->loadMemory(QStringLiteral("language"), PsfImage15Builder::languageArea("eng")));
    ASSERT_EQ(updated(package(QStringLiteral("firmware.zip"), languagePackage("kosmir.bin", files))),
              QStringLiteral("done"));
    EXPECT_EQ(ended(QStringLiteral("actions.write_languages(kavel40, ['%1'])").arg(codes.join(QStringLiteral("', '")))),
              QStringLiteral("done"));
    EXPECT_EQ(codesAfterBase(m_device->memory(QStringLiteral("language"))),
              shown.captured(1).remove(QLatin1Char(',')).toLatin1());
    QDir(OrvoLanguageImage::folder()).removeRecursively();
}

// A deletion whose device goes silent once the image's last block went out may have reached the
// device whole: the page says its result is unknown until the next plug, not that it failed. A
// plug whose id does not answer is held closed while the deletion's copy waits, and the page
// says so, naming the copy's device; the plug that can ask the device keeps the new image.
TEST_F(OrvoKavel40PagePathTest, ADeletionSilentAfterItsLastBlockIsUnknownAndTheHeldPlugIsShown)
{
    const QVector<int> writes = programmingWritesOfTheDeletion();
    ASSERT_GT(writes.size(), 2);
    m_device->failCommand(writes.last(), OrvoEmulatedFlashDevice::Fault::DisconnectAfterDone);
    EXPECT_EQ(ended(QStringLiteral("actions.delete_every_ride(kavel40)")), QStringLiteral("unknown"));
    EXPECT_TRUE(evalPython(QStringLiteral("' '.join(actions.history[0].lines)"))
                    .contains(QStringLiteral("unknown until the device is plugged in again")));

    EXPECT_FALSE(plugAgain(false));
    const QString held = latestStatus();
    EXPECT_TRUE(held.startsWith(QStringLiteral("Device not opened: failed | Kavel40 | "))) << held.toStdString();
    EXPECT_TRUE(held.contains(QStringLiteral("1105D3E40000C0DE"))) << "names the copy's device";

    EXPECT_TRUE(plugAgain(true));
    EXPECT_TRUE(listing().rides.isEmpty()) << "the new image is kept";
}

// A deletion whose device went silent once its last block went out ends unknown until the next
// plug; that plug finds the new image whole, and the page says so under the device's heading.
TEST_F(OrvoKavel40PagePathTest, ThePlugAfterAnUnknownSaveShowsItsFindingUnderTheDevice)
{
    const QVector<int> writes = programmingWritesOfTheDeletion();
    ASSERT_GT(writes.size(), 2);
    m_device->failCommand(writes.last(), OrvoEmulatedFlashDevice::Fault::DisconnectAfterDone);
    EXPECT_EQ(ended(QStringLiteral("actions.delete_every_ride(kavel40)")), QStringLiteral("unknown"));

    EXPECT_TRUE(plugAgain(true));
    const QString status = latestStatus();
    EXPECT_TRUE(status.startsWith(QStringLiteral("Unknown save found whole: done | Kavel40 1105D3E40000C0DE | ")))
        << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("that save reached the device"))) << status.toStdString();
    const QString shown = asked(QStringLiteral("/"), 30);
    EXPECT_TRUE(
        shown.contains(QStringLiteral("<h2 class=\"action-device\">Results of the Kavel40 1105D3E40000C0DE</h2>\n"
                                      "<p class=\"done\">Unknown save found whole: done</p>")))
        << shown.toStdString();
    EXPECT_TRUE(listing().rides.isEmpty()) << "the new image is kept";
}

// A deletion cut off in the middle fails, and the plug that writes the former image back says so
// on the page, with the device.
TEST_F(OrvoKavel40PagePathTest, AWriteBackAtThePlugIsShown)
{
    const QVector<int> writes = programmingWritesOfTheDeletion();
    ASSERT_GT(writes.size(), 2);
    m_device->failCommand(writes.at(writes.size() / 2), OrvoEmulatedFlashDevice::Fault::Disconnect);
    EXPECT_EQ(ended(QStringLiteral("actions.delete_every_ride(kavel40)")), QStringLiteral("failed"));

    EXPECT_TRUE(plugAgain(true));
    const QString status = latestStatus();
    EXPECT_TRUE(status.startsWith(QStringLiteral("Cut save written back: done | Kavel40 1105D3E40000C0DE | ")))
        << status.toStdString();
    EXPECT_EQ(listing().rides, QStringList({"Morning"}));
}

// The share import erases and writes the device's flash, which takes it seconds: it runs on the
// device's thread while the page answers, showing the import running and then its end. The form
// is answered while the device still writes.
TEST_F(OrvoKavel40PagePathTest, TheShareImportRunsWhileThePageAnswers)
{
    const QString exportRoot = OrvoEnv::instance()->userFolder() + QStringLiteral("/export");
    ASSERT_TRUE(QDir().mkpath(exportRoot));
    ASSERT_TRUE(OrvoTest::writeFile(exportRoot + QStringLiteral("/share.zip"),
                                    FixtureZip::storedArchive({{"Loop.krm", kLoopRoute}, {"Hill.wrk", kHillWorkout}})));
    QString shown = listedPage();
    QStringList arguments = {QStringLiteral("-s"), QStringLiteral("-o"),           QStringLiteral("/dev/null"),
                             QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("--max-time"),
                             QStringLiteral("30")};
    const QStringList fields = hiddenFields(shown) << QStringLiteral("package=share.zip");
    for (const QString &field : fields)
        arguments << QStringLiteral("--data-urlencode") << field;
    m_waits.gate.close();
    m_waits.armed = true;
    const ProcessResult posted =
        runProcess(QStringLiteral("curl"), arguments << tokenArguments() << url(QStringLiteral("/import")));
    const bool held = m_waits.gate.waitEntered();
    EXPECT_EQ(posted.output, QByteArray("303")) << "the form was not answered while the device wrote";
    ASSERT_TRUE(held);
    EXPECT_TRUE(asked(QStringLiteral("/state"), 30).contains(QStringLiteral("\"working\": true")));
    shown = asked(QStringLiteral("/"), 30);
    EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"running\">Share import: running</p>")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("<progress id=\"progress\"")));
    m_waits.armed = false;
    m_waits.gate.open();
    const QString done = QStringLiteral("<p class=\"done\">Share import: done</p>");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return (shown = asked(QStringLiteral("/"), 30)).contains(done); }, OrvoTest::kPatienceMs))
        << shown.toStdString();
    EXPECT_EQ(listing().routes, QStringList({"Loop"}));
}

// "Write languages" replaces the device's whole set of languages: the page asks first, naming the
// set, and a code given twice is written once.
TEST_F(OrvoKavel40PagePathTest, WritingLanguagesAsksFirstAndWritesARepeatedCodeOnce)
{
    const QString firmware = package(QStringLiteral("firmware.zip"), languagePackage("kosmir.bin", {"eng", "ger"}));
    ASSERT_TRUE(m_device->loadMemory(QStringLiteral("language"), PsfImage15Builder::languageArea("engger")));
    ASSERT_EQ(updated(firmware), QStringLiteral("done"));
    const QByteArray before = m_device->memory(QStringLiteral("language"));
    const QStringList sent = hiddenFields(listedPage()) << QStringLiteral("languages=ger, eng,ger");

    const QString question = posted(QStringLiteral("/languages"), sent);
    EXPECT_TRUE(question.startsWith(QStringLiteral("200\n"))) << question.toStdString();
    EXPECT_TRUE(question.contains(QStringLiteral("<section id=\"confirm\">"))) << question.toStdString();
    EXPECT_TRUE(question.contains(QStringLiteral("Writing the languages ger, eng replaces every language on the "
                                                 "device with these")))
        << question.toStdString();
    EXPECT_EQ(m_device->memory(QStringLiteral("language")), before);

    EXPECT_TRUE(posted(QStringLiteral("/languages"), QStringList(sent) << QStringLiteral("confirmed=yes"))
                    .startsWith(QStringLiteral("303\n")));
    QString shown;
    EXPECT_TRUE(QTest::qWaitFor(
        [&shown, &firmware] {
            shown = asked(QStringLiteral("/"), 30);
            return shown.contains(QStringLiteral("<p class=\"done\">Write languages: done</p>\n<ul>\n<li>The "
                                                 "languages come from the package %1.</li>\n<li>ger, eng</li>")
                                      .arg(firmware));
        },
        OrvoTest::kPatienceMs))
        << shown.toStdString();
    EXPECT_EQ(codesAfterBase(m_device->memory(QStringLiteral("language"))), QByteArray("gereng"));
    QDir(OrvoLanguageImage::folder()).removeRecursively();
}
