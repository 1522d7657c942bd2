#include "AppTestSupport.h"
#include "OrvoTestSupport.h"
#include "TestDeviceClient.h"

#include "FixtureZip.h"
#include "app/OrvoControllerHooks.h"
#include "device/OrvoVirtualDeviceWaits.h"
#include "env/OrvoEnv.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace AppTest;

namespace {

OrvoClientData ride(int id, const QString &name, const QImage &nameImage = QImage())
{
    OrvoClientData item;
    item.id = id;
    item.name = name;
    item.nameImage = nameImage;
    item.kind = OrvoClientData::KindRide;
    return item;
}

// What the device was asked from the call at index before on, less the listings of its rides,
// which every page made lists.
QStringList askedSince(const TestDeviceClient &client, qsizetype before)
{
    QStringList calls = client.calls().mid(before);
    calls.removeAll(QStringLiteral("getTracks"));
    return calls;
}

// The lines of a status, from its title to the end of its list.
QString statusLines(const QString &shown, const QString &title)
{
    const qsizetype at = shown.indexOf(title);
    return at < 0 ? QString() : shown.mid(at, shown.indexOf(QStringLiteral("</ul>"), at) - at);
}

// Lines another device's worker or the program logs, as they read in the log.
const QStringList kOthersLines = {
    QStringLiteral("OrvoPSFDevice: end of _updateTotal"), QStringLiteral(" img_temp size <=0"),
    QStringLiteral("nothing was deleted: the device holds no ride 1357000000@1357000000")};

QString url(const QString &path)
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(listenPort()).arg(path);
}

// The device the page showed the forms for: every form names it in two hidden fields.
QString g_shownId = QStringLiteral("0042-7");
QString g_shownModel = QStringLiteral("Kavel50");

QString pageAsItIs()
{
    const ProcessResult result =
        runProcess(QStringLiteral("curl"),
                   QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("30"), url("/")} +
                       tokenArguments());
    EXPECT_EQ(result.exitCode, 0);
    return QString::fromUtf8(result.output);
}

// The page once it holds the rides of the device as it is now, which the device lists on its own
// thread.
QString page()
{
    QString shown;
    EXPECT_TRUE(QTest::qWaitFor(
        [&shown] {
            shown = pageAsItIs();
            return !shown.contains(QStringLiteral("<p id=\"rides\" class=\"listing\">"));
        },
        kPatienceMs))
        << "the rides were not listed";
    return shown;
}

// The calls without their arguments.
QStringList callNames(const QStringList &calls)
{
    QStringList names;
    for (const QString &call : calls)
        names << call.section(QLatin1Char(' '), 0, 0);
    return names;
}

// The key the forms of the page carry: each form the page shows acts at most once.
QString formKey(const QString &shown)
{
    static const QRegularExpression key(QStringLiteral("<input type=\"hidden\" name=\"form_key\" value=\"([^\"]*)\">"));
    return key.match(shown).captured(1);
}

// The fields as the page's form sends them: with the shown device and the key of a page made
// now, unless the test names them.
QStringList asShown(const QStringList &fields)
{
    QStringList sent = fields;
    if (sent.filter(QRegularExpression(QStringLiteral("^device_(id|model)="))).isEmpty())
        sent << QStringLiteral("device_id=") + g_shownId << QStringLiteral("device_model=") + g_shownModel;
    if (sent.filter(QRegularExpression(QStringLiteral("^form_key="))).isEmpty())
        sent << QStringLiteral("form_key=") + formKey(page());
    return sent;
}

// Posts the form fields ("name=value", sent URL-encoded) and answers the HTTP status.
QString post(const QString &path, const QStringList &fields, const QStringList &headers = {})
{
    QStringList arguments = {QStringLiteral("-s"), QStringLiteral("-o"),           QStringLiteral("/dev/null"),
                             QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("--max-time"),
                             QStringLiteral("30"), QStringLiteral("-X"),           QStringLiteral("POST")};
    for (const QString &field : asShown(fields))
        arguments << QStringLiteral("--data-urlencode") << field;
    for (const QString &header : headers)
        arguments << QStringLiteral("-H") << header;
    return QString::fromUtf8(runProcess(QStringLiteral("curl"), arguments << tokenArguments() << url(path)).output);
}

// Posts the form fields and answers the page sent back.
QString postForPage(const QString &path, const QStringList &fields)
{
    QStringList arguments = {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("30"),
                             QStringLiteral("-X"), QStringLiteral("POST")};
    for (const QString &field : asShown(fields))
        arguments << QStringLiteral("--data-urlencode") << field;
    return QString::fromUtf8(runProcess(QStringLiteral("curl"), arguments << tokenArguments() << url(path)).output);
}

// Posts the fields as the page's form sends them, the values given ("name=value") already
// URL-encoded so that they may stand for any character, NUL among them; answers the page sent back
// and the HTTP status.
std::pair<QString, QString> postEncoded(const QString &path, const QStringList &encoded)
{
    QStringList arguments = {QStringLiteral("-s"), QStringLiteral("-w"), QStringLiteral("%{http_code}"),
                             QStringLiteral("--max-time"), QStringLiteral("30")};
    for (const QString &field : asShown(encoded))
        arguments << QStringLiteral("--data-raw") << field;
    const QString output =
        QString::fromUtf8(runProcess(QStringLiteral("curl"), arguments << tokenArguments() << url(path)).output);
    return {output.chopped(3), output.right(3)};
}

// The files and folders below the folder, by their paths.
QStringList tree(const QString &folder)
{
    QStringList found;
    for (QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                              QDirIterator::Subdirectories);
         entries.hasNext();)
        found << entries.next();
    found.sort();
    return found;
}

// The web application with one attached device, the controller's current client.
class WebPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        startPython();
        resetPage();
        OrvoControllerHooks::setCurrentClientHook([this] { return attached; });
        exportRoot = OrvoEnv::instance()->userFolder() + QStringLiteral("/export");
        ASSERT_TRUE(QDir().mkpath(exportRoot));
        exportRoot = QFileInfo(exportRoot).canonicalFilePath();
        showClient();
    }
    void TearDown() override { OrvoControllerHooks::setCurrentClientHook({}); }

    // The page shows the client as it is now: the forms name it.
    void showClient()
    {
        g_shownId = client.uuid;
        g_shownModel = client.model;
    }

    bool finished()
    {
        return QTest::qWaitFor([this] { return !client.isBusy(); }, kPatienceMs);
    }

    // The device gives xml as its profile: into the file its profile is read into.
    void giveProfile(const QByteArray &xml)
    {
        client.behaviour = [this, xml] {
            const QString call = client.calls().constLast();
            const QString read = QStringLiteral("prepareUploadProfile ");
            if (call.startsWith(read))
                OrvoTest::writeFile(call.mid(read.size()), xml);
        };
    }

    TestDeviceClient client;
    OrvoClient *attached = &client;
    QString exportRoot;
};

TEST_F(WebPageTest, WithoutADeviceThePageOffersNoAction)
{
    attached = nullptr;
    const QString shown = page();
    EXPECT_TRUE(shown.contains(QStringLiteral("No device connected"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("<form")));
    EXPECT_EQ(post(QStringLiteral("/upload"), {}), QStringLiteral("409"));
    // A form the page sent before the device went away comes back as the page, saying so.
    const QString refused = postForPage(QStringLiteral("/upload"), {});
    EXPECT_TRUE(refused.startsWith(QStringLiteral("<!DOCTYPE html>"))) << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("<dd id=\"device\">No device connected")));
    EXPECT_TRUE(refused.contains(
        QStringLiteral("<p class=\"refused\" role=\"alert\">No device is connected any more: the form was for the "
                       "Kavel50 (id 0042-7); nothing was done.")))
        << refused.toStdString();
    EXPECT_TRUE(client.calls().isEmpty());
}

// Every text of the device reaches the page as text, never as markup; a name the device keeps
// only as a picture is shown as that picture.
TEST_F(WebPageTest, ShowsTheDeviceAndItsRidesWithEveryTextEscaped)
{
    client.model = QStringLiteral("Kavel<50>");
    client.uuid = QStringLiteral("0901&A1\"B2");
    client.ap = QString();
    // A flash device's launch text is a padded field of its inquiry answer.
    client.launchsec = QStringLiteral("1.4        ");
    client.setNotice(QStringLiteral("A recovery copy is kept in /home/u/<kavel40>.restore.kept"));
    QImage picture(6, 3, QImage::Format_RGB32);
    picture.fill(Qt::black);
    client.tracks = {ride(3, QStringLiteral("Morning <b>ride</b> & back")), ride(5, QString(), picture),
                     ride(7, QString())};
    const QString shown = page();
    for (const char *expected :
         {"<dd id=\"device\">Kavel&lt;50&gt;</dd>", "<dd id=\"uuid\">0901&amp;A1&quot;B2</dd>",
          "<li>Firmware 3.1.0</li>", "<li>Launcher 1.4</li>", "<li>Boot loader 0.9.1</li>",
          "<span class=\"ride-name\">Morning &lt;b&gt;ride&lt;/b&gt; &amp; back</span>",
          "<span class=\"ride-name\"><img src=\"data:image/png;base64,", "alt=\"Ride of an unknown day\">",
          "<span class=\"ride-name\">Ride of an unknown day</span></label>", "<form id=\"export\"",
          "<form id=\"upload\"", "<form id=\"import\"", "<form id=\"profile-read\"", "<p id=\"profile-hint\">",
          "<dd id=\"notice\" class=\"refused\" role=\"alert\">A recovery copy is kept in "
          "/home/u/&lt;kavel40&gt;.restore.kept</dd>"}) {
        EXPECT_TRUE(shown.contains(QLatin1String(expected))) << expected << "\n" << shown.toStdString();
    }
    EXPECT_FALSE(shown.contains(QStringLiteral("<li>Application"))) << "an empty version is left out";
    EXPECT_FALSE(shown.contains(QStringLiteral("http-equiv=\"refresh\"")));
    EXPECT_EQ(client.calls(), QStringList{QStringLiteral("getTracks")});
    // The page answers from the rides it holds: more pages list them no more.
    for (int again = 0; again < 3; ++again)
        EXPECT_TRUE(page().contains(QStringLiteral("<span class=\"ride-name\">Ride of an unknown day</span>")));
    EXPECT_EQ(client.calls(), QStringList{QStringLiteral("getTracks")}) << "a page waited for the device's listing";
    // The versions are read once for a plug: each text is another device's.
    for (const QString &unreadable : {QStringLiteral("           "), QStringLiteral("\x02\x00\x1f ")}) {
        TestDeviceClient other;
        other.model = client.model;
        other.launchsec = unreadable;
        attached = &other;
        EXPECT_FALSE(page().contains(QStringLiteral("<li>Launcher")))
            << "a version without a readable text is left out";
        attached = &client;
    }
    client.setNotice(QString());
    EXPECT_FALSE(page().contains(QStringLiteral("id=\"notice\""))) << "without a notice there is none";
}

