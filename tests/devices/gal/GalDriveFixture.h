#pragma once

#include "OrvoHookedDeviceWaits.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "device/OrvoClient.h"
#include "emulator/OrvoEmulatedPlatform.h"

#include <QString>
#include <QVector>

#include <gtest/gtest.h>

#include <memory>

// The two families of the GAL library.
enum class GalFamily { Kavel21, Fit };

// The packages and folders the actions of a drive-replacement test take.
struct GalDriveInputs
{
    // The unpacked package whose language fonts a language change copies.
    QString fonts;
    QString firmware;
    QString fitRelease;
    QString fitWorkouts;
    QString share;
};

// A drive at an emulated mount point for a Kavel21 or a Fit watch, and the packages the actions
// of the test take, written before each test. The drive may be replaced under an action: it
// then goes to m_away.
class GalDriveFixture : public ::testing::Test
{
public:
    // The ids of the rides and workouts every Kavel21 of the test holds.
    static const QVector<int> kRideIds;
    static const QVector<int> kWorkoutIds;

    // The id of the device a test plugs first, and that of another one of the family.
    static QString firstId(GalFamily family);
    static QString otherId(GalFamily family);

    // A Kavel21 that takes its image from the drive, with two rides, two workouts and older
    // versions of two language fonts, or a Fit watch that keeps the component files an update
    // names at its root. Every Kavel21 holds items of the same ids.
    static bool writeDevice(const QString &folder, GalFamily family, const QString &id);

protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A fresh device of the family with the id at the mount point, and its client with the
    // service the platform makes as the drive arrives; nothing reads its id before the action.
    std::unique_ptr<OrvoClient> plug(GalFamily family, const QString &id);

    const OrvoTest::UserFolderScope m_userFolder;
    OrvoTest::HookedDeviceWaits m_waits;
    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
    OrvoTest::OutputDir m_dir;
    OrvoTest::OutputDir m_packages;
    QString m_root = m_dir.filePath(QStringLiteral("DRIVE"));
    QString m_away = m_dir.filePath(QStringLiteral("DRIVE.pulled"));
    GalDriveInputs m_inputs;

private:
    void writeInputs();
};
