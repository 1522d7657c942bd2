/*
 * Keeps the controller's callbacks for log export, device release and current-client lookup in
 * file-local function objects and forwards each command to its callback. Setting an empty function
 * removes a callback.
 */
#include "app/OrvoControllerHooks.h"

#include "app/OrvoAppLogging.h"
#include "env/OrvoFunctionTrace.h"

namespace {

OrvoControllerHooks::ExportLogHook g_exportLogHook;
OrvoControllerHooks::DisconnectDeviceHook g_disconnectDeviceHook;
OrvoControllerHooks::CurrentClientHook g_currentClientHook;

} // namespace

void OrvoControllerHooks::setExportLogHook(ExportLogHook hook)
{
    g_exportLogHook = std::move(hook);
}

void OrvoControllerHooks::setDisconnectDeviceHook(DisconnectDeviceHook hook)
{
    g_disconnectDeviceHook = std::move(hook);
}

void OrvoControllerHooks::setCurrentClientHook(CurrentClientHook hook)
{
    g_currentClientHook = std::move(hook);
}

bool OrvoControllerHooks::exportLog(const QString &dest, QString &error)
{
    if (!g_exportLogHook) {
        ORVO_TRACE_WARNING(lcOrvoApp) << "no device controller, log not exported to" << dest;
        // Besides false, the caller gets a reason it can show.
        error = QStringLiteral("no device controller runs");
        return false;
    }
    return g_exportLogHook(dest, error);
}

void OrvoControllerHooks::disconnectDevice()
{
    if (!g_disconnectDeviceHook) {
        ORVO_TRACE_DEBUG(lcOrvoApp) << "no device controller, no device";
        return;
    }
    g_disconnectDeviceHook();
}

OrvoClient *OrvoControllerHooks::currentClient()
{
    // Without a hook there is no controller, so no client.
    return g_currentClientHook ? g_currentClientHook() : nullptr;
}