// The templates take every value as text and escape it, whatever the caller did or forgot: only
// HTML the page made (a filled template, the layer's join of such parts) goes in as it is. A text
// put together by hand from HTML the page made is text again.
TEST_F(WebPageTest, TheTemplatesEscapeEveryTextTheirCallerPasses)
{
    runPython(QStringLiteral("from orvoweb import templates\n"));
    struct Case
    {
        const char *name;
        const char *call;
        const char *html;
    };
    const std::vector<Case> cases = {
        {"a text", "templates.fill('line', text='<b>x</b> & \"y\"')",
         "<li>&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot;</li>\n"},
        {"an attribute's value", "templates.fill('hidden', name='n', value='\"><i x=\\'1\\'>')",
         "<input type=\"hidden\" name=\"n\" value=\"&quot;&gt;&lt;i x=&#x27;1&#x27;&gt;\">\n"},
        {"a number", "templates.fill('progress', percent=42)",
         "<progress id=\"progress\" max=\"100\" value=\"42\">42 %</progress>\n"},
        {"a filled template", "templates.fill('lines', lines=templates.fill('line', text='a'))",
         "<ul>\n<li>a</li>\n</ul>\n"},
        {"parts joined by the layer",
         "templates.fill('lines', lines=templates.join([templates.fill('line', text='a'), '<i>']))",
         "<ul>\n<li>a</li>\n&lt;i&gt;</ul>\n"},
        {"a text added to a filled template", "templates.fill('lines', lines='<i>' + templates.fill('line', text='a'))",
         "<ul>\n&lt;i&gt;<li>a</li>\n</ul>\n"},
        {"filled templates joined by hand",
         "templates.fill('lines', lines=''.join([templates.fill('line', text='a')]))",
         "<ul>\n&lt;li&gt;a&lt;/li&gt;\n</ul>\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(evalPython(QLatin1String(c.call)), QLatin1String(c.html));
    }
}

// Whatever text a device or a form gives reaches the page as that text, never as markup: each
// source gives a forged element, which the page shows escaped where that source's text goes.
TEST_F(WebPageTest, NoTextOfADeviceOrAFormBecomesMarkup)
{
    const auto forged = [](const char *source) {
        return QStringLiteral("<b id=\"%1\" title='x'>&").arg(QLatin1String(source));
    };
    const auto escaped = [](const char *source) {
        return QStringLiteral("&lt;b id=&quot;%1&quot; title=&#x27;x&#x27;&gt;&amp;").arg(QLatin1String(source));
    };
    client.model = QStringLiteral("Kavel50") + forged("model");
    client.uuid = forged("uuid");
    client.total = forged("version");
    client.capability = forged("capability");
    client.setNotice(forged("notice"));
    client.tracks = {ride(3, forged("ride"))};
    showClient();
    giveProfile("<settings><property name=\"&lt;b id=&quot;field&quot; title=&apos;x&apos;&gt;&amp;\" "
                "value=\"&lt;b id=&quot;value&quot; title=&apos;x&apos;&gt;&amp;\"/></settings>");
    ASSERT_EQ(post(QStringLiteral("/profile/read"), {QStringLiteral("file=p.xml")}), QStringLiteral("303"));
    ASSERT_TRUE(finished());
    client.result = false;
    client.behaviour = [this, forged] { client.setErrorReason(forged("reason")); };
    ASSERT_EQ(post(QStringLiteral("/upload"), {}), QStringLiteral("303"));
    ASSERT_TRUE(finished());
    const QString shown = page();
    const QString refused = postForPage(QStringLiteral("/export"), {QStringLiteral("folder=../") + forged("form")});

    struct Case
    {
        const char *source;
        QString page;
        // Where the source's text goes, with %1 for it.
        const char *where;
    };
    const std::vector<Case> cases = {
        {"model", shown, "<dd id=\"device\">Kavel50%1</dd>"},
        {"model", shown, "<input type=\"hidden\" name=\"device_model\" value=\"Kavel50%1\">"},
        {"uuid", shown, "<dd id=\"uuid\">%1</dd>"},
        {"version", shown, "<li>Firmware %1</li>"},
        {"capability", shown, "<dd id=\"capability\">%1</dd>"},
        {"notice", shown, "role=\"alert\">%1</dd>"},
        {"ride", shown, "<span class=\"ride-name\">%1</span>"},
        {"field", shown, "<label>%1 <input name=\"field.%1\""},
        {"value", shown, "value=\"%1\"></label>"},
        {"reason", shown, "<li>%1</li>"},
        {"form", refused, "<input name=\"folder\" value=\"../%1\" required>"},
        {"form", refused, "<p class=\"refused\" role=\"alert\">&quot;../%1&quot; is not a folder name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.source) + ": " + c.where);
        EXPECT_TRUE(c.page.contains(QString::fromLatin1(c.where).arg(escaped(c.source)))) << c.page.toStdString();
        EXPECT_FALSE(c.page.contains(QStringLiteral("<b "))) << c.page.toStdString();
    }
}

// A form names files and folders relative to the export folder; nothing outside it is reached,
// whatever the name, and no other site's page may start an action.
TEST_F(WebPageTest, ActionsReachOnlyFilesOfTheExportFolder)
{
    const QString outside = QFileInfo(exportRoot + QStringLiteral("/..")).canonicalFilePath();
    ASSERT_TRUE(OrvoTest::writeFile(exportRoot + QStringLiteral("/share.zip"), "PK"));
    ASSERT_TRUE(OrvoTest::writeFile(outside + QStringLiteral("/outside.zip"), "PK"));
    ASSERT_TRUE(OrvoTest::writeFile(exportRoot + QStringLiteral("/profile.xml"),
                                    "<settings><property name=\"User Weight\" value=\"70\"/></settings>"));
    QFile::remove(exportRoot + QStringLiteral("/away"));
    ASSERT_TRUE(QFile::link(outside, exportRoot + QStringLiteral("/away")));
    struct Case
    {
        const char *name;
        QString path;
        QStringList fields;
        QStringList headers;
        const char *status;
        // What the device was asked for, empty when the request is refused.
        QString call;
    };
    const QString own = url(QString());
    const QString rebound = QStringLiteral("attacker.example:%1").arg(QUrl(own).port());
    const std::vector<Case> cases = {
        {"export to a folder", "/export", {"folder=rides"}, {}, "303", "_exportTrack " + exportRoot + "/rides"},
        {"export to a nested folder",
         "/export",
         {"folder=2024/may"},
         {},
         "303",
         "_exportTrack " + exportRoot + "/2024/may"},
        {"export from the own page",
         "/export",
         {"folder=rides"},
         {"Sec-Fetch-Site: same-origin", "Origin: " + own},
         "303",
         "_exportTrack " + exportRoot + "/rides"},
        {"export up and out", "/export", {"folder=../rides"}, {}, "400", {}},
        {"export down and up and out", "/export", {"folder=a/../../rides"}, {}, "400", {}},
        {"export to an absolute folder", "/export", {"folder=/tmp/rides"}, {}, "400", {}},
        {"export through a link that leads out", "/export", {"folder=away/rides"}, {}, "400", {}},
        {"export to no folder", "/export", {"folder="}, {}, "400", {}},
        {"export for another site", "/export", {"folder=rides"}, {"Sec-Fetch-Site: cross-site"}, "403", {}},
        {"export for another site's script", "/export", {"folder=rides"}, {"Origin: http://example.com"}, "403", {}},
        {"export for a page whose name was rebound to this computer",
         "/export",
         {"folder=rides"},
         {"Host: " + rebound, "Origin: http://" + rebound, "Sec-Fetch-Site: same-origin"},
         "403",
         {}},
        {"upload package", "/upload", {}, {}, "303", "prepareUploadData 1"},
        {"import a package", "/import", {"package=share.zip"}, {}, "303", "setShareData " + exportRoot + "/share.zip"},
        {"import a missing package", "/import", {"package=missing.zip"}, {}, "400", {}},
        {"import a package outside", "/import", {"package=../outside.zip"}, {}, "400", {}},
        {"import a package through a link", "/import", {"package=away/outside.zip"}, {}, "400", {}},
        {"import the folder itself", "/import", {"package=."}, {}, "400", {}},
        // The question before a file there is replaced comes first.
        {"read the profile over a file", "/profile/read", {"file=profile.xml"}, {}, "200", {}},
        // Read into a file of the program's own first, whatever the name.
        {"read the profile into a new folder", "/profile/read", {"file=mine/p.xml"}, {}, "303", "prepareUploadProfile"},
        {"read the profile outside", "/profile/read", {"file=../p.xml"}, {}, "400", {}},
        {"read the profile into a folder", "/profile/read", {"file=mine"}, {}, "400", {}},
        {"read the profile below a file", "/profile/read", {"file=share.zip/p.xml"}, {}, "400", {}},
        // A file of the export folder is never written onto the device as it is.
        {"write the named profile file", "/profile/write", {"file=profile.xml"}, {}, "400", {}},
        {"write a missing profile", "/profile/write", {"file=none.xml"}, {}, "400", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = client.calls();
        EXPECT_EQ(post(c.path, c.fields, c.headers), QLatin1String(c.status));
        ASSERT_TRUE(finished());
        // Listing the rides (for the page a refusal comes back in, and for the export's count)
        // changes nothing.
        QStringList asked = client.calls().mid(before.size());
        asked.removeAll(QStringLiteral("getTracks"));
        // A call named without its argument takes a path of the program's own.
        if (!c.call.contains(QLatin1Char(' ')))
            asked = callNames(asked);
        EXPECT_EQ(asked, c.call.isEmpty() ? QStringList() : QStringList{c.call});
        if (c.call == QStringLiteral("prepareUploadProfile")) {
            EXPECT_FALSE(client.calls().last().contains(exportRoot)) << client.calls().last().toStdString();
        }
    }
    EXPECT_EQ(client.saveProfileCalls, 0);
    EXPECT_TRUE(QFileInfo(exportRoot + QStringLiteral("/mine")).isDir());
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/rides")));
    EXPECT_EQ(post(QStringLiteral("/export"), {}, {}), QStringLiteral("400"));
    EXPECT_EQ(runProcess(QStringLiteral("curl"),
                         QStringList{QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                     QStringLiteral("-w"), QStringLiteral("%{http_code}"), url("/upload")} +
                             tokenArguments())
                  .output,
              QByteArray("405"));
}

// The page shows an action as running until the device's result arrives, then what it gave.
TEST_F(WebPageTest, ShowsEachActionRunningThenItsResult)
{
    client.exportedFiles = {exportRoot + QStringLiteral("/rides/a.gpx"), exportRoot + QStringLiteral("/rides/b.gpx")};
    client.gate.close();
    ASSERT_EQ(post(QStringLiteral("/export"), {QStringLiteral("folder=rides")}), QStringLiteral("303"));
    ASSERT_TRUE(client.gate.waitEntered());
    QString shown = page();
    EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"running\">Export rides: running</p>")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("<progress id=\"progress\" max=\"100\" value=\"0\">")));

    // While the device works, a form is refused with the reason, and nothing reaches the device.
    const qsizetype before = client.calls().size();
    EXPECT_EQ(post(QStringLiteral("/upload"), {}), QStringLiteral("409"));
    shown = postForPage(QStringLiteral("/upload"), {});
    EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"refused\" role=\"alert\">The device is busy with "
                                              "&quot;Export rides&quot;; nothing was done.")))
        << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("Upload package")));
    EXPECT_EQ(client.calls().size(), before);

    client.gate.open();
    ASSERT_TRUE(finished());
    shown = page();
    EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"done\">Export rides: done</p>"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("<li>2 files written to ") + exportRoot +
                               QStringLiteral("/rides, 0 files there already kept as they were</li>")));
    EXPECT_TRUE(shown.contains(QStringLiteral("<li>written: b.gpx</li>")));
    EXPECT_FALSE(shown.contains(QStringLiteral("<progress")));

    // Fewer files than rides: a full disk must not read as done.
    client.tracks = {ride(1, QStringLiteral("a")), ride(2, QStringLiteral("b")), ride(3, QStringLiteral("c"))};
    ASSERT_EQ(post(QStringLiteral("/export"), {QStringLiteral("folder=rides")}), QStringLiteral("303"));
    ASSERT_TRUE(finished());
    shown = page();
    // The reason comes first, then what was written.
    EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"failed\">Export rides: failed</p>\n<ul>\n<li>Only 2 of the 3 "
                                              "rides could be written to ") +
                               exportRoot + QStringLiteral("/rides.</li>\n<li>2 files written")))
        << shown.toStdString();

    client.result = false;
    ASSERT_EQ(post(QStringLiteral("/profile/read"), {QStringLiteral("file=p.xml")}), QStringLiteral("303"));
    ASSERT_TRUE(finished());
    shown = page();
    EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"failed\">Read profile: failed</p>"))) << shown.toStdString();
}

