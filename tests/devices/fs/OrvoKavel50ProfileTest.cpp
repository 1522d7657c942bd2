/*
 * Tests how the Kavel50 client merges the training and core settings files on a drive into one
 * profile map, and how it writes a profile back into them. The fixture builds a drive in a
 * temporary folder with a user file and a defaults file for each of the two applications. Each
 * test then removes or rewrites some of those files and checks getProfile, saveProfile and
 * prepareUploadProfile, reading the written XML back through OrvoProfileData. Looped cases share
 * one drive, so each iteration starts from what the one before saved, unless it rewrites the file
 * itself.
 */
#include "Kavel50TestSupport.h"
#include "OrvoMessageCapture.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "devices/fs/OrvoKavel50Profile.h"
#include "profile/OrvoProfileData.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Kavel50Test;

namespace {

const QString kTrainingUser = QStringLiteral("/morvia/applications/training/user_settings.xml");
const QString kTrainingDefaults = QStringLiteral("/morvia/applications/training/default_settings.xml");
const QString kCoreUser = QStringLiteral("/morvia/applications/core/user_settings.xml");
const QString kCoreDefaults = QStringLiteral("/morvia/applications/core/default_settings.xml");

// Parses an XML settings file into name/value pairs. It uses EXPECT rather than ASSERT because
// gtest's ASSERT macros only compile in functions returning void. A file that fails to parse is
// reported under its path and still returns whatever values were parsed.
QMap<QString, QString> readXml(const QString &path)
{
    OrvoProfileData data(path.toUtf8(), OrvoProfileData::XmlFile);
    EXPECT_TRUE(data.parse()) << path.toStdString();
    return data.values();
}

class OrvoKavel50ProfileTest : public ::testing::Test
{
protected:
    // The user file leaves "User MHR" empty so the tests can check that an empty user value falls
    // back to the default of 185. The two core files disagree on both keys, so each check shows
    // which file won.
    void SetUp() override
    {
        ASSERT_TRUE(m_drive.writeIdentity({}));
        ASSERT_TRUE(m_drive.writeSettings(kTrainingUser, {{QStringLiteral("User Name"), QStringLiteral("aiko")},
                                                          {QStringLiteral("User MHR"), QString()}}));
        ASSERT_TRUE(m_drive.writeSettings(kTrainingDefaults, {{QStringLiteral("User Name"), QStringLiteral("rider")},
                                                              {QStringLiteral("User MHR"), QStringLiteral("185")},
                                                              {QStringLiteral("User FTP"), QStringLiteral("200")}}));
        ASSERT_TRUE(m_drive.writeSettings(kCoreUser, {{QStringLiteral("unit system"), QStringLiteral("1")},
                                                      {QStringLiteral("System Language"), QStringLiteral("fra")}}));
        ASSERT_TRUE(m_drive.writeSettings(kCoreDefaults, {{QStringLiteral("unit system"), QStringLiteral("0")},
                                                          {QStringLiteral("System Language"), QStringLiteral("eng")}}));
    }

    QString file(const QString &relative) const { return m_dir.path() + relative; }

    // Member order matters here: m_dir is built before m_drive and m_client, which both take its
    // path at construction.
    const OrvoTest::UserFolderScope m_userFolder;
    OrvoTest::OutputDir m_dir;
    Kavel50Drive m_drive{m_dir.path()};
    std::unique_ptr<OrvoKavel50CR> m_client = makeClient(m_dir.path());
};

} // namespace

