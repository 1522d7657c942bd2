#include "AppTestSupport.h"
#include "FlashDeviceDescriptions.h"
#include "GalFolderBuilder.h"
#include "Kavel50Drive.h"
#include "OrvoTestSupport.h"
#include "PsfImage14Builder.h"
#include "PsfImage15Builder.h"
#include "TestDeviceClient.h"

#include "app/OrvoControllerHooks.h"
#include "app/OrvoDeviceTypeTable.h"
#include "app/OrvoPython.h"
#include "app/PythonCppBridge.h"
#include "device/OrvoDeviceManager.h"
#include "device/OrvoPlatform.h"
#include "device/OrvoVirtualDeviceWaits.h"
#include "emulator/OrvoEmulatedFlashDevice.h"
#include "emulator/OrvoEmulatedFolder.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "env/OrvoEnv.h"
#include "profile/OrvoProfileData.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace AppTest;

namespace {

using Profile = std::vector<std::pair<QString, QString>>;

// The profile a Kavel50 gives when it is read: its 68 fields in their order, with the user's
// name, weight and unit set, the open top bound of each zone family -1 and every other field
// empty (the device's defaults file holds no value for them).
Profile kavel50Profile()
{
    Profile fields = {{"User Name", "demo"},        {"User Sex", ""},
                      {"User Birthday", ""},        {"User Height.Metric", ""},
                      {"User Height.Imperial", ""}, {"User Weight.Metric", "70"},
                      {"User Weight.Imperial", ""}, {"Dst Unit", "Metric"}};
    for (const char *family : {"User LTHR", "User MHR", "User MAP", "User FTP"}) {
        fields.emplace_back(QLatin1String(family), QString());
        for (int zone = 1; zone <= 7; ++zone) {
            fields.emplace_back(QStringLiteral("%1.zone%2.low").arg(QLatin1String(family)).arg(zone), QString());
            fields.emplace_back(QStringLiteral("%1.zone%2.high").arg(QLatin1String(family)).arg(zone),
                                zone == 7 ? QStringLiteral("-1") : QString());
        }
    }
    return fields;
}

QByteArray profileXml(const Profile &fields)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><settings>";
    for (const auto &[name, value] : fields)
        xml += "<property name=\"" + name.toUtf8() + "\" value=\"" + value.toUtf8() + "\"/>";
    return xml + "</settings>\n";
}

// The write form the page sends: every field as the user left it, and as the page showed it.
QStringList profileForm(const Profile &shown, const Profile &sent)
{
    QStringList form;
    for (const auto &[name, value] : sent)
        form << QStringLiteral("field.%1=%2").arg(name, value);
    for (const auto &[name, value] : shown)
        form << QStringLiteral("shown.%1=%2").arg(name, value);
    return form;
}

QMap<QString, QString> asMap(const Profile &fields)
{
    QMap<QString, QString> map;
    for (const auto &[name, value] : fields)
        map.insert(name, value);
    return map;
}

Profile changed(Profile fields, const Profile &changes)
{
    for (const auto &[name, value] : changes) {
        for (auto &field : fields) {
            if (field.first == name)
                field.second = value;
        }
    }
    return fields;
}

QString url(const QString &path)
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(listenPort()).arg(path);
}

QString page()
{
    return QString::fromUtf8(
        runProcess(QStringLiteral("curl"),
                   QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("30"), url("/")} +
                       tokenArguments())
            .output);
}

// The hidden fields by which every form of the page names the device it was shown for, with
// the key by which it acts once.
QStringList shownDevice()
{
    static const QRegularExpression hidden(
        QStringLiteral("<input type=\"hidden\" name=\"(device_id|device_model|form_key)\" value=\"([^\"]*)\">"));
    QStringList fields;
    const QString shown = page();
    for (QRegularExpressionMatchIterator it = hidden.globalMatch(shown); it.hasNext() && fields.size() < 3;) {
        const QRegularExpressionMatch match = it.next();
        fields << match.captured(1) + QLatin1Char('=') + match.captured(2);
    }
    return fields;
}

// Posts the form as the page shown now sends it, and answers the HTTP status and the body sent
// back. The encoded fields go as they are, their bytes %-escaped as a browser sends them.
std::pair<QString, QString> post(const QString &path, QStringList fields, const QStringList &encoded = {})
{
    fields << shownDevice();
    QStringList arguments = {QStringLiteral("-s"),         QStringLiteral("-w"), QStringLiteral("\n%{http_code}"),
                             QStringLiteral("--max-time"), QStringLiteral("30"), QStringLiteral("-X"),
                             QStringLiteral("POST")};
    for (const QString &field : fields)
        arguments << QStringLiteral("--data-urlencode") << field;
    for (const QString &field : encoded)
        arguments << QStringLiteral("--data") << field;
    const QString answer =
        QString::fromUtf8(runProcess(QStringLiteral("curl"), arguments << tokenArguments() << url(path)).output);
    const qsizetype end = answer.lastIndexOf(QLatin1Char('\n'));
    return {answer.mid(end + 1), answer.left(end)};
}

// What the device was asked, less the listing of its rides for the page.
QStringList asked(const OrvoTest::GatedClient &device)
{
    QStringList calls = device.calls();
    calls.removeAll(QStringLiteral("getTracks"));
    return calls;
}

QString input(const QString &name, const QString &value)
{
    return QStringLiteral("<input name=\"field.%1\" value=\"%2\">").arg(name.toHtmlEscaped(), value.toHtmlEscaped());
}

QString unescaped(QString html)
{
    return html.replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&#x27;"), QStringLiteral("'"))
        .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

// The text as the page shows it: each control character that HTML cannot hold (all but the tab
// and the line ends) as the replacement character.
QString shownInHtml(QString text)
{
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control && c != u'\t' && c != u'\n' && c != u'\r')
            c = QChar::ReplacementCharacter;
    }
    return text;
}

