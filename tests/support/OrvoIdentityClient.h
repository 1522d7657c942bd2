#pragma once

#include "device/OrvoClient.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace OrvoTest {

// A device class of the tests whose identity the test sets: each query of the device's name,
// versions, id and drive gives the field of its name, and answers false when the test says the
// device does not know it (hasName, hasBootLoader, hasDrive). On a client whose empty texts are
// unknown, a text the test left empty is asked of the device class base instead, as a device
// class that does not answer the query leaves it there. The device class makes no upload
// package and exports no ride unless a test's own does.
class IdentityClient : public OrvoClient
{
public:
    QString model;
    bool hasName = true;
    QString total;
    QString ap;
    QString launchsec;
    QString bootLoader;
    bool hasBootLoader = true;
    QString uuid;
    QString drive;
    bool hasDrive = true;
    // The kind of service the device is reached through; without one, the held service's.
    std::optional<int> serviceType;

    bool getName(QString &text) override
    {
        text = model;
        return hasName && !unknown(model);
    }
    bool getTotal(QString &version) override
    {
        return unknown(total) ? OrvoClient::getTotal(version) : answer(version, total);
    }
    bool getAP(QString &version) override { return unknown(ap) ? OrvoClient::getAP(version) : answer(version, ap); }
    bool getLaunchsec(QString &version) override
    {
        return unknown(launchsec) ? OrvoClient::getLaunchsec(version) : answer(version, launchsec);
    }
    bool getBootloader(QString &version) override
    {
        return unknown(bootLoader) ? OrvoClient::getBootloader(version) : answer(version, bootLoader, hasBootLoader);
    }
    bool getUUID(QString &text) override { return unknown(uuid) ? OrvoClient::getUUID(text) : answer(text, uuid); }
    bool getDrive(QString &path) override
    {
        return unknown(drive) ? OrvoClient::getDrive(path) : answer(path, drive, hasDrive);
    }
    int deviceServiceType() override { return serviceType ? *serviceType : OrvoClient::deviceServiceType(); }
    bool prepareUploadData(QString &, bool) override { return false; }
    QStringList _exportTrack(const QString &) override { return {}; }

    using OrvoClient::componentRequest;
    using OrvoClient::shareDataListRequest;
    using OrvoClient::shareDataRequest;

protected:
    explicit IdentityClient(QString name = QStringLiteral("TestModel"), bool emptyIsUnknown = false)
        : model(std::move(name))
        , m_emptyIsUnknown(emptyIsUnknown)
    {}

private:
    bool unknown(const QString &value) const { return m_emptyIsUnknown && value.isEmpty(); }

    static bool answer(QString &text, const QString &value, bool known = true)
    {
        text = value;
        return known;
    }

    bool m_emptyIsUnknown;
};

} // namespace OrvoTest
