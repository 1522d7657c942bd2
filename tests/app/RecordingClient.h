#pragma once

#include "OrvoIdentityClient.h"
#include "OrvoTestSupport.h"

#include "device/OrvoModelSetupInterface.h"

#include <QStringList>

class OrvoEnv;

// A client whose identity the test sets, the name too, and which records what the controller
// asks of it.
class RecordingClient : public OrvoTest::IdentityClient
{
public:
    RecordingClient()
        : IdentityClient(QString())
    {
        serviceType = 0;
    }

    int state = 0;
    // Written as the flash dump when not empty.
    QByteArray flash;

    int versionChecks = 0;
    OrvoEnv *checkedEnv = nullptr;

    int getState() override { return state; }
    void checkMinVersions(OrvoEnv *env) override
    {
        ++versionChecks;
        checkedEnv = env;
    }
    void saveExtFlashToFile(const QString &path) override
    {
        if (!flash.isEmpty())
            OrvoTest::writeFile(path, flash);
    }
};

// The device library's model set-up calls, in order, as "<call> <text>".
class RecordingModelSetup : public OrvoModelSetupInterface
{
public:
    QStringList calls;

    void setModelName(const QByteArray &name) override { calls << QStringLiteral("SetModelName ") + name; }
    void setModelImg(const QByteArray &image) override { calls << QStringLiteral("SetModelIMG ") + image; }
    void setModelIap(const QByteArray &bootLoader) override { calls << QStringLiteral("SetModelIAP ") + bootLoader; }
};