// The values the page offers for the field as a choice, in their order; empty where the field
// is a text.
QStringList offered(const QString &shown, const QString &name)
{
    const qsizetype at = shown.indexOf(QStringLiteral("<select name=\"field.%1\">").arg(name.toHtmlEscaped()));
    if (at < 0)
        return {};
    const QString select = shown.mid(at, shown.indexOf(QStringLiteral("</select>"), at) - at);
    static const QRegularExpression option(QStringLiteral("<option value=\"([^\"]*)\""));
    QStringList values;
    for (QRegularExpressionMatchIterator it = option.globalMatch(select); it.hasNext();)
        values << unescaped(it.next().captured(1));
    return values;
}

// The profile's fields as the page shows them, each with the value its text holds or its
// choice has chosen.
Profile shownProfile(const QString &shown)
{
    static const QRegularExpression field(
        QStringLiteral("<input name=\"field\\.([^\"]*)\" value=\"([^\"]*)\">|<select name=\"field\\.([^\"]*)\">"
                       "[^<]*(?:<option[^>]*>[^<]*</option>\\s*)*?<option value=\"([^\"]*)\" selected>"));
    Profile fields;
    for (QRegularExpressionMatchIterator it = field.globalMatch(shown); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const bool text = match.capturedStart(1) >= 0;
        fields.emplace_back(unescaped(match.captured(text ? 1 : 3)), unescaped(match.captured(text ? 2 : 4)));
    }
    return fields;
}

// The profile's fields the page shows, each as the input of its value, a choice as a text is.
QStringList shownFields(const QString &shown)
{
    QStringList inputs;
    for (const auto &[name, value] : shownProfile(shown))
        inputs << input(name, value);
    return inputs;
}

// A device whose profile read writes the profile it holds into the file it is given.
class ProfileDevice : public TestDeviceClient
{
public:
    QByteArray profile;

    bool prepareUploadProfile(const QString &file) override
    {
        return OrvoTest::writeFile(file, profile) && TestDeviceClient::prepareUploadProfile(file);
    }
};

// The web application with the device the test plugs, the controller's current client. Each
// test's devices have identities of their own: the running page remembers what it read from
// each.
class WebProfileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        startPython();
        resetPage();
        OrvoControllerHooks::setCurrentClientHook([this] { return plugged; });
        exportRoot = OrvoEnv::instance()->userFolder() + QStringLiteral("/export");
        ASSERT_TRUE(QDir().mkpath(exportRoot));
        exportRoot = QFileInfo(exportRoot).canonicalFilePath();
        kavel50.profile = profileXml(kavel50Profile());
    }
    void TearDown() override
    {
        OrvoControllerHooks::setCurrentClientHook({});
        deviceManager.reset();
        OrvoPlatform::setImplementationFactory({});
        OrvoDeviceWaits::install(nullptr);
        OrvoClient::setDeviceScripts(nullptr);
    }

    // Serves the device the emulated platform holds now by the model's row of the device-type
    // table, as the current client of the page; false when no client came of it.
    bool serve(const char *model)
    {
        deviceManager = std::make_unique<OrvoDeviceManager>();
        for (const OrvoDeviceTypeTable::Row &row : OrvoDeviceTypeTable::rows()) {
            if (row.info.modelName == QLatin1String(model))
                deviceManager->registerDevice(row.info, false);
        }
        plugged = deviceManager->start() ? deviceManager->currentClient() : nullptr;
        return plugged != nullptr;
    }

    // Plugs the flash device of the image, made by the description, and serves it.
    std::shared_ptr<OrvoEmulatedFlashDevice> plugFlash(const QString &folder, const QByteArray &image,
                                                       const QByteArray &description, const char *model)
    {
        if (!OrvoTest::writeFile(folder + QStringLiteral("/flash.bin"), image) ||
            !OrvoTest::writeFile(folder + QStringLiteral("/flash.scsi"), description))
            return nullptr;
        auto device = OrvoEmulatedFolder::loadFlashDevice(folder + QStringLiteral("/flash.scsi"));
        if (!device)
            return nullptr;
        devices->plugScsiDevice(device);
        return serve(model) ? device : nullptr;
    }

    // Reads the plugged device's profile into the file through the page, to its end; a file
    // there is replaced as the user confirmed.
    bool readProfile(const QString &file)
    {
        const auto &[status, body] =
            post(QStringLiteral("/profile/read"), {QStringLiteral("file=") + file, QStringLiteral("confirmed=yes")});
        EXPECT_EQ(status, QStringLiteral("303")) << body.toStdString();
        return settled() && newestAction() == QStringLiteral("done: Read profile");
    }

    // Waits until the page runs no action: one a form started shows as running from the answer
    // to the form on.
    static bool settled()
    {
        return QTest::qWaitFor([] { return !page().contains(QStringLiteral("class=\"running\"")); }, kPatienceMs);
    }

    bool written(ProfileDevice &device, int writes)
    {
        return QTest::qWaitFor(
            [&] {
                return device.saveProfileCalls == writes && !device.isBusy() &&
                       !page().contains(QStringLiteral("class=\"running\""));
            },
            kPatienceMs);
    }

    // The newest action the page shows, as "state: title".
    static QString newestAction()
    {
        static const QRegularExpression shown(QStringLiteral("<section id=\"status\">\n(?:<progress[^\n]*\n)?"
                                                             "(?:<h2 class=\"action-device\">[^\n]*\n)?"
                                                             "<p class=\"(\\w+)\">([^<]*): \\w+</p>"));
        const QRegularExpressionMatch match = shown.match(page());
        return match.hasMatch() ? match.captured(1) + QStringLiteral(": ") + match.captured(2) : QString();
    }

    // Every file of the export folder with its bytes.
    QMap<QString, QByteArray> exportFolder() const
    {
        QMap<QString, QByteArray> files;
        for (QDirIterator it(exportRoot, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            files.insert(path, OrvoTest::readFile(path));
        }
        return files;
    }

    ProfileDevice kavel50;
    OrvoClient *plugged = &kavel50;
    QString exportRoot;
    // The emulated devices of the tests that plug one, served by the device manager.
    OrvoVirtualDeviceWaits deviceWaits;
    std::shared_ptr<OrvoEmulatedPlatform> devices = std::make_shared<OrvoEmulatedPlatform>();
    std::unique_ptr<OrvoDeviceManager> deviceManager;
};

