#pragma once

#include <QString>

// The components of a device that updateDevice updates, by the names the web application gives
// them.
namespace OrvoUpdateComponent {
inline const QString kTotal = QStringLiteral("Total");
inline const QString kApplication = QStringLiteral("DeviceAp");
inline const QString kLauncher = QStringLiteral("LaunchSEC");
inline const QString kMapEngine = QStringLiteral("GPST_ENGINE");
inline const QString kMapData = QStringLiteral("MapData");
inline const QString kBootLoader = QStringLiteral("BootLoader");
} // namespace OrvoUpdateComponent

// What a component update works on: the device's model name, an extra text the caller passes
// through, the component's name ("GPST_ENGINE", "MapData", ...) and the package file.
struct OrvoComponentRequest
{
    QString model;
    QString extra;
    QString component;
    QString file;

    void clear() { *this = OrvoComponentRequest(); }
    bool operator==(const OrvoComponentRequest &) const = default;
};