TEST_F(OrvoKavel50ProfileTest, UserValuesLieOverTheDefaults)
{
    QMap<QString, QString> profile;
    ASSERT_TRUE(m_client->getProfile(profile));
    EXPECT_EQ(profile.value(QStringLiteral("User Name")), QStringLiteral("aiko"));
    // The empty user value does not hide the default, so the default of 185 shows through.
    EXPECT_EQ(profile.value(QStringLiteral("User MHR")), QStringLiteral("185"));
    EXPECT_EQ(profile.value(QStringLiteral("User FTP")), QStringLiteral("200"));
    // Core "unit system" 1 in the user file is shown as "Imperial" under the profile key "Dst
    // Unit".
    EXPECT_EQ(profile.value(QStringLiteral("Dst Unit")), QStringLiteral("Imperial"));
    EXPECT_EQ(profile.value(QStringLiteral("System Language")), QStringLiteral("fra"));
}

TEST_F(OrvoKavel50ProfileTest, MissingFilesFallBackToTheDefaults)
{
    ASSERT_TRUE(QFile::remove(file(kTrainingUser)));
    ASSERT_TRUE(QFile::remove(file(kCoreUser)));
    QMap<QString, QString> profile;
    ASSERT_TRUE(m_client->getProfile(profile));
    EXPECT_EQ(profile.value(QStringLiteral("User Name")), QStringLiteral("rider"));
    // With only the core defaults left, unit system 0 reads as "Metric".
    EXPECT_EQ(profile.value(QStringLiteral("Dst Unit")), QStringLiteral("Metric"));
    EXPECT_EQ(profile.value(QStringLiteral("System Language")), QStringLiteral("eng"));

    // Once neither training file is left, both reading and preparing an upload fail.
    ASSERT_TRUE(QFile::remove(file(kTrainingDefaults)));
    EXPECT_FALSE(m_client->getProfile(profile));
    EXPECT_FALSE(m_client->prepareUploadProfile(file(QStringLiteral("/upload.xml"))));
}

TEST_F(OrvoKavel50ProfileTest, WithoutDefaultsTheUsersValuesStay)
{
    ASSERT_TRUE(QFile::remove(file(kTrainingDefaults)));
    QMap<QString, QString> profile;
    ASSERT_TRUE(m_client->getProfile(profile));
    EXPECT_EQ(profile.value(QStringLiteral("User Name")), QStringLiteral("aiko"));
    // An empty user value with no default behind it is dropped from the profile rather than kept
    // as an empty string.
    EXPECT_FALSE(profile.contains(QStringLiteral("User MHR")));
    EXPECT_EQ(profile.value(QStringLiteral("Dst Unit")), QStringLiteral("Imperial"));
}