// The page shows a device the profile it read, also after a re-plug, while the device may hold
// newer values by then (changed on the device itself). A write takes from the form only the
// fields the user changed from what the page showed and sets them in the profile the device
// holds right before the write: its newer values, its empty fields and the -1 of each open top
// zone go back as the device has them. Nothing of the write passes through the export folder.
TEST_F(WebProfileTest, AWriteSetsOnlyTheChangedFieldsInTheProfileTheDeviceHoldsNow)
{
    kavel50.uuid = QStringLiteral("5050-newer");
    ASSERT_TRUE(readProfile(QStringLiteral("profile.xml")));
    const Profile shown = kavel50Profile();
    const QStringList inputs = shownFields(page());
    ASSERT_EQ(inputs.size(), qsizetype(shown.size()));
    for (const auto &[name, value] : shown)
        EXPECT_TRUE(inputs.contains(input(name, value))) << name.toStdString();

    // Unplugged, its weight changed on the device, plugged again.
    plugged = nullptr;
    ASSERT_TRUE(page().contains(QStringLiteral("No device connected")));
    const Profile newer = changed(kavel50Profile(), {{"User Weight.Metric", "75"}});
    kavel50.profile = profileXml(newer);
    plugged = &kavel50;
    ASSERT_TRUE(shownFields(page()).contains(input("User Weight.Metric", "70"))) << "the page shows what it read";
    const QMap<QString, QByteArray> exportBefore = exportFolder();

    struct Case
    {
        const char *name;
        Profile changes;
        // The profile the device is given, none when nothing is written.
        Profile written;
    };
    const std::vector<Case> cases = {
        {"the name changed", {{"User Name", "kenji"}}, changed(newer, {{"User Name", "kenji"}})},
        {"the weight changed", {{"User Weight.Metric", "72"}}, changed(newer, {{"User Weight.Metric", "72"}})},
        {"an open top bound changed",
         {{"User MHR.zone7.high", "200"}},
         changed(newer, {{"User MHR.zone7.high", "200"}})},
        {"nothing changed", {}, {}},
    };
    int writes = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype callsBefore = asked(kavel50).size();
        const auto &[status, body] =
            post(QStringLiteral("/profile/write"), profileForm(shown, changed(shown, c.changes)));
        if (c.written.empty()) {
            EXPECT_EQ(status, QStringLiteral("400"));
            EXPECT_TRUE(
                body.contains(QStringLiteral("No field differs from what the page showed; nothing was written.")))
                << body.toStdString();
            EXPECT_EQ(asked(kavel50).size(), callsBefore);
            continue;
        }
        ASSERT_EQ(status, QStringLiteral("303")) << body.toStdString();
        ASSERT_TRUE(written(kavel50, ++writes));
        EXPECT_EQ(newestAction(), QStringLiteral("done: Write profile"));
        EXPECT_EQ(kavel50.savedProfile, asMap(c.written));
        const QStringList read = asked(kavel50).mid(callsBefore).filter(QStringLiteral("prepareUploadProfile "));
        ASSERT_EQ(read.size(), 1) << "the device's profile is read right before the write";
        EXPECT_FALSE(read.first().contains(exportRoot)) << read.first().toStdString();
    }
    EXPECT_EQ(exportFolder(), exportBefore);
}

// Only the fields the user changed are checked, and every changed field that does not fit is
// named in the one refusal, while the device's unchanged empty and -1 values are not.
TEST_F(WebProfileTest, OnlyChangedFieldsAreCheckedAndEveryRefusedOneIsNamed)
{
    kavel50.uuid = QStringLiteral("5050-changed");
    ASSERT_TRUE(readProfile(QStringLiteral("profile.xml")));
    struct Case
    {
        const char *name;
        Profile changes;
        // The refused fields, none when the write goes ahead.
        QStringList refused;
    };
    const std::vector<Case> cases = {
        {"a new weight", {{"User Weight.Metric", "72.5"}}, {}},
        {"an empty heart rate filled", {{"User MHR", "188"}, {"User MHR.zone1.low", "90"}}, {}},
        {"a name cleared", {{"User Name", ""}}, {}},
        {"a weight cleared", {{"User Weight.Metric", ""}}, {"User Weight.Metric"}},
        {"a weight out of range", {{"User Weight.Metric", "900"}}, {"User Weight.Metric"}},
        {"a birthday in another form", {{"User Birthday", "1980-05-31"}}, {"User Birthday"}},
        {"an open top bound given a wrong one", {{"User FTP.zone7.high", "-2"}}, {"User FTP.zone7.high"}},
        {"three wrong at once",
         {{"User Weight.Metric", "heavy"}, {"User Sex", "x"}, {"User LTHR.zone3.low", "1.5"}, {"User MHR", "180"}},
         {"User Weight.Metric", "User Sex", "User LTHR.zone3.low"}},
    };
    int writes = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Profile sent = changed(kavel50Profile(), c.changes);
        const auto &[status, body] = post(QStringLiteral("/profile/write"), profileForm(kavel50Profile(), sent));
        if (c.refused.isEmpty()) {
            ASSERT_EQ(status, QStringLiteral("303")) << body.toStdString();
            ASSERT_TRUE(written(kavel50, ++writes));
            for (const auto &[name, value] : c.changes)
                EXPECT_EQ(kavel50.savedProfile.value(name), value) << name.toStdString();
            // The next case starts again from what the device gave.
            ASSERT_TRUE(readProfile(QStringLiteral("profile.xml")));
            continue;
        }
        EXPECT_EQ(status, QStringLiteral("400"));
        EXPECT_EQ(body.count(QStringLiteral("class=\"refused\"")), 1) << body.toStdString();
        for (const QString &field : c.refused)
            EXPECT_TRUE(body.contains(QStringLiteral("of the field &quot;%1&quot;").arg(field))) << field.toStdString();
        EXPECT_EQ(body.count(QStringLiteral("of the field &quot;")), c.refused.size()) << body.toStdString();
        EXPECT_TRUE(body.contains(QStringLiteral("nothing was written"))) << body.toStdString();
        for (const auto &[name, value] : c.changes)
            EXPECT_TRUE(shownFields(body).contains(input(name, value)))
                << "the value sent comes back: " << name.toStdString();
        EXPECT_EQ(kavel50.saveProfileCalls, writes);
    }
}