// An export's progress moves as its files are written, though the device does not measure it;
// an action whose progress is not known yet still shows a bar, which the page's script fills.
TEST_F(WebPageTest, AnExportsProgressMovesAsItsFilesAreWritten)
{
    client.tracks = {ride(1, QStringLiteral("a")), ride(2, QStringLiteral("b")), ride(3, QStringLiteral("c")),
                     ride(4, QStringLiteral("d"))};
    const QString folder = exportRoot + QStringLiteral("/moving");
    ASSERT_TRUE(OrvoTest::writeFile(folder + QStringLiteral("/older.gpx"), "kept"));
    const auto progress = [] {
        return QJsonDocument::fromJson(runProcess(QStringLiteral("curl"),
                                                  QStringList{QStringLiteral("-sS"), url("/state")} + tokenArguments())
                                           .output)
            .object()
            .value(QStringLiteral("progress"))
            .toDouble();
    };
    client.gate.close();
    ASSERT_EQ(post(QStringLiteral("/export"), {QStringLiteral("folder=moving")}), QStringLiteral("303"));
    ASSERT_TRUE(client.gate.waitEntered());
    EXPECT_EQ(progress(), 0.0);
    for (const char *name : {"a.gpx", "b.gpx"})
        ASSERT_TRUE(OrvoTest::writeFile(folder + QLatin1Char('/') + QLatin1String(name), "ride"));
    EXPECT_EQ(progress(), 0.5);
    EXPECT_TRUE(page().contains(QStringLiteral("<progress id=\"progress\" max=\"100\" value=\"50\">")));
    client.gate.open();
    ASSERT_TRUE(finished());
    EXPECT_TRUE(QTest::qWaitFor([&] { return progress() == -1.0; }, kPatienceMs));
}

// A client deleted before it told the end of its action never delivers its result: the page does
// not wait for it forever, and the next device's actions start afresh.
TEST_F(WebPageTest, AnActionOfADeviceThatWentAwayEndsAsFailed)
{
    auto first = std::make_unique<TestDeviceClient>();
    attached = first.get();
    first->gate.close();
    ASSERT_EQ(post(QStringLiteral("/export"), {QStringLiteral("folder=rides")}), QStringLiteral("303"));
    ASSERT_TRUE(first->gate.waitEntered());
    attached = nullptr;
    // Deleting the client waits for its worker; the end it would tell on this thread goes with it.
    first->gate.open();
    first.reset();

    attached = &client;
    QString shown = page();
    EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"failed\">Export rides: failed</p>"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("<li>The device was disconnected.</li>")));
    EXPECT_FALSE(shown.contains(QStringLiteral("<progress")));

    ASSERT_EQ(post(QStringLiteral("/upload"), {}), QStringLiteral("303"));
    ASSERT_TRUE(finished());
    shown = page();
    EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"done\">Upload package: done</p>"))) << shown.toStdString();
}

// A device unplugged during an action leaves the action to its client, which runs it to its end:
// the page shows that end, not the unplug. Until then the device plugged in its place takes no
// action, since the client's one result would be taken for that action's, and the page says why.
TEST_F(WebPageTest, AnActionOfAnUnpluggedDeviceEndsAsItsClientEndsIt)
{
    auto first = std::make_unique<TestDeviceClient>();
    first->exportedFiles = {exportRoot + QStringLiteral("/rides/a.gpx")};
    attached = first.get();
    first->gate.close();
    ASSERT_EQ(post(QStringLiteral("/export"), {QStringLiteral("folder=rides")}), QStringLiteral("303"));
    ASSERT_TRUE(first->gate.waitEntered());

    client.uuid = QStringLiteral("0042-9");
    showClient();
    attached = &client;
    QString shown = page();
    EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"running\">Export rides: running</p>")))
        << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("disconnected")));
    // Its progress is the client's, which no longer says.
    EXPECT_TRUE(shown.contains(QStringLiteral("<progress id=\"progress\" max=\"100\"></progress>")));
    shown = postForPage(QStringLiteral("/upload"), {});
    EXPECT_TRUE(shown.contains(QStringLiteral("The Kavel50 0042-7 was unplugged during &quot;Export rides&quot;, which "
                                              "its connection still finishes; nothing was done.")))
        << shown.toStdString();
    EXPECT_TRUE(askedSince(client, 0).isEmpty());

    first->gate.open();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            shown = page();
            return shown.contains(QStringLiteral("<p class=\"done\">Export rides: done</p>"));
        },
        kPatienceMs))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("<li>1 files written to ") + exportRoot)) << shown.toStdString();
    ASSERT_EQ(post(QStringLiteral("/upload"), {}), QStringLiteral("303"));
    ASSERT_TRUE(finished());
    EXPECT_EQ(askedSince(client, 0), QStringList{QStringLiteral("prepareUploadData 1")});
}

// A share import on a flash device ends with the write-back of its image; a drive keeps what
// the import wrote, and a failed import writes nothing back.
TEST_F(WebPageTest, ShareImportFinalizesOnlyAFlashDeviceAndOnlyAfterSuccess)
{
    ASSERT_TRUE(OrvoTest::writeFile(exportRoot + QStringLiteral("/share.zip"), "PK"));
    const QString import = QStringLiteral("setShareData ") + exportRoot + QStringLiteral("/share.zip");
    struct Case
    {
        const char *name;
        int serviceType;
        bool result;
        QStringList calls;
        const char *shown;
    };
    const std::vector<Case> cases = {
        {"drive", 0, true, {import}, "<p class=\"done\">Share import: done</p>"},
        {"flash device", 1, true, {import, "_finalize"}, "<p class=\"done\">Finalize the device: done</p>"},
        {"flash device, failed import", 1, false, {import}, "<p class=\"failed\">Share import: failed</p>"},
        // Done only once the image reached the device.
        {"flash device, import done", 1, true, {import, "_finalize"}, "<p class=\"done\">Share import: done</p>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        client.serviceType = c.serviceType;
        client.result = c.result;
        const qsizetype before = client.calls().size();
        ASSERT_EQ(post(QStringLiteral("/import"), {QStringLiteral("package=share.zip")}), QStringLiteral("303"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !client.isBusy() && askedSince(client, before).size() >= c.calls.size(); }, kPatienceMs));
        ASSERT_TRUE(finished());
        EXPECT_EQ(askedSince(client, before), c.calls);
        const QString shown = page();
        EXPECT_TRUE(shown.contains(QLatin1String(c.shown))) << shown.toStdString();
    }
}

// A flash device keeps a written profile in its image in memory: the write is done only once the
// finalize wrote the image to the device.
TEST_F(WebPageTest, AProfileWriteFinalizesAFlashDeviceBeforeItIsDone)
{
    giveProfile("<settings><property name=\"User Weight.Metric\" value=\"70\"/></settings>");
    ASSERT_EQ(
        post(QStringLiteral("/profile/read"), {QStringLiteral("file=profile.xml"), QStringLiteral("confirmed=yes")}),
        QStringLiteral("303"));
    ASSERT_TRUE(finished());
    struct Case
    {
        const char *name;
        int serviceType;
        QStringList calls;
    };
    const std::vector<Case> cases = {
        {"drive", 0, {"prepareUploadProfile", "saveProfile"}},
        {"flash device", 1, {"prepareUploadProfile", "saveProfile", "_finalize"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        client.serviceType = c.serviceType;
        const qsizetype before = client.calls().size();
        ASSERT_EQ(post(QStringLiteral("/profile/write"),
                       {QStringLiteral("field.User Weight.Metric=72"), QStringLiteral("shown.User Weight.Metric=70")}),
                  QStringLiteral("303"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !client.isBusy() && askedSince(client, before).size() >= c.calls.size(); }, kPatienceMs));
        ASSERT_TRUE(finished());
        EXPECT_EQ(callNames(askedSince(client, before)), c.calls);
        const QString shown = page();
        EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"done\">Write profile: done</p>"))) << shown.toStdString();
    }
}

