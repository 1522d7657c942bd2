/*
 * Tests, against an emulated flash device, how the Kavel30 client writes a language image, reads
 * the language directory back, runs the language and IAP updates and restores factory images. Each
 * test builds a Kavel35 flash image, loads a language area into the emulator, drives a client made
 * over it, then checks the emulator's memory, its command log and the captured log messages.
 * Helpers build language files, directory areas and zip packages. The fixture installs virtual
 * device waits for each test and turns the saved-image setting back off afterwards.
 */
#include "FixtureBytes.h"
#include "FixtureZip.h"
#include "Kavel35Emulator.h"
#include "OrvoMessageCapture.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"
#include "ProfileFixtures.h"

#include "device/OrvoSaveFileChooser.h"
#include "device/OrvoVirtualDeviceWaits.h"
#include "devices/psf14/OrvoPulmor30.h"
#include "env/OrvoEnv.h"

#include <gtest/gtest.h>

using namespace Kavel35;

namespace {

// The user record that every device image in this file is built with; its numbers go to the image
// builder unchanged.
const ProfileFixtures::UserRecord kUser{1, 40, 0, 175, 69, 70.5f, 155, 180};
// Size of each language area the tests build and compare: 0x79000 is 495616 bytes, which is 242
// blocks of 2048.
constexpr qsizetype kArea = 0x79000;
// First word of a language directory, stored little-endian. The client is expected to write it at
// the start of the header it builds.
constexpr quint32 kMagic = 0x77A0B2C3;

// Each device in this file starts from this full image of the Kavel35 model with the sample
// content.
QByteArray kavel35Image()
{
    return PsfImage14Builder::flashImage(PsfImage14Builder::Model::Kavel35, PsfImage14Builder::sampleContent(), kUser);
}

// A language file: its first word, its code in bytes 4 to 6, then its text.
QByteArray languageFile(const QByteArray &code, const QByteArray &text)
{
    // Every file starts with the same word. The success path expects the client to copy it into
    // bytes 4 to 7 of the header.
    return QByteArray::fromHex("A1B2C3D4") + code + text;
}

// A language area holding a directory at offset with the codes.
QByteArray areaWithDirectory(qsizetype offset, const QList<QByteArray> &codes)
{
    // 0xFF stands for erased flash. The directory gets the magic at offset, a one-byte count at
    // offset + 8 and three-byte codes from offset + 9. For example, {"eng", "ger"} at 0 fills
    // bytes 9 to 14, and bytes 4 to 7 stay 0xFF.
    QByteArray area(kArea, '\xFF');
    FixtureBytes::putU32Le(area, offset, kMagic);
    area[offset + 8] = char(codes.size());
    for (qsizetype k = 0; k < codes.size(); ++k)
        area.replace(offset + 9 + 3 * k, 3, codes.at(k));
    return area;
}

// EXPECT rather than ASSERT: a failed write is reported, but the path is still returned and the
// test goes on.
QString writeZip(const OrvoTest::OutputDir &dir, const QString &name, const QList<FixtureZip::Entry> &entries)
{
    const QString path = dir.filePath(name);
    EXPECT_TRUE(OrvoTest::writeFile(path, FixtureZip::storedArchive(entries)));
    return path;
}

// Byte 6 of each command block is read as its area. Only writes count, and a run of writes to one
// area counts once, because each write is compared with the last area appended. For example,
// writes to 12, 12, 1, 10, 10 and 0, with reads between them, give {12, 1, 10, 0}.
QList<int> areasOf(const OrvoEmulatedFlashDevice &device)
{
    QList<int> areas;
    for (const auto &command : device.commandLog()) {
        const int area = quint8(command.cdb[6]);
        if (quint8(command.cdb[0]) == kWrite && (areas.isEmpty() || areas.last() != area))
            areas.append(area);
    }
    return areas;
}

// Stands in for the save dialog: it keeps title|proposedName|filter in asked and answers a fixed
// path, so a test can check both the question and the file.
class FixedChooser : public OrvoSaveFileChooser
{
public:
    explicit FixedChooser(QString path)
        : m_path(std::move(path))
    {}
    QString chooseSaveFile(const QString &title, const QString &proposedName, const QString &filter) override
    {
        asked = title + QLatin1Char('|') + proposedName + QLatin1Char('|') + filter;
        return m_path;
    }
    QString asked;

private:
    QString m_path;
};

class OrvoKavel30LanguageTest : public ::testing::Test
{
protected:
    void SetUp() override { OrvoDeviceWaits::install(&m_waits); }
    // TearDown runs even when an ASSERT ends the test body, so the setting switched on by the
    // saved-image test never reaches later tests.
    void TearDown() override
    {
        OrvoDeviceWaits::install(nullptr);
        OrvoEnv::instance()->setGroupValue(QStringLiteral("Kavel35"), QStringLiteral("savelangeageimage"),
                                           QStringLiteral("0"));
    }