// A file in the export folder is some device's profile, or none: the form shows a device only the
// profile this page read from it, into whichever file, and never another device's.
TEST_F(WebProfileTest, EachDeviceIsShownOnlyTheProfileReadFromIt)
{
    kavel50.uuid = QStringLiteral("5050-two");
    ProfileDevice kavel35;
    kavel35.model = QStringLiteral("Kavel35");
    kavel35.uuid = QStringLiteral("3535-two");
    kavel35.serviceType = 1;
    const Profile kavel35Fields = {{"User Name", "kenji"}, {"User Weight.Metric", "64"}, {"User MHR", "181"}};
    kavel35.profile = profileXml(kavel35Fields);
    // Left by a device before the program started, or by a device of the same model.
    ASSERT_TRUE(OrvoTest::writeFile(exportRoot + QStringLiteral("/profile.xml"), profileXml(kavel50Profile())));
    ProfileDevice sameModel;
    sameModel.uuid = QStringLiteral("5050-other");

    struct Step
    {
        const char *name;
        ProfileDevice *device;
        // The file the device's profile is read into first, none to only show the page.
        QString readInto;
        // How many fields the form shows, and one of them.
        qsizetype fields;
        QString oneField;
    };
    const std::vector<Step> steps = {
        {"the Kavel50 before its profile was read", &kavel50, {}, 0, {}},
        {"the Kavel50 read into a folder of its own", &kavel50, "mine/kavel50.xml", 68, input("User Name", "demo")},
        {"the Kavel35 in its place", &kavel35, {}, 0, {}},
        {"the Kavel35 read", &kavel35, "kavel35.xml", 3, input("User MHR", "181")},
        {"another Kavel50", &sameModel, {}, 0, {}},
        // A device plugged again may have been changed while it was away: what was read before
        // is not shown.
        {"the Kavel50 plugged again", &kavel50, {}, 0, {}},
        {"the Kavel50 read into the file the Kavel35 was read into", &kavel50, "kavel35.xml", 68,
         input("User Weight.Metric", "70")},
        {"the Kavel35 plugged again, its file now holding the Kavel50's profile", &kavel35, {}, 0, {}},
        {"the Kavel35 read again", &kavel35, "kavel35.xml", 3, input("User MHR", "181")},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        plugged = step.device;
        if (!step.readInto.isEmpty()) {
            ASSERT_TRUE(readProfile(step.readInto));
        }
        const QString shown = page();
        const QStringList inputs = shownFields(shown);
        EXPECT_EQ(inputs.size(), step.fields) << shown.toStdString();
        if (!step.oneField.isEmpty()) {
            EXPECT_TRUE(inputs.contains(step.oneField)) << shown.toStdString();
        }
    }
}

// A device whose profile this page never showed is written nothing: not the file the form names
// (another device's profile lies there), not another device's form.
TEST_F(WebProfileTest, ADeviceWhoseProfileThePageDidNotShowIsWrittenNothing)
{
    ProfileDevice kavel35;
    kavel35.model = QStringLiteral("Kavel35");
    kavel35.uuid = QStringLiteral("3535-unread");
    const Profile kavel35Fields = {{"User Name", "kenji"}, {"User Weight.Metric", "64"}};
    kavel35.profile = profileXml(kavel35Fields);
    plugged = &kavel35;
    ASSERT_TRUE(readProfile(QStringLiteral("profile.xml")));
    kavel50.uuid = QStringLiteral("5050-unread");
    plugged = &kavel50;
    ASSERT_TRUE(shownFields(page()).isEmpty());

    struct Case
    {
        const char *name;
        QStringList fields;
    };
    const std::vector<Case> cases = {
        {"the named file as it is", {"file=profile.xml"}},
        {"the other device's form", profileForm(kavel35Fields, changed(kavel35Fields, {{"User Name", "aiko"}}))},
        {"a form without the values shown", {"field.User Name=aiko"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto &[status, body] = post(QStringLiteral("/profile/write"), c.fields);
        EXPECT_EQ(status, QStringLiteral("400"));
        EXPECT_TRUE(body.contains(QStringLiteral("This page has not shown the profile of this device; nothing was "
                                                 "written.")))
            << body.toStdString();
        EXPECT_TRUE(shownFields(body).isEmpty()) << "the form sent is not shown as this device's profile";
    }
    EXPECT_EQ(asked(kavel50), QStringList());
    EXPECT_EQ(kavel50.saveProfileCalls, 0);
}

// The device the write began on is checked again right before the write: while its profile was
// read, the device came to answer with another identity, or another device took its place; it
// is written nothing.
TEST_F(WebProfileTest, AWriteStopsWhenTheDeviceChangedWhileItsProfileWasRead)
{
    kavel50.uuid = QStringLiteral("5050-moved");
    ASSERT_TRUE(readProfile(QStringLiteral("profile.xml")));
    const Profile shown = kavel50Profile();
    ProfileDevice other;
    other.uuid = QStringLiteral("5050-in-its-place");
    struct Case
    {
        const char *name;
        std::function<void()> meanwhile;
        const char *reason;
    };
    const std::vector<Case> cases = {
        {"another identity", [this] { kavel50.uuid = QStringLiteral("5050-other"); },
         "The device is no longer the one the write began on; nothing was written."},
        {"another device in its place",
         [this, &other] {
             plugged = &other;
             page();
         },
         "The device is no longer the one the write began on; nothing was written."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kavel50.gate.close();
        const auto &[status, body] =
            post(QStringLiteral("/profile/write"), profileForm(shown, changed(shown, {{"User Name", "kenji"}})));
        ASSERT_EQ(status, QStringLiteral("303")) << body.toStdString();
        ASSERT_TRUE(kavel50.gate.waitEntered());
        c.meanwhile();
        kavel50.gate.open();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !kavel50.isBusy(); }, kPatienceMs));
        ASSERT_TRUE(settled());
        EXPECT_TRUE(page().contains(QLatin1String(c.reason))) << page().toStdString();
        EXPECT_EQ(kavel50.saveProfileCalls, 0);
        EXPECT_EQ(other.saveProfileCalls, 0);
        kavel50.uuid = QStringLiteral("5050-moved");
        plugged = &kavel50;
    }
}