// A refused form comes back as the page, with the reason beside that form and the values the
// user sent; nothing reaches the device. A profile value is checked against its field first.
TEST_F(WebPageTest, RefusedFormsComeBackBesideTheFormWithTheirValues)
{
    struct Case
    {
        const char *name;
        QString path;
        QString field;
        const char *form;
        const char *reason;
    };
    const std::vector<Case> cases = {
        {"missing package", "/import", "package=missing.zip", "import",
         "The file &quot;missing.zip&quot; does not exist in the export folder."},
        {"no package", "/import", "package=", "import", "Give the name of a file in the export folder."},
        {"package outside", "/import", "package=../x.zip", "import", "is not a name inside the export folder"},
        {"export outside", "/export", "folder=../rides", "export", "is not a folder name inside the export folder"},
        {"profile outside", "/profile/read", "file=../p.xml", "profile-read", "is not a name inside the export folder"},
        {"profile into the folder itself", "/profile/read", "file=.", "profile-read", "is a folder, not a file."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = client.calls();
        const QString shown = postForPage(c.path, {c.field});
        EXPECT_EQ(post(c.path, {c.field}), QStringLiteral("400"));
        const QString formStart = QStringLiteral("<form id=\"%1\"").arg(QLatin1String(c.form));
        const qsizetype at = shown.indexOf(formStart);
        ASSERT_GE(at, 0) << shown.toStdString();
        const QString form = shown.mid(at, shown.indexOf(QStringLiteral("</form>"), at) - at);
        EXPECT_TRUE(form.contains(QStringLiteral("<p class=\"refused\" role=\"alert\">"))) << form.toStdString();
        EXPECT_TRUE(form.contains(QLatin1String(c.reason))) << form.toStdString();
        const QString value = c.field.section(QLatin1Char('='), 1).toHtmlEscaped();
        EXPECT_TRUE(form.contains(QStringLiteral("value=\"%1\"").arg(value))) << form.toStdString();
        EXPECT_EQ(shown.count(QStringLiteral("class=\"refused\"")), 1);
        EXPECT_EQ(client.calls().mid(before.size()).filter(QStringLiteral("getTracks")).size(),
                  client.calls().mid(before.size()).size())
            << "nothing but the listing reached the device";
    }
    EXPECT_EQ(client.saveProfileCalls, 0);
}

// A name of a file or folder that the export folder cannot hold, in any form that names one: one
// with a control character (which the user's tools show as something else or act on), with a
// character that turns the order in which text shows, or with a part longer than the file
// system's names. Each is refused beside its form, the reason naming the field by its label;
// nothing is made in the export folder and nothing reaches the device; no control character HTML
// cannot hold reaches the page as it is.
TEST_F(WebPageTest, NamesTheExportFolderCannotHoldAreRefusedWithTheirField)
{
    ASSERT_TRUE(OrvoTest::writeFile(exportRoot + QStringLiteral("/kept.zip"), "PK"));
    struct Route
    {
        const char *path;
        const char *field;
        // Fields the form sends besides the name.
        QStringList others;
        const char *form;
        const char *label;
    };
    const Route routes[] = {
        {"/export", "folder", {}, "export", "Folder"},
        {"/import", "package", {}, "import", "Share package"},
        {"/update", "update", {"component=Total", "confirmed=yes"}, "update", "Package file"},
        {"/profile/read", "file", {"confirmed=yes"}, "profile-read", "Profile file"},
        {"/log", "log", {}, "log", "Log package"},
    };
    struct Name
    {
        const char *name;
        QByteArray value;
        const char *reason;
    };
    const QByteArray tooLong(300, 'n');
    const Name names[] = {
        {"line feed", "new\nname", "holds a control character (U+000A)"},
        {"carriage return", "new\rname", "holds a control character (U+000D)"},
        {"NUL", QByteArray("new\0name", 8), "holds a control character (U+0000)"},
        {"BEL", "new\aname", "holds a control character (U+0007)"},
        {"ESC", "new\x1b[31mname", "holds a control character (U+001B)"},
        {"right-to-left override", "new\u202egpx.zip",
         "holds a character that turns the order in which text shows (U+202E)"},
        {"line feed in a folder part", "sub\n/name.zip", "holds a control character (U+000A)"},
        {"300 characters", tooLong, "is too long: a part of it has 300 bytes"},
        {"300 characters after a folder", "sub/" + tooLong, "is too long: a part of it has 300 bytes"},
        {"a folder part of 300 characters", tooLong + "/name.zip", "is too long: a part of it has 300 bytes"},
        {"300 characters before the name of a file there", tooLong + "/../kept.zip", "is too long"},
    };
    const QStringList before = tree(exportRoot);
    for (const Route &route : routes) {
        for (const Name &name : names) {
            SCOPED_TRACE(std::string(route.path) + ", " + name.name);
            const qsizetype asked = client.calls().size();
            const QString sent = QLatin1String(route.field) + QLatin1Char('=') + QUrl::toPercentEncoding(name.value);
            const auto [shown, status] = postEncoded(QLatin1String(route.path), QStringList(route.others) << sent);
            EXPECT_EQ(status, QStringLiteral("400"));
            const QString formStart = QStringLiteral("<form id=\"%1\"").arg(QLatin1String(route.form));
            const qsizetype at = shown.indexOf(formStart);
            ASSERT_GE(at, 0) << shown.toStdString();
            const QString form = shown.mid(at, shown.indexOf(QStringLiteral("</form>"), at) - at);
            EXPECT_TRUE(
                form.contains(QStringLiteral("<p class=\"refused\" role=\"alert\">The name given as &quot;%1&quot; %2")
                                  .arg(QLatin1String(route.label), QLatin1String(name.reason))))
                << form.toStdString();
            for (const QChar unshown : {QChar(0), QChar(7), QChar(0x1b)})
                EXPECT_FALSE(shown.contains(unshown)) << "U+" << int(unshown.unicode());
            EXPECT_EQ(tree(exportRoot), before);
            EXPECT_EQ(askedSince(client, asked), QStringList());
        }
    }
    EXPECT_EQ(client.saveProfileCalls, 0);
}

// Each family is offered the actions its client runs, and only those; the updates are those its
// model names.
TEST_F(WebPageTest, OffersEachFamilyTheActionsItsClientRuns)
{
    client.tracks = {ride(3, QStringLiteral("Morning"))};
    struct Case
    {
        const char *model;
        int serviceType;
        QStringList components;
        QStringList offered;
        QStringList hidden;
    };
    const char *eject = "<form id=\"eject\"";
    const char *deleteChosen = "<form id=\"delete\" method";
    const char *routes = "<label>Share package <input name=\"package\"";
    const char *workouts = "<label>Share package (its workouts) <input name=\"package\"";
    const std::vector<Case> cases = {
        {"Kavel50",
         0,
         {"Total", "DeviceAp", "LaunchSEC", "GPST_ENGINE"},
         {"value=\"Total\"", "value=\"DeviceAp\"", "value=\"LaunchSEC\"", "value=\"GPST_ENGINE\"", eject, deleteChosen,
          routes},
         {"value=\"MapData\"", "<form id=\"languages\"", workouts}},
        {"Kavel21",
         0,
         {"Total"},
         {"value=\"Total\"", eject, deleteChosen, workouts},
         {"value=\"DeviceAp\"", "value=\"MapData\"", "<form id=\"languages\"", routes}},
        {"Kavel35",
         1,
         {"Total", "LaunchSEC"},
         {"value=\"Total\"", "value=\"LaunchSEC\"", deleteChosen, routes},
         {"value=\"MapData\"", "<form id=\"languages\"", eject}},
        {"Kavel40",
         1,
         {"Total"},
         {"value=\"Total\"", "<form id=\"languages\"", routes},
         {"value=\"MapData\"", "value=\"DeviceAp\"", eject, deleteChosen}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        client.model = QLatin1String(c.model);
        client.serviceType = c.serviceType;
        client.components = c.components;
        const QString shown = page();
        QStringList offered = c.offered;
        offered << "<form id=\"export\""
                << "<form id=\"upload\""
                << "<form id=\"import\""
                << "<form id=\"profile-read\""
                << "<form id=\"delete-history\""
                << "<form id=\"update\""
                << "<dd id=\"capability\">route,workout</dd>";
        for (const QString &expected : offered)
            EXPECT_TRUE(shown.contains(expected)) << expected.toStdString() << "\n" << shown.toStdString();
        for (const QString &absent : c.hidden)
            EXPECT_FALSE(shown.contains(absent)) << absent.toStdString();
    }
}

// What erases asks first, saying what it erases; only the confirmed form reaches the device.
TEST_F(WebPageTest, AnEraseAsksFirstAndRunsOnlyOnceConfirmed)
{
    client.tracks = {ride(3, QStringLiteral("Morning")), ride(4, QStringLiteral("Evening"))};
    ASSERT_TRUE(OrvoTest::writeFile(exportRoot + QStringLiteral("/firmware.bin"), "firmware"));
    struct Case
    {
        const char *name;
        QString path;
        QStringList fields;
        const char *question;
        QString call;
        const char *shown;
    };
    const std::vector<Case> cases = {
        {"every ride",
         "/delete_history",
         {},
         "This erases every ride on the device (2 rides)",
         "deleteTracks 3,4",
         "<p class=\"done\">Delete every ride: done</p>"},
        {"firmware",
         "/update",
         {"component=Total", "update=firmware.bin"},
         "Updating the Firmware from &quot;firmware.bin&quot; erases the firmware and the languages on the device",
         "_updateTotal " + exportRoot + "/firmware.bin ",
         "<p class=\"done\">Update Firmware: done</p>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = client.calls().size();
        const QString asked = postForPage(c.path, c.fields);
        EXPECT_TRUE(asked.contains(QStringLiteral("<section id=\"confirm\">"))) << asked.toStdString();
        EXPECT_TRUE(asked.contains(QLatin1String(c.question))) << asked.toStdString();
        EXPECT_TRUE(asked.contains(QStringLiteral("<input type=\"hidden\" name=\"confirmed\" value=\"yes\">")));
        QStringList calls = client.calls().mid(before);
        calls.removeAll(QStringLiteral("getTracks"));
        EXPECT_TRUE(calls.isEmpty()) << calls.join(QLatin1Char(' ')).toStdString();

        EXPECT_EQ(post(c.path, QStringList(c.fields) << QStringLiteral("confirmed=yes")), QStringLiteral("303"));
        QString shown;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                shown = page();
                return client.calls().mid(before).contains(c.call) && shown.contains(QLatin1String(c.shown));
            },
            kPatienceMs))
            << shown.toStdString();
    }
}

// The actions that answer at once show done or failed with a reason, whatever the device said.
TEST_F(WebPageTest, ActionsThatAnswerAtOnceShowDoneOrFailedWithAReason)
{
    client.tracks = {ride(3, QStringLiteral("Morning")), ride(4, QStringLiteral("Evening"))};
    ASSERT_EQ(post(QStringLiteral("/delete"), {QStringLiteral("ride=4@")}), QStringLiteral("303"));
    ASSERT_TRUE(finished());
    EXPECT_TRUE(client.calls().contains(QStringLiteral("deleteTracks 4")));
    QString shown = page();
    EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"done\">Delete rides: done</p>"))) << shown.toStdString();

    client.result = false;
    ASSERT_EQ(post(QStringLiteral("/eject"), {}), QStringLiteral("303"));
    ASSERT_TRUE(finished());
    EXPECT_TRUE(client.calls().contains(QStringLiteral("eject")));
    shown = page();
    EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"failed\">Eject: failed</p>\n<ul>\n<li>The device answered")))
        << shown.toStdString();

    // The device's answer was true, but its error flag says the work was not done.
    client.result = true;
    client.behaviour = [this] { client.setError(true); };
    ASSERT_EQ(post(QStringLiteral("/delete"), {QStringLiteral("ride=3@")}), QStringLiteral("303"));
    ASSERT_TRUE(finished());
    shown = page();
    EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"failed\">Delete rides: failed</p>"))) << shown.toStdString();

    EXPECT_EQ(post(QStringLiteral("/delete"), {}), QStringLiteral("400"));
}

// The log goes into a new file of the export folder; a file already there is never replaced,
// and the refusal comes back beside the form with the name kept.
TEST_F(WebPageTest, TheLogExportsIntoANewFileOfTheExportFolderOnly)
{
    // Outside the export folder, where another test of the process may have left a file.
    const QString outside = exportRoot + QStringLiteral("/../outside.zip");
    QFile::remove(outside);
    // The program's log export, which here writes what it is asked for only while it can.
    bool writes = false;
    OrvoControllerHooks::setExportLogHook([&writes](const QString &dest, QString &error) {
        error = QStringLiteral("not now");
        return writes && OrvoTest::writeFile(dest, "zip");
    });
    ASSERT_EQ(post(QStringLiteral("/log"), {QStringLiteral("log=logs/first.zip")}), QStringLiteral("303"));
    ASSERT_TRUE(finished());
    QString shown = page();
    EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"failed\">Export log: failed</p>"))) << shown.toStdString();
    writes = true;
    ASSERT_EQ(post(QStringLiteral("/log"), {QStringLiteral("log=logs/first.zip")}), QStringLiteral("303"));
    ASSERT_TRUE(finished());
    EXPECT_TRUE(QFileInfo(exportRoot + QStringLiteral("/logs/first.zip")).isFile());
    shown = page();
    EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"done\">Export log: done</p>"))) << shown.toStdString();

    ASSERT_TRUE(OrvoTest::writeFile(exportRoot + QStringLiteral("/kept.zip"), "mine"));
    const QString refused = postForPage(QStringLiteral("/log"), {QStringLiteral("log=kept.zip")});
    EXPECT_TRUE(refused.contains(QStringLiteral("The file &quot;kept.zip&quot; exists already")))
        << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("name=\"log\" value=\"kept.zip\""))) << refused.toStdString();
    EXPECT_EQ(OrvoTest::readFile(exportRoot + QStringLiteral("/kept.zip")), QByteArray("mine"));
    EXPECT_EQ(post(QStringLiteral("/log"), {QStringLiteral("log=../outside.zip")}), QStringLiteral("400"));
    EXPECT_FALSE(QFileInfo::exists(outside));

    // A file that appeared at the name while the export failed is someone else's, not the log.
    OrvoControllerHooks::setExportLogHook([](const QString &dest, QString &error) {
        OrvoTest::writeFile(dest, "someone's");
        error = QStringLiteral("something appeared at its name");
        return false;
    });
    ASSERT_EQ(post(QStringLiteral("/log"), {QStringLiteral("log=logs/planted.zip")}), QStringLiteral("303"));
    ASSERT_TRUE(finished());
    shown = page();
    const qsizetype failed = shown.indexOf(QStringLiteral("<p class=\"failed\">Export log: failed</p>"));
    EXPECT_GE(failed, 0) << shown.toStdString();
    EXPECT_LT(failed, shown.indexOf(QStringLiteral("<p class=\"done\">Export log: done</p>"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("something appeared at its name"))) << shown.toStdString();
    OrvoControllerHooks::setExportLogHook({});
}

