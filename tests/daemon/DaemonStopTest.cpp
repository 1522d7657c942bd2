#include "DaemonInstall.h"
#include "Kavel50Drive.h"
#include "OrvoPipeGate.h"
#include "OrvoTestProcess.h"
#include "OrvoTestSupport.h"

#include "app/OrvoWebToken.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <csignal>

namespace {

using OrvoTest::kProgramTimeoutMs;

constexpr int kPollMs = 100;
constexpr int kRequestMs = 30000;
const QString kDaemonRole = QStringLiteral("daemon");
const QString kEntry = QStringLiteral("KAVEL50");
const QString kModel = QStringLiteral("Kavel50");
const QString kDeviceId = QStringLiteral("0901A1B2C3D4E5F6");
// More rides than three batches of a deletion hold, so that a stop comes between batches.
constexpr int kRides = 3 * 100 + 22;
// The ride whose file holds the action at the gate: one of the second batch of a deletion.
constexpr int kGatedRide = 150;
// What the daemon logs once it asked the running action to end at its next step.
const QString kStopAsked = QStringLiteral("is asked to end at its next step");

enum class Long { DeleteEveryRide, ExportRides, ExportLog };

struct StopCase
{
    const char *name;
    Long action;
    // A second SIGTERM while the stop waits for the action.
    bool twice = false;
};

const StopCase kStopCases[] = {
    {"delete every ride", Long::DeleteEveryRide},
    {"delete every ride, SIGTERM twice", Long::DeleteEveryRide, true},
    {"export rides", Long::ExportRides},
    {"log export of the tray program", Long::ExportLog},
};

void PrintTo(const StopCase &c, std::ostream *os)
{
    *os << c.name;
}

QNetworkRequest pageRequest(const DaemonInstall &install, const QString &path)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(install.port()).arg(path)));
    request.setRawHeader("Authorization", "Token " + OrvoWebToken::read(install.dataDir(), kDaemonRole).toLatin1());
    return request;
}

// The page once it shows the text, while the daemon runs; empty when it never does.
QString pageShowing(const DaemonInstall &install, const QProcess &daemon, const QString &text)
{
    QNetworkAccessManager network;
    for (QDeadlineTimer deadline(kProgramTimeoutMs); !deadline.hasExpired() && daemon.state() != QProcess::NotRunning;
         QTest::qWait(kPollMs)) {
        if (OrvoWebToken::read(install.dataDir(), kDaemonRole).isEmpty())
            continue;
        std::unique_ptr<QNetworkReply> reply(network.get(pageRequest(install, QStringLiteral("/"))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!finished.wait(kRequestMs) || reply->error() != QNetworkReply::NoError)
            continue;
        const QString page = QString::fromUtf8(reply->readAll());
        if (page.contains(text))
            return page;
    }
    return {};
}

// Posts the page's form for the Kavel50 with the key of a page made now.
void postForm(const DaemonInstall &install, const QString &path, const QByteArray &fields)
{
    static const QRegularExpression key(QStringLiteral("name=\"form_key\" value=\"([^\"]*)\""));
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> shown(network.get(pageRequest(install, QStringLiteral("/"))));
    QSignalSpy shownFinished(shown.get(), &QNetworkReply::finished);
    ASSERT_TRUE(shownFinished.wait(kRequestMs));
    const QString formKey = key.match(QString::fromUtf8(shown->readAll())).captured(1);
    ASSERT_FALSE(formKey.isEmpty());
    QNetworkRequest request = pageRequest(install, path);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // The action's start answers with the way back to the page, which is not followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(network.post(request, fields + "&device_id=" + kDeviceId.toLatin1() +
                                                                   "&device_model=" + kModel.toLatin1() +
                                                                   "&form_key=" + QUrl::toPercentEncoding(formKey)));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    ASSERT_TRUE(finished.wait(kRequestMs));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 303)
        << reply->readAll().toStdString();
}

// The keys of the rides the drive's database lists, read on a connection of the test's own;
// none when it cannot be read.
std::optional<QSet<qint64>> listedRides(const Kavel50Drive &drive)
{
    const QString name = QUuid::createUuid().toString();
    std::optional<QSet<qint64>> keys;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(drive.database().path(QStringLiteral("/data/route/route.dat")));
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("SELECT idRoute FROM TraceLog"))) {
            keys.emplace();
            while (query.next())
                keys->insert(query.value(0).toLongLong());
        }
    }
    QSqlDatabase::removeDatabase(name);
    return keys;
}