// A file of the export folder is the user's: the read asks before it replaces one, whatever it
// holds, and a read that fails leaves it as it was. A new file is written without a question.
TEST_F(WebProfileTest, AReadAsksBeforeItReplacesAFileOfTheExportFolder)
{
    kavel50.uuid = QStringLiteral("5050-ask");
    const QByteArray package = "PK\x03\x04 a route package";
    const QString file = exportRoot + QStringLiteral("/route.zip");
    const QByteArray profile = profileXml(kavel50Profile());
    struct Case
    {
        const char *name;
        QStringList fields;
        bool deviceAnswers;
        const char *status;
        // What the file holds afterwards.
        QByteArray holds;
    };
    const std::vector<Case> cases = {
        {"not confirmed", {"file=route.zip"}, true, "200", package},
        {"confirmed, the read fails", {"file=route.zip", "confirmed=yes"}, false, "303", package},
        {"confirmed", {"file=route.zip", "confirmed=yes"}, true, "303", profile},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(OrvoTest::writeFile(file, package));
        kavel50.result = c.deviceAnswers;
        const qsizetype callsBefore = asked(kavel50).size();
        const auto &[status, body] = post(QStringLiteral("/profile/read"), c.fields);
        EXPECT_EQ(status, QLatin1String(c.status)) << body.toStdString();
        ASSERT_TRUE(settled());
        if (status == QStringLiteral("200")) {
            EXPECT_TRUE(body.contains(QStringLiteral("The file &quot;route.zip&quot; is in the export folder already; "
                                                     "reading the profile replaces it")))
                << body.toStdString();
            EXPECT_TRUE(body.contains(QStringLiteral("id=\"confirm-yes\""))) << body.toStdString();
            EXPECT_EQ(asked(kavel50).size(), callsBefore);
        }
        EXPECT_EQ(OrvoTest::readFile(file), c.holds);
        kavel50.result = true;
    }
    const QString fresh = exportRoot + QStringLiteral("/fresh.xml");
    QFile::remove(fresh);
    const auto &[status, body] = post(QStringLiteral("/profile/read"), {QStringLiteral("file=fresh.xml")});
    ASSERT_EQ(status, QStringLiteral("303")) << body.toStdString();
    ASSERT_TRUE(settled());
    EXPECT_EQ(newestAction(), QStringLiteral("done: Read profile"));
    EXPECT_EQ(OrvoTest::readFile(fresh), profile);
}

// An 8-byte entry of the 2.0.0 profile: key id (3 bytes, big-endian), type, value.
QByteArray profileEntry(quint8 id, quint8 type, const QByteArray &value)
{
    return QByteArray(2, '\0') + char(id) + char(type) + value.leftJustified(4, '\0');
}

// The form as the page sends it with the field set to the value; a field the page did not show
// comes last, as a stranger adds it.
Profile withField(Profile fields, const QString &name, const QString &value)
{
    for (auto &field : fields) {
        if (field.first == name) {
            field.second = value;
            return fields;
        }
    }
    fields.emplace_back(name, value);
    return fields;
}

