/*
 * Tests the tray program's proxy, which hands a log export to the daemon over HTTP. Each test
 * writes the daemon's token file, starts a OneRequestServer on a port to act as the daemon, and
 * calls exportLog. It then checks the one request the server took, or the file its before-answer
 * callback wrote. The posted destination is decoded with Python's urllib.parse, so the check
 * matches how the daemon's web application reads the form. The failure test also watches the log
 * and the recording notice to check what the user is told.
 */
#include "AppTestSupport.h"

#include "OrvoFreePort.h"
#include "OrvoOneRequestServer.h"
#include "OrvoRecordingNotice.h"
#include "OrvoTestSupport.h"
#include "app/OrvoDaemonProxy.h"
#include "env/OrvoEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace AppTest;
using OrvoTest::OneRequestServer;

namespace {

// Milliseconds the Python decoder may take before the expectation fails.
constexpr int kWaitMs = 30000;

// The destination as the daemon's web application decodes the posted form. Waited for without
// an event loop: the test's daemon runs on a thread of its own.
QString decodedByTheDaemon(const QByteArray &body)
{
    QProcess decoder;
    // The body goes in as an argument through fromLatin1, so each byte of the percent-encoded form
    // stays one character. The decoded value is written as UTF-8 and read back with fromUtf8, so
    // names like "Übersicht" come back whole. A body without a 'dest' field makes Python fail, and
    // the result is then empty.
    decoder.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-c"),
                   QStringLiteral("import sys, urllib.parse; sys.stdout.buffer.write("
                                  "urllib.parse.parse_qs(sys.argv[1])['dest'][0].encode('utf-8'))"),
                   QString::fromLatin1(body)});
    // waitForFinished blocks on its own without an event loop. On a timeout the expectation fails,
    // and whatever output was read is still returned.
    EXPECT_TRUE(decoder.waitForFinished(kWaitMs));
    return QString::fromUtf8(decoder.readAllStandardOutput());
}

// The daemon's token in the data folder the tray program shares with it.
QString writeDaemonToken()
{
    // A 64-character token written with a trailing newline; the Authorization check expects it
    // without the newline.
    const QString token = QStringLiteral("0123456789abcdef").repeated(4);
    EXPECT_TRUE(OrvoTest::writeFile(OrvoEnv::instance()->userFolder() + QStringLiteral("/orvo.token"),
                                    token.toLatin1() + '\n'));
    return token;
}

TEST(OrvoDaemonProxy, PostsANewNameBesideTheDestinationWithTheDaemonsToken)
{
    initEnvironment();
    const QString token = writeDaemonToken();
    // Each path holds characters a form value must escape: a space, '+' (which would decode to a
    // space), '&', '=', '#', ';', a literal "%25" (which would decode to '%'), and non-ASCII
    // letters.
    const QStringList destinations = {
        QStringLiteral("/home/rider/orvo export/orvoexport.zip"),
        QStringLiteral("/tmp/a+b/c&d=e#f;g.zip"),
        QStringLiteral("/tmp/100%25 done/x%20y.zip"),
        QStringLiteral("/tmp/Übersicht/Fahrten ö.zip"),
    };
    for (const QString &dest : destinations) {
        SCOPED_TRACE(dest.toStdString());
        // A fresh server for each destination, since each one answers a single request.
        OneRequestServer daemon("200 OK");
        OrvoDaemonProxy proxy(daemon.port());
        EXPECT_EQ(proxy.currentClient(), nullptr);
        QString error;
        // The result is not checked. The server answers 200 but writes no file, so only the
        // request it received is tested.
        proxy.exportLog(dest, error);
        ASSERT_TRUE(daemon.waitForRequest());
        EXPECT_EQ(daemon.requestLine(), "POST /export_log HTTP/1.1");
        EXPECT_EQ(daemon.header("Authorization"), "Token " + token.toLatin1());
        // The daemon is asked for a hidden name in the chosen folder, such as
        // "/tmp/a+b/.c&d=e#f;g.zip.<suffix>", never for the chosen name itself.
        const QFileInfo asked(decodedByTheDaemon(daemon.body()));
        EXPECT_EQ(asked.absolutePath(), QFileInfo(dest).absolutePath());
        EXPECT_TRUE(asked.fileName().startsWith(QLatin1Char('.') + QFileInfo(dest).fileName() + QLatin1Char('.')))
            << asked.fileName().toStdString();
    }
}