// The page follows the device without a reload: /state says which device is plugged, whether
// an action runs, and how often one started or ended. An action of another page that answers at
// once changes neither the device nor whether one runs, yet what the device holds: each open
// page sees the change. A refused form changes nothing.
TEST_F(WebPageTest, TheStateFollowsPlugUnplugAndEveryActionOfAnyPage)
{
    const auto state = [] {
        return QJsonDocument::fromJson(runProcess(QStringLiteral("curl"),
                                                  QStringList{QStringLiteral("-sS"), url("/state")} + tokenArguments())
                                           .output)
            .object();
    };
    // The state the page carries, as it was when the page was made: its script sees a change
    // that comes before its first question.
    const auto carried = [](const QJsonObject &now) {
        return QStringLiteral("data-state=\"[&quot;%1&quot;, %2, %3, %4]\"")
            .arg(now.value(QStringLiteral("device")).toString(),
                 now.value(QStringLiteral("working")).toBool() ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(now.value(QStringLiteral("changes")).toInt())
            .arg(now.value(QStringLiteral("listed")).toInt());
    };
    page();
    QJsonObject before = state();
    EXPECT_EQ(before.value(QStringLiteral("device")).toString(), QStringLiteral("Kavel50 0042-7"));
    EXPECT_FALSE(before.value(QStringLiteral("working")).toBool());
    EXPECT_EQ(before.value(QStringLiteral("progress")).toDouble(), -1.0);
    EXPECT_TRUE(page().contains(carried(before))) << carried(before).toStdString();

    struct Case
    {
        const char *name;
        QString path;
        QStringList fields;
        bool result;
        const char *status;
        bool changes;
    };
    const std::vector<Case> cases = {
        {"an action that answers at once", "/eject", {}, true, "303", true},
        {"one that fails at once", "/eject", {}, false, "303", true},
        {"a refused form", "/import", {"package=missing.zip"}, true, "400", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        client.result = c.result;
        ASSERT_EQ(post(c.path, c.fields), QLatin1String(c.status));
        ASSERT_TRUE(finished());
        // Once the rides are listed afresh, as the action may have changed them.
        page();
        const QJsonObject after = state();
        EXPECT_EQ(after.value(QStringLiteral("device")), before.value(QStringLiteral("device")));
        EXPECT_FALSE(after.value(QStringLiteral("working")).toBool());
        EXPECT_EQ(after.value(QStringLiteral("changes")) != before.value(QStringLiteral("changes")), c.changes);
        EXPECT_TRUE(page().contains(carried(after))) << carried(after).toStdString();
        before = after;
    }

    attached = nullptr;
    const QJsonObject unplugged = state();
    EXPECT_EQ(unplugged.value(QStringLiteral("device")).toString(), QString());
    EXPECT_FALSE(unplugged.value(QStringLiteral("working")).toBool());
    EXPECT_TRUE(page().contains(carried(unplugged))) << carried(unplugged).toStdString();
}

// Each form the page shows acts at most once: the same form sent again (a second click, the
// browser's history) is refused, and the device got the action once. A form that was refused,
// or asked first for a confirmation, keeps its key until its action starts.
TEST_F(WebPageTest, EachFormThePageShowsActsAtMostOnce)
{
    ASSERT_TRUE(OrvoTest::writeFile(exportRoot + QStringLiteral("/firmware.bin"), "firmware"));
    ASSERT_TRUE(OrvoTest::writeFile(exportRoot + QStringLiteral("/share.zip"), "PK"));
    const QString update = QStringLiteral("_updateTotal ") + exportRoot + QStringLiteral("/firmware.bin ");
    struct Case
    {
        const char *name;
        // The forms of one page, sent in turn with its key, and the status of each answer.
        std::vector<std::pair<QString, QStringList>> forms;
        QStringList statuses;
        QStringList calls;
    };
    const QStringList firmware = {QStringLiteral("component=Total"), QStringLiteral("update=firmware.bin")};
    const std::vector<Case> cases = {
        {"an action that answers at once, sent twice", {{"/eject", {}}, {"/eject", {}}}, {"303", "409"}, {"eject"}},
        {"an action that runs on, sent again once over",
         {{"/upload", {}}, {"/upload", {}}},
         {"303", "409"},
         {"prepareUploadData 1"}},
        {"another form of a page that acted", {{"/eject", {}}, {"/upload", {}}}, {"303", "409"}, {"eject"}},
        {"a refused form, then sent right",
         {{"/import", {"package=missing.zip"}}, {"/import", {"package=share.zip"}}, {"/import", {"package=share.zip"}}},
         {"400", "303", "409"},
         {"setShareData " + exportRoot + "/share.zip"}},
        {"an erase asked, confirmed twice",
         {{"/update", firmware},
          {"/update", QStringList(firmware) << "confirmed=yes"},
          {"/update", QStringList(firmware) << "confirmed=yes"}},
         {"200", "303", "409"},
         {update}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString key = QStringLiteral("form_key=") + formKey(page());
        const qsizetype before = client.calls().size();
        QStringList statuses;
        for (const auto &[path, fields] : c.forms) {
            statuses << post(path, QStringList(fields) << key);
            ASSERT_TRUE(finished());
            ASSERT_TRUE(QTest::qWaitFor([] { return !page().contains(QStringLiteral("<progress")); }, kPatienceMs));
        }
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(askedSince(client, before), c.calls);
        const QString again = postForPage(c.forms.back().first, QStringList(c.forms.back().second) << key);
        EXPECT_TRUE(again.contains(QStringLiteral("<p class=\"refused\" role=\"alert\">This form was sent already, "
                                                  "and a form acts once; nothing was done again.")))
            << again.toStdString();
    }

    for (const QString &key : {QStringLiteral("form_key=0123abcd"), QStringLiteral("form_key=")}) {
        SCOPED_TRACE(key.toStdString());
        const qsizetype before = client.calls().size();
        const QString refused = postForPage(QStringLiteral("/eject"), {key});
        EXPECT_TRUE(refused.contains(QStringLiteral("This form is from an out-of-date page; nothing was done.")))
            << refused.toStdString();
        EXPECT_EQ(askedSince(client, before), QStringList());
    }
}

// The profile read from the device shows as a form of its named fields, each with the value it
// showed; what the user changes there is checked, then written to the device. The file it was
// read into stays as it was read.
TEST_F(WebPageTest, TheProfileIsAFormOfItsNamedFields)
{
    const QByteArray read = "<settings><property name=\"User Weight.Metric\" value=\"70\"/>"
                            "<property name=\"User Name\" value=\"me &amp; you\"/></settings>";
    giveProfile(read);
    const QString file = exportRoot + QStringLiteral("/profile.xml");
    ASSERT_EQ(
        post(QStringLiteral("/profile/read"), {QStringLiteral("file=profile.xml"), QStringLiteral("confirmed=yes")}),
        QStringLiteral("303"));
    ASSERT_TRUE(finished());
    QString shown = page();
    EXPECT_TRUE(shown.contains(QStringLiteral("<input name=\"field.User Weight.Metric\" value=\"70\">")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("name=\"shown.User Weight.Metric\" value=\"70\">")));
    EXPECT_TRUE(shown.contains(QStringLiteral("<input name=\"field.User Name\" value=\"me &amp; you\">")));
    EXPECT_EQ(OrvoTest::readFile(file), read);

    const QStringList asShownThere = {QStringLiteral("shown.User Weight.Metric=70"),
                                      QStringLiteral("shown.User Name=me & you")};
    const QStringList heavy =
        QStringList{QStringLiteral("field.User Weight.Metric=heavy"), QStringLiteral("field.User Name=me")} +
        asShownThere;
    shown = postForPage(QStringLiteral("/profile/write"), heavy);
    EXPECT_EQ(post(QStringLiteral("/profile/write"), heavy), QStringLiteral("400"));
    EXPECT_TRUE(shown.contains(QStringLiteral("&quot;User Weight.Metric&quot; is not a number")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("<input name=\"field.User Weight.Metric\" value=\"heavy\">")));
    EXPECT_EQ(client.saveProfileCalls, 0);

    ASSERT_EQ(post(QStringLiteral("/profile/write"),
                   QStringList{QStringLiteral("field.User Weight.Metric=72.5"), QStringLiteral("field.User Name=me")} +
                       asShownThere),
              QStringLiteral("303"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return client.saveProfileCalls == 1 && !client.isBusy(); }, kPatienceMs));
    EXPECT_EQ(client.savedProfile.value(QStringLiteral("User Weight.Metric")), QStringLiteral("72.5"));
    EXPECT_EQ(client.savedProfile.value(QStringLiteral("User Name")), QStringLiteral("me"));
    EXPECT_EQ(OrvoTest::readFile(file), read);
}

// The device plugged again may have been changed on its own while it was away: its profile form
// shows no value the page read before the plug, only the way to read it again, and a write of
// the earlier form is refused, naming what the user typed into it, which the page no longer
// shows. What is read after the plug is shown.
TEST_F(WebPageTest, AProfileReadBeforeAPlugIsNotShownAfterIt)
{
    giveProfile("<settings><property name=\"User Weight.Metric\" value=\"71\"/></settings>");
    ASSERT_EQ(
        post(QStringLiteral("/profile/read"), {QStringLiteral("file=profile.xml"), QStringLiteral("confirmed=yes")}),
        QStringLiteral("303"));
    ASSERT_TRUE(finished());
    ASSERT_TRUE(page().contains(QStringLiteral("<input name=\"field.User Weight.Metric\" value=\"71\">")));

    // The same device, plugged again: another client of the same model and id.
    TestDeviceClient again;
    attached = &again;
    const QString shown = page();
    EXPECT_FALSE(shown.contains(QStringLiteral("value=\"71\""))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("<p id=\"profile-hint\">"))) << shown.toStdString();
    const QString refused =
        postForPage(QStringLiteral("/profile/write"),
                    {QStringLiteral("field.User Weight.Metric=72"), QStringLiteral("shown.User Weight.Metric=71")});
    EXPECT_TRUE(refused.contains(QStringLiteral(
        "<p class=\"refused\" role=\"alert\">This page has not shown the profile of this device; nothing was "
        "written. Read the profile first, then set again what you typed: &quot;User Weight.Metric&quot; to "
        "&quot;72&quot;.</p>")))
        << refused.toStdString();
    EXPECT_EQ(again.saveProfileCalls, 0);

    again.behaviour = [&again] {
        const QString read = QStringLiteral("prepareUploadProfile ");
        const QString call = again.calls().constLast();
        if (call.startsWith(read))
            OrvoTest::writeFile(call.mid(read.size()),
                                "<settings><property name=\"User Weight.Metric\" value=\"80\"/></settings>");
    };
    ASSERT_EQ(
        post(QStringLiteral("/profile/read"), {QStringLiteral("file=profile.xml"), QStringLiteral("confirmed=yes")}),
        QStringLiteral("303"));
    ASSERT_TRUE(QTest::qWaitFor([&again] { return !again.isBusy(); }, kPatienceMs));
    EXPECT_TRUE(page().contains(QStringLiteral("<input name=\"field.User Weight.Metric\" value=\"80\">")));
    attached = &client;
}

// Every form names the device the page showed it for. A form sent for another device, or for
// none named, is refused with the page of the device plugged now and the reason above it, and
// nothing reaches the device: a ride of the same name on the device plugged now stays.
TEST_F(WebPageTest, AFormActsOnlyOnTheDeviceThePageShowed)
{
    client.tracks = {ride(3, QStringLiteral("Morning ride")), ride(4, QStringLiteral("Evening"))};
    ASSERT_TRUE(OrvoTest::writeFile(exportRoot + QStringLiteral("/share.zip"), "PK"));
    ASSERT_TRUE(OrvoTest::writeFile(exportRoot + QStringLiteral("/firmware.bin"), "firmware"));
    const QString shown = page();
    const QString named = QStringLiteral("<input type=\"hidden\" name=\"device_id\" value=\"0042-7\">\n"
                                         "<input type=\"hidden\" name=\"device_model\" value=\"Kavel50\">\n");
    EXPECT_GE(shown.count(QStringLiteral("<form ")), 9);
    EXPECT_EQ(shown.count(named), shown.count(QStringLiteral("<form "))) << shown.toStdString();

    struct Identity
    {
        const char *name;
        QStringList fields;
        const char *reason;
    };
    const std::vector<Identity> identities = {
        {"another device of the model",
         {"device_id=0042-8", "device_model=Kavel50"},
         "The page showed the Kavel50 (id 0042-8), but the Kavel50 (id 0042-7) is connected now; nothing was done."},
        {"another model", {"device_id=1003", "device_model=Kavel35"}, "The page showed the Kavel35 (id 1003), but the"},
        {"no device named", {"device_id=", "device_model="}, "The form did not say which device it was shown for"},
    };
    const std::vector<std::pair<QString, QStringList>> forms = {
        {"/delete", {"ride=Morning ride"}},
        {"/delete_history", {"confirmed=yes"}},
        {"/import", {"package=share.zip"}},
        {"/export", {"folder=rides"}},
        {"/upload", {}},
        {"/update", {"component=Total", "update=firmware.bin", "confirmed=yes"}},
        {"/profile/read", {"file=profile.xml"}},
        {"/eject", {}},
    };
    for (const Identity &identity : identities) {
        for (const auto &[path, fields] : forms) {
            SCOPED_TRACE(std::string(identity.name) + " " + path.toStdString());
            const qsizetype before = client.calls().size();
            EXPECT_EQ(post(path, fields + identity.fields), QStringLiteral("409"));
            const QString refused = postForPage(path, fields + identity.fields);
            EXPECT_TRUE(refused.contains(QStringLiteral("<p class=\"refused\" role=\"alert\">") +
                                         QString::fromUtf8(identity.reason).toHtmlEscaped()))
                << refused.toStdString();
            EXPECT_TRUE(refused.contains(QStringLiteral("<dd id=\"device\">Kavel50</dd>")));
            EXPECT_TRUE(refused.contains(QStringLiteral("<span class=\"ride-name\">Morning ride</span>")));
            QStringList calls = client.calls().mid(before);
            calls.removeAll(QStringLiteral("getTracks"));
            EXPECT_TRUE(calls.isEmpty()) << calls.join(QLatin1Char(' ')).toStdString();
        }
    }
    EXPECT_EQ(client.tracks.size(), 2);
}

// Each family runs only the actions it offers: a form of an action it cannot run is refused
// and nothing reaches the device; the GAL family takes only the workouts of a share package.
TEST_F(WebPageTest, ActionsTheFamilyCannotRunAreRefused)
{
    client.tracks = {ride(3, QStringLiteral("Morning"))};
    const auto package = [this](const char *name, const QByteArray &entry) {
        return OrvoTest::writeFile(exportRoot + QLatin1Char('/') + QLatin1String(name),
                                   FixtureZip::storedArchive({{entry, "<x/>"}}));
    };
    ASSERT_TRUE(package("routes.zip", "route/alps.rte"));
    ASSERT_TRUE(package("workouts.zip", "workout/intervals.WRK"));
    struct Case
    {
        const char *model;
        int serviceType;
        QString path;
        QStringList fields;
        const char *status;
        const char *reason;
        QString call;
    };
    const std::vector<Case> cases = {
        {"Kavel40", 1, "/delete", {"ride=Morning"}, "409", "This device deletes only every ride at once", {}},
        {"Kavel40", 1, "/eject", {}, "409", "This device is not ejected", {}},
        {"Kavel35", 1, "/eject", {}, "409", "This device is not ejected", {}},
        {"Kavel21", 0, "/import", {"package=routes.zip"}, "400", "takes only the workouts of a share package", {}},
        {"Kavel21",
         0,
         "/import",
         {"package=workouts.zip"},
         "303",
         nullptr,
         "setShareData " + exportRoot + "/workouts.zip"},
        {"Kavel35", 1, "/delete", {"ride=3@"}, "303", nullptr, "deleteTracks 3"},
        {"Kavel21", 0, "/eject", {}, "303", nullptr, "eject"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(QLatin1String(c.model), c.path, c.fields.join(' ')).toStdString());
        client.model = QLatin1String(c.model);
        client.serviceType = c.serviceType;
        showClient();
        const qsizetype before = client.calls().size();
        if (c.reason != nullptr) {
            const QString refused = postForPage(c.path, c.fields);
            EXPECT_TRUE(refused.contains(QLatin1String(c.reason))) << refused.toStdString();
        }
        EXPECT_EQ(post(c.path, c.fields), QLatin1String(c.status));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !client.isBusy() && (c.call.isEmpty() || client.calls().mid(before).contains(c.call)); },
            kPatienceMs));
        QStringList calls = client.calls().mid(before);
        calls.removeAll(QStringLiteral("getTracks"));
        EXPECT_EQ(calls, c.call.isEmpty() ? QStringList() : QStringList{c.call});
    }
}