// Every field a family's profile stores from a closed set is offered as a choice of exactly the
// values the device stores; a near miss sent for it, as a stranger sends what the page did not
// offer, is refused before anything reaches the device, with the field and what it takes, and
// the device holds what it held. So is a number the field's type does not hold or that is not
// written as the device writes it back (" 72", "1e2", "7" and NUL), a birthday the device would
// keep as another, a text with a control character, which would end the device's line and start
// a field of its own, or with a noncharacter, a text of bytes that are not UTF-8, which would
// reach the device as U+FFFD, and a field the device did not give or has no place for. A value
// of the set goes through to the device.
TEST_F(WebProfileTest, EachFamilyTakesOnlyTheValuesItsProfileStoresFromAClosedSet)
{
    OrvoDeviceWaits::install(&deviceWaits);
    OrvoPlatform::setImplementationFactory([this] { return devices; });
    // The GAL device's profile passes through the web application's scripts.
    OrvoClient::setDeviceScripts(pythonBridge());
    OrvoTest::OutputDir folder;
    std::shared_ptr<OrvoEmulatedFlashDevice> flash;
    const auto flashProfile = [&flash](qsizetype at, int format, const char *key) {
        OrvoProfileData stored(flash->memory(QStringLiteral("flash")).mid(at, 4096), format);
        return stored.parse() ? stored.value(QLatin1String(key)) : QStringLiteral("unreadable");
    };
    const ProfileFixtures::UserRecord user{1, 40, 0, 175, 69, 70.5f, 155, 180};
    const QString kavel50User = QLatin1String(Kavel50Drive::kTrainingFolder) + QStringLiteral("/user_settings.xml");
    const QString kavel50Core = QLatin1String(Kavel50Drive::kCoreFolder) + QStringLiteral("/user_settings.xml");
    const QStringList sexes = {QStringLiteral("0"), QStringLiteral("1")};
    const char *sex = "0 (Female) or 1 (Male)";
    const char *text = "a text without control characters or noncharacters";
    const char *weight = "a number from 20 to 300 of at most 6 digits, written as 72 or 72.5";
    const char *wheel = "a number from 0 to 3.40282e+38 of at most 6 digits, written as 72 or 72.5";
    const char *sunset = "a whole number from 0 to 4294967295, in digits alone";
    const char *heartRate = "a whole number from 0 to 255, in digits alone";
    const char *birthday = "a date from 1900/01/01 to today, written as 1980/05/31";
    const char *birthYear =
        "the first of January of a year from 1900 to this one, written as 1980/01/01: the device keeps the age alone";

    struct NearMiss
    {
        const char *field;
        const char *value;
        // What the refusal says the field takes; none for a field the device did not give.
        const char *takes;
    };
    struct Case
    {
        const char *model;
        // Makes the device in the folder, plugs it and serves it.
        std::function<bool(const QString &root)> plug;
        // What the device holds of its profile: the bytes of its files or of its flash.
        std::function<QByteArray(const QString &root)> held;
        std::vector<std::pair<QString, QStringList>> choices;
        std::vector<NearMiss> nearMisses;
        // Fields sent as %-escaped bytes that no text of the page makes: bytes that are not UTF-8,
        // a NUL.
        std::vector<std::pair<const char *, const char *>> bytes;
        // A value of a set, and what the device stores for it afterwards.
        std::pair<QString, QString> accepted;
        QString stored;
        std::function<QString(const QString &root)> holds;
        std::function<void(const QString &root)> unplug;
    };
    const auto unplugFlash = [this, &flash](const QString &) { devices->unplugScsiDevice(flash); };
    const auto flashHeld = [&flash](const QString &) { return flash->memory(QStringLiteral("flash")); };
    // A PSF 1.4 model's image, and the sex its profile sector stores.
    const auto plugPsf14 = [&](PsfImage14Builder::Model kind, const QByteArray &product, const QByteArray &id,
                               const char *model) {
        return [&, kind, product, id, model](const QString &root) {
            flash = plugFlash(root, PsfImage14Builder::flashImage(kind, PsfImage14Builder::sampleContent(), user),
                              FlashDeviceDescriptions::psf14(product, id, "flash.bin"), model);
            return flash != nullptr;
        };
    };
    const auto storedSex = [&flashProfile](int format) {
        return [&flashProfile, format](const QString &) { return flashProfile(0xF8000, format, "User Sex"); };
    };
    const std::vector<Case> cases = {
        {"Kavel50",
         [&](const QString &root) {
             const Kavel50Drive drive(root);
             if (!drive.writeIdentity({}) ||
                 !drive.writeSettings(kavel50User, {{QStringLiteral("User Name"), QStringLiteral("demo")},
                                                    {QStringLiteral("User Sex"), QStringLiteral("1")},
                                                    {QStringLiteral("User Weight.Metric"), QStringLiteral("70")}}) ||
                 !drive.writeSettings(kavel50Core, {{QStringLiteral("unit system"), QStringLiteral("0")}}))
                 return false;
             devices->plugDrive(root, QStringLiteral("TarvexKavel50"));
             return serve("Kavel50");
         },
         [&](const QString &root) {
             return OrvoTest::readFile(root + kavel50User) + OrvoTest::readFile(root + kavel50Core);
         },
         {{"Dst Unit", {"Metric", "Imperial"}}, {"User Sex", sexes}},
         {{"Dst Unit", "metric", "Metric or Imperial"},
          {"Dst Unit", "km", "Metric or Imperial"},
          {"Dst Unit", "Kilometres", "Metric or Imperial"},
          {"Dst Unit", "Metric ", "Metric or Imperial"},
          {"User Sex", "Male", sex},
          {"User Sex", "m", sex},
          {"User Name", "demo\a", text},
          {"User Name", "demo\"/><property name=\"Theme\" value=\"x\r\n", text},
          {"User Name", "demo\xef\xbf\xbe", text},
          {"User Weight.Metric", "1e2", weight},
          {"User Weight.Metric", " 72", weight},
          {"User Birthday", " 1980/05/31", birthday},
          {"System Language", "eng", nullptr}},
         {{"User Name", "Ren%FF%FE"}, {"User MHR", "7%00"}},
         {"Dst Unit", "Imperial"},
         "1",
         [&](const QString &root) {
             OrvoProfileData core((root + kavel50Core).toUtf8(), OrvoProfileData::XmlFile);
             return core.parse() ? core.value(QStringLiteral("unit system")) : QStringLiteral("unreadable");
         },
         [this](const QString &root) { devices->unplugDrive(root); }},
        {"Kavel21",
         [&](const QString &root) {
             const GalFolderBuilder gal(root);
             if (!gal.setDeviceIni(GalFolderBuilder::DeviceIni()) ||
                 !gal.setProfile({{QStringLiteral("Sys-langCode"), QStringLiteral("deu")},
                                  {QStringLiteral("User Name"), QStringLiteral("Ren")},
                                  {QStringLiteral("User Sex"), QStringLiteral("1")},
                                  {QStringLiteral("User Weight.Metric"), QStringLiteral("70")}}) ||
                 !OrvoTest::writeFile(root + QStringLiteral("/Lang/f_deu_.bft"), "DEU0deu glyphs") ||
                 !OrvoTest::writeFile(root + QStringLiteral("/Lang/f_eng_.bft"), "ENG0eng glyphs") ||
                 // A font too short for a code, and one whose code is no letters: no language.
                 !OrvoTest::writeFile(root + QStringLiteral("/Lang/f_cut_.bft"), "CUT0c") ||
                 !OrvoTest::writeFile(root + QStringLiteral("/Lang/f_odd_.bft"), QByteArray("ODD0\x01<\"glyphs", 13)))
                 return false;
             devices->plugDrive(root, QStringLiteral("TARVEXKavel21"));
             return serve("Kavel21");
         },
         [](const QString &root) { return OrvoTest::readFile(root + QStringLiteral("/System/profile.ini")); },
         {{"Sys-langCode", {"deu", "eng"}}, {"User Sex", sexes}},
         {{"Sys-langCode", "xyz", "deu or eng (English)"},
          {"Sys-langCode", "English", "deu or eng (English)"},
          {"Sys-langCode", "ENG", "deu or eng (English)"},
          {"Sys-langCode", "de", "deu or eng (English)"},
          {"User Sex", "male", sex},
          {"User Name", "Ren\nSys-langCode=xyz", text},
          {"User Weight.Metric", "70 kg", weight},
          {"User Weight.Metric", " 72", weight},
          {"User Weight.Metric", "1e2", weight},
          {"Sys-langCode\nUser Name", "xyz", nullptr}},
         {{"User Name", "Ren%C3"}, {"User Weight.Metric", "7%00"}},
         {"Sys-langCode", "eng"},
         "eng",
         [](const QString &root) {
             const QByteArray ini = OrvoTest::readFile(root + QStringLiteral("/System/profile.ini"));
             const qsizetype at = ini.indexOf("Sys-langCode=");
             return at < 0 ? QString() : QString::fromUtf8(ini.mid(at + 13, ini.indexOf('\n', at) - at - 13));
         },
         [this](const QString &root) { devices->unplugDrive(root); }},
        {"Kavel35",
         plugPsf14(PsfImage14Builder::Model::Kavel35, "QUILMA", "1003A1B2C3D4E5F6", "Kavel35"),
         flashHeld,
         {{"User Sex", sexes}},
         {{"User Sex", "Male", sex},
          {"User Sex", "female", sex},
          {"User Sex", "2", sex},
          {"User Weight.Metric", "1e2", weight},
          {"User Birthday", "1980/05/31", birthYear},
          {"User Lang", "1", nullptr},
          {"User MLSS", "5", nullptr}},
         {{"User Weight.Metric", "7%FF"}, {"User MHR", "7%00"}},
         {"User Sex", "0"},
         "0",
         storedSex(OrvoProfileData::PsfObsolete),
         unplugFlash},
        {"Pulmor30",
         plugPsf14(PsfImage14Builder::Model::Pulmor30, "TESKA", "1004A1B2C3D4E5F6", "Pulmor30"),
         flashHeld,
         {{"User Sex", sexes}},
         {{"User Sex", "Female", sex},
          {"User Sex", "1.0", sex},
          {"User MHR", " 72", heartRate},
          {"User Birthday", " 1980/01/01", birthYear},
          {"User Name", "kenji", nullptr}},
         {{"User MHR", "%E2%82"}},
         {"User Sex", "0"},
         "0",
         storedSex(OrvoProfileData::PsfObsoletePulmor30),
         unplugFlash},
        {"Kavel40",
         [&](const QString &root) {
             PsfImage15Builder image;
             // Sex, a wheel size of 2096 (a 32-bit float), the sunset at 21600 and the language.
             image.setProfileEntries(
                 {profileEntry(5, 1, "\x01"), profileEntry(76, 7, QByteArray("\x00\x00\x03\x45", 4)),
                  profileEntry(87, 5, QByteArray("\x60\x54\x00\x00", 4)), profileEntry(89, 11, "eng")});
             flash = plugFlash(root, image.build().bytes,
                               FlashDeviceDescriptions::kavel40("1105D3E40000C0DE", "flash.bin"), "Kavel40");
             return flash != nullptr &&
                    flash->loadMemory(QStringLiteral("language"), PsfImage15Builder::languageArea("engger"));
         },
         flashHeld,
         {{"Language ISO3", {"eng", "ger"}}, {"User Sex", sexes}},
         {{"Language ISO3", "english", "eng (English) or ger (German)"},
          {"Language ISO3", "ENG", "eng (English) or ger (German)"},
          {"Language ISO3", "fr", "eng (English) or ger (German)"},
          {"User Sex", "female", sex},
          {"Vehicle1 Wheel.Metric", "2096 mm", wheel},
          {"Vehicle1 Wheel.Metric", "-2096", wheel},
          {"Vehicle1 Wheel.Metric", "1e2", wheel},
          {"Sunset", "18:30", sunset},
          {"Sunset", " 72", sunset},
          {"Magic Number", "1", nullptr}},
         {{"Sunset", "7%00"}, {"Sunset", "%FF"}},
         {"Language ISO3", "ger"},
         "ger",
         [&](const QString &) {
             return flashProfile(PsfImage15Builder::kProfile, OrvoProfileData::Psf_2_0_0, "Language ISO3");
         },
         unplugFlash},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        const QString root = folder.filePath(QLatin1String(c.model));
        ASSERT_TRUE(QDir().mkpath(root));
        ASSERT_TRUE(c.plug(root));
        ASSERT_TRUE(readProfile(QLatin1String(c.model) + QStringLiteral(".xml")));
        const QString shownPage = page();
        const Profile shown = shownProfile(shownPage);
        ASSERT_FALSE(shown.empty()) << shownPage.toStdString();
        for (const auto &[field, values] : c.choices)
            EXPECT_EQ(offered(shownPage, field), values) << field.toStdString();
        const QByteArray held = c.held(root);
        for (const NearMiss &miss : c.nearMisses) {
            SCOPED_TRACE(miss.value);
            const auto &[status, body] =
                post(QStringLiteral("/profile/write"), profileForm(shown, withField(shown, miss.field, miss.value)));
            EXPECT_EQ(status, QStringLiteral("400"));
            const QString reason =
                miss.takes == nullptr
                    ? QStringLiteral("The device's profile has no field \"%1\"; nothing was written.")
                          .arg(QLatin1String(miss.field))
                    : QStringLiteral("The value \"%1\" of the field \"%2\" is not %3; nothing was written.")
                          .arg(shownInHtml(QString::fromUtf8(miss.value)), QLatin1String(miss.field),
                               QString::fromUtf8(miss.takes));
            EXPECT_TRUE(unescaped(body).contains(reason)) << body.toStdString();
            EXPECT_EQ(newestAction(), QStringLiteral("done: Read profile"));
            EXPECT_EQ(c.held(root), held);
        }
        for (const auto &[field, escaped] : c.bytes) {
            SCOPED_TRACE(escaped);
            Profile others = shown;
            std::erase_if(others, [field](const auto &shownField) { return shownField.first == QLatin1String(field); });
            const QString sent =
                QStringLiteral("field.%1=%2")
                    .arg(QString::fromLatin1(QUrl::toPercentEncoding(QLatin1String(field))), QLatin1String(escaped));
            const auto &[status, body] = post(QStringLiteral("/profile/write"), profileForm(shown, others), {sent});
            EXPECT_EQ(status, QStringLiteral("400"));
            EXPECT_TRUE(unescaped(body).contains(QStringLiteral("the field \"%1\"").arg(QLatin1String(field))))
                << body.toStdString();
            EXPECT_TRUE(body.contains(QStringLiteral("nothing was written"))) << body.toStdString();
            EXPECT_EQ(newestAction(), QStringLiteral("done: Read profile"));
            EXPECT_EQ(c.held(root), held);
        }
        const auto &[status, body] =
            post(QStringLiteral("/profile/write"), profileForm(shown, changed(shown, {c.accepted})));
        ASSERT_EQ(status, QStringLiteral("303")) << body.toStdString();
        ASSERT_TRUE(settled());
        // A flash device writes its image back after the profile, as an action of its own.
        const QString written = page();
        EXPECT_TRUE(written.contains(QStringLiteral("<p class=\"done\">Write profile: done</p>")))
            << written.toStdString();
        EXPECT_FALSE(written.contains(QStringLiteral("<p class=\"failed\">"))) << written.toStdString();
        EXPECT_EQ(c.holds(root), c.stored);
        plugged = &kavel50;
        deviceManager.reset();
        c.unplug(root);
    }
}