    // Built with a fixed UTC time, so the waits do not depend on the wall clock.
    OrvoVirtualDeviceWaits m_waits{QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC)};
    OrvoTest::OutputDir m_dir;
    // Each test process has its own temporary folder: parallel runs must not empty each other's.
    const OrvoTest::UserFolderScope m_userFolder;
};

} // namespace

// A language write takes only the package of the device's own model, and only when it holds a
// file of each language asked: an image without one would drop that language from the device.
// Otherwise nothing is written and the log names what is missing.
TEST_F(OrvoKavel30LanguageTest, TheImageHoldsEveryRequestedLanguageOrNothingIsWritten)
{
    // The 20 bytes are not a multiple of 16, so the header is expected at 32, after 12 zero bytes.
    const QByteArray base = QByteArray("BASE-IMAGE-OF-20-BYT");
    const QByteArray english = languageFile("eng", "English text");
    // One good file under an upper-case name, one of 5 bytes, one whose code is fra under a spa
    // name, and an unrelated entry. Only the English file qualifies.
    const QString own = writeZip(m_dir, QStringLiteral("lang.zip"),
                                 {{"Quilma.bin", base},
                                  {"text_ENG_1.lng", english},
                                  {"text_ger_1.lng", "short"},
                                  {"text_spa_1.lng", languageFile("fra", "Texte")},
                                  {"readme.txt", "x"}});
    // This package holds kosmir.bin instead of the Quilma base, so the log is expected to name
    // QUILMA.bin.
    const QString otherModel =
        writeZip(m_dir, QStringLiteral("other.zip"), {{"kosmir.bin", base}, {"text_eng_1.lng", english}});
    struct Case
    {
        const char *name;
        QString package;
        QStringList codes;
        // What the log names.
        const char *named;
    };
    const std::vector<Case> cases = {
        {"a language without a file", own, {"eng", "fre"}, "fre"},
        {"a language file shorter than 7 bytes", own, {"eng", "ger"}, "ger"},
        {"a language file holding another language", own, {"eng", "spa"}, "spa"},
        {"another model's package", otherModel, {"eng"}, "QUILMA.bin"},
        {"no language", own, {}, "no language"},
    };
    // Every case starts from a fresh device holding eng and ger, so a write in one case cannot
    // hide behind another.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto device = makeDevice(kavel35Image());
        device->loadMemory(kLanguage, areaWithDirectory(0, {"eng", "ger"}));
        auto client = makeClient(device);
        QStringList names;
        // Unpacking succeeds even with bad entries. The refusal is expected only at
        // setDefLanguage.
        ASSERT_TRUE(client->unpackLanguagePackage(c.package, names));
        OrvoMessageCapture capture;
        EXPECT_FALSE(client->setDefLanguage(c.codes));
        EXPECT_TRUE(commands(*device, kWrite, 12).isEmpty()) << "nothing is written";
        // The area is compared byte for byte with its starting content, not just checked for
        // writes.
        EXPECT_EQ(device->memory(kLanguage), areaWithDirectory(0, {"eng", "ger"}));
        EXPECT_TRUE(capture.contains(QtCriticalMsg, QLatin1String(c.named)));
    }

    auto device = makeDevice(kavel35Image());
    auto client = makeClient(device);
    QStringList names;
    ASSERT_TRUE(client->unpackLanguagePackage(own, names));
    EXPECT_TRUE(names.contains(QStringLiteral("English")));
    ASSERT_TRUE(client->setDefLanguage({QStringLiteral("eng")}));
    const QByteArray area = device->memory(kLanguage);
    EXPECT_EQ(area.left(20), base);
    EXPECT_EQ(area.mid(20, 12), QByteArray(12, '\0')) << "the base image fills 16-byte steps";
    // The header is expected to be 229 bytes at 32. The u32 at 69 holds 229, the offset of the
    // file within the header, and the u32 at 149 holds the file size. The English file therefore
    // starts at 32 + 229 = 261.
    const QByteArray header = area.mid(32, 229);
    EXPECT_EQ(FixtureBytes::getU32Le(header, 0), kMagic);
    EXPECT_EQ(header.mid(4, 4), QByteArray::fromHex("A1B2C3D4"));
    EXPECT_EQ(quint8(header[8]), 1);
    EXPECT_EQ(header.mid(9, 3), QByteArray("eng"));
    EXPECT_EQ(FixtureBytes::getU32Le(header, 69), 229u);
    EXPECT_EQ(FixtureBytes::getU32Le(header, 149), quint32(english.size()));
    EXPECT_EQ(area.mid(32 + 229, english.size()), english);
    // One write per 2048 bytes over the whole area: 495616 / 2048 = 242.
    EXPECT_EQ(commands(*device, kWrite, 12).size(), kArea / 2048);

    QStringList codes;
    ASSERT_TRUE(client->getLanguageOnDevice(codes)) << "read again after the write";
    EXPECT_EQ(codes, QStringList{"eng"});
}