// The keys of the rides whose files the drive still holds, by the ride's file name.
QSet<qint64> ridesWithFiles(const Kavel50Drive &drive)
{
    static const QRegularExpression kRideFile(QStringLiteral("^(\\d+)-"));
    QSet<qint64> keys;
    for (const QString &name : QDir(drive.traceLogDir()).entryList(QDir::Files | QDir::System)) {
        const QRegularExpressionMatch match = kRideFile.match(name);
        if (match.hasMatch())
            keys.insert(match.captured(1).toLongLong());
    }
    return keys;
}

// The number a log line of the daemon gives after before, in a line that holds after too; -1
// when none does.
int numberLogged(const QString &log, const QString &pattern)
{
    const QRegularExpressionMatch match = QRegularExpression(pattern).match(log);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

class DaemonStopTest : public ::testing::TestWithParam<StopCase>
{};

// A stop of the daemon, by SIGTERM as the service manager and a logout send it, while a long
// action of the device runs: the action, held at a gate of the emulated device (one of its files
// is a pipe the test holds), is asked to end at its next step; the gate opens once the daemon
// logged the request. The daemon ends with 0 and no sanitizer's report, without a thread
// cancelled; every ride the device lists keeps its files and a deleted ride's files are gone; the
// log names how far the action went, and the tray program's log export is answered with what
// became of it.
TEST_P(DaemonStopTest, AStopEndsTheRunningActionAtItsNextStepAndTheDaemonWithZero)
{
    const StopCase &c = GetParam();
    const DaemonInstall install;
    const Kavel50Drive drive(QDir(install.devicesDir()).filePath(kEntry));
    ASSERT_TRUE(drive.writeIdentity({}));
    const QList<DeviceDbTree::Ride> rides = DeviceDbTree::sampleRides(kRides, 3600);
    ASSERT_TRUE(drive.database().writeRides(rides, drive.traceLogDir()));
    ASSERT_TRUE(OrvoTest::writeFile(QDir(install.devicesDir()).filePath(kEntry + QStringLiteral(".vendor")),
                                    "TarvexKavel50\n"));
    std::unique_ptr<QProcess> daemon = install.startReading();
    ASSERT_FALSE(pageShowing(install, *daemon, QStringLiteral("<ul id=\"rides\">")).isEmpty())
        << install.log().toStdString();

    // The gate: a file the action reads, put in place once the page listed the rides.
    const QString rideBase = drive.traceLogDir() + QLatin1Char('/') + QString::number(rides.at(kGatedRide).key);
    const QString gated = c.action == Long::DeleteEveryRide ? rideBase + QStringLiteral("-WRK.xml")
                          : c.action == Long::ExportRides
                              ? rideBase + QStringLiteral("-TRN.dat")
                              : QDir(install.dataDir()).filePath(QStringLiteral("orvouser.log"));
    const QByteArray bytes = OrvoTest::readFile(gated);
    QFile::remove(gated);
    OrvoTest::PipeGate gate(gated);
    ASSERT_TRUE(gate.make());

    const OrvoTest::OutputDir trayFolder;
    const QString trayDest = trayFolder.filePath(QStringLiteral("orvo-log.zip"));
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> tray;
    switch (c.action) {
    case Long::DeleteEveryRide:
        ASSERT_NO_FATAL_FAILURE(postForm(install, QStringLiteral("/delete_history"), "confirmed=yes"));
        break;
    case Long::ExportRides:
        ASSERT_NO_FATAL_FAILURE(postForm(install, QStringLiteral("/export"), "folder=rides"));
        break;
    case Long::ExportLog: {
        QNetworkRequest request = pageRequest(install, QStringLiteral("/export_log"));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        // As the tray program asks: its connection ends with the answer.
        request.setRawHeader("Connection", "close");
        tray.reset(network.post(request, "dest=" + QUrl::toPercentEncoding(trayDest)));
        break;
    }
    }
    ASSERT_TRUE(QTest::qWaitFor([&gate] { return gate.holdReader(); }, kProgramTimeoutMs))
        << install.log().toStdString();

    ASSERT_TRUE(OrvoTest::catchesTermination(*daemon));
    ::kill(pid_t(daemon->processId()), SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&install] { return install.log().contains(kStopAsked); }, kProgramTimeoutMs))
        << install.log().toStdString();
    if (c.twice)
        ::kill(pid_t(daemon->processId()), SIGTERM);
    ASSERT_TRUE(gate.replaceAndRelease(bytes));
    EXPECT_EQ(OrvoTest::waitForExit(*daemon), 0);
    const QString said = QString::fromLocal8Bit(daemon->readAllStandardError());
    EXPECT_FALSE(said.contains(QStringLiteral("Sanitizer")) || said.contains(QStringLiteral("runtime error")))
        << said.toStdString();
    const QString log = install.log();
    EXPECT_FALSE(log.contains(QStringLiteral("last resort"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("The program was stopped while the action ran"))) << log.toStdString();

    const std::optional<QSet<qint64>> listed = listedRides(drive);
    ASSERT_TRUE(listed.has_value());
    // Every ride listed keeps its files; none other has any left.
    EXPECT_EQ(ridesWithFiles(drive), *listed);
    switch (c.action) {
    case Long::DeleteEveryRide: {
        // The batch the gate held went whole with its files; the stop came before the next.
        const int deleted =
            numberLogged(log, QStringLiteral("ended at the stop: .* deleted (\\d+) of %1 rides").arg(kRides));
        EXPECT_EQ(deleted, 200) << log.toStdString();
        EXPECT_EQ(listed->size(), kRides - deleted);
        break;
    }
    case Long::ExportRides: {
        EXPECT_EQ(listed->size(), kRides);
        EXPECT_GT(
            numberLogged(
                log, QStringLiteral("ended at the stop: .* read (\\d+) of %1 rides; none was written to").arg(kRides)),
            0)
            << log.toStdString();
        EXPECT_TRUE(
            QDir(QDir(install.dataDir()).filePath(QStringLiteral("export/rides"))).entryList(QDir::Files).isEmpty());
        break;
    }
    case Long::ExportLog: {
        EXPECT_EQ(listed->size(), kRides);
        ASSERT_TRUE(tray->isFinished());
        const QString answer = QString::fromUtf8(tray->readAll());
        EXPECT_EQ(tray->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 500) << answer.toStdString();
        EXPECT_TRUE(answer.contains(QStringLiteral("The program was stopped while the action ran")))
            << answer.toStdString();
        EXPECT_TRUE(answer.contains(QStringLiteral("no log package was written to ") + trayDest))
            << answer.toStdString();
        EXPECT_FALSE(QFile::exists(trayDest));
        EXPECT_TRUE(QDir(install.dataDir())
                        .entryList({QStringLiteral("logexport-*")}, QDir::AllEntries | QDir::Hidden)
                        .isEmpty());
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(LongActions, DaemonStopTest, ::testing::ValuesIn(kStopCases), [](const auto &row) {
    std::string name = row.param.name;
    for (char &ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    }
    return name;
});

// A log export killed while it copied left its folder of copies in the data folder: the next
// start removes those folders, by the exact names the exports make, and nothing else there, nor
// what a link of that name leads to.
TEST(DaemonProgram, AStartRemovesTheCopiesCutLogExportsLeftAndNothingElse)
{
    const DaemonInstall install;
    const QDir data(install.dataDir());
    const OrvoTest::OutputDir elsewhere;
    ASSERT_TRUE(OrvoTest::writeFile(elsewhere.filePath(QStringLiteral("kept.txt")), "the user's\n"));
    const QStringList left = {QStringLiteral("logexport-Ab12Cd"), QStringLiteral("logexport-zzzzzz")};
    const QStringList others = {QStringLiteral("logexport-Ab12C"), QStringLiteral("logexport-Ab12Cde"),
                                QStringLiteral("mylogexport-Ab12Cd"), QStringLiteral("logexport-Ab-2Cd")};
    for (const QString &name : left + others)
        ASSERT_TRUE(OrvoTest::writeFile(data.filePath(name + QStringLiteral("/orvolog.txt")), "copy\n"));
    ASSERT_TRUE(QFile::link(elsewhere.path(), data.filePath(QStringLiteral("logexport-Linked"))));
    std::unique_ptr<QProcess> daemon = install.startReading();
    ASSERT_FALSE(pageShowing(install, *daemon, QStringLiteral("<title>")).isEmpty()) << install.log().toStdString();
    EXPECT_EQ(OrvoTest::terminate(*daemon), 0);
    for (const QString &name : left)
        EXPECT_FALSE(QFileInfo::exists(data.filePath(name))) << name.toStdString();
    for (const QString &name : others)
        EXPECT_TRUE(QFileInfo::exists(data.filePath(name + QStringLiteral("/orvolog.txt")))) << name.toStdString();
    EXPECT_TRUE(QFileInfo(data.filePath(QStringLiteral("logexport-Linked"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath(QStringLiteral("kept.txt"))));
}

} // namespace