// A Kavel50 that keeps the user's name in Latin-1 bytes, in a file it declares UTF-8: the rest of
// its profile reads all the same, and the name shows as the letters the bytes are in Latin-1.
// The profile goes back with a changed weight and keeps every field it had.
TEST_F(WebProfileTest, AKavel50ProfileWithALatin1NameReadsWhole)
{
    OrvoPlatform::setImplementationFactory([this] { return devices; });
    OrvoTest::OutputDir folder;
    const Kavel50Drive drive(folder.filePath(QStringLiteral("KAVEL50")));
    const QString userSettings = QLatin1String(Kavel50Drive::kTrainingFolder) + QStringLiteral("/user_settings.xml");
    ASSERT_TRUE(drive.writeIdentity({}));
    ASSERT_TRUE(OrvoTest::writeFile(drive.path(userSettings),
                                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<settings>"
                                    "<property name=\"User Name\" value=\"Ren\xe9\"/>"
                                    "<property name=\"User Weight.Metric\" value=\"70\"/>"
                                    "<property name=\"Theme\" value=\"dark\"/></settings>\n"));
    devices->plugDrive(drive.root(), QStringLiteral("TarvexKavel50"));
    ASSERT_TRUE(serve("Kavel50"));

    ASSERT_TRUE(readProfile(QStringLiteral("latin1.xml")));
    const Profile shown = shownProfile(page());
    ASSERT_EQ(shown.size(), kavel50Profile().size());
    const QMap<QString, QString> values = asMap(shown);
    EXPECT_EQ(values.value(QStringLiteral("User Name")), QString::fromUtf8("Ren\xc3\xa9"));
    EXPECT_EQ(values.value(QStringLiteral("User Weight.Metric")), QStringLiteral("70"));

    const auto &[status, body] =
        post(QStringLiteral("/profile/write"), profileForm(shown, changed(shown, {{"User Weight.Metric", "72"}})));
    ASSERT_EQ(status, QStringLiteral("303")) << body.toStdString();
    ASSERT_TRUE(settled());
    EXPECT_EQ(newestAction(), QStringLiteral("done: Write profile"));
    OrvoProfileData onDrive(drive.path(userSettings).toUtf8(), OrvoProfileData::XmlFile);
    ASSERT_TRUE(onDrive.parse());
    EXPECT_EQ(onDrive.values(), (QMap<QString, QString>{{QStringLiteral("User Name"), QString::fromUtf8("Ren\xc3\xa9")},
                                                        {QStringLiteral("User Weight.Metric"), QStringLiteral("72")},
                                                        {QStringLiteral("Theme"), QStringLiteral("dark")}}));
}