TEST_F(OrvoKavel30LanguageTest, TheDeviceListsTheLaterDirectoryAndAFailedReadIsNotKept)
{
    auto device = makeDevice(kavel35Image());
    // A directory at 0 with jpn, and a second one copied in at 4096. The client is expected to
    // list the second.
    QByteArray area = areaWithDirectory(0, {"jpn"});
    const QByteArray later = areaWithDirectory(4096, {"eng", "xyz", "ger"});
    area.replace(4096, 229, later.mid(4096, 229));
    device->loadMemory(kLanguage, area);
    auto client = makeClient(device);
    // The first command fails, so the first read fails and must leave codes empty. The second read
    // then succeeds, which shows the failure was not kept.
    device->failCommand(1);
    QStringList codes;
    EXPECT_FALSE(client->getLanguageOnDevice(codes));
    EXPECT_TRUE(codes.isEmpty());
    ASSERT_TRUE(client->getLanguageOnDevice(codes));
    EXPECT_EQ(codes, QStringList({"eng", "ger"})) << "xyz is no language";
}

TEST_F(OrvoKavel30LanguageTest, AnImageLargerThanTheAreaIsRefusedAndASavedOneGoesToTheChosenFile)
{
    auto device = makeDevice(kavel35Image());
    auto client = makeClient(device);
    QStringList names;
    // A base of kArea - 100 bytes plus the header and file cannot fit the area, so the write is
    // refused before any command.
    ASSERT_TRUE(client->unpackLanguagePackage(
        writeZip(m_dir, QStringLiteral("big.zip"),
                 {{"quilma.bin", QByteArray(kArea - 100, 'b')}, {"t_eng_.lng", languageFile("eng", "text")}}),
        names));
    EXPECT_FALSE(client->setDefLanguage({QStringLiteral("eng")}));
    EXPECT_TRUE(device->commandLog().isEmpty());

    ASSERT_TRUE(client->unpackLanguagePackage(
        writeZip(m_dir, QStringLiteral("small.zip"),
                 {{"quilma.bin", QByteArray(16, 'b')}, {"t_eng_.lng", languageFile("eng", "text")}}),
        names));
    // With this setting on, the image goes to the chosen file, and the device's log stays empty.
    OrvoEnv::instance()->setGroupValue(QStringLiteral("Kavel35"), QStringLiteral("savelangeageimage"),
                                       QStringLiteral("1"));
    FixedChooser chooser(m_dir.filePath(QStringLiteral("saved.bin")));
    OrvoSaveFileChooser::install(&chooser);
    const bool saved = client->setDefLanguage({QStringLiteral("eng")});
    // Uninstalled before the ASSERT, so a failure cannot leave the stack-allocated chooser
    // installed.
    OrvoSaveFileChooser::install(nullptr);
    ASSERT_TRUE(saved);
    EXPECT_EQ(chooser.asked, QStringLiteral("Save Quilma file...|Quilma.bin|*.bin"));
    const QByteArray file = OrvoTest::readFile(m_dir.filePath(QStringLiteral("saved.bin")));
    EXPECT_EQ(file.size(), kArea);
    // A 16-byte base is already a whole 16-byte step, so the magic sits right at 16.
    EXPECT_EQ(FixtureBytes::getU32Le(file, 16), kMagic);
    EXPECT_TRUE(device->commandLog().isEmpty());
}

