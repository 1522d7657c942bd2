#pragma once

#include "OrvoGatedClient.h"

#include <QStringList>
#include <QVector>

// A device client for the scripting tests: the gated client with an identity the test sets, the
// listings that answer at once, and the ride deletion and the eject, which pass the gate like the
// worker operations, so that a test can hold them wherever they run.
namespace AppTest {

using OrvoTest::kPatienceMs;

class TestDeviceClient : public OrvoTest::GatedClient
{
public:
    TestDeviceClient()
        : GatedClient(QStringLiteral("Kavel50"))
    {
        drive = QStringLiteral("/media/u/KAVEL");
        uuid = QStringLiteral("0042-7");
        total = QStringLiteral("3.1.0");
        launchsec = QStringLiteral("1.4");
        ap = QStringLiteral("3.1.2");
        bootLoader = QStringLiteral("0.9.1");
        serviceType = 0;
    }

    bool valid = true;
    QString capability = QStringLiteral("route,workout");
    // The components the model takes of an update.
    QStringList components = {OrvoUpdateComponent::kTotal,    OrvoUpdateComponent::kApplication,
                              OrvoUpdateComponent::kLauncher, OrvoUpdateComponent::kMapEngine,
                              OrvoUpdateComponent::kMapData,  OrvoUpdateComponent::kBootLoader};
    QVector<OrvoClientData> tracks;
    // The listing fails as a drive's damaged ride database makes it fail: no ride, the error flag.
    bool tracksUnreadable = false;

    bool isValid() override { return valid; }
    QString getCapability() override { return capability; }
    QStringList updateComponents() override { return components; }

    void getTracks(QVector<OrvoClientData> &items) override
    {
        record(QStringLiteral("getTracks"));
        if (tracksUnreadable) {
            setError(true);
            return;
        }
        items = tracks;
    }
    bool deleteTracks(const QVector<int> &ids) override
    {
        QStringList texts;
        for (int id : ids)
            texts << QString::number(id);
        return work(QStringLiteral("deleteTracks ") + texts.join(QLatin1Char(',')));
    }
    bool deleteAll() override
    {
        record(QStringLiteral("deleteAll"));
        return result;
    }
    bool eject() override { return work(QStringLiteral("eject")); }
};

} // namespace AppTest
