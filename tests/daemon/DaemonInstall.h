#pragma once

#include "OrvoFreePort.h"
#include "OrvoProgramInstall.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

// One installation of the daemon: its own data folder, instance key, port and emulated
// devices, and no display. The tray program's settings beside the daemon's name a port of this
// installation's own too, so that what the page says of the tray program does not depend on
// what else listens on this computer.
class DaemonInstall
{
public:
    DaemonInstall()
    {
        QProcessEnvironment &environment = m_install.environment();
        for (const char *display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QLatin1String(display));
        environment.insert(QStringLiteral("ORVO_PLATFORM"), QStringLiteral("emulator:") + devicesDir());
        QSettings(QDir(dataDir()).filePath(QStringLiteral("orvouser.ini")), QSettings::IniFormat)
            .setValue(QStringLiteral("TarvexOrvo/listen_port"), m_trayPort);
    }

    QString dataDir() const { return m_install.dataDir(); }
    QString devicesDir() const { return m_devicesDir.path(); }
    QProcessEnvironment &environment() { return m_install.environment(); }
    QString log() const { return m_install.log(); }
    quint16 port() const { return quint16(m_install.port()); }
    // The port the tray program's settings in the data folder name.
    quint16 trayPort() const { return m_trayPort; }
    // Writes a setting of the daemon's group, read at its start.
    void setSetting(const QString &key, const QString &value) const { m_install.setSetting(key, value); }

    std::unique_ptr<QProcess> start() const { return m_install.start(QProcess::ForwardedChannels); }
    // Both outputs kept apart for the test to read.
    std::unique_ptr<QProcess> startReading(const QStringList &arguments = {}) const
    {
        return m_install.start(QProcess::SeparateChannels, arguments);
    }

private:
    OrvoProgramInstall m_install{QStringLiteral("orvo-daemon"), QStringLiteral("orvo")};
    QTemporaryDir m_devicesDir;
    quint16 m_trayPort = quint16(OrvoTest::freePort());
};
