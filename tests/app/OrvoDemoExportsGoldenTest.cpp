#include "AppTestSupport.h"
#include "DemoDevicesFolder.h"
#include "DemoDevicesServed.h"
#include "OrvoTestGate.h"
#include "OrvoTestSupport.h"

#include "device/OrvoClient.h"
#include "devices/psf14/OrvoKavel30.h"
#include "env/OrvoEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace AppTest;

namespace {

// The golden files, one folder per demo entry; the README there says how they were made and
// which peer read them.
const QString kGoldenFolder = QStringLiteral("app/demo-exports/");

// The PSF 1.4 container names each exported point of interest after its clock, in seconds; the
// test holds that clock still so that the upload package's names stay the same.
constexpr qint64 kPsf14ClockMs = 1700100000000; // 2023-11-16 02:00:00 UTC

// Upload package members whose bytes are the program's own state at the time, not the device's:
// listed by name alone.
QStringList unstableMembers()
{
    return {OrvoEnv::instance()->logFileName()};
}

// Members whose bytes are text a person reads: compared byte for byte; any other member is
// listed with its size.
bool isTextMember(const QString &name)
{
    static const QStringList kSuffixes = {QStringLiteral(".gpx"), QStringLiteral(".krm"), QStringLiteral(".wrk"),
                                          QStringLiteral(".xml")};
    return std::any_of(kSuffixes.cbegin(), kSuffixes.cend(),
                       [&name](const QString &suffix) { return name.endsWith(suffix, Qt::CaseInsensitive); });
}

bool waitIdle(OrvoClient &client)
{
    return QTest::qWaitFor([&client] { return !client.isBusy(); }, OrvoTest::kPatienceMs);
}

// The zip as unzip reads it, not as the program's own zip code does: the member names in the
// order of the central directory, and the bytes of each, whose checksums unzip tested.
QMap<QString, QByteArray> unzipped(const QString &zip, QStringList &order)
{
    EXPECT_EQ(runProcess(QStringLiteral("unzip"), {QStringLiteral("-tqq"), zip}).exitCode, 0)
        << "unzip finds " << zip.toStdString() << " damaged";
    const ProcessResult listed = runProcess(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip});
    EXPECT_EQ(listed.exitCode, 0) << "unzip does not list " << zip.toStdString();
    order = QString::fromUtf8(listed.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QMap<QString, QByteArray> members;
    for (const QString &name : std::as_const(order)) {
        const ProcessResult member = runProcess(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, name});
        EXPECT_EQ(member.exitCode, 0) << "unzip does not read " << name.toStdString();
        members.insert(name, member.output);
    }
    return members;
}

// xmllint, a reader other than the program's own, takes each of the golden documents as
// well-formed XML.
void expectWellFormed(const QString &relative, const QMap<QString, QByteArray> &documents)
{
    for (const QString &name : documents.keys()) {
        const QString path = OrvoTest::dataPath(relative + QLatin1Char('/') + name);
        EXPECT_EQ(runProcess(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path}).exitCode, 0)
            << "xmllint refuses " << path.toStdString();
    }
}

// The demo folder with only the entry plugged, served as the daemon serves it.
class OrvoDemoExportsGoldenTest : public ::testing::TestWithParam<QString>
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(m_served.start(GetParam(), error)) << error.toStdString();
        // The upload package carries the program's log from the user folder, where the process
        // opened it only when this test is its first: a later one gives its folder a log too.
        const QString log = OrvoEnv::instance()->logFilePath();
        if (!QFileInfo::exists(log)) {
            ASSERT_TRUE(OrvoTest::writeFile(log, "the log of this test's folder\n"));
        }
    }
    void TearDown() override { m_served.stop(); }

    // The files the page's export of every ride writes into a new folder, by name.
    QMap<QString, QByteArray> exportedRides(OrvoClient &client)
    {
        const QString folder = m_served.dir().filePath(QStringLiteral("export"));
        EXPECT_TRUE(client.exportTrack(folder));
        EXPECT_TRUE(waitIdle(client));
        const OrvoClient::Outcome outcome = client.takeOutcome();
        EXPECT_FALSE(outcome.failed) << outcome.reason.toStdString();
        QMap<QString, QByteArray> files;
        for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name))
            files.insert(name, OrvoTest::readFile(folder + QLatin1Char('/') + name));
        return files;
    }

    // The page's upload package: a line per member in the zip's order, its name and size (only
    // the name for a member of the program's own state), and the text members' bytes.
    QByteArray uploadPackage(OrvoClient &client, QMap<QString, QByteArray> &texts)
    {
        EXPECT_TRUE(client.makeUploadZip());
        EXPECT_TRUE(waitIdle(client));
        const OrvoClient::Outcome outcome = client.takeOutcome();
        EXPECT_FALSE(outcome.failed) << outcome.reason.toStdString();
        QStringList order;
        const QMap<QString, QByteArray> members =
            unzipped(OrvoEnv::instance()->tmpDir() + QLatin1Char('/') + OrvoEnv::instance()->uploadFileName(), order);
        QByteArray listing;
        for (const QString &name : std::as_const(order)) {
            listing += name.toUtf8();
            if (!unstableMembers().contains(name))
                listing += ' ' + QByteArray::number(members.value(name).size());
            listing += '\n';
            if (isTextMember(name))
                texts.insert(name, members.value(name));
        }
        return listing;
    }

    DemoDevicesServed m_served;
};

} // namespace

// What the user receives from the demo device of each family is what the golden files hold, byte
// for byte: a change of an export shows as a change of its golden file.
TEST_P(OrvoDemoExportsGoldenTest, RidesAndUploadPackageEqualTheGoldenFiles)
{
    ASSERT_TRUE(m_served.daemon().registerDevices(true));
    OrvoClient *client = m_served.daemon().currentClient();
    ASSERT_NE(client, nullptr);
    QString model;
    ASSERT_TRUE(client->getName(model));
    ASSERT_EQ(model, DemoDevicesFolder::device(GetParam()).model);
    if (auto *psf14 = dynamic_cast<OrvoKavel30 *>(client)) {
        ASSERT_FALSE(psf14->flashImage().isEmpty());
        psf14->container()->setClock([] { return kPsf14ClockMs; });
    }

    const QString golden = kGoldenFolder + GetParam();
    const QMap<QString, QByteArray> rides = exportedRides(*client);
    OrvoTest::expectGoldenFolder(golden + QStringLiteral("/export"), rides);
    QMap<QString, QByteArray> texts;
    OrvoTest::expectGolden(golden + QStringLiteral("/upload.zip.list"), uploadPackage(*client, texts));
    OrvoTest::expectGoldenFolder(golden + QStringLiteral("/upload"), texts);
    expectWellFormed(golden + QStringLiteral("/export"), rides);
    expectWellFormed(golden + QStringLiteral("/upload"), texts);
}

INSTANTIATE_TEST_SUITE_P(DemoDevices, OrvoDemoExportsGoldenTest, ::testing::ValuesIn(DemoDevicesFolder::entries()),
                         [](const auto &entry) { return OrvoTest::testName(entry.param.toStdString()); });