// The emulated Kavel50 drive as the demo has it: only the user's name and weight set. The page
// reads its profile, and the form sent back as shown, with one value changed, reaches the drive.
TEST_F(WebProfileTest, AKavel50DrivesProfileGoesBackFromThePageAsShown)
{
    const auto platform = std::make_shared<OrvoEmulatedPlatform>();
    OrvoPlatform::setImplementationFactory([platform] { return platform; });
    OrvoTest::OutputDir folder;
    const Kavel50Drive drive(folder.filePath(QStringLiteral("KAVEL50")));
    const QString userSettings = QLatin1String(Kavel50Drive::kTrainingFolder) + QStringLiteral("/user_settings.xml");
    ASSERT_TRUE(drive.writeIdentity({}));
    ASSERT_TRUE(drive.writeSettings(userSettings, {{QStringLiteral("User Name"), QStringLiteral("demo")},
                                                   {QStringLiteral("User Weight.Metric"), QStringLiteral("70")}}));
    ASSERT_TRUE(drive.writeSettings(QLatin1String(Kavel50Drive::kCoreFolder) + QStringLiteral("/user_settings.xml"),
                                    {{QStringLiteral("unit system"), QStringLiteral("0")}}));
    platform->plugDrive(drive.root(), QStringLiteral("TarvexKavel50"));
    OrvoDeviceManager manager;
    for (const OrvoDeviceTypeTable::Row &row : OrvoDeviceTypeTable::rows())
        manager.registerDevice(row.info, false);
    ASSERT_TRUE(manager.start());
    OrvoClient *device = manager.currentClient();
    ASSERT_NE(device, nullptr);
    plugged = device;

    ASSERT_TRUE(readProfile(QStringLiteral("drive.xml")));
    Profile shown;
    for (const QString &field : shownFields(page())) {
        const QString name = field.section(QLatin1Char('"'), 1, 1).mid(qsizetype(strlen("field.")));
        shown.emplace_back(name, field.section(QLatin1Char('"'), 3, 3));
    }
    ASSERT_EQ(shown.size(), kavel50Profile().size()) << "the 68 fields of the drive's profile";
    const auto &[status, body] =
        post(QStringLiteral("/profile/write"), profileForm(shown, changed(shown, {{"User Weight.Metric", "72"}})));
    ASSERT_EQ(status, QStringLiteral("303")) << body.toStdString();
    ASSERT_TRUE(settled());
    EXPECT_EQ(newestAction(), QStringLiteral("done: Write profile"));
    OrvoProfileData onDrive(drive.path(userSettings).toUtf8(), OrvoProfileData::XmlFile);
    ASSERT_TRUE(onDrive.parse());
    // The file keeps the two fields it had; the changed one took its new value.
    EXPECT_EQ(onDrive.values(), (QMap<QString, QString>{{QStringLiteral("User Name"), QStringLiteral("demo")},
                                                        {QStringLiteral("User Weight.Metric"), QStringLiteral("72")}}));
    OrvoControllerHooks::setCurrentClientHook({});
    OrvoPlatform::setImplementationFactory({});
}

} // namespace