// A failed action shows first the reason that the code that failed gave with its error flag,
// never a line of the log; without a reason it says that the device gave none.
TEST_F(WebPageTest, AFailedActionShowsTheReasonItsDeviceGave)
{
    ASSERT_TRUE(OrvoTest::writeFile(exportRoot + QStringLiteral("/firmware.bin"), "firmware"));
    ASSERT_TRUE(OrvoTest::writeFile(exportRoot + QStringLiteral("/share.zip"), "PK"));
    struct Case
    {
        const char *name;
        QString path;
        QStringList fields;
        const char *shown;
        // What the device's code gives with the error flag; none when empty.
        QString reason;
    };
    const std::vector<Case> cases = {
        {"profile read",
         "/profile/read",
         {"file=p.xml"},
         "<p class=\"failed\">Read profile: failed</p>",
         "The device's profile could not be read."},
        {"firmware update",
         "/update",
         {"component=Total", "update=firmware.bin", "confirmed=yes"},
         "<p class=\"failed\">Update Firmware: failed</p>",
         "The package firmware.bin holds no firmware this device takes."},
        {"share import",
         "/import",
         {"package=share.zip"},
         "<p class=\"failed\">Share import: failed</p>",
         "The package holds nothing to import."},
        {"export", "/export", {"folder=rides"}, "<p class=\"failed\">Export rides: failed</p>", "The folder is full."},
        {"upload package",
         "/upload",
         {},
         "<p class=\"failed\">Upload package: failed</p>",
         "The upload package could not be written."},
        {"share import, no reason given",
         "/import",
         {"package=share.zip"},
         "<p class=\"failed\">Share import: failed</p>",
         {}},
        {"eject, no reason given", "/eject", {}, "<p class=\"failed\">Eject: failed</p>", {}},
    };
    client.result = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        client.behaviour = [this, reason = c.reason] {
            for (const QString &line : kOthersLines)
                qWarning().noquote() << line;
            if (!reason.isEmpty())
                client.setErrorReason(reason);
        };
        ASSERT_EQ(post(c.path, c.fields), QStringLiteral("303"));
        ASSERT_TRUE(finished());
        const QString lines = statusLines(page(), QLatin1String(c.shown));
        ASSERT_FALSE(lines.isEmpty()) << c.shown;
        const QString reason = c.reason.isEmpty()
                                   ? QStringLiteral("The device answered that the action failed, without a reason.")
                                   : c.reason.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#x27;"));
        EXPECT_TRUE(lines.contains(QStringLiteral("<ul>\n<li>") + reason + QStringLiteral("</li>")))
            << lines.toStdString();
        for (const QString &line : kOthersLines)
            EXPECT_FALSE(lines.contains(line.trimmed().toHtmlEscaped())) << lines.toStdString();
    }
}

// The reason travels with the action's result: what other threads log while the action runs is
// never taken for it.
TEST_F(WebPageTest, AFailedActionsReasonIsItsOwnWhateverOtherThreadsLog)
{
    const QString unplugged =
        QStringLiteral("The device was unplugged, or another took its place, before its rides were exported.");
    client.result = false;
    client.behaviour = [this, unplugged] { client.setErrorReason(unplugged); };
    client.gate.close();
    ASSERT_EQ(post(QStringLiteral("/export"), {QStringLiteral("folder=rides")}), QStringLiteral("303"));
    ASSERT_TRUE(client.gate.waitEntered());
    std::thread other([] {
        for (const QString &line : kOthersLines)
            qCritical().noquote() << line;
    });
    other.join();
    client.gate.open();
    ASSERT_TRUE(finished());
    const QString lines = statusLines(page(), QStringLiteral("<p class=\"failed\">Export rides: failed</p>"));
    EXPECT_TRUE(lines.contains(QStringLiteral("<ul>\n<li>") + unplugged + QStringLiteral("</li>")))
        << lines.toStdString();
    for (const QString &line : kOthersLines)
        EXPECT_FALSE(lines.contains(line.trimmed().toHtmlEscaped())) << lines.toStdString();
}

// Exporting again into the same folder says per file whether it was written or was there
// already and kept.
TEST_F(WebPageTest, AnExportSaysPerFileWhetherItWasWrittenOrKept)
{
    ASSERT_TRUE(OrvoTest::writeFile(exportRoot + QStringLiteral("/again/a.gpx"), "ride a"));
    client.tracks = {ride(1, QStringLiteral("a")), ride(2, QStringLiteral("b"))};
    client.exportedFiles = {exportRoot + QStringLiteral("/again/b.gpx")};
    client.behaviour = [this] { OrvoTest::writeFile(exportRoot + QStringLiteral("/again/b.gpx"), "ride b"); };
    ASSERT_EQ(post(QStringLiteral("/export"), {QStringLiteral("folder=again")}), QStringLiteral("303"));
    ASSERT_TRUE(finished());
    const QString shown = page();
    for (const QString &line : {QStringLiteral("<li>1 files written to %1/again, 1 files there already kept as they "
                                               "were</li>")
                                    .arg(exportRoot),
                                QStringLiteral("<li>written: b.gpx</li>"), QStringLiteral("<li>kept: a.gpx</li>")})
        EXPECT_TRUE(shown.contains(line)) << line.toStdString() << "\n" << shown.toStdString();
}

// The statuses stand under a heading that names the device their actions ran on. An export of
// hundreds of rides names a few of its files and counts the rest, so that a few exports leave a
// page of a few lines.
TEST_F(WebPageTest, StatusesNameTheirDeviceAndStayShort)
{
    constexpr int kRides = 300;
    for (int number = 0; number < kRides; ++number) {
        client.tracks.append(ride(number, QStringLiteral("Ride %1").arg(number)));
        client.exportedFiles << exportRoot + QStringLiteral("/many/ride%1.gpx").arg(number);
    }
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(post(QStringLiteral("/export"), {QStringLiteral("folder=many")}), QStringLiteral("303"));
        ASSERT_TRUE(QTest::qWaitFor([] { return !page().contains(QStringLiteral("<progress")); }, kPatienceMs));
    }
    const QString shown = page();
    const qsizetype at = shown.indexOf(QStringLiteral("<section id=\"status\">"));
    const QString status = shown.mid(at, shown.indexOf(QStringLiteral("</section>"), at) - at);
    EXPECT_TRUE(status.startsWith(QStringLiteral("<section id=\"status\">\n"
                                                 "<h2 class=\"action-device\">Results of the Kavel50 0042-7</h2>\n"
                                                 "<p class=\"done\">Export rides: done</p>\n")))
        << status.toStdString();
    EXPECT_EQ(status.count(QStringLiteral("<h2 ")), 1) << "one heading for the actions of one device";
    EXPECT_EQ(status.count(QStringLiteral("<p class=\"done\">Export rides: done</p>\n<ul>\n<li>300 files written")), 2)
        << status.toStdString();
    EXPECT_EQ(status.count(QStringLiteral("<li>and 290 lines more</li>")), 2) << status.toStdString();
    EXPECT_EQ(status.count(QStringLiteral("<li>")), 24);
}