TEST_F(OrvoKavel30LanguageTest, TheLanguageUpdateKeepsTheDevicesLanguagesOrFallsBackToEnglish)
{
    // The release.ini entry carries MinOrvoVer, which a successful update is expected to store.
    const QString package = writeZip(m_dir, QStringLiteral("update.zip"),
                                     {{"quilma.bin", QByteArray(16, 'b')},
                                      {"t_eng_.lng", languageFile("eng", "english")},
                                      {"t_ger_.lng", languageFile("ger", "german")},
                                      {"release.ini", "[Update]\nMinOrvoVer=0.0.1\n"}});
    struct Case
    {
        const char *name;
        QByteArray area;
        QByteArray codes;
    };
    const std::vector<Case> cases = {
        {"a device with German", areaWithDirectory(0, {"ger"}), "ger"},
        {"an erased language area", QByteArray(kArea, '\xFF'), "eng"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto device = makeDevice(kavel35Image());
        device->loadMemory(kLanguage, c.area);
        auto client = makeClient(device);
        // The fallback is the device language the family starts with.
        EXPECT_EQ(client->deviceLanguage(), QStringLiteral("eng"));
        ASSERT_TRUE(client->_updateTotal(package, QString()));
        const QByteArray area = device->memory(kLanguage);
        // With the 16-byte base, the directory starts at 16. Its count is 1 and its code is the
        // one the device held, or eng when the area is erased.
        EXPECT_EQ(quint8(area[16 + 8]), 1);
        EXPECT_EQ(area.mid(16 + 9, 3), c.codes);
    }
    OrvoEnv *env = OrvoEnv::instance();
    EXPECT_EQ(env->getGroupValue(QStringLiteral("Kavel35"), QStringLiteral("MinOrvoVer"), QString()),
              QStringLiteral("0.0.1"));
    // Cleared so the next test can check that a failed update stores nothing.
    env->setGroupValue(QStringLiteral("Kavel35"), QStringLiteral("MinOrvoVer"), QString());
}

// The language update writes the languages the device holds from the new package: a package
// that lacks one of them, a package of another model, or a language area that does not read
// (no list of what the device holds) write nothing, and the log says why.
TEST_F(OrvoKavel30LanguageTest, TheLanguageUpdateWritesNothingThatWouldDropALanguageOfTheDevice)
{
    const QString withoutFrench = writeZip(m_dir, QStringLiteral("update.zip"),
                                           {{"quilma.bin", QByteArray(16, 'b')},
                                            {"t_eng_.lng", languageFile("eng", "english")},
                                            {"t_ger_.lng", languageFile("ger", "german")}});
    const QString otherModel = writeZip(m_dir, QStringLiteral("other.zip"),
                                        {{"kosmir.bin", QByteArray(16, 'k')},
                                         {"t_eng_.lng", languageFile("eng", "english")},
                                         {"t_fra_.lng", languageFile("fra", "french")}});
    struct Case
    {
        const char *name;
        QString package;
        bool areaReads;
        const char *named;
    };
    const std::vector<Case> cases = {
        {"a package without one of the device's languages", withoutFrench, true, "fra"},
        {"another model's package", otherModel, true, "QUILMA.bin"},
        {"a language area that does not read", withoutFrench, false, "language area was not read"},
    };
    // The device holds eng and fra. The update package lacks fra, so writing it would drop fra.
    const QByteArray held = areaWithDirectory(0, {"eng", "fra"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto device = makeDevice(kavel35Image());
        device->loadMemory(kLanguage, held);
        auto client = makeClient(device);
        // Failing the first command makes the directory read fail, so the client has no list of
        // what the device holds.
        if (!c.areaReads)
            device->failCommand(1);
        OrvoMessageCapture capture;
        EXPECT_FALSE(client->_updateTotal(c.package, QString()));
        EXPECT_TRUE(commands(*device, kWrite, 12).isEmpty()) << "nothing is written";
        EXPECT_EQ(device->memory(kLanguage), held);
        EXPECT_TRUE(capture.contains(QtCriticalMsg, QLatin1String(c.named)));
    }
    // MinOrvoVer is expected empty because every update here failed. This relies on the previous
    // test having cleared it.
    EXPECT_TRUE(OrvoEnv::instance()
                    ->getGroupValue(QStringLiteral("Kavel35"), QStringLiteral("MinOrvoVer"), QString())
                    .isEmpty());
}

TEST_F(OrvoKavel30LanguageTest, TheIapUpdateSendsTheLoaderThenTheFirmware)
{
    const QString both =
        writeZip(m_dir, QStringLiteral("both.zip"),
                 {{"IT_loader.bin", QByteArray(3000, 'l')}, {"I_firmware.bin", QByteArray(5000, 'f')}});
    const QString firmwareOnly =
        writeZip(m_dir, QStringLiteral("firmware.zip"), {{"I_firmware.bin", QByteArray(5000, 'f')}});
    auto device = makeDevice(kavel35Image());
    auto client = makeClient(device);
    ASSERT_TRUE(client->updateLaunchsec(both));
    // The loader goes out first (areas 12 and 1), then the firmware (areas 10 and 0).
    EXPECT_EQ(areasOf(*device), QList<int>({12, 1, 10, 0}));
    EXPECT_EQ(device->memory(kFirmware).left(5000), QByteArray(5000, 'f'));
    EXPECT_TRUE(OrvoEnv::instance()->isDeviceReady());

    device->clearCommandLog();
    OrvoMessageCapture capture;
    // A package without a loader fails before any command reaches the device.
    EXPECT_FALSE(client->updateLaunchsec(firmwareOnly));
    EXPECT_TRUE(capture.contains(QtCriticalMsg, QStringLiteral("write iap temp failed ")));
    EXPECT_TRUE(device->commandLog().isEmpty());

    // A Pulmor30 client for a TESKA device. It expects files prefixed L, so the I-prefixed package
    // is refused.
    auto pulmorDevice = makeDevice(kavel35Image(), "V100", "TESKA");
    auto pulmor = makeClientOf<OrvoPulmor30>(pulmorDevice, OrvoDeviceInfo{"1004", "Pulmor30", "TESKA", {}});
    // The capture opened earlier is still alive, so it also collects this message.
    EXPECT_FALSE(pulmor->updateLaunchsec(both)) << "its files start with L";
    EXPECT_TRUE(capture.contains(QtCriticalMsg, QStringLiteral("write teska iap temp failed ")));
    EXPECT_TRUE(pulmorDevice->commandLog().isEmpty());
    const QString pulmorPackage =
        writeZip(m_dir, QStringLiteral("pulmor.zip"),
                 {{"LT_loader.bin", QByteArray(100, 'l')}, {"L_fw.bin", QByteArray(100, 'f')}});
    EXPECT_TRUE(pulmor->updateLaunchsec(pulmorPackage));
    EXPECT_EQ(areasOf(*pulmorDevice), QList<int>({12, 1, 10, 0}));
}

TEST_F(OrvoKavel30LanguageTest, TheFactoryRestoreFailsWithAFailedEraseOrExternalWrite)
{
    struct Case
    {
        const char *name;
        QByteArray release;
        bool external;
        int failAt;
        bool restored;
        QList<int> areas;
    };
    // The internal image takes 2 blocks of 2048 bytes; the erase is the third command.
    const std::vector<Case> cases = {
        {"both images", QByteArray(), true, 0, true, {12, 14, 15}},
        {"release.ini without external data", "[General]\nExData=no\n", true, 0, true, {12, 14}},
        {"a failed erase", QByteArray(), true, 3, false, {12, 14}},
        {"a missing external image", QByteArray(), false, 0, false, {12, 14}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OrvoTest::OutputDir folder;
        // The internal image is written in every case. Only the external image and release.ini
        // vary.
        ASSERT_TRUE(OrvoTest::writeFile(folder.filePath(QStringLiteral("QUILMA.bin")), QByteArray(4096, 'i')));
        if (c.external) {
            ASSERT_TRUE(
                OrvoTest::writeFile(folder.filePath(QStringLiteral("QUILMAExData.bin")), QByteArray(8192, 'x')));
        }
        if (!c.release.isEmpty()) {
            ASSERT_TRUE(OrvoTest::writeFile(folder.filePath(QStringLiteral("release.ini")), c.release));
        }
        auto device = makeDevice(kavel35Image());
        auto client = makeClient(device);
        if (c.failAt > 0)
            device->failCommand(c.failAt);
        EXPECT_EQ(client->_restoreFactory(folder.path()), c.restored);
        EXPECT_EQ(areasOf(*device), c.areas);
        // The external bytes are checked only when that image was written and no release.ini could
        // have switched it off.
        if (c.restored && c.external && c.release.isEmpty()) {
            EXPECT_EQ(device->memory(kFlash).left(8192), QByteArray(8192, 'x'));
        }
    }
}
