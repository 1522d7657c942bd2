/*
 * Serves the demo folder: start writes it with its plugged entry, builds the emulated platform
 * selection on it and installs its waits, the library and the bridge; stop takes these back in
 * about the reverse order.
 */
#include "DemoDevicesServed.h"

#include "AppTestSupport.h"
#include "DemoDevicesFolder.h"

#include "app/OrvoPython.h"
#include "app/PythonCppBridge.h"
#include "device/OrvoClient.h"
#include "device/OrvoDeviceManager.h"
#include "device/OrvoDeviceWaits.h"

#include <QTimer>

bool DemoDevicesServed::start(const QString &plugged, QString &error)
{
    AppTest::startPython();
    // Stays stopped until stop posts the schedule again, so the web application's loop runs in
    // none of the test's waits.
    pythonBridge()->stopScheduler();
    const QString pluggedFile = m_folder + QLatin1Char('/') + DemoDevicesFolder::kPluggedFile;
    if (!DemoDevicesFolder::write(m_folder, error))
        return false;
    if (!OrvoTest::writeFile(pluggedFile, plugged.toUtf8() + '\n')) {
        error = QStringLiteral("cannot write %1").arg(pluggedFile);
        return false;
    }
    m_selection = std::make_unique<OrvoPlatformSelection>(QStringLiteral("emulator:") + m_folder);
    OrvoDeviceWaits::install(m_selection->deviceWaits());
    OrvoClient::setCapabilitySource(&m_library);
    OrvoClient::setDeviceScripts(pythonBridge());
    m_daemon.setModelSetup(&m_library);
    return true;
}

void DemoDevicesServed::stop()
{
    OrvoClient::setDeviceScripts(nullptr);
    m_daemon.deviceManager()->releaseCurrentDevice();
    OrvoClient::setCapabilitySource(nullptr);
    OrvoDeviceWaits::install(nullptr);
    // Posted through the event loop, so scheduling resumes only once control returns to it after
    // stop.
    QTimer::singleShot(0, pythonBridge(), &PythonCppBridge::slotDoSchedule);
}