// A device plugged after another opens its page with the other's results under a heading that
// names that device, never under its own or under none; its own results come under its own.
TEST_F(WebPageTest, ResultsOfAnEarlierDeviceStandUnderItsName)
{
    ASSERT_EQ(post(QStringLiteral("/upload"), {}), QStringLiteral("303"));
    ASSERT_TRUE(finished());
    TestDeviceClient next;
    next.model = QStringLiteral("Kavel21");
    next.uuid = QStringLiteral("0901-5");
    attached = &next;
    g_shownId = next.uuid;
    g_shownModel = next.model;
    const auto status = [] {
        const QString shown = page();
        const qsizetype at = shown.indexOf(QStringLiteral("<section id=\"status\">"));
        return at < 0 ? QString() : shown.mid(at, shown.indexOf(QStringLiteral("</section>"), at) - at);
    };
    const QString earlier = QStringLiteral("<h2 class=\"action-device\">Results of the Kavel50 0042-7</h2>\n"
                                           "<p class=\"done\">Upload package: done</p>\n");
    QString shown = status();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("<section id=\"status\">\n") + earlier)) << shown.toStdString();

    ASSERT_EQ(post(QStringLiteral("/upload"), {}), QStringLiteral("303"));
    ASSERT_TRUE(QTest::qWaitFor([&next] { return !next.isBusy(); }, kPatienceMs));
    shown = status();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("<section id=\"status\">\n"
                                                "<h2 class=\"action-device\">Results of the Kavel21 0901-5</h2>\n"
                                                "<p class=\"done\">Upload package: done</p>\n")))
        << shown.toStdString();
    EXPECT_EQ(shown.count(QStringLiteral("<h2 ")), 2) << shown.toStdString();
    EXPECT_TRUE(shown.contains(earlier)) << shown.toStdString();
    attached = &client;
}

// With hundreds of rides, every action of the device comes before the list of rides, so that
// none is a long way down the page on a phone; the deletions of rides come with the list.
TEST_F(WebPageTest, TheActionsComeBeforeAListOfManyRides)
{
    constexpr int kRides = 622;
    for (int number = 0; number < kRides; ++number)
        client.tracks.append(ride(number, QStringLiteral("Ride %1").arg(number)));
    const QString shown = page();
    const qsizetype list = shown.indexOf(QStringLiteral("<ul id=\"rides\">"));
    ASSERT_GE(list, 0) << shown.toStdString();
    EXPECT_EQ(shown.count(QStringLiteral("<li class=\"ride\">")), kRides);
    for (const char *form : {"export", "upload", "import", "profile-read", "update", "eject", "log"}) {
        SCOPED_TRACE(form);
        const qsizetype at = shown.indexOf(QStringLiteral("<form id=\"%1\"").arg(QLatin1String(form)));
        ASSERT_GE(at, 0);
        EXPECT_LT(at, list);
    }
    EXPECT_GT(shown.indexOf(QStringLiteral("<form id=\"delete\"")), shown.indexOf(QStringLiteral("<form id=\"log\"")));
}

// A form typed into for a device that went, sent once another device or none is plugged, is
// refused with the reason naming the device it was for, and the page keeps what was typed: the
// same form of the device plugged now holds it, for the user to check and send again.
TEST_F(WebPageTest, AFormForADeviceThatWentKeepsWhatWasTyped)
{
    struct Case
    {
        const char *name;
        QString path;
        QString typed;
        // The form that holds it on the page sent back.
        const char *shownIn;
    };
    const std::vector<Case> cases = {
        {"export folder", "/export", "folder=season 2024", "<input name=\"folder\" value=\"season 2024\" required>"},
        {"share package", "/import", "package=club <loop>.zip",
         "<input name=\"package\" value=\"club &lt;loop&gt;.zip\" placeholder=\"share.zip\" required>"},
        {"profile file", "/profile/read", "file=mine.xml", "<input name=\"file\" value=\"mine.xml\" required>"},
        {"update package", "/update", "update=fw-3.2.zip", "<input name=\"update\" value=\"fw-3.2.zip\" required>"},
        {"log package", "/log", "log=before-the-trip.zip",
         "<input name=\"log\" value=\"before-the-trip.zip\" required>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList fields = {c.typed, QStringLiteral("component=Total"), QStringLiteral("device_id=1003"),
                                    QStringLiteral("device_model=Kavel35")};
        const QString refused = postForPage(c.path, fields);
        EXPECT_TRUE(refused.contains(QStringLiteral("<p class=\"refused\" role=\"alert\">The page showed the Kavel35 "
                                                    "(id 1003), but the Kavel50 (id 0042-7) is connected now")))
            << refused.toStdString();
        EXPECT_TRUE(refused.contains(QLatin1String(c.shownIn))) << refused.toStdString();
        EXPECT_TRUE(refused.contains(QStringLiteral("<input type=\"hidden\" name=\"device_id\" value=\"0042-7\">")))
            << "the forms are the plugged device's";
    }
    EXPECT_EQ(askedSince(client, 0), QStringList());
}

// An eject that worked ends with the device gone: the page without a device still says so.
TEST_F(WebPageTest, ASuccessfulEjectIsShownOnceTheDeviceIsGone)
{
    ASSERT_EQ(post(QStringLiteral("/eject"), {}), QStringLiteral("303"));
    ASSERT_TRUE(finished());
    attached = nullptr;
    const QString shown = page();
    EXPECT_TRUE(shown.contains(QStringLiteral("<dd id=\"device\">No device connected"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"done\">Eject: done</p>"))) << shown.toStdString();
}

// An update whose device does not come back from its restart runs, and the page works, until
// the client's wait for the device ends at its bound: once the client went with its device, the
// update fails with the reason the client gave, and the page works no more.
TEST_F(WebPageTest, AnUpdateWhoseDeviceNeverCameBackEndsWithTheWaitsReason)
{
    ASSERT_TRUE(OrvoTest::writeFile(exportRoot + QStringLiteral("/firmware.bin"), "firmware"));
    OrvoVirtualDeviceWaits waits;
    OrvoDeviceWaits::install(&waits);
    const auto uninstall = qScopeGuard([] { OrvoDeviceWaits::install(nullptr); });
    const auto working = [] {
        const ProcessResult result =
            runProcess(QStringLiteral("curl"), QStringList{QStringLiteral("-sS"), url("/state")} + tokenArguments());
        return QJsonDocument::fromJson(result.output).object().value(QStringLiteral("working")).toBool();
    };
    const QString reason = QStringLiteral("The device did not come back: the update is staged on the device that "
                                          "went; it installs at its next start.");
    client.behaviour = [this, reason] { client.awaitRestart(OrvoClient::STATE_TOTAL_UPDATE, reason); };
    ASSERT_EQ(post(QStringLiteral("/update"), {QStringLiteral("component=Total"), QStringLiteral("update=firmware.bin"),
                                               QStringLiteral("confirmed=yes")}),
              QStringLiteral("303"));
    ASSERT_TRUE(finished());
    QString shown = pageAsItIs();
    EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"running\">Update Firmware: running</p>")))
        << shown.toStdString();
    EXPECT_TRUE(working());

    waits.advance(qint64(OrvoClient::kRestartBoundSeconds) * 1000);
    EXPECT_FALSE(client.endOverdueRestart()) << "the wait ended before its bound";
    waits.advance(1000);
    ASSERT_TRUE(client.endOverdueRestart());
    // The device manager retires the client whose device never came back.
    attached = nullptr;
    shown = page();
    const QString lines = statusLines(shown, QStringLiteral("<p class=\"failed\">Update Firmware: failed</p>"));
    EXPECT_TRUE(lines.contains(QStringLiteral("<li>") + reason + QStringLiteral("</li>"))) << shown.toStdString();
    EXPECT_FALSE(working());
}

// The page's script and style are files of their own, served from a fixed table of names with
// their types, to requests that carry the token and name this server, like every route.
TEST_F(WebPageTest, ThePageLoadsItsScriptAndStyleFromAFixedTableOfFiles)
{
    const QString shown = page();
    EXPECT_TRUE(shown.contains(QStringLiteral("<script src=\"/static/page.js\" defer></script>")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("<link rel=\"stylesheet\" href=\"/static/page.css\">")));
    EXPECT_FALSE(shown.contains(QStringLiteral("<script>")));
    EXPECT_FALSE(shown.contains(QStringLiteral("<style>")));
    // The page says its language and fits a narrow window.
    EXPECT_TRUE(shown.contains(QStringLiteral("<html lang=\"en\">")));
    EXPECT_TRUE(
        shown.contains(QStringLiteral("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">")));
    struct Case
    {
        const char *path;
        QStringList headers;
        bool token;
        const char *answer;
        const char *body;
    };
    const QString rebound = QStringLiteral("Host: attacker.example:%1").arg(listenPort());
    const std::vector<Case> cases = {
        {"/static/page.js", {}, true, "200 text/javascript; charset=utf-8", "fetch(\"/state\""},
        {"/static/page.css", {}, true, "200 text/css; charset=utf-8", "font-family"},
        {"/static/page.js", {}, false, "403 text/plain; charset=utf-8", nullptr},
        {"/static/page.js", {rebound}, true, "403 text/plain; charset=utf-8", nullptr},
        {"/static/main.py", {}, true, "404 text/plain; charset=utf-8", nullptr},
        {"/static/../main.py", {}, true, "404 text/plain; charset=utf-8", nullptr},
        {"/static/%2e%2e/main.py", {}, true, "404 text/plain; charset=utf-8", nullptr},
        {"/static/", {}, true, "404 text/plain; charset=utf-8", nullptr},
        {"/static/page.js/", {}, true, "404 text/plain; charset=utf-8", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        QStringList arguments = {QStringLiteral("-s"), QStringLiteral("--path-as-is"), QStringLiteral("-w"),
                                 QStringLiteral("\n%{http_code} %{content_type}")};
        for (const QString &header : c.headers)
            arguments << QStringLiteral("-H") << header;
        if (c.token)
            arguments << tokenArguments();
        const QString answer =
            QString::fromUtf8(runProcess(QStringLiteral("curl"), arguments << url(QLatin1String(c.path))).output);
        EXPECT_EQ(answer.section(QLatin1Char('\n'), -1), QLatin1String(c.answer)) << answer.toStdString();
        if (c.body != nullptr) {
            EXPECT_TRUE(answer.contains(QLatin1String(c.body))) << answer.toStdString();
        }
    }
}

// The tray program's page leads to the daemon's through its own address, which sends the browser
// on with the token the daemon wrote at its latest start: the link works for the user who
// started both, also after the daemon was started again.
TEST_F(WebPageTest, TheLinkToTheDaemonsPageCarriesTheDaemonsLatestToken)
{
    attached = nullptr;
    const QDir data(OrvoEnv::instance()->userFolder());
    ASSERT_TRUE(OrvoTest::writeFile(data.filePath(QStringLiteral("orvo.ini")), "[TarvexOrvo]\nlisten_port=23456\n"));
    const QString shown = page();
    EXPECT_TRUE(shown.contains(QStringLiteral("<a id=\"daemon-page\" href=\"/daemon\">http://127.0.0.1:23456/</a>")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("<p id=\"restarted\" class=\"lost\" role=\"alert\" hidden>")));
    const QString token = QStringLiteral("0123456789abcdef").repeated(4);
    struct Case
    {
        const char *name;
        QByteArray file;
        QString location;
    };
    const std::vector<Case> cases = {
        {"the daemon's token", token.toLatin1() + '\n', "http://127.0.0.1:23456/?token=" + token},
        {"another start's token", token.toUpper().toLatin1() + '\n',
         "http://127.0.0.1:23456/?token=" + token.toUpper()},
        {"no token", {}, "http://127.0.0.1:23456/"},
        {"not a token", "<script>\n", "http://127.0.0.1:23456/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = data.filePath(QStringLiteral("orvo.token"));
        QFile::remove(file);
        if (!c.file.isEmpty()) {
            ASSERT_TRUE(OrvoTest::writeFile(file, c.file));
        }
        const QByteArray answer =
            runProcess(QStringLiteral("curl"),
                       QStringList{QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                   QStringLiteral("-w"), QStringLiteral("%{http_code} %{redirect_url}"), url("/daemon")}
                           << tokenArguments())
                .output;
        EXPECT_EQ(QString::fromUtf8(answer), QStringLiteral("303 ") + c.location);
    }
    QFile::remove(data.filePath(QStringLiteral("orvo.token")));
    QFile::remove(data.filePath(QStringLiteral("orvo.ini")));
}

// Deleting every ride or the chosen rides, and the eject, run as the other long actions run, on
// the device's own thread, for drives and flash devices alike: the form, the page and its state
// answer at once while the device is held in the middle of the action, and the page shows its
// end.
TEST_F(WebPageTest, DeletionsAndTheEjectRunOnTheDevicesThreadWhileThePageAnswers)
{
    QImage picture(6, 3, QImage::Format_RGB32);
    picture.fill(Qt::black);
    QStringList all;
    for (int number = 0; number < 45; ++number) {
        client.tracks.append(ride(100 + number, QStringLiteral("Ride %1").arg(number, 2, 10, QLatin1Char('0'))));
        all << QString::number(100 + number);
    }
    client.tracks.append(ride(200, QString(), picture));
    all << QStringLiteral("200");
    // Asked while the device's action waits at the gate: an answer at all is one that did not
    // wait for the device.
    const auto askedAtOnce = [](const QString &path) {
        const ProcessResult result =
            runProcess(QStringLiteral("curl"), QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"),
                                                           QStringLiteral("30"), url(path)} +
                                                   tokenArguments());
        EXPECT_EQ(result.exitCode, 0) << path.toStdString() << " did not answer";
        return QString::fromUtf8(result.output);
    };
    struct Case
    {
        const char *model;
        int serviceType;
        QString path;
        QStringList fields;
        const char *title;
        QString call;
    };
    const QString every = QStringLiteral("deleteTracks ") + all.join(QLatin1Char(','));
    const std::vector<Case> cases = {
        {"Kavel50", 0, "/delete_history", {"confirmed=yes"}, "Delete every ride", every},
        {"Kavel21", 0, "/delete_history", {"confirmed=yes"}, "Delete every ride", every},
        {"Kavel35", 1, "/delete_history", {"confirmed=yes"}, "Delete every ride", every},
        {"Kavel50", 0, "/delete", {"ride=101@", "ride=200@"}, "Delete rides", "deleteTracks 101,200"},
        {"Kavel35", 1, "/delete", {"ride=102@"}, "Delete rides", "deleteTracks 102"},
        {"Kavel50", 0, "/eject", {}, "Eject", "eject"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.title);
        client.model = QLatin1String(c.model);
        client.serviceType = c.serviceType;
        showClient();
        // The form is answered while the device holds the deletion.
        QStringList arguments = {QStringLiteral("-s"), QStringLiteral("-o"),           QStringLiteral("/dev/null"),
                                 QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("--max-time"),
                                 QStringLiteral("30")};
        for (const QString &field : asShown(c.fields))
            arguments << QStringLiteral("--data-urlencode") << field;
        const qsizetype before = client.calls().size();
        client.gate.close();
        const ProcessResult posted = runProcess(QStringLiteral("curl"), arguments << tokenArguments() << url(c.path));
        const bool held = client.gate.waitEntered();
        EXPECT_EQ(posted.output, QByteArray("303")) << "the form was not answered while the device deleted";
        ASSERT_TRUE(held);
        const QString shown = askedAtOnce(QStringLiteral("/"));
        EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"running\">%1: running</p>").arg(QLatin1String(c.title))))
            << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("<progress id=\"progress\"")));
        EXPECT_TRUE(askedAtOnce(QStringLiteral("/state")).contains(QStringLiteral("\"working\": true")));
        client.gate.open();
        ASSERT_TRUE(finished());
        EXPECT_TRUE(page().contains(QStringLiteral("<p class=\"done\">%1: done</p>").arg(QLatin1String(c.title))));
        QStringList calls = client.calls().mid(before);
        calls.removeAll(QStringLiteral("getTracks"));
        EXPECT_EQ(calls, QStringList{c.call});
    }
}