// The daemon writes only new files; the tray program, which the user told to replace the
// chosen file, puts the export in its place.
TEST(OrvoDaemonProxy, TheDaemonsExportTakesThePlaceOfTheChosenFile)
{
    initEnvironment();
    writeDaemonToken();
    QTemporaryDir folder;
    const QString dest = folder.filePath(QStringLiteral("orvoexport.zip"));
    ASSERT_TRUE(OrvoTest::writeFile(dest, "an older export"));
    // The callback runs before the 200 answer goes out, so the part file exists by the time the
    // proxy reads the answer. It must not exist beforehand.
    OneRequestServer daemon("200 OK", [](const QByteArray &body) {
        const QString part = decodedByTheDaemon(body);
        EXPECT_FALSE(QFileInfo::exists(part));
        EXPECT_TRUE(OrvoTest::writeFile(part, "the new export"));
    });
    OrvoDaemonProxy proxy(daemon.port());
    QString error;
    EXPECT_TRUE(proxy.exportLog(dest, error)) << error.toStdString();
    ASSERT_TRUE(daemon.waitForRequest());
    EXPECT_EQ(OrvoTest::readFile(dest), "the new export");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("orvoexport.zip")});
}

// The daemon's reason, when it gives one, is what the export answers and the user reads; a
// daemon that says it wrote the export but left none fails too.
TEST(OrvoDaemonProxy, FailedOrMissingAnswersAreLoggedAndShownToTheUser)
{
    initEnvironment();
    struct Case
    {
        const char *name;
        bool listening;
        bool token;
        QByteArray status;
        QByteArray text;
        QString shown;
    };
    const QString dest = QStringLiteral("/tmp/orvoexport.zip");
    const QString notExported = QStringLiteral("Export log: The log was not exported to /tmp/orvoexport.zip: ");
    const QString notRunning = notExported + QStringLiteral("orvo-daemon, which collects the logs, is not running.");
    // The last two cases expect the same message: without a listener, or without a token, the
    // daemon counts as not running.
    const Case cases[] = {
        {"daemon gives its reason", true, true, "500 Internal Server Error", "the disk is full\n",
         notExported + QStringLiteral("the disk is full")},
        {"daemon answers an error without a reason", true, true, "500 Internal Server Error", "",
         notExported + QStringLiteral("the daemon answered 500")},
        {"daemon answers ok but wrote nothing", true, true, "200 OK", "ok\n",
         notExported + QStringLiteral("the export could not take its place.")},
        {"no daemon", false, true, "", "", notRunning},
        {"no daemon ever started: no token", false, false, "", "", notRunning},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeDaemonToken();
        // Removing the token that was just written models a daemon that never ran.
        if (!c.token)
            QFile::remove(OrvoEnv::instance()->userFolder() + QStringLiteral("/orvo.token"));
        auto daemon = std::make_unique<OneRequestServer>(c.status, OneRequestServer::BeforeAnswer(), c.text);
        // A non-listening case takes some other free port and destroys the server, so nothing
        // answers there.
        const quint16 port = c.listening ? daemon->port() : quint16(OrvoTest::freePort());
        if (!c.listening)
            daemon.reset();
        OrvoDaemonProxy proxy(port);
        LogWatch log;
        OrvoRecordingNotice notice;
        QString error;
        EXPECT_FALSE(proxy.exportLog(dest, error));
        // The error is the tail of the shown message, e.g. "the disk is full" with the daemon's
        // trailing newline gone. The notice may carry more after the message.
        EXPECT_TRUE(c.shown.endsWith(error)) << error.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("did not export the log"))) << log.text().toStdString();
        // Each failed export raises exactly one notice.
        ASSERT_EQ(notice.shown.size(), 1);
        EXPECT_TRUE(notice.shown.first().startsWith(c.shown)) << notice.shown.first().toStdString();
    }
}

} // namespace