TEST_F(OrvoKavel50ProfileTest, SaveProfileTakesOnlyProfileKeysAndSetsTheUnitSystem)
{
    struct Case
    {
        const char *name;
        QMap<QString, QString> values;
        QString unitSystem;
    };
    // The metric case should write unit system 0. The second case sends no "Dst Unit" and expects
    // "1". It also sends a language and a key outside the profile.
    const Case cases[] = {
        {"metric", {{QStringLiteral("Dst Unit"), QStringLiteral("Metric")}}, QStringLiteral("0")},
        {"without unit",
         {{QStringLiteral("User Name"), QStringLiteral("kenji")},
          {QStringLiteral("System Language"), QStringLiteral("deu")},
          {QStringLiteral("Colour"), QStringLiteral("red")}},
         QStringLiteral("1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_client->saveProfile(c.values));
        const QMap<QString, QString> core = readXml(file(kCoreUser));
        EXPECT_EQ(core.value(QStringLiteral("unit system")), c.unitSystem);
        // The language stays "fra" even though the second case sent "deu", so saveProfile does not
        // write System Language.
        EXPECT_EQ(core.value(QStringLiteral("System Language")), QStringLiteral("fra"));
        // "Colour" is not a profile key, so it never reaches the training user file.
        EXPECT_FALSE(readXml(file(kTrainingUser)).contains(QStringLiteral("Colour")));
    }
    QMap<QString, QString> profile;
    ASSERT_TRUE(m_client->getProfile(profile));
    EXPECT_EQ(profile.value(QStringLiteral("User Name")), QStringLiteral("kenji"));
    EXPECT_EQ(profile.value(QStringLiteral("System Language")), QStringLiteral("fra"));
}

TEST_F(OrvoKavel50ProfileTest, SaveWithOnlyTheCoreDefaultsKeepsTheirValues)
{
    ASSERT_TRUE(QFile::remove(file(kCoreUser)));
    // With no core user file, the save creates one and copies the untouched "System Language" from
    // the defaults. Only the unit system comes from the saved map.
    ASSERT_TRUE(m_client->saveProfile({{QStringLiteral("Dst Unit"), QStringLiteral("Imperial")}}));
    const QMap<QString, QString> core = readXml(file(kCoreUser));
    EXPECT_EQ(core.value(QStringLiteral("unit system")), QStringLiteral("1"));
    EXPECT_EQ(core.value(QStringLiteral("System Language")), QStringLiteral("eng"));
    // The defaults stay as the device shipped them.
    EXPECT_EQ(readXml(file(kCoreDefaults)).value(QStringLiteral("unit system")), QStringLiteral("0"));
    QMap<QString, QString> profile;
    ASSERT_TRUE(m_client->getProfile(profile));
    EXPECT_EQ(profile.value(QStringLiteral("System Language")), QStringLiteral("eng"));
    EXPECT_EQ(profile.value(QStringLiteral("Dst Unit")), QStringLiteral("Imperial"));
}

TEST_F(OrvoKavel50ProfileTest, UploadProfileHoldsTheKnownKeysWithAlignedZones)
{
    // Zone 2's low of 120 must move zone 1's high from 99 up to 120 in the upload, so adjacent
    // zones meet.
    ASSERT_TRUE(m_drive.writeSettings(kTrainingUser, {{QStringLiteral("User Name"), QStringLiteral("aiko")},
                                                      {QStringLiteral("User MHR.zone2.low"), QStringLiteral("120")},
                                                      {QStringLiteral("User MHR.zone1.high"), QStringLiteral("99")}}));
    const QString upload = file(QStringLiteral("/upload.xml"));
    ASSERT_TRUE(m_client->prepareUploadProfile(upload));
    const QMap<QString, QString> written = readXml(upload);
    // The upload holds exactly one entry per known key, here 68, whether or not the user or
    // defaults files have it. "System Language" is not among them.
    EXPECT_EQ(written.size(), OrvoKavel50Profile::keys().size());
    EXPECT_EQ(OrvoKavel50Profile::keys().size(), 68);
    EXPECT_EQ(written.value(QStringLiteral("User Name")), QStringLiteral("aiko"));
    EXPECT_EQ(written.value(QStringLiteral("Dst Unit")), QStringLiteral("Imperial"));
    EXPECT_EQ(written.value(QStringLiteral("User MHR.zone1.high")), QStringLiteral("120"));
    EXPECT_FALSE(written.contains(QStringLiteral("System Language")));
}

// The profile as the device shows it goes back with a few values changed: the user's file keeps
// the fields it had, those of other programs too, and gains only the changed ones. A field it
// leaves to the defaults stays so while its shown value comes back unchanged.
TEST_F(OrvoKavel50ProfileTest, SavingTheShownProfileKeepsTheFieldsTheFileHad)
{
    struct Case
    {
        const char *name;
        QMap<QString, QString> changes;
        QMap<QString, QString> file;
    };
    const QString name = QStringLiteral("User Name");
    const QString mhr = QStringLiteral("User MHR");
    const QString theme = QStringLiteral("Theme");
    const QString weight = QStringLiteral("User Weight.Metric");
    const Case cases[] = {
        {"nothing changed", {}, {{name, "aiko"}, {mhr, ""}, {theme, "dark"}}},
        {"the name changed", {{name, "kenji"}}, {{name, "kenji"}, {mhr, ""}, {theme, "dark"}}},
        {"a weight the file lacked", {{weight, "72"}}, {{name, "aiko"}, {mhr, ""}, {theme, "dark"}, {weight, "72"}}},
        {"a default given back as shown", {{mhr, "185"}}, {{name, "aiko"}, {mhr, ""}, {theme, "dark"}}},
        {"a default overridden", {{mhr, "180"}}, {{name, "aiko"}, {mhr, "180"}, {theme, "dark"}}},
        {"the unit changed", {{QStringLiteral("Dst Unit"), "Metric"}}, {{name, "aiko"}, {mhr, ""}, {theme, "dark"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rewrites the user file first, so the cases do not see one another's saves.
        ASSERT_TRUE(m_drive.writeSettings(
            kTrainingUser, {{name, QStringLiteral("aiko")}, {mhr, QString()}, {theme, QStringLiteral("dark")}}));
        const QString upload = file(QStringLiteral("/upload.xml"));
        ASSERT_TRUE(m_client->prepareUploadProfile(upload));
        QMap<QString, QString> values = readXml(upload);
        ASSERT_EQ(values.size(), 68);
        // QMap::insert with a map overwrites the matching keys of the shown profile with the
        // case's changes.
        values.insert(c.changes);
        ASSERT_TRUE(m_client->saveProfile(values));
        // The whole file must match. "Theme" survives though it is no profile key, and an empty
        // "User MHR" stays empty when 185 comes back unchanged. A unit change lands in the core
        // file, leaving this one as it was.
        EXPECT_EQ(readXml(file(kTrainingUser)), c.file);
    }
}

// The defaults files are optional: a device that has only the user's files reads and writes its
// profile without a warning. A defaults file that is there and does not read still warns.
TEST_F(OrvoKavel50ProfileTest, MissingDefaultsFilesAreNoWarning)
{
    // Collects only warning and critical messages, so debug or info output from the client does
    // not fail the check.
    const auto warnings = [](const OrvoMessageCapture &capture) {
        QStringList texts;
        for (const OrvoMessageCapture::Message &message : capture.messages()) {
            if (message.type == QtWarningMsg || message.type == QtCriticalMsg)
                texts << message.text;
        }
        return texts;
    };
    ASSERT_TRUE(QFile::remove(file(kTrainingDefaults)));
    ASSERT_TRUE(QFile::remove(file(kCoreDefaults)));
    // Only the training user file remains, so profile reading, upload preparation and saving all
    // run without any defaults file.
    ASSERT_TRUE(QFile::remove(file(kCoreUser)));
    {
        const OrvoMessageCapture capture;
        QMap<QString, QString> profile;
        ASSERT_TRUE(m_client->getProfile(profile));
        EXPECT_EQ(profile.value(QStringLiteral("User Name")), QStringLiteral("aiko"));
        const QString upload = file(QStringLiteral("/upload.xml"));
        ASSERT_TRUE(m_client->prepareUploadProfile(upload));
        QMap<QString, QString> values = readXml(upload);
        values.insert(QStringLiteral("User Name"), QStringLiteral("kenji"));
        ASSERT_TRUE(m_client->saveProfile(values));
        EXPECT_EQ(warnings(capture), QStringList()) << warnings(capture).join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_EQ(readXml(file(kTrainingUser)).value(QStringLiteral("User Name")), QStringLiteral("kenji"));

    // A truncated defaults file exists but cannot be parsed. Reading still succeeds from the user
    // file, but it must raise exactly one warning naming that file.
    ASSERT_TRUE(OrvoTest::writeFile(file(kTrainingDefaults), "<settings><property name="));
    const OrvoMessageCapture capture;
    QMap<QString, QString> profile;
    ASSERT_TRUE(m_client->getProfile(profile));
    EXPECT_EQ(warnings(capture).filter(QStringLiteral("default_settings.xml")).size(), 1)
        << warnings(capture).join(QLatin1Char('\n')).toStdString();
}
