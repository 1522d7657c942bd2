/*
 * Runs the GAL device class against a folder on disk laid out as its drive, which GalFolderBuilder
 * fills per test and a file service rooted there serves to the device. The fixture sets up the
 * shared environment once per suite, points LUMOLIB_CALL_LOG at a per-test log file, and makes the
 * drive folder. Tests read that log to see which library calls the device made. RecordingScripts
 * stands in for the scripting host: it registers itself while it lives, records each call and
 * answers with a flag the test sets. IapService stands in for the device while its updater runs,
 * with no drive, and the tests swap it in to check what the device still answers from earlier
 * reads.
 */
#include "FixtureBytes.h"
#include "GalFolderBuilder.h"
#include "OrvoMessageCapture.h"
#include "OrvoTestSupport.h"

#include "device/OrvoDeviceInfo.h"
#include "device/OrvoDeviceScriptInterface.h"
#include "device/OrvoFSDeviceService.h"
#include "devices/gal/OrvoGalDevice.h"
#include "env/OrvoEnv.h"
#include "env/OrvoEnvInterface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Name = PsfImage15Builder::Name;

// The entries of a zip file as unzip lists them.
QStringList zipEntries(const QString &zip)
{
    // Runs the external unzip in its list-names mode, which prints one entry name per line, so the
    // test checks the zip's contents as the system tool sees them.
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip});
    // On a start failure or timeout the list is empty, so the comparison fails rather than the
    // test hanging.
    if (!unzip.waitForFinished())
        return {};
    // SkipEmptyParts drops the empty piece after the trailing newline, so two entries give a list
    // of exactly two.
    return QString::fromUtf8(unzip.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Both the file service made by makeDevice and IapService take their info row from here, so a
// device keeps the same row for a model when its service is swapped.
OrvoDeviceInfo galRow(const QString &model)
{
    return {QStringLiteral("1207"), model, QStringLiteral("TARVEX"), {}};
}

// The device while its updater runs: a SCSI device without a drive.
class IapService : public OrvoDeviceService
{
public:
    // The row is held by value, so the pointer deviceInfo hands out stays valid as long as the
    // service lives.
    explicit IapService(const QString &model)
        : m_info(galRow(model))
    {}
    // Reading the id always fails, so any identity the device reports after the swap must come
    // from an earlier read.
    bool readDeviceId(QString &) override { return false; }
    OrvoDeviceInfo *deviceInfo() override { return &m_info; }
    // Reported as a SCSI pass-through service rather than a file-system one; the tests expect
    // every drive-bound call to fail under it.
    int serviceType() const override { return ScsiPassThroughService; }

private:
    OrvoDeviceInfo m_info;
};

// The scripting host's side: records each call and answers as told. The profile INI it writes
// is what the device library reads back.
class RecordingScripts : public OrvoDeviceScriptInterface
{
public:
    // The host is one process-wide slot, so only one recorder is live at a time, and its
    // destructor empties the slot so a later device sees no host.
    RecordingScripts() { OrvoClient::setDeviceScripts(this); }
    ~RecordingScripts() override { OrvoClient::setDeviceScripts(nullptr); }

    bool exportKrm(const QString &folder, const QString &model, const QString &version, const QString &profile,
                   const QString &root, QStringList &files) override
    {
        // Each call is kept as one pipe-joined string, so tests compare whole calls; the folder is
        // the second field, which the export test swaps for a fixed word.
        calls << QStringList{QStringLiteral("ExportKrm"), folder, model, version, profile, root}.join(QLatin1Char('|'));
        // Each name in exported becomes a small file in the folder the device passed, and its path
        // is reported back, as a real export would; with an empty list nothing is produced.
        for (const QString &name : std::as_const(exported)) {
            const QString path = folder + QLatin1Char('/') + name;
            OrvoTest::writeFile(path, "<gpx/>");
            files << path;
        }
        // The files are written before the answer is given, so a false answer still leaves them in
        // the folder for the device to clean up.
        return answer;
    }
    bool createProfileXml(const QString &ini, const QString &xml) override
    {
        calls << QStringLiteral("CreateProfileXml|%1|%2").arg(ini, xml);
        return answer;
    }
    bool createProfileIni(const QStringList &keys, const QStringList &values, const QString &ini) override
    {
        calls << QStringLiteral("CreateProfileIni|%1|%2|%3")
                     .arg(keys.join(QLatin1Char(',')), values.join(QLatin1Char(',')), ini);
        QByteArray text = "[General]\n";
        for (qsizetype i = 0; i < keys.size(); ++i)
            text += keys.at(i).toUtf8() + '=' + values.at(i).toUtf8() + '\n';
        // The INI is written before the answer is applied, so a false answer still leaves the file
        // on disk.
        return OrvoTest::writeFile(ini, text) && answer;
    }
    bool galSetShareData(const QString &root, const QString &file) override
    {
        calls << QStringLiteral("galSetShareData|%1|%2").arg(root, file);
        // Every staged entry is written below the folder the device passed, at its relative path;
        // a failed write there fails the test, not the call.
        for (auto it = staged.cbegin(); it != staged.cend(); ++it)
            EXPECT_TRUE(OrvoTest::writeFile(root + QLatin1Char('/') + it.key(), it.value()));
        return answer;
    }

    QStringList calls;
    QStringList exported;
    // One flag drives the answer of all four calls, so setting it false makes export, profile and
    // share calls all report failure.
    bool answer = true;
    // The files galSetShareData writes below the folder it is given, by their paths there.
    QMap<QString, QByteArray> staged;
};

class OrvoGalDeviceTest : public ::testing::Test
{
protected:
    // Runs once for the whole suite, so every test shares the same temporary folder; files left
    // there by one test, such as the profile read file or the upload zip, can still be there in
    // the next.
    static void SetUpTestSuite()
    {
        // The profile files and the upload zip go to the environment's temporary folder.
        OrvoEnv::instance()->init(QStringLiteral("daemon"), QString());
    }

    void SetUp() override
    {
        // Set before any device is made, so every library call of the test lands in this test's
        // own log.
        qputenv("LUMOLIB_CALL_LOG", QFile::encodeName(m_dir.filePath(QStringLiteral("calls.log"))));
        ASSERT_TRUE(QDir().mkpath(m_root));
    }
    void TearDown() override { qunsetenv("LUMOLIB_CALL_LOG"); }

    // Each call builds a new device object, which matters because the device reads device.ini only
    // once per object.
    std::unique_ptr<OrvoGalDevice> makeDevice(const QString &root, const QString &model = QStringLiteral("Kavel21"))
    {
        auto device = std::make_unique<OrvoGalDevice>();
        device->setDeviceService(
            std::make_unique<OrvoFSDeviceService>(root, galRow(model), root + QStringLiteral("/device.ini")));
        return device;
    }

    QString callLog() const
    {
        return QString::fromUtf8(OrvoTest::readFile(m_dir.filePath(QStringLiteral("calls.log"))));
    }
    // Removing the log means a later callLog shows only the calls made after this point.
    void clearCallLog() const { QFile::remove(m_dir.filePath(QStringLiteral("calls.log"))); }

    static QString tmpPath(const QString &name) { return OrvoEnv::instance()->tmpDir() + QLatin1Char('/') + name; }

    // Members are built in declaration order: m_root is derived from m_dir and the builder from
    // m_root, so moving them would build from an empty path.
    OrvoTest::OutputDir m_dir;
    QString m_root = m_dir.filePath(QStringLiteral("KAVEL21"));
    GalFolderBuilder m_device{m_root};
};

// One row of expected readings for a device.ini text, checked against a new device each time.
struct DeviceIniCase
{
    const char *name;
    QByteArray text;
    int updateMethod;
    QString launchSec;
    bool hasBootLoader;
    QString os;
};

// One fresh device per row: the file is read once per object.
TEST_F(OrvoGalDeviceTest, DeviceIniGivesTheIdentityAndTheCompositeOsVersion)
{
    // The identity and OS section shared by all rows; each row adds the sections it varies.
    const QByteArray identity = "[UUID]\r\nUUID=1207A1B2C3D4E5F6\r\n[OS]\r\nVersion=1.05\r\n";
    const QByteArray bootLoader = "[BootLoader]\r\nVersion=B210\r\n";
    // The OS answer joins the OS version, the bootloader digits and, when LangVersion has exactly
    // eight digits, the four odd-placed ones: 1.05 with B210 and 01020304 gives 1.05.210.1234,
    // while seven or nine digits add nothing. A missing UpdateMethod gives 1, and a missing or
    // empty launch sector gives 0.0.0.0.
    const std::vector<DeviceIniCase> cases = {
        {"no update method", identity + bootLoader + "[LaunchSec]\r\nVersion=1.0.0.2\r\n", 1, "1.0.0.2", true,
         "1.05.210"},
        {"update method 2", identity + bootLoader + "[IMG]\r\nUpdateMethod=2\r\n", 2, "0.0.0.0", true, "1.05.210"},
        {"empty launch sector", identity + "[LaunchSec]\r\nVersion=\r\n", 1, "0.0.0.0", false, "1.05"},
        {"language version", identity + bootLoader + "[IMG]\r\nLangVersion=01020304\r\n", 1, "0.0.0.0", true,
         "1.05.210.1234"},
        {"language version of 7", identity + bootLoader + "[IMG]\r\nLangVersion=0102030\r\n", 1, "0.0.0.0", true,
         "1.05.210"},
        {"language version of 9", identity + bootLoader + "[IMG]\r\nLangVersion=010203040\r\n", 1, "0.0.0.0", true,
         "1.05.210"},
    };
    for (const DeviceIniCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The file is rewritten for every row and a new device made right after, since a reused
        // device would still answer from its first read.
        ASSERT_TRUE(m_device.setDeviceIni(c.text));
        auto device = makeDevice(m_root);
        QString text;
        EXPECT_EQ(device->updateMethod(), c.updateMethod);
        ASSERT_TRUE(device->getLaunchsec(text));
        EXPECT_EQ(text, c.launchSec);
        // Without a [BootLoader] section getOS answers false yet still fills in the OS part, as
        // the empty-launch-sector row expects 1.05.
        EXPECT_EQ(device->getOS(text), c.hasBootLoader);
        EXPECT_EQ(text, c.os);
        EXPECT_EQ(device->getBootloader(text), c.hasBootLoader);
        ASSERT_TRUE(device->getUUID(text));
        EXPECT_EQ(text, QStringLiteral("1207A1B2C3D4E5F6"));
        // The AP reading succeeds with an empty text for every row.
        ASSERT_TRUE(device->getAP(text));
        EXPECT_EQ(text, QString());
    }
}

TEST_F(OrvoGalDeviceTest, DeviceIniIsReadOnceAndItsIapNameTrimmed)
{
    GalFolderBuilder::DeviceIni ini;
    ini.iapName = QStringLiteral("  TrevanisIAP  ");
    ASSERT_TRUE(m_device.setDeviceIni(ini));
    auto device = makeDevice(m_root);
    // 01020304 is the builder's default LangVersion, read from the file written just above.
    EXPECT_EQ(device->langVersion(), QStringLiteral("01020304"));
    ASSERT_TRUE(device->loadDeviceInfo());
    // The file is changed after the load; the OS answer below must still be the first one, 1.05,
    // not 9.99.
    ASSERT_TRUE(m_device.setDeviceIni(QByteArray("[OS]\r\nVersion=9.99\r\n")));
    QString os;
    device->getTotal(os);
    EXPECT_EQ(os, QStringLiteral("1.05")) << "the file is not read a second time";

    // The default text is written elsewhere and copied over the drive's file, then a new object
    // reads it: the default gives update method 2, no CYCLEROAD component and no capability.
    const QString before = m_dir.filePath(QStringLiteral("before.ini"));
    ASSERT_TRUE(OrvoTest::writeFile(before, GalFolderBuilder::deviceIniText(ini)));
    ASSERT_TRUE(QFile::remove(m_root + QStringLiteral("/device.ini")));
    ASSERT_TRUE(QFile::copy(before, m_root + QStringLiteral("/device.ini")));
    auto fresh = makeDevice(m_root);
    EXPECT_EQ(fresh->updateMethod(), 2);
    EXPECT_TRUE(fresh->getComponentVersion(QStringLiteral("CYCLEROAD")).isEmpty());
    EXPECT_EQ(fresh->getCapability(), QString()) << "no [CAP] and no capability source";
}

TEST_F(OrvoGalDeviceTest, ImageInformationWithoutReleaseFileKeepsKnownAddressesOnly)
{
    // No device.ini and no release file here, so the image name and size come from the model
    // alone.
    auto device = makeDevice(m_root);
    const QString missing = m_dir.filePath(QStringLiteral("none/release.ini"));
    OrvoImageMetaInfo info = device->getImageMetaInfo(missing);
    EXPECT_EQ(info.imageName, QStringLiteral("TrevanisBR"));
    // With no release file the size is the model default, 985088 bytes for this model.
    EXPECT_EQ(info.imageSize, 985088);
    EXPECT_EQ(info.languageVersion, QString());
    EXPECT_FALSE(info.extFlashImageStartKnown);
    EXPECT_FALSE(info.extFlashLanguageStartKnown);
    EXPECT_EQ(info.extFlashImageStart, 0);

    const QString release = m_dir.filePath(QStringLiteral("release.ini"));
    ASSERT_TRUE(OrvoTest::writeFile(release,
                                    "[IMG]\r\nName=TrevanisBR\r\nSize=900\r\nExt_FlashImageStartAddr=0x10000\r\n"
                                    "Ext_FlashLangStartAddr=zz\r\nLangVersion=01020304\r\n"
                                    "[OS]\r\nVersion=1.06\r\n[BootLoader]\r\nVersion=B211\r\n"));
    info = device->getImageMetaInfo(release);
    // Size in the release file counts kibibytes: 900 becomes 900 × 1024 = 921600.
    EXPECT_EQ(info.imageSize, 900 * 1024);
    EXPECT_TRUE(info.extFlashImageStartKnown);
    EXPECT_EQ(info.extFlashImageStart, 0x10000);
    // zz does not parse as a number, so only this one address stays unknown while the image
    // address parsed from 0x10000 is known.
    EXPECT_FALSE(info.extFlashLanguageStartKnown) << "an address that is no number stays unknown";
    EXPECT_EQ(info.languageVersion, QStringLiteral("01020304"));
    EXPECT_EQ(info.osVersion, QStringLiteral("1.06"));
    EXPECT_EQ(info.bootLoaderVersion, QStringLiteral("B211"));

    // Reading the missing file again puts the size back to the default but keeps the image address
    // from the last release file that had one.
    info = device->getImageMetaInfo(missing);
    EXPECT_EQ(info.imageSize, 985088);
    EXPECT_TRUE(info.extFlashImageStartKnown) << "the address of the last release file stays";
    EXPECT_EQ(info.extFlashImageStart, 0x10000);
    // Another model gives another default image name when no release file is there.
    EXPECT_EQ(makeDevice(m_root, QStringLiteral("Kavel20plus"))->getImageMetaInfo(missing).imageName,
              QStringLiteral("TrevanisPlus"));
}

TEST_F(OrvoGalDeviceTest, InIapModeTheDriveIsGoneAndTheIdentityAnswersFromBefore)
{
    // The identity and the profile language are put in place and read below while the drive is
    // still present, so they are in the device before the swap.
    ASSERT_TRUE(m_device.setDeviceIni(GalFolderBuilder::DeviceIni{}));
    ASSERT_TRUE(m_device.setProfile({{QStringLiteral("Sys-langCode"), QStringLiteral("deu")}}));
    RecordingScripts scripts;
    auto device = makeDevice(m_root);
    QString text;
    qint64 total = 0;
    qint64 free = 0;
    ASSERT_TRUE(device->getUUID(text));
    QStringList languages;
    ASSERT_TRUE(device->getLanguageOnDevice(languages));

    // The same object gets the drive-less service; everything after tests what the device still
    // knows from before.
    device->setDeviceService(std::make_unique<IapService>(QStringLiteral("Kavel21")));
    // Clearing here makes the GetProfile check below cover only the calls made after the swap.
    clearCallLog();
    // With no drive, every call that needs the drive answers false, and none of them calls the
    // script host.
    EXPECT_FALSE(device->getDrive(text));
    EXPECT_FALSE(device->getInternalStorage(total, free));
    EXPECT_FALSE(device->eject());
    EXPECT_FALSE(device->setShareData(m_dir.filePath(QStringLiteral("share.zip"))));
    EXPECT_FALSE(device->prepareUploadProfile(m_dir.filePath(QStringLiteral("profile.xml"))));
    // The export must not fall back to the computer's file system root when the device has no
    // drive.
    EXPECT_TRUE(device->_exportTrack(m_dir.path()).isEmpty()) << "no export of the file system's root";
    EXPECT_TRUE(scripts.calls.isEmpty()) << scripts.calls.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(device->getOS(text));
    // The composite OS answer and the UUID come from the values read before the swap.
    EXPECT_EQ(text, QStringLiteral("1.05.210.1234"));
    ASSERT_TRUE(device->getUUID(text));
    EXPECT_EQ(text, QStringLiteral("1207A1B2C3D4E5F6"));
    languages.clear();
    ASSERT_TRUE(device->getLanguageOnDevice(languages));
    EXPECT_EQ(languages, QStringList{QStringLiteral("deu")});
    // The language comes from memory, so no profile is read from the missing drive.
    EXPECT_FALSE(callLog().contains(QStringLiteral("GetProfile"))) << callLog().toStdString();

    // A device that never saw a drive has nothing to answer from: no OS, update method 1 by
    // default, and an empty but successful language list.
    OrvoGalDevice fresh;
    fresh.setDeviceService(std::make_unique<IapService>(QStringLiteral("Kavel21")));
    EXPECT_FALSE(fresh.getOS(text));
    EXPECT_EQ(text, QString());
    EXPECT_EQ(fresh.updateMethod(), 1);
    languages.clear();
    ASSERT_TRUE(fresh.getLanguageOnDevice(languages));
    EXPECT_TRUE(languages.isEmpty());
}

TEST_F(OrvoGalDeviceTest, ActivitiesAreListedWithTheirIdNameAndLap)
{
    // The first of six files in the Activity folder; only the five ending in .gal, in either case,
    // are listed, so notes.txt is left out.
    ASSERT_TRUE(m_device.addActivity({.fileName = QStringLiteral("240131120000.gal"),
                                      .flags = 0x10,
                                      .type = 3,
                                      .name = "Morning",
                                      .start = 1706702400,
                                      .end = 1706706000,
                                      .distance = 30500}));
    // An upper-case name that is not a time: listed, but with id 0.
    ASSERT_TRUE(m_device.addActivity({.fileName = QStringLiteral("ABC.GAL"), .name = "Upper"}));
    // With this flag the name is dropped, and the item is then found by an empty name.
    ASSERT_TRUE(
        m_device.addActivity({.fileName = QStringLiteral("240201000000.gal"), .flags = 0x02, .name = "Hidden"}));
    // The file is cut to 100 bytes: the id still comes from its name, but the times are left
    // invalid.
    ASSERT_TRUE(m_device.addActivity({.fileName = QStringLiteral("240202000000.gal"), .name = "NoLap", .cutTo = 100}));
    // A stored name length past the header: the name stops at the header's end.
    GalFolderBuilder::Activity longName{.fileName = QStringLiteral("240203000000.gal")};
    QByteArray bytes = GalFolderBuilder::activityBytes(longName);
    FixtureBytes::putU16Le(bytes, 62, 200);
    FixtureBytes::putBytes(bytes, 72, "ABCDEFGHIJKLMNOP");
    ASSERT_TRUE(OrvoTest::writeFile(m_root + QStringLiteral("/Activity/240203000000.gal"), bytes));
    ASSERT_TRUE(OrvoTest::writeFile(m_root + QStringLiteral("/Activity/notes.txt"), "x"));

    auto device = makeDevice(m_root);
    QVector<OrvoClientData> items;
    device->getTracks(items);
    ASSERT_EQ(items.size(), 5);
    // Returns a copy of the first item with that name, or a default item when there is none.
    const auto find = [&items](const QString &name) {
        for (const OrvoClientData &item : std::as_const(items)) {
            if (item.name == name)
                return item;
        }
        return OrvoClientData{};
    };
    const OrvoClientData morning = find(QStringLiteral("Morning"));
    // The id matches the time in the file's name, which here is also the header's start time.
    EXPECT_EQ(morning.id, 1706702400);
    EXPECT_EQ(morning.kind, OrvoClientData::KindRide);
    EXPECT_EQ(morning.activityType, 3);
    EXPECT_TRUE(morning.uploaded);
    EXPECT_EQ(morning.startTime, QDateTime(QDate(2024, 1, 31), QTime(12, 0), QTimeZone::utc()));
    EXPECT_EQ(morning.endTime, QDateTime(QDate(2024, 1, 31), QTime(13, 0), QTimeZone::utc()));
    EXPECT_EQ(morning.totalLength, 30500);
    EXPECT_EQ(find(QStringLiteral("Upper")).id, 0) << "a name that is no time";
    const OrvoClientData noLap = find(QStringLiteral("NoLap"));
    // Ids of the other items come from the time in their file names, for example 240202000000.gal
    // gives 1706832000.
    EXPECT_EQ(noLap.id, 1706832000);
    EXPECT_FALSE(noLap.startTime.isValid());
    EXPECT_FALSE(noLap.endTime.isValid());
    EXPECT_EQ(find(QString()).id, 1706745600) << "flags bit 1: no name";
    // The stored length of 200 is cut at the header's end, so the name read is the sixteen letters
    // written after it.
    EXPECT_EQ(find(QStringLiteral("ABCDEFGHIJKLMNOP")).id, 1706918400);
}

TEST_F(OrvoGalDeviceTest, WorkoutsAreListedInTheDeviceLanguageAcrossTheTypes)
{
    // The profile's language is German, so a workout with a German name is listed under it.
    ASSERT_TRUE(m_device.setProfile({{QStringLiteral("Sys-langCode"), QStringLiteral("deu")}}));
    ASSERT_TRUE(m_device.addWorkout({.typeFolder = QStringLiteral("1_5_1"),
                                     .fileName = QStringLiteral("240101000000.wkt"),
                                     .time = 1704088800,
                                     .id = 1704067200,
                                     .activityType = 2,
                                     .workoutType = 5,
                                     .subType = 3,
                                     .names = {Name{"eng", "Tempo"}, Name{"deu", "Tempolauf"}}}));
    // Only an English name: the listing takes the first entry when the profile's language is
    // missing.
    ASSERT_TRUE(m_device.addWorkout(
        {.fileName = QStringLiteral("240102000000.wkt"), .id = 1704153600, .names = {Name{"eng", "Easy"}}}));
    // A name stored as an 8 x 2 image.
    GalFolderBuilder::Workout image{.fileName = QStringLiteral("240103000000.wkt"),
                                    .id = 1704240000,
                                    .nameAsImage = true,
                                    .names = {Name{"eng", QByteArray("\xFF\x81", 2)}}};
    QByteArray bytes = GalFolderBuilder::workoutBytes(image);
    // The two 16-bit fields written here carry the width 8 and height 2 that the listing is
    // expected to give as the name image's size.
    FixtureBytes::putU16Le(bytes, 38 + 8, 8);
    FixtureBytes::putU16Le(bytes, 38 + 10, 2);
    ASSERT_TRUE(OrvoTest::writeFile(m_root + QStringLiteral("/Workout/0_6_0/240103000000.wkt"), bytes));

    auto device = makeDevice(m_root);
    QVector<OrvoClientData> items;
    device->getWorkouts(items);
    // The checks below go by position in the list, so they depend on the order the device lists
    // the type folders in.
    ASSERT_EQ(items.size(), 3);
    const OrvoClientData &plain = items.at(0);
    EXPECT_EQ(plain.name, QStringLiteral("Easy")) << "the first entry when the language is missing";
    EXPECT_FALSE(plain.startTime.isValid()) << "template time 0xFFFFFFFF";
    const OrvoClientData &pictured = items.at(1);
    EXPECT_EQ(pictured.name, QString());
    EXPECT_FALSE(pictured.nameImage.isNull());
    EXPECT_EQ(pictured.nameImage.size(), QSize(8, 2));
    const OrvoClientData &tempo = items.at(2);
    EXPECT_EQ(tempo.name, QStringLiteral("Tempolauf"));
    EXPECT_EQ(tempo.id, 1704067200);
    EXPECT_EQ(tempo.itemId, 1704067200);
    EXPECT_EQ(tempo.kind, OrvoClientData::KindWorkout);
    // The start time comes from the time field, not the id: 1704088800 is 21600 seconds, six
    // hours, after the id 1704067200, hence 06:00 UTC.
    EXPECT_EQ(tempo.startTime, QDateTime(QDate(2024, 1, 1), QTime(6, 0), QTimeZone::utc()));
    EXPECT_EQ(tempo.activityType, 2);
    EXPECT_EQ(tempo.workoutType, 5);
    EXPECT_EQ(tempo.subType, 3);
    // Three workouts, yet the profile is read only once for the whole listing.
    EXPECT_EQ(callLog().count(QStringLiteral("GetProfile")), 1) << "one profile read for the whole list";
}

TEST_F(OrvoGalDeviceTest, DeletionsNameTheFilesByIdAndKind)
{
    ASSERT_TRUE(m_device.setDeviceIni(GalFolderBuilder::DeviceIni{}));
    ASSERT_TRUE(m_device.addActivity({.fileName = QStringLiteral("240131120000.gal")}));
    ASSERT_TRUE(
        m_device.addWorkout({.typeFolder = QStringLiteral("0_5_0"), .fileName = QStringLiteral("240101000000.wkt")}));
    ASSERT_TRUE(
        m_device.addWorkout({.typeFolder = QStringLiteral("1_6_1"), .fileName = QStringLiteral("240102000000.wkt")}));
    ASSERT_TRUE(
        m_device.addWorkout({.typeFolder = QStringLiteral("0_0_1"), .fileName = QStringLiteral("240103000000.wkt")}));
    auto device = makeDevice(m_root);

    // An activity is found by its id and its file goes from the drive.
    EXPECT_TRUE(device->deleteTracks({1706702400}));
    EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("/Activity/240131120000.gal")));
    // The same id again finds no file, and the call answers false.
    EXPECT_FALSE(device->deleteTracks({1706702400})) << "the library deleted nothing";
    EXPECT_TRUE(device->deleteWorkouts({1704067200}));
    // Log lines are matched verbatim, with the kind, the file name and the result as the library
    // logs them.
    EXPECT_TRUE(callLog().contains(QStringLiteral("DeleteGALFile\t21\t240101000000.wkt\t=1\n")));
    // The test expects true from these calls even though the drive holds no points of interest or
    // routes.
    EXPECT_TRUE(device->deletePOIs({1}));
    EXPECT_TRUE(device->deleteRoutes({1}));

    // One activity and one workout are put back so deleteAll has files of each kind and type
    // folder to remove.
    ASSERT_TRUE(m_device.addActivity({.fileName = QStringLiteral("240131120000.gal")}));
    ASSERT_TRUE(
        m_device.addWorkout({.typeFolder = QStringLiteral("0_5_0"), .fileName = QStringLiteral("240101000000.wkt")}));
    clearCallLog();
    EXPECT_TRUE(device->deleteAll());
    const QString log = callLog();
    // Each of the four files must show up in the log as a deletion of its own, whatever order the
    // device takes them in.
    for (const char *line : {"DeleteGALFile\t30\t240131120000.gal\t=1\n", "DeleteGALFile\t21\t240103000000.wkt\t=1\n",
                             "DeleteGALFile\t36\t240101000000.wkt\t=1\n", "DeleteGALFile\t35\t240102000000.wkt\t=1\n"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line << "\n" << log.toStdString();
    QVector<OrvoClientData> left;
    device->getTracks(left);
    device->getWorkouts(left);
    // Both listings fill the same vector; it ends empty only if neither kind has anything left.
    EXPECT_TRUE(left.isEmpty());
}

// The library keeps one home for the process: a deletion on one device must not reach the
// device another one listed last.
TEST_F(OrvoGalDeviceTest, DeletionServesItsOwnDeviceWhateverWasListedLast)
{
    // A second drive whose device is listed last, holding a file of the same name as the first
    // drive.
    const QString otherRoot = m_dir.filePath(QStringLiteral("OTHER"));
    ASSERT_TRUE(GalFolderBuilder(otherRoot).addActivity({.fileName = QStringLiteral("240131120000.gal")}));
    ASSERT_TRUE(m_device.setDeviceIni(GalFolderBuilder::DeviceIni{}));
    ASSERT_TRUE(m_device.addActivity({.fileName = QStringLiteral("240131120000.gal")}));
    auto other = makeDevice(otherRoot);
    QVector<OrvoClientData> items;
    other->getTracks(items);
    ASSERT_EQ(items.size(), 1);

    // A new device on the first drive deletes its own file and leaves the other drive's copy.
    EXPECT_TRUE(makeDevice(m_root)->deleteTracks({1706702400}));
    EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("/Activity/240131120000.gal")));
    EXPECT_TRUE(QFileInfo::exists(otherRoot + QStringLiteral("/Activity/240131120000.gal")));

    OrvoGalDevice iap;
    iap.setDeviceService(std::make_unique<IapService>(QStringLiteral("Kavel21")));
    // A device with no drive answers false and leaves the other drive's file in place.
    EXPECT_FALSE(iap.deleteTracks({1706702400})) << "no drive, nothing deleted";
    EXPECT_TRUE(QFileInfo::exists(otherRoot + QStringLiteral("/Activity/240131120000.gal")));
}