// A ride database that cannot be read is not a device without rides: the page says so and
// offers no deletion, and its listing leaves nothing that makes the next action read as failed.
TEST_F(WebPageTest, AnUnreadableRideDatabaseIsNamedAndLeavesNoFailureBehind)
{
    client.tracks = {ride(3, QStringLiteral("Morning"))};
    client.tracksUnreadable = true;
    const QString shown = page();
    EXPECT_TRUE(shown.contains(QStringLiteral("The device&#x27;s ride database cannot be read")))
        << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("No rides on the device.")));
    EXPECT_FALSE(shown.contains(QStringLiteral("<form id=\"delete")));
    EXPECT_FALSE(shown.contains(QStringLiteral("<form id=\"export\""))) << "no export of rides that cannot be listed";
    EXPECT_FALSE(client.error());

    for (const QString &path : {QStringLiteral("/delete_history"), QStringLiteral("/export")}) {
        const QString refused = postForPage(path, {QStringLiteral("confirmed=yes"), QStringLiteral("folder=rides")});
        EXPECT_TRUE(refused.contains(QStringLiteral("ride database cannot be read"))) << refused.toStdString();
        EXPECT_EQ(post(path, {QStringLiteral("confirmed=yes"), QStringLiteral("folder=rides")}), QStringLiteral("400"));
    }
    EXPECT_EQ(post(QStringLiteral("/delete"), {QStringLiteral("ride=3@")}), QStringLiteral("303"));
    ASSERT_TRUE(finished());
    EXPECT_TRUE(page().contains(QStringLiteral("<p class=\"failed\">Delete rides: failed</p>")));

    ASSERT_EQ(post(QStringLiteral("/eject"), {}), QStringLiteral("303"));
    ASSERT_TRUE(finished());
    const QString after = page();
    EXPECT_TRUE(after.contains(QStringLiteral("<p class=\"done\">Eject: done</p>"))) << after.toStdString();
    QStringList calls = client.calls();
    calls.removeAll(QStringLiteral("getTracks"));
    EXPECT_EQ(calls, QStringList{QStringLiteral("eject")});
}

// Rides of one name each get their own choice, by their identity: ticking one deletes that ride
// only. A form sent again once the ride went deletes nothing and says so.
TEST_F(WebPageTest, RidesOfOneNameAreChosenAndDeletedApart)
{
    OrvoClientData early = ride(3, QStringLiteral("Morning ride"));
    early.startTime = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
    early.endTime = early.startTime.addSecs(3725);
    early.totalLength = 30512;
    OrvoClientData late = ride(4, QStringLiteral("Morning ride"));
    late.startTime = QDateTime::fromSecsSinceEpoch(1700086400, QTimeZone::utc());
    client.tracks = {early, late};
    const QString shown = page();
    // Each ride as the device lists it: its start in this computer's zone, how long it lasted and
    // how far it went, where known.
    const auto local = [](const OrvoClientData &r) {
        return r.startTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    };
    for (const QString &choice :
         {QStringLiteral("<input type=\"checkbox\" name=\"ride\" value=\"3@1700000000\"> <span class=\"ride-name\">"
                         "Morning ride</span> <span class=\"ride-start\">%1</span> <span class=\"ride-duration\">"
                         "1:02:05</span> <span class=\"ride-distance\">30.5 km</span></label>")
              .arg(local(early)),
          QStringLiteral("<input type=\"checkbox\" name=\"ride\" value=\"4@1700086400\"> <span class=\"ride-name\">"
                         "Morning ride</span> <span class=\"ride-start\">%1</span></label>")
              .arg(local(late))})
        EXPECT_TRUE(shown.contains(choice)) << choice.toStdString() << "\n" << shown.toStdString();
    EXPECT_EQ(shown.count(QStringLiteral("<span class=\"ride-name\">Morning ride</span>")), 2)
        << "the rides are listed once";
    EXPECT_LT(shown.indexOf(QStringLiteral("<form id=\"delete-history\"")),
              shown.indexOf(QStringLiteral("<ul id=\"rides\">")))
        << "the deletion of every ride comes before the rides";

    const qsizetype before = client.calls().size();
    ASSERT_EQ(post(QStringLiteral("/delete"), {QStringLiteral("ride=4@1700086400")}), QStringLiteral("303"));
    ASSERT_TRUE(finished());
    // The device holds the early ride only, as the page lists it afresh.
    client.tracks = {early};
    QStringList calls = client.calls().mid(before);
    calls.removeAll(QStringLiteral("getTracks"));
    EXPECT_EQ(calls, QStringList{QStringLiteral("deleteTracks 4")});
    EXPECT_TRUE(page().contains(
        QStringLiteral("<p class=\"done\">Delete rides: done</p>\n<ul>\n<li>Morning ride %1</li>").arg(local(late))));

    // The same form, sent again, finds its ride gone. A ride that took the same position in the
    // list is not the one shown either.
    OrvoClientData moved = ride(4, QStringLiteral("Morning ride"));
    moved.startTime = QDateTime::fromSecsSinceEpoch(1700172800, QTimeZone::utc());
    for (const QVector<OrvoClientData> &held :
         {QVector<OrvoClientData>{early}, QVector<OrvoClientData>{early, moved}}) {
        client.tracks = held;
        const qsizetype again = client.calls().size();
        ASSERT_EQ(post(QStringLiteral("/delete"), {QStringLiteral("ride=4@1700086400")}), QStringLiteral("303"));
        ASSERT_TRUE(finished());
        calls = client.calls().mid(again);
        calls.removeAll(QStringLiteral("getTracks"));
        EXPECT_TRUE(calls.isEmpty()) << calls.join(QLatin1Char(' ')).toStdString();
        const QString refused = page();
        EXPECT_TRUE(refused.contains(QStringLiteral("<p class=\"failed\">Delete rides: failed</p>\n<ul>\n"
                                                    "<li>A ride you chose is no longer on the device; no ride was "
                                                    "deleted.</li>\n"
                                                    "<li>A ride the page showed that the device no longer holds</li>")))
            << refused.toStdString();
        // The ride's identity is the page's own: the status says nothing of it.
        const qsizetype at = refused.indexOf(QStringLiteral("<p class=\"failed\">Delete rides: failed</p>"));
        EXPECT_FALSE(refused.mid(at, refused.indexOf(QStringLiteral("</ul>"), at) - at).contains(QStringLiteral("@")))
            << refused.toStdString();
    }
    EXPECT_EQ(client.tracks.size(), 2);
}

} // namespace

// A new start of the page forgets the listing of the rides it ran, and the result that listing
// delivers later belongs to no action of the new start: the next action begins at once and runs
// until its own result arrives.
TEST_F(WebPageTest, ANewStartKeepsNothingOfTheListingBefore)
{
    client.tracks = {ride(3, QStringLiteral("Morning"))};
    runPython(QStringLiteral("import orvo\nkept = orvo.OrvoClient()\n"
                             "assert actions.list_rides(kept, lambda client, result: None)\n"
                             "actions.reset()\n"));
    EXPECT_EQ(evalPython(QStringLiteral("actions.listing()")), QStringLiteral("False"));
    // The listing ended on the device's thread; its result waits among the events.
    ASSERT_TRUE(client.wait(kPatienceMs));
    resetPage();

    const qsizetype before = client.calls().size();
    client.gate.close();
    ASSERT_EQ(evalPython(QStringLiteral("actions.eject(kept)")), QStringLiteral("True"));
    ASSERT_TRUE(client.gate.waitEntered());
    QCoreApplication::processEvents();
    EXPECT_EQ(evalPython(QStringLiteral("actions.history[0].state")), QStringLiteral("running"));
    client.gate.open();
    ASSERT_TRUE(finished());
    EXPECT_EQ(evalPython(QStringLiteral("actions.waiting() is None and actions.history[0].state")),
              QStringLiteral("done"));
    EXPECT_EQ(askedSince(client, before), QStringList{QStringLiteral("eject")});
}
