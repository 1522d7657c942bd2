/*
 * Builds the Python extension module orvo, with the classes OrvoEnv, OrvoClient and
 * OrvoClientData. createOrvoModule is the module's init function; the interpreter calls it on the
 * first import of orvo. Each method of OrvoEnv and OrvoClient is a lambda that holds a member
 * pointer and calls it on one function-static wrapper object. The binding helpers pass extra
 * options, such as a guard that releases the interpreter lock, straight through to pybind11.
 * Records that come from a device become OrvoClientData objects only through wrapCppObject, which
 * hands their ownership to Python.
 */
#include "app/OrvoPythonModule.h"

#include "app/OrvoClientDataWrapper.h"
#include "app/OrvoClientHandle.h"
#include "app/OrvoClientWrapper.h"
#include "app/OrvoEnvWrapper.h"
#include "app/OrvoPython.h"
#include "env/OrvoEnv.h"

#include <memory>
#include <utility>

namespace py = pybind11;

namespace {

using EnvClass = py::class_<OrvoEnv, std::unique_ptr<OrvoEnv, py::nodelete>>;
using ClientClass = py::class_<OrvoClientHandle>;

// A function-local static, built on the first call and shared by every Python OrvoEnv object for
// the rest of the process.
OrvoEnvWrapper &envWrapper()
{
    static OrvoEnvWrapper wrapper;
    return wrapper;
}

// Likewise one client wrapper for all Python OrvoClient objects; the per-object state lives in
// each handle.
OrvoClientWrapper &clientWrapper()
{
    static OrvoClientWrapper wrapper;
    return wrapper;
}

// Binds a slot of the environment wrapper as a method of the Python class OrvoEnv.
template<typename Result, typename... Args, typename... Extra>
void bindSlot(EnvClass &cls, const char *name, Result (OrvoEnvWrapper::*slot)(OrvoEnv *, Args...),
              const Extra &...extra)
{
    // The lambda takes the OrvoEnv pointer first, so Python calls it as a method on its object,
    // and it forwards the remaining arguments to the slot. extra... reaches def unchanged, so the
    // lock guard applies only to the slots that are given it.
    cls.def(
        name, [slot](OrvoEnv *o, Args... args) { return (envWrapper().*slot)(o, std::forward<Args>(args)...); },
        extra...);
}

void defineEnv(py::module_ &module)
{
    EnvClass cls(module, "OrvoEnv");
    // The holder uses nodelete, so the Python object points at the environment singleton and never
    // deletes it when collected.
    cls.def(py::init([] { return envWrapper().new_OrvoEnv(); }));
    // Slots that run a nested event loop or wait for the device controller let go of the
    // interpreter lock meanwhile.
    const py::call_guard<py::gil_scoped_release> unlocked;
    bindSlot(cls, "getResourceDir", &OrvoEnvWrapper::getResourceDir);
    bindSlot(cls, "updateOrvo", &OrvoEnvWrapper::updateOrvo);
    bindSlot(cls, "setDebugLevel", &OrvoEnvWrapper::setDebugLevel);
    bindSlot(cls, "enableDebug", &OrvoEnvWrapper::enableDebug);
    bindSlot(cls, "getVersion", &OrvoEnvWrapper::getVersion);
    bindSlot(cls, "getUserDataBaseFolder", &OrvoEnvWrapper::getUserDataBaseFolder);
    bindSlot(cls, "getUserUmask", &OrvoEnvWrapper::getUserUmask);
    bindSlot(cls, "getHomeTempDir", &OrvoEnvWrapper::getHomeTempDir);
    bindSlot(cls, "getUpdateUrl", &OrvoEnvWrapper::getUpdateUrl);
    bindSlot(cls, "setUserDataBaseFolder", &OrvoEnvWrapper::setUserDataBaseFolder);
    bindSlot(cls, "getHomelink", &OrvoEnvWrapper::getHomelink);
    bindSlot(cls, "appendLog", &OrvoEnvWrapper::appendLog);
    bindSlot(cls, "getValue", &OrvoEnvWrapper::getValue);
    bindSlot(cls, "getRole", &OrvoEnvWrapper::getRole);
    bindSlot(cls, "getWebToken", &OrvoEnvWrapper::getWebToken);
    bindSlot(cls, "quit", &OrvoEnvWrapper::quit);
    bindSlot(cls, "openFolder", &OrvoEnvWrapper::openFolder);
    // The file dialogs run a nested event loop until the user answers; with the lock released
    // meanwhile, Python code reached from that loop is not blocked on it.
    bindSlot(cls, "selectExportFolder", &OrvoEnvWrapper::selectExportFolder, unlocked);
    bindSlot(cls, "selectGpxFile", &OrvoEnvWrapper::selectGpxFile, unlocked);
    bindSlot(cls, "showDeviceManager", &OrvoEnvWrapper::showDeviceManager);
    bindSlot(cls, "isForceDeviceUpdate", &OrvoEnvWrapper::isForceDeviceUpdate);
    bindSlot(cls, "isForceOrvoUpdate", &OrvoEnvWrapper::isForceOrvoUpdate);
    // Waits on the controller hooks, so it runs without the lock, like the dialogs.
    bindSlot(cls, "disconnectDevice", &OrvoEnvWrapper::disconnectDevice, unlocked);
    bindSlot(cls, "updateDeviceInfo", &OrvoEnvWrapper::updateDeviceInfo);
    // Blocks until its packing thread has joined, which may take a while, so it also releases the
    // lock.
    bindSlot(cls, "exportOrvoLog", &OrvoEnvWrapper::exportOrvoLog, unlocked);
    bindSlot(cls, "languageCode", &OrvoEnvWrapper::languageCode);
    bindSlot(cls, "takeFlashReports", &OrvoEnvWrapper::takeFlashReports);
}

// Binds a method of the client wrapper as a method of the Python class OrvoClient: the wrapper
// gets the client the handle still refers to, or null.
// GCC 12 at -O2 takes the virtual-method test of a member-function pointer for a read past the
// wrapper, an empty object with no virtual methods; the warning is false here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
template<typename Result, typename... Args, typename... Extra>
void bindClientMethod(ClientClass &cls, const char *name, Result (OrvoClientWrapper::*method)(OrvoClient *, Args...),
                      const Extra &...extra)
{
    cls.def(
        name,
        [method](const OrvoClientHandle &handle, Args... args) {
            // The handle is asked on every call, so a client that has gone since the Python object
            // was made reaches the wrapper as null.
            return (clientWrapper().*method)(handle.client(), std::forward<Args>(args)...);
        },
        extra...);
}
#pragma GCC diagnostic pop

// Every record goes to Python inside its wrapper, which owns it from then on; None when the
// device could not read its list of rides, which is not a device without rides.
py::object tracksOf(const OrvoClientHandle &handle)
{
    OrvoClientWrapper::ClientDataList records;
    bool unreadable = false;
    {
        // The lock is released only for the device read. It is taken back before any Python object
        // is built, because wrapCppObject and py::list need it.
        py::gil_scoped_release unlocked;
        records = clientWrapper().getTracks(handle.client(), &unreadable);
    }
    if (unreadable)
        return py::none();
    py::list items;
    // A record is released from its unique_ptr only after its wrapper exists. A record with no
    // wrapper stays owned here and is deleted when records goes out of scope. For example, three
    // records with one unwrappable give a list of two, and the third is freed on return.
    for (std::unique_ptr<OrvoClientData> &record : records) {
        py::object item = wrapCppObject("OrvoClientData", record.get());
        if (item.is_none())
            continue;
        record.release();
        items.append(item);
    }
    return items;
}

void defineClient(py::module_ &module)
{
    ClientClass cls(module, "OrvoClient");
    // Each Python OrvoClient holds its own handle, made from the client the wrapper gives at
    // construction.
    cls.def(py::init([] { return OrvoClientHandle(clientWrapper().new_OrvoClient()); }));
    // The methods that only reach the device let go of the interpreter lock meanwhile, so that a
    // device worker that needs Python is never held up by a GUI thread that waits for the device.
    // The asynchronous ones keep it: they bind a Python callable.
    const py::call_guard<py::gil_scoped_release> unlocked;
    bindClientMethod(cls, "getDrive", &OrvoClientWrapper::getDrive, unlocked);
    bindClientMethod(cls, "getServiceType", &OrvoClientWrapper::getServiceType, unlocked);
    bindClientMethod(cls, "asyncReadDeviceProfile", &OrvoClientWrapper::asyncReadDeviceProfile);
    bindClientMethod(cls, "asyncWriteDeviceProfile", &OrvoClientWrapper::asyncWriteDeviceProfile);
    bindClientMethod(cls, "updateDevice", &OrvoClientWrapper::updateDevice, unlocked);
    bindClientMethod(cls, "getUpdateComponents", &OrvoClientWrapper::getUpdateComponents, unlocked);
    bindClientMethod(cls, "ejectDevice", &OrvoClientWrapper::ejectDevice, unlocked);
    bindClientMethod(cls, "makelanfile", &OrvoClientWrapper::makelanfile, unlocked);
    bindClientMethod(cls, "newSetShareData", &OrvoClientWrapper::newSetShareData, unlocked);
    bindClientMethod(cls, "asyncPrepareUploadData", &OrvoClientWrapper::asyncPrepareUploadData);
    bindClientMethod(cls, "asyncImportDownloadZip", &OrvoClientWrapper::asyncImportDownloadZip);
    bindClientMethod(cls, "asyncFinalize", &OrvoClientWrapper::asyncFinalize);
    bindClientMethod(cls, "asyncExportTrack", &OrvoClientWrapper::asyncExportTrack);
    bindClientMethod(cls, "setShareData", &OrvoClientWrapper::setShareData, unlocked);
    bindClientMethod(cls, "getUUID", &OrvoClientWrapper::getUUID, unlocked);
    bindClientMethod(cls, "getMapEngine", &OrvoClientWrapper::getMapEngine, unlocked);
    bindClientMethod(cls, "getMapData", &OrvoClientWrapper::getMapData, unlocked);
    bindClientMethod(cls, "getVersions", &OrvoClientWrapper::getVersions, unlocked);
    bindClientMethod(cls, "getTotal", &OrvoClientWrapper::getTotal, unlocked);
    bindClientMethod(cls, "getLaunchsec", &OrvoClientWrapper::getLaunchsec, unlocked);
    bindClientMethod(cls, "getAP", &OrvoClientWrapper::getAP, unlocked);
    bindClientMethod(cls, "getBootloader", &OrvoClientWrapper::getBootloader, unlocked);
    bindClientMethod(cls, "getOS", &OrvoClientWrapper::getOS, unlocked);
    bindClientMethod(cls, "isExist", &OrvoClientWrapper::isExist, unlocked);
    bindClientMethod(cls, "isLive", &OrvoClientWrapper::isLive, unlocked);
    bindClientMethod(cls, "getName", &OrvoClientWrapper::getName, unlocked);
    bindClientMethod(cls, "getState", &OrvoClientWrapper::getState, unlocked);
    bindClientMethod(cls, "getError", &OrvoClientWrapper::getError, unlocked);
    bindClientMethod(cls, "getResultUnknown", &OrvoClientWrapper::getResultUnknown, unlocked);
    bindClientMethod(cls, "getOutcome", &OrvoClientWrapper::getOutcome, unlocked);
    bindClientMethod(cls, "getNotice", &OrvoClientWrapper::getNotice, unlocked);
    bindClientMethod(cls, "getProgress", &OrvoClientWrapper::getProgress, unlocked);
    // Bound directly, not through bindClientMethod, because the lock must be released and taken
    // back partway through the call, which a call guard cannot do.
    cls.def("getTracks", &tracksOf);
    bindClientMethod(cls, "toPsfBitfont", &OrvoClientWrapper::toPsfBitfont, unlocked);
    bindClientMethod(cls, "toPngString", &OrvoClientWrapper::toPngString, unlocked);
    bindClientMethod(cls, "getCapability", &OrvoClientWrapper::getCapability, unlocked);
    bindClientMethod(cls, "getProfileChoices", &OrvoClientWrapper::getProfileChoices, unlocked);
    bindClientMethod(cls, "getProfileRefusal", &OrvoClientWrapper::getProfileRefusal, unlocked);
    bindClientMethod(cls, "deleteData", &OrvoClientWrapper::deleteData, unlocked);
    bindClientMethod(cls, "deleteHistory", &OrvoClientWrapper::deleteHistory, unlocked);
    bindClientMethod(cls, "asyncDeleteEveryRide", &OrvoClientWrapper::asyncDeleteEveryRide);
    bindClientMethod(cls, "asyncDeleteHistory", &OrvoClientWrapper::asyncDeleteHistory);
    bindClientMethod(cls, "asyncNewSetShareData", &OrvoClientWrapper::asyncNewSetShareData);
    bindClientMethod(cls, "asyncMakelanfile", &OrvoClientWrapper::asyncMakelanfile);
    bindClientMethod(cls, "asyncEjectDevice", &OrvoClientWrapper::asyncEjectDevice);
    bindClientMethod(cls, "asyncExportLog", &OrvoClientWrapper::asyncExportLog);
    bindClientMethod(cls, "asyncListRides", &OrvoClientWrapper::asyncListRides);
    bindClientMethod(cls, "getPlug", &OrvoClientWrapper::getPlug, unlocked);
}

void defineClientData(py::module_ &module)
{
    // No constructor is bound, so Python cannot create these objects; they only come from
    // wrapCppObject, already owning their record.
    py::class_<OrvoClientDataWrapper>(module, "OrvoClientData")
        .def("getID", &OrvoClientDataWrapper::getID)
        .def("setID", &OrvoClientDataWrapper::setID)
        .def("getName", &OrvoClientDataWrapper::getName)
        .def("setName", &OrvoClientDataWrapper::setName)
        .def("getPixmap", &OrvoClientDataWrapper::getPixmap)
        .def("setPixmap", &OrvoClientDataWrapper::setPixmap)
        .def("getDescription", &OrvoClientDataWrapper::getDescription)
        .def("setDescription", &OrvoClientDataWrapper::setDescription)
        .def("getType", &OrvoClientDataWrapper::getType)
        .def("setType", &OrvoClientDataWrapper::setType)
        .def("getIdentity", &OrvoClientDataWrapper::getIdentity);
}

} // namespace

PyObject *createOrvoModule()
{
    // Static, because the module that is created keeps using this definition for as long as it
    // exists.
    static py::module_::module_def definition;
    try {
        auto module =
            py::module_::create_extension_module("orvo", "The program's classes for the web application.", &definition);
        defineEnv(module);
        defineClient(module);
        defineClientData(module);
        // Hands the new reference to the import machinery, which becomes its owner.
        return module.release().ptr();
    } catch (py::error_already_set &e) {
        // Puts the Python error back as the current one, so returning null makes the import of
        // orvo raise it.
        e.restore();
    } catch (const std::exception &e) {
        // Any other C++ failure surfaces to Python as an ImportError carrying the message.
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    return nullptr;
}
