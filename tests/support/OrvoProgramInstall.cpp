/*
 * Sets up one program run for a test: a temporary data folder holding an INI settings file, a port
 * from freePort written as listen_port, and an environment naming that folder and an instance key.
 * The constructor writes the settings before anything starts, so the launched process finds them.
 * start launches the binary from bin/ under ORVO_TEST_BUILD_DIR with that environment.
 */
#include "OrvoProgramInstall.h"

#include "OrvoTestProcess.h"
#include "OrvoTestSupport.h"

#include <QDir>
#include <QSettings>
#include <QUuid>

// Members initialise in declaration order, and m_dataDir comes first, so dataDir() is usable by
// the time the body writes settings into it.
OrvoProgramInstall::OrvoProgramInstall(const QString &program, const QString &settingsBase)
    : m_program(program)
    , m_settingsBase(settingsBase)
    , m_port(OrvoTest::freePort())
    , m_environment(QProcessEnvironment::systemEnvironment())
{
    // The version stamp keeps the shipped settings file from replacing these.
    setSetting(QStringLiteral("version"), QStringLiteral("2.8.0.20"));
    setSetting(QStringLiteral("debug"), QStringLiteral("0"));
    setSetting(QStringLiteral("listen_port"), QString::number(m_port));
    m_environment.insert(QStringLiteral("ORVO_DATA_DIR"), dataDir());
    // A fresh 128-bit id makes the key differ for every install, including two of the same program
    // in one test.
    m_environment.insert(QStringLiteral("ORVO_INSTANCE_KEY"),
                         program + QStringLiteral("-test-") + QUuid::createUuid().toString(QUuid::Id128));
}

QString OrvoProgramInstall::dataDir() const
{
    return m_dataDir.path();
}

QString OrvoProgramInstall::logPath() const
{
    return QDir(dataDir()).filePath(m_settingsBase + QStringLiteral(".log"));
}

QString OrvoProgramInstall::log() const
{
    return QString::fromUtf8(OrvoTest::readFile(logPath()));
}

int OrvoProgramInstall::port() const
{
    return m_port;
}

QProcessEnvironment &OrvoProgramInstall::environment()
{
    return m_environment;
}

void OrvoProgramInstall::setSetting(const QString &key, const QString &value) const
{
    // Each call opens the file anew, and QSettings writes it out when destroyed at the end of this
    // scope, so the value is on disk when the call returns.
    QSettings settings(QDir(dataDir()).filePath(m_settingsBase + QStringLiteral(".ini")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("TarvexOrvo/") + key, value);
}

std::unique_ptr<QProcess> OrvoProgramInstall::start(QProcess::ProcessChannelMode channels,
                                                    const QStringList &arguments) const
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(m_environment);
    process->setProcessChannelMode(channels);
    // With ORVO_TEST_BUILD_DIR unset, the empty QDir resolves bin/ against the current directory;
    // QProcess::start returns before the program is running.
    process->start(QDir(qEnvironmentVariable("ORVO_TEST_BUILD_DIR")).filePath(QStringLiteral("bin/") + m_program),
                   arguments);
    return process;
}
