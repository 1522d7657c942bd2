#pragma once

#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "app/OrvoDaemon.h"
#include "devices/gal/OrvoGalLibrary.h"
#include "emulator/OrvoPlatformSelection.h"

#include <QString>

#include <memory>

// The demo folder of emulated devices served as the daemon serves ORVO_PLATFORM=emulator:<folder>:
// the emulated platform on its virtual clock, the device library for the capabilities and the
// models' set-up, the web application's scripts for the GAL conversions, in a user folder of its
// own. The web application's loop stays out of the tests' waits, as in the GAL device's test:
// greenlet's stack copies, made at another depth of the stack than the program's loop makes them,
// trip AddressSanitizer inside greenlet. The results and the device library's calls reach Python
// without the loop.
class DemoDevicesServed
{
public:
    // Starts the interpreter, writes the demo folder with the entry plugged and serves it; false
    // with error naming what could not be written.
    bool start(const QString &plugged, QString &error);
    // Takes back what start installed, the daemon's device first; the loop runs again after.
    void stop();

    OrvoDaemon &daemon() { return m_daemon; }
    OrvoPlatformSelection &selection() { return *m_selection; }
    // A folder of the test's own; the demo folder is "demo-devices" in it.
    const OrvoTest::OutputDir &dir() const { return m_dir; }
    const QString &folder() const { return m_folder; }

private:
    const OrvoTest::UserFolderScope m_userFolder;
    OrvoTest::OutputDir m_dir;
    const QString m_folder = m_dir.filePath(QStringLiteral("demo-devices"));
    std::unique_ptr<OrvoPlatformSelection> m_selection;
    OrvoGalLibrary m_library;
    OrvoDaemon m_daemon;
};
