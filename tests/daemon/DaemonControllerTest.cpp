#include "OrvoFreePort.h"
#include "OrvoOneRequestServer.h"
#include "OrvoTestGate.h"
#include "OrvoTestSupport.h"
#include "RecordingClient.h"

#include "app/OrvoControllerHooks.h"
#include "app/OrvoDaemon.h"
#include "app/OrvoDaemonProxy.h"
#include "app/OrvoPybind.h"
#include "app/OrvoPython.h"
#include "app/OrvoWebToken.h"
#include "device/OrvoDeviceManager.h"
#include "device/OrvoDeviceService.h"
#include "device/OrvoPlatform.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "env/OrvoEnv.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

const QString kVendors = QStringLiteral("Tarvex:kavel:Kavel:VORNA Device:VORNA MS:VORNA");

// str() of an expression of the web application's world.
QString evalPython(const char *expression)
{
    pybind11::gil_scoped_acquire gil;
    try {
        return pybind11::str(pybind11::eval(expression, pybind11::module_::import("__main__").attr("__dict__")))
            .cast<QString>();
    } catch (pybind11::error_already_set &e) {
        ADD_FAILURE() << e.what();
    }
    return {};
}

// The process's environment in the daemon's role, with the web application on a port of its
// own; shut down in the programs' order. The interpreter starts once in a process, so the tests
// share it; each has an emulated platform and a controller of its own.
class DaemonControllerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        OrvoEnv::instance()->init(QStringLiteral("daemon"), QString());
        OrvoEnv::instance()->setValue(QStringLiteral("listen_port"), QString::number(OrvoTest::freePort()));
        OrvoPlatform::setImplementationFactory(
            [platform = std::make_shared<OrvoEmulatedPlatform>()] { return platform; });
        initPython();
    }

    static void TearDownTestSuite()
    {
        finalizePython();
        OrvoPlatform::setImplementationFactory({});
        OrvoEnv::instance()->shutdown();
    }

    void SetUp() override
    {
        ASSERT_TRUE(isPythonRunning());
        auto platform = m_platform;
        OrvoPlatform::setImplementationFactory([platform] { return platform; });
    }

    void TearDown() override { OrvoDaemon::release(); }

    OrvoTest::OutputDir m_dir;
    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
};

TEST_F(DaemonControllerTest, ControllerOfTheDaemonServesTheCommandsWithItsAttachedDevice)
{
    const QString drive = m_dir.filePath(QStringLiteral("DEMO"));
    QDir().mkpath(drive);
    OrvoTest::writeFile(drive + QStringLiteral("/device.ini"), "[MODEL]\nModel=Demo\n[UUID]\nUUID=4242000000000001\n");
    m_platform->plugDrive(drive, QStringLiteral("TarvexDemo"));

    OrvoDaemon *controller = OrvoDaemon::instance();
    ASSERT_EQ(dynamic_cast<OrvoDaemonProxy *>(controller), nullptr);
    RecordingClient *client = nullptr;
    controller->deviceManager()->registerDevice({QStringLiteral("4242"), QStringLiteral("Demo"), kVendors,
                                                 [&client, drive](std::unique_ptr<OrvoDeviceService>) {
                                                     auto made = std::make_unique<RecordingClient>();
                                                     made->model = QStringLiteral("Demo");
                                                     made->drive = drive;
                                                     client = made.get();
                                                     return std::unique_ptr<OrvoClient>(std::move(made));
                                                 }},
                                                false);
    ASSERT_TRUE(controller->registerDevices(false));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(OrvoControllerHooks::currentClient(), client);
    EXPECT_EQ(evalPython("__import__('orvo').OrvoClient().getName()"), QStringLiteral("Demo"));
    EXPECT_EQ(evalPython("__import__('serveree').announced"), QStringLiteral("('%1', '14d')").arg(drive));
    const int checksAtStart = client->versionChecks;

    // New minimum versions from the GUI thread are checked at once; from an installer's worker
    // thread, once the GUI thread runs again.
    const QString release = m_dir.filePath(QStringLiteral("release.ini"));
    OrvoTest::writeFile(release, "[Update]\nMinImgVer=2.0\nMinOrvoVer=9.0\n");
    OrvoEnv::instance()->updateDeviceInfo(QStringLiteral("Demo"), release);
    EXPECT_EQ(client->versionChecks, checksAtStart + 1);
    std::thread installer([release] { OrvoEnv::instance()->saveMinOrvoVer(QStringLiteral("Demo"), release); });
    installer.join();
    EXPECT_EQ(client->versionChecks, checksAtStart + 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return client->versionChecks == checksAtStart + 2; }, OrvoTest::kPatienceMs));

    // Disconnecting ejects the drive and lets the client go.
    OrvoEnv::instance()->setForceOrvoUpdate(true);
    OrvoControllerHooks::disconnectDevice();
    EXPECT_EQ(controller->currentClient(), nullptr);
    EXPECT_TRUE(m_platform->getRemovableDrives(QString()).isEmpty());
    EXPECT_FALSE(OrvoEnv::instance()->isForceOrvoUpdate());
    EXPECT_EQ(OrvoControllerHooks::currentClient(), nullptr);
    EXPECT_EQ(evalPython("__import__('orvo').OrvoClient().isExist()"), QStringLiteral("False"));
    OrvoControllerHooks::disconnectDevice();
}