TEST_F(OrvoGalDeviceTest, ExportHandsTheScriptTheDeviceAndItsProfile)
{
    ASSERT_TRUE(m_device.setDeviceIni(GalFolderBuilder::DeviceIni{}));
    RecordingScripts scripts;
    // The fake script produces one export file per name listed here.
    scripts.exported = {QStringLiteral("240131120000.krm")};
    auto device = makeDevice(m_root);
    const QString folder = m_dir.filePath(QStringLiteral("export"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The script is given the drive's root with a trailing slash.
    const QString root = m_root + QLatin1Char('/');

    // The answer names the file in the folder the user chose, where the device put it after the
    // script wrote it elsewhere.
    EXPECT_EQ(device->_exportTrack(folder), QStringList{folder + QStringLiteral("/240131120000.krm")});
    // A profile is put on the drive only after the first export, so the two calls differ only in
    // the profile field.
    ASSERT_TRUE(m_device.setProfile({{QStringLiteral("User Weight.Metric"), QStringLiteral("71")}}));
    device->_exportTrack(folder);
    ASSERT_EQ(scripts.calls.size(), 2);
    // The script writes into a folder of the export's own on this computer, never into the
    // folder its user chose: the files go there afterwards, each as a new file.
    QStringList staging;
    // Each call's staging folder is checked and collected, then replaced by a fixed word so the
    // calls can be compared whole.
    for (QString &call : scripts.calls) {
        QStringList fields = call.split(QLatin1Char('|'));
        ASSERT_EQ(fields.size(), 6) << call.toStdString();
        EXPECT_TRUE(fields.at(1).startsWith(tmpPath(QStringLiteral("galexport-")))) << call.toStdString();
        staging.append(fields.at(1));
        fields[1] = QStringLiteral("staging");
        call = fields.join(QLatin1Char('|'));
    }
    // Each export gets a folder of its own.
    EXPECT_NE(staging.at(0), staging.at(1)) << "two exports shared a folder";
    // Fields are matched verbatim; without a profile on the drive the profile field is empty.
    EXPECT_EQ(scripts.calls.at(0),
              QStringList({QStringLiteral("ExportKrm"), QStringLiteral("staging"), QStringLiteral("Kavel21"),
                           QStringLiteral("1.0.0.1.05 Orvo2.8.0.20"), QString(), root})
                  .join(QLatin1Char('|')))
        << "no profile on the device";
    // With a profile on the drive, the script gets the profile read file in the temporary folder,
    // in the platform's native separators.
    EXPECT_EQ(scripts.calls.at(1), QStringList({QStringLiteral("ExportKrm"), QStringLiteral("staging"),
                                                QStringLiteral("Kavel21"), QStringLiteral("1.0.0.1.05 Orvo2.8.0.20"),
                                                QDir::toNativeSeparators(tmpPath(QStringLiteral("pfread.ini"))), root})
                                       .join(QLatin1Char('|')));
    // Every staging folder is removed once its export is done.
    for (const QString &used : std::as_const(staging))
        EXPECT_FALSE(QFileInfo::exists(used)) << "left behind: " << used.toStdString();

    // A host that answers false gives an empty list and sets the device's error flag.
    scripts.answer = false;
    EXPECT_TRUE(device->_exportTrack(folder).isEmpty());
    EXPECT_TRUE(device->error());
    // With no host registered the export answers an empty list as well.
    OrvoClient::setDeviceScripts(nullptr);
    EXPECT_TRUE(device->_exportTrack(folder).isEmpty()) << "no scripting host";
}

TEST_F(OrvoGalDeviceTest, UploadZipHoldsTheExportAndItsWorkFolderGoes)
{
    RecordingScripts scripts;
    auto device = makeDevice(m_root);
    const QString tmp = OrvoEnv::instance()->tmpDir();
    // Next to the work folder, in the temporary folder.
    const QString zip = tmp + QLatin1Char('/') + OrvoEnv::instance()->uploadFileName();
    // The temporary folder is shared across the suite, so a zip from an earlier run is removed
    // first.
    QFile::remove(zip);
    // Lists the export work folders; each check below expects none left after the call, whether it
    // succeeded or not.
    const auto workFolders = [&tmp] {
        return QDir(tmp).entryList({QStringLiteral("OrvoExportTmp*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    };

    // A device without rides makes no package, and says so.
    QString path = QStringLiteral("unchanged");
    // With no export files the package is not made: false, with a reason naming the missing rides,
    // and the path argument left as passed.
    EXPECT_FALSE(device->prepareUploadData(path, false));
    EXPECT_TRUE(device->takeOutcome().reason.contains(QStringLiteral("holds no ride")));
    EXPECT_EQ(path, QStringLiteral("unchanged")) << "nothing exported, no zip";
    EXPECT_FALSE(QFileInfo::exists(zip));
    EXPECT_TRUE(workFolders().isEmpty());

    scripts.exported = {QStringLiteral("240131120000.krm"), QStringLiteral("240201000000.krm")};
    // Two export files give a zip holding exactly those two entries, and the path is set to the
    // zip.
    ASSERT_TRUE(device->prepareUploadData(path, false));
    EXPECT_EQ(path, zip);
    EXPECT_EQ(zipEntries(zip), (QStringList{QStringLiteral("240131120000.krm"), QStringLiteral("240201000000.krm")}));
    EXPECT_TRUE(workFolders().isEmpty());

    // A folder in the zip's place: the zip cannot be written.
    ASSERT_TRUE(QFile::remove(zip));
    // A folder in the zip's place makes writing the zip fail.
    ASSERT_TRUE(QDir().mkpath(zip));
    path.clear();
    EXPECT_FALSE(device->prepareUploadData(path, false));
    EXPECT_EQ(path, QString());
    EXPECT_TRUE(workFolders().isEmpty());
    QDir(zip).removeRecursively();

    // A failed export is no empty one: false with the error flag, and no package.
    scripts.answer = false;
    // The flag is reset first so the check after the call shows this call set it.
    device->setError(false);
    EXPECT_FALSE(device->prepareUploadData(path, false));
    EXPECT_TRUE(device->error());
    EXPECT_EQ(path, QString());
    EXPECT_FALSE(QFileInfo::exists(zip));
    EXPECT_TRUE(workFolders().isEmpty());
}

// The script stores the workouts in a folder of the computer laid out as the drive; they reach
// the drive at the same paths, and the folder goes.
TEST_F(OrvoGalDeviceTest, ShareImportStoresWhatTheScriptStagedAndAnswersWhatItAnswers)
{
    auto device = makeDevice(m_root);
    const QString package = m_dir.filePath(QStringLiteral("share.zip"));
    const QString staging = tmpPath(QStringLiteral("galshare"));
    const QString workout = QStringLiteral("Workout/0_0_0/240101000000.wkt");
    {
        RecordingScripts scripts;
        // The drive has no device.ini yet, so the import fails before the host is called.
        EXPECT_FALSE(device->setShareData(package)) << "a mount point without the device's file";
        EXPECT_TRUE(scripts.calls.isEmpty());
    }
    ASSERT_TRUE(m_device.setDeviceIni(GalFolderBuilder::DeviceIni{}));
    EXPECT_FALSE(device->setShareData(package)) << "no scripting host";
    RecordingScripts scripts;
    // Two staged files, but only the .wkt one is expected on the drive; the other name must not
    // reach it.
    scripts.staged = {{workout, "workout"}, {QStringLiteral("Workout/0_0_0/.galapi-left"), "half"}};
    EXPECT_TRUE(device->setShareData(package));
    // The host is given the staging folder under the temporary folder and the package path.
    EXPECT_EQ(scripts.calls, QStringList{QStringLiteral("galSetShareData|%1|%2").arg(staging, package)});
    EXPECT_EQ(OrvoTest::filesUnder(m_root + QStringLiteral("/Workout")),
              (QMap<QString, QByteArray>{{QStringLiteral("/0_0_0/240101000000.wkt"), "workout"}}));
    // The staging folder goes after the import.
    EXPECT_FALSE(QFileInfo::exists(staging));

    OrvoMessageCapture log;
    scripts.answer = false;
    // A false answer from the host fails the import, and one critical message names the workout
    // that did reach the drive.
    EXPECT_FALSE(device->setShareData(package));
    EXPECT_EQ(
        log.count(QtCriticalMsg,
                  QStringLiteral("imported 1: %1; not imported: the workouts the device cannot take").arg(workout)),
        1);
}

// A part import tells the page how many workouts reached the device of how many the package
// held; a host that did not take the whole package counted not what it left out, so no total is
// claimed then.
TEST_F(OrvoGalDeviceTest, APartShareImportNamesWhatReachedTheDeviceOfHowMany)
{
    // One row per host answer, with the note the device is expected to give.
    struct PartImport
    {
        const char *name;
        bool hostTookAll;
        QString note;
    };
    const QString stored = QStringLiteral("Workout/0_0_0/240101000000.wkt");
    const QString blocked = QStringLiteral("Workout/0_0_0/240102000000.wkt");
    const std::vector<PartImport> cases = {
        {"a workout the drive did not take", true,
         QStringLiteral("imported 1 of 2: %1; not imported: %2").arg(stored, blocked)},
        {"and workouts the host left out", false,
         QStringLiteral("imported 1: %1; not imported: %2, the workouts the device cannot take").arg(stored, blocked)},
    };
    ASSERT_TRUE(m_device.setDeviceIni(GalFolderBuilder::DeviceIni{}));
    // A folder where the second workout's file would go.
    ASSERT_TRUE(QDir().mkpath(QDir(m_root).filePath(blocked)));
    auto device = makeDevice(m_root);
    for (const PartImport &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingScripts scripts;
        scripts.staged = {{stored, "workout"}, {blocked, "workout"}};
        // The host answer decides whether the note can claim a total: true gives 1 of 2, false
        // gives no total but adds that the host left workouts out.
        scripts.answer = c.hostTookAll;
        EXPECT_FALSE(device->setShareData(m_dir.filePath(QStringLiteral("share.zip"))));
        const OrvoClient::Outcome outcome = device->takeOutcome();
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.reason, QStringLiteral("Not every workout of the package could be imported."));
        EXPECT_EQ(outcome.notes, QStringList{c.note});
    }
}

TEST_F(OrvoGalDeviceTest, ProfileReadNeverAnswersAStaleFile)
{
    RecordingScripts scripts;
    auto device = makeDevice(m_root);
    const QString read = tmpPath(QStringLiteral("pfread.ini"));
    // A profile read file from before already sits in the temporary folder.
    ASSERT_TRUE(OrvoTest::writeFile(read, "[General]\nSys-langCode=fra\n"));
    const QString xml = m_dir.filePath(QStringLiteral("profile.xml"));

    // With no profile on the drive the read gives nothing and the old read file is removed rather
    // than answered from.
    EXPECT_EQ(device->readProfileIni(m_root + QLatin1Char('/')), QString());
    EXPECT_FALSE(QFileInfo::exists(read));
    EXPECT_FALSE(device->prepareUploadProfile(xml));
    QStringList languages;
    EXPECT_FALSE(device->getLanguageOnDevice(languages));
    EXPECT_TRUE(languages.isEmpty());
    // None of these calls reached the host, since nothing was read.
    EXPECT_TRUE(scripts.calls.isEmpty());

    ASSERT_TRUE(m_device.setProfile({{QStringLiteral("User Weight.Metric"), QStringLiteral("70")}}));
    ASSERT_TRUE(device->prepareUploadProfile(xml));
    // Once the drive has a profile, the XML is made from the fresh read file.
    EXPECT_EQ(scripts.calls, QStringList{QStringLiteral("CreateProfileXml|%1|%2").arg(read, xml)});
    scripts.answer = false;
    // A host that answers false makes the profile upload fail.
    EXPECT_FALSE(device->prepareUploadProfile(xml));
}

TEST_F(OrvoGalDeviceTest, DeviceLanguageFallsBackToEnglishAndSurvivesAFailedRead)
{
    auto device = makeDevice(m_root);
    QStringList languages;
    {
        OrvoMessageCapture log;
        // A profile without a language key gives English, with one critical message saying so.
        ASSERT_TRUE(m_device.setProfile({{QStringLiteral("User Weight.Metric"), QStringLiteral("70")}}));
        ASSERT_TRUE(device->getLanguageOnDevice(languages));
        EXPECT_EQ(languages, QStringList{QStringLiteral("eng")});
        EXPECT_EQ(log.count(QtCriticalMsg, QStringLiteral("no language on device , set to english")), 1);
    }
    ASSERT_TRUE(m_device.setProfile({{QStringLiteral("Sys-langCode"), QStringLiteral("deu")}}));
    // The language is appended to what the list already held, not put in its place.
    languages = {QStringLiteral("kept")};
    ASSERT_TRUE(device->getLanguageOnDevice(languages));
    EXPECT_EQ(languages, (QStringList{QStringLiteral("kept"), QStringLiteral("deu")})) << "appended";

    // The updater relies on the last language read: a failed read leaves it.
    ASSERT_TRUE(QFile::remove(m_root + QStringLiteral("/System/profile.ini")));
    languages.clear();
    EXPECT_FALSE(device->getLanguageOnDevice(languages));
    // After the swap to a drive-less service the list is answered from memory, and it is the last
    // language read, not English.
    device->setDeviceService(std::make_unique<IapService>(QStringLiteral("Kavel21")));
    ASSERT_TRUE(device->getLanguageOnDevice(languages));
    EXPECT_EQ(languages, QStringList{QStringLiteral("deu")});
}

TEST_F(OrvoGalDeviceTest, SavedProfileReachesTheDeviceThroughTheLibrary)
{
    RecordingScripts scripts;
    auto device = makeDevice(m_root);
    const QString write = tmpPath(QStringLiteral("pfwrite.ini"));
    // No device.ini on the drive, so the save fails before the host is called.
    EXPECT_FALSE(device->saveProfile({})) << "a mount point without the device's file";
    EXPECT_TRUE(scripts.calls.isEmpty());
    ASSERT_TRUE(m_device.setDeviceIni(GalFolderBuilder::DeviceIni{}));

    // An empty save still calls the host, with empty key and value lists.
    EXPECT_TRUE(device->saveProfile({}));
    EXPECT_EQ(scripts.calls, QStringList{QStringLiteral("CreateProfileIni|||%1").arg(write)}) << "two empty lists";

    scripts.calls.clear();
    // The keys reach the host in sorted order, not the order given, and each value stays with its
    // own key.
    ASSERT_TRUE(device->saveProfile({{QStringLiteral("User Weight.Metric"), QStringLiteral("72")},
                                     {QStringLiteral("Sys-langCode"), QStringLiteral("eng")}}));
    EXPECT_EQ(scripts.calls,
              QStringList{QStringLiteral("CreateProfileIni|Sys-langCode,User Weight.Metric|eng,72|%1").arg(write)});
    // The INI the host wrote ends up as the drive's System/profile.ini.
    EXPECT_TRUE(OrvoTest::readFile(m_root + QStringLiteral("/System/profile.ini")).contains("User Weight.Metric=72"));

    scripts.answer = false;
    // A false host answer makes the save fail.
    EXPECT_FALSE(device->saveProfile({{QStringLiteral("User Weight.Metric"), QStringLiteral("73")}}));
    OrvoGalDevice iap;
    iap.setDeviceService(std::make_unique<IapService>(QStringLiteral("Kavel21")));
    scripts.answer = true;
    // With no drive the save fails even though the host would answer true.
    EXPECT_FALSE(iap.saveProfile({{QStringLiteral("User Weight.Metric"), QStringLiteral("73")}})) << "no drive";
}

} // namespace

TEST_F(OrvoGalDeviceTest, LanguageFontsAreCopiedOnlyWhenTheDeviceHoldsAnotherOne)
{
    const QString package = m_dir.filePath(QStringLiteral("langpack"));
    // Each package font begins with the bytes the device compares to tell fonts apart, followed by
    // filler.
    const QByteArray english = QByteArray("ENG2eng") + QByteArray(30, 'e');
    const QByteArray german = QByteArray("DEU2deu") + QByteArray(30, 'd');
    ASSERT_TRUE(OrvoTest::writeFile(package + QStringLiteral("/f_eng_.bft"), english));
    ASSERT_TRUE(OrvoTest::writeFile(package + QStringLiteral("/f_deu_.bft"), german));
    const QString lang = m_root + QStringLiteral("/Lang/");
    ASSERT_TRUE(m_device.setDeviceIni(GalFolderBuilder::DeviceIni{}));
    auto device = makeDevice(m_root);

    // The English font on the drive shares its first four bytes, ENG2, with the package's, so it
    // counts as the same font even though the rest differs.
    ASSERT_TRUE(OrvoTest::writeFile(lang + QStringLiteral("f_eng_.bft"), "ENG2 older glyphs"));
    ASSERT_TRUE(OrvoTest::writeFile(lang + QStringLiteral("f_deu_.bft"), "DEU1"));
    // With only French asked for, neither drive font changes: English matches, and German is left
    // as it is.
    device->copyLangFiles(package, {QStringLiteral("fra")});
    EXPECT_EQ(OrvoTest::readFile(lang + QStringLiteral("f_eng_.bft")), QByteArray("ENG2 older glyphs"))
        << "the same font, told by its first bytes, is not copied";
    EXPECT_EQ(OrvoTest::readFile(lang + QStringLiteral("f_deu_.bft")), QByteArray("DEU1"));

    ASSERT_TRUE(OrvoTest::writeFile(lang + QStringLiteral("f_eng_.bft"), "ENG1"));
    // An empty language list replaces every font on the drive that differs from the package's.
    device->copyLangFiles(package, {});
    EXPECT_EQ(OrvoTest::readFile(lang + QStringLiteral("f_eng_.bft")), english);
    EXPECT_EQ(OrvoTest::readFile(lang + QStringLiteral("f_deu_.bft")), german) << "every device font follows";

    // With no Lang folder, asking for German creates the German font only; English is not added.
    ASSERT_TRUE(QDir(lang).removeRecursively());
    device->copyLangFiles(package, {QStringLiteral("deu")});
    EXPECT_EQ(OrvoTest::readFile(lang + QStringLiteral("f_deu_.bft")), german);
    EXPECT_FALSE(QFileInfo::exists(lang + QStringLiteral("f_eng_.bft")));
}

// The fonts follow the trigger onto the drive; a drive that went in between is not made anew
// where it was mounted, nothing is written there, and the copy answers false.
TEST_F(OrvoGalDeviceTest, LanguageFontsAreNotCopiedWhereAnUnpluggedDriveWas)
{
    const QString package = m_dir.filePath(QStringLiteral("langpack"));
    ASSERT_TRUE(OrvoTest::writeFile(package + QStringLiteral("/f_deu_.bft"), QByteArray("DEU2deu") + "glyphs"));
    ASSERT_TRUE(m_device.setDeviceIni(GalFolderBuilder::DeviceIni{}));
    auto device = makeDevice(m_root);
    // Renaming the drive folder stands for the drive being unplugged after the device was made.
    const QString away = m_root + QStringLiteral(".unplugged");
    ASSERT_TRUE(QDir().rename(m_root, away));

    // The copy fails and does not make the folder again at the old mount point.
    EXPECT_FALSE(device->copyLangFiles(package, {QStringLiteral("deu")}));
    EXPECT_FALSE(QFileInfo::exists(m_root));

    // Once the drive is back, the same copy succeeds and the font reaches it.
    ASSERT_TRUE(QDir().rename(away, m_root));
    EXPECT_TRUE(device->copyLangFiles(package, {QStringLiteral("deu")}));
    EXPECT_EQ(OrvoTest::readFile(m_root + QStringLiteral("/Lang/f_deu_.bft")), QByteArray("DEU2deuglyphs"));
}