// The note an open page shows once the daemon was started again leads to the tray program's page
// only while the tray program of this user and data folder answered at its port when last asked:
// it proves that it holds the token it wrote to the data folder. Another program there (one that
// takes the port of a tray program that ran once), or a tray program of another data folder, is no
// way back to the page.
TEST_F(DaemonControllerTest, TheRestartNoteLinksOnlyToTheTrayProgramOfThisUserAndDataFolder)
{
    // This process's web application holds its token: it answers as the tray program would.
    const int ownPort = OrvoEnv::instance()->listenPort().toInt();
    const QByteArray ownToken = OrvoWebToken::current().toLatin1();
    const QByteArray otherToken = QByteArray("0123456789abcdef").repeated(4);
    ASSERT_NE(ownToken, otherToken);
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // Answers whatever it is asked with what could pass for a proof.
    OrvoTest::OneRequestServer answering("200 OK", {}, QByteArray(64, 'a'));
    struct Case
    {
        const char *name;
        int port;
        QByteArray token;
        bool linked;
    };
    const std::vector<Case> cases = {
        {"the tray program of this data folder runs", ownPort, ownToken, true},
        {"a tray program of another data folder runs", ownPort, otherToken, false},
        {"a stranger takes connections and says nothing", int(silent.serverPort()), ownToken, false},
        {"a stranger answers every request", int(answering.port()), ownToken, false},
        {"none runs", OrvoTest::freePort(), ownToken, false},
    };
    const QDir data(OrvoEnv::instance()->userFolder());
    const QString settings = data.filePath(QStringLiteral("orvouser.ini"));
    const QString tokenFile = data.filePath(QStringLiteral("orvouser.token"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(OrvoTest::writeFile(settings, "[TarvexOrvo]\nlisten_port=" + QByteArray::number(c.port) + "\n"));
        ASSERT_TRUE(OrvoTest::writeFile(tokenFile, c.token + "\n"));
        const QString note = evalPython("(__import__('orvoweb.settings', fromlist=['settings']).ask_tray(),"
                                        " __import__('orvoweb.page', fromlist=['page'])._restarted_html())[1]");
        EXPECT_TRUE(note.startsWith(QStringLiteral("orvo-daemon was restarted"))) << note.toStdString();
        EXPECT_EQ(note.contains(QStringLiteral("<a id=\"reopen\" href=\"http://127.0.0.1:%1/daemon\">").arg(c.port)),
                  c.linked)
            << note.toStdString();
    }
    QFile::remove(settings);
    QFile::remove(tokenFile);
}

// A page is made without a question to the program at the tray program's port: one there that
// takes connections and never answers holds no page, and learns nothing of when pages are made.
TEST_F(DaemonControllerTest, ThePageAsksNothingAtTheTrayProgramsPort)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const QDir data(OrvoEnv::instance()->userFolder());
    const QString settings = data.filePath(QStringLiteral("orvouser.ini"));
    const QString tokenFile = data.filePath(QStringLiteral("orvouser.token"));
    // The tray program of this user wrote its token: the port is where it would answer.
    ASSERT_TRUE(
        OrvoTest::writeFile(settings, "[TarvexOrvo]\nlisten_port=" + QByteArray::number(silent.serverPort()) + "\n"));
    ASSERT_TRUE(OrvoTest::writeFile(tokenFile, OrvoWebToken::current().toLatin1() + "\n"));
    const QString shown = evalPython("__import__('orvoweb.page', fromlist=['page']).page()");
    EXPECT_TRUE(shown.contains(QStringLiteral("orvo-daemon was restarted"))) << shown.toStdString();
    EXPECT_FALSE(silent.waitForNewConnection(0)) << "the page connected to the tray program's port";
    QFile::remove(settings);
    QFile::remove(tokenFile);
}

} // namespace
