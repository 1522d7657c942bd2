/*
 * Connects the Qt side to the embedded Python application. A single-shot timer calls the main
 * module's looper once, then re-arms itself, so scheduler steps never overlap; the pause comes
 * from the timer setting, or is kFailurePause after a failed step. Calls into named Python modules
 * all go through invokePython, which takes the interpreter lock, imports the module, builds the
 * arguments and calls the function under that lock, and lets an answer callback judge the result.
 * Asynchronous results pass through the asyncResult signal to deliverAsyncResult, which hands them
 * to the one callable bound by setAsyncCallback. The web window is made on first show and reloaded
 * with the tokened local address each time.
 */
#include "app/PythonCppBridge.h"

#include "app/OrvoAppLogging.h"
#include "app/OrvoHomePage.h"
#include "app/OrvoPython.h"
#include "app/OrvoWebToken.h"
#include "env/OrvoEnv.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoSettingsKeys.h"

#include <QTimer>
#include <QUrl>
#include <QWebEngineSettings>

#include <functional>
#include <optional>

namespace py = pybind11;

namespace {

// Cleared while yieldToPython is inside Python, so that a nested event loop (a modal dialog
// opened from Python) does not re-enter the scheduler.
bool g_yieldAllowed = true;
// The callable bound to asynchronous results; an owned reference while set.
py::handle g_asyncCallback;

// The window title when translation gives nothing, and also the text handed to the translation
// function.
const QString kHomePageTitle = QStringLiteral("Tarvex Orvo 2-My Device Manager");
constexpr int kHomePageX = 20;
constexpr int kHomePageY = 92;
constexpr int kHomePageWidth = 360;
constexpr int kHomePageHeight = 525;
// The seconds argument passed to looper on every scheduler step.
constexpr double kLooperSeconds = 0.01;

// Parses the timer setting as an integer. A value that does not parse, or lies outside
// kMinInterval..kMaxInterval, gives kDefaultInterval: "abc" or "5" gives 10, "200" gives 200,
// "900" gives 10.
int intervalFromSetting()
{
    bool ok = false;
    const int value = OrvoEnv::instance()
                          ->getValue(QLatin1String(OrvoSettingsKeys::kTimer.name),
                                     QLatin1String(OrvoSettingsKeys::kTimer.defaultValue))
                          .toInt(&ok);
    if (!ok || value < PythonCppBridge::kMinInterval || value > PythonCppBridge::kMaxInterval)
        return PythonCppBridge::kDefaultInterval;
    return value;
}

// caller defaults to the call site, so the log names the function that made the Python call rather
// than this helper.
void logPythonError(const QString &call, py::error_already_set &error,
                    std::source_location caller = std::source_location::current())
{
    ORVO_TRACE_CRITICAL_AT(lcOrvoApp, caller) << call << "raised" << QString::fromUtf8(error.what());
}

// Log reports a failed import at critical level; Quiet leaves it out of the log. The call fails
// either way.
enum class MissingModule { Log, Quiet };

using Arguments = std::function<py::tuple()>;
// Looks at a call's answer, with the lock still held; false makes the call a failure.
using Answer = std::function<bool(const py::object &)>;

// Calls module.function(*arguments()) with the interpreter lock, from any thread. Every Python
// exception, SystemExit included, is logged and ends only this call. False when Python is not
// running, the module or the function is missing, the call raised or answer refused the result.
bool invokePython(const char *module, const char *function, const Arguments &arguments, MissingModule missing,
                  const Answer &answer)
{
    // The interpreter lock is taken only once the interpreter is known to run.
    if (!isPythonRunning())
        return false;
    const QString call = QLatin1String(module) + QLatin1Char('.') + QLatin1String(function);
    // Declared before imported, so imported and every temporary are released while the lock is
    // still held.
    py::gil_scoped_acquire gil;
    py::object imported;
    // The import has its own handler, so a missing module can stay quiet while a raising function
    // is always logged.
    try {
        imported = py::module_::import(module);
    } catch (py::error_already_set &e) {
        if (missing == MissingModule::Log)
            ORVO_TRACE_CRITICAL(lcOrvoApp)
                << (QLatin1String(module) + QStringLiteral(" not imported")) << QString::fromUtf8(e.what());
        return false;
    }
    try {
        // arguments() runs here, under the lock and inside the try, so a failure to build the
        // tuple reaches the same handler. answer sees the result before the temporary is released.
        if (answer(imported.attr(function)(*arguments())))
            return true;
        // An answer that refuses the result makes a failure without any Python exception, so it is
        // logged apart from raised calls.
        ORVO_TRACE_WARNING(lcOrvoApp) << call << "answered failure";
    } catch (py::error_already_set &e) {
        logPythonError(call, e);
    }
    return false;
}

// Captures the list by value, so the tuple can be built later, inside invokePython, with the lock
// held.
Arguments texts(const QStringList &args)
{
    return [args] { return py::tuple(py::cast(args)); };
}

// The answer's truth; a value without one raises.
bool truthOf(const py::object &result)
{
    // PyObject_IsTrue gives -1 with a Python error set. error_already_set fetches that error, so
    // invokePython's handler logs it like any raised call.
    const int truth = PyObject_IsTrue(result.ptr());
    if (truth < 0)
        throw py::error_already_set();
    return truth == 1;
}

// For calls whose result is ignored: only a failed import or a raised exception makes them fail.
bool anyAnswer(const py::object &)
{
    return true;
}

// Answers the result's text when it is not None.
std::optional<QString> callPython(const char *module, const char *function, const QStringList &args,
                                  MissingModule missing)
{
    std::optional<QString> text;
    // text stays empty when Python does not run, the import fails, the call raises or the result
    // is None. showHomePage then uses the untranslated title. Any other result is converted
    // through py::str.
    invokePython(module, function, texts(args), missing, [&text](const py::object &result) {
        if (!result.is_none())
            text = py::str(result).cast<QString>();
        return true;
    });
    return text;
}

} // namespace

PythonCppBridge::PythonCppBridge()
    : m_timer(new QTimer(this))
    , m_interval(intervalFromSetting())
{
    // Single shot: slotDoSchedule re-arms the timer after each step, so a slow looper call delays
    // the next step instead of piling up timeouts.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &PythonCppBridge::slotDoSchedule);
    connect(this, &PythonCppBridge::asyncResult, this, &PythonCppBridge::deliverAsyncResult);
    // The first step comes 1 ms after the event loop starts.
    m_timer->start(1);
}

PythonCppBridge::~PythonCppBridge()
{
    // Stopped first, so no scheduler step runs while the bridge is torn down.
    m_timer->stop();
    delete m_homePage;
    // The owned reference is released only under the lock and with a live interpreter. Otherwise
    // the handle is only forgotten.
    if (g_asyncCallback && isPythonRunning()) {
        py::gil_scoped_acquire gil;
        g_asyncCallback.dec_ref();
    }
    g_asyncCallback = py::handle();
}

bool PythonCppBridge::yieldToPython()
{
    // Answers true, so slotDoSchedule keeps the normal interval instead of falling back to the
    // failure pause for a skipped step.
    if (!g_yieldAllowed) {
        ORVO_TRACE_WARNING(lcOrvoApp) << "re-enter, skip yield to python";
        return true;
    }
    if (!isPythonRunning())
        return false;
    // Cleared before the lock is taken. A nested event loop run from inside looper then finds it
    // cleared, and its timer steps are skipped.
    g_yieldAllowed = false;
    bool yielded = false;
    {
        py::gil_scoped_acquire gil;
        try {
            const py::object mainModule = py::module_::import("__main__");
            // A main module without looper leaves yielded false. slotDoSchedule then waits
            // kFailurePause before trying again.
            if (py::hasattr(mainModule, "looper")) {
                const py::object result = mainModule.attr("looper")(kLooperSeconds);
                const int truth = PyObject_IsTrue(result.ptr());
                if (truth < 0)
                    throw py::error_already_set();
                yielded = truth == 1;
            }
        } catch (py::error_already_set &e) {
            logPythonError(QStringLiteral("looper"), e);
        }
    }
    // Reached also after a raised looper, since the exception is caught inside the lock scope.
    g_yieldAllowed = true;
    return yielded;
}

bool PythonCppBridge::setAsyncCallback(const py::object &callable)
{
    // Once a callable is bound, later calls answer true and keep it.
    if (g_asyncCallback)
        return true;
    ORVO_TRACE_DEBUG(lcOrvoApp) << "set async callback";
    if (!callable || !PyCallable_Check(callable.ptr())) {
        ORVO_TRACE_CRITICAL(lcOrvoApp) << "can't register python callback";
        return false;
    }
    // The handle alone owns nothing; inc_ref makes it an owned reference, which the destructor
    // releases.
    g_asyncCallback = callable;
    g_asyncCallback.inc_ref();
    return true;
}

void PythonCppBridge::emitAsyncResult(const QVariantList &result)
{
    emit asyncResult(result);
}

void PythonCppBridge::deliverAsyncResult(const QVariantList &result)
{
    // A result that arrives with nothing bound, or after Python stopped, is dropped without a log.
    if (!g_asyncCallback || !isPythonRunning())
        return;
    py::gil_scoped_acquire gil;
    try {
        // The list is converted to a Python object and the callable is called, both under the
        // lock; an exception ends only this delivery.
        g_asyncCallback(py::cast(result));
    } catch (py::error_already_set &e) {
        logPythonError(QStringLiteral("async callback"), e);
    }
}

void PythonCppBridge::showHomePage()
{
    // The title is asked of Python only when the window is made.
    if (!m_homePage) {
        const QString title =
            callPython("orvoweb.i18n", "UTF8", {kHomePageTitle}, MissingModule::Quiet).value_or(kHomePageTitle);
        m_homePage = new OrvoHomePage();
        m_homePage->setWindowTitle(title);
        m_homePage->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
        m_homePage->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
        m_homePage->setGeometry(kHomePageX, kHomePageY, kHomePageWidth, kHomePageHeight);
        m_homePage->setFixedSize(kHomePageWidth, kHomePageHeight);
    }
    m_homePage->raise();
    m_homePage->show();
    m_homePage->activateWindow();
    // Loaded on every show, so the page opens with the token that is current at that moment.
    m_homePage->load(homePageUrl());
}

QUrl PythonCppBridge::homePageUrl()
{
    // Local loopback address at the configured port, with the query token=<current token>.
    QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(OrvoEnv::instance()->listenPort()));
    url.setQuery(QStringLiteral("token=") + OrvoWebToken::current());
    return url;
}

OrvoHomePage *PythonCppBridge::homePage() const
{
    return m_homePage;
}

void PythonCppBridge::updateDevice(const QString &drive)
{
    invokePython("serveree", "updatedevice", texts({drive, QStringLiteral("14d")}), MissingModule::Log, anyAnswer);
}

void PythonCppBridge::notifyUpdate(const QString &model)
{
    invokePython("orvoupdate", "update", texts({OrvoEnv::instance()->updateUrl(), model}), MissingModule::Log,
                 anyAnswer);
}

bool PythonCppBridge::exportKrm(const QString &folder, const QString &model, const QString &version,
                                const QString &profile, const QString &root, QStringList &files)
{
    return invokePython("galapi", "ExportKrm", texts({folder, model, version, profile, root}), MissingModule::Log,
                        [&files](const py::object &result) {
                            // A result that does not load as a string list without conversion
                            // makes the call fail, and files is left unchanged.
                            py::detail::make_caster<QStringList> list;
                            if (!list.load(result, false))
                                return false;
                            files = py::detail::cast_op<QStringList>(list);
                            return true;
                        });
}

bool PythonCppBridge::createProfileXml(const QString &ini, const QString &xml)
{
    return invokePython("galapi", "CreateProfileXml", texts({ini, xml}), MissingModule::Log, truthOf);
}

bool PythonCppBridge::createProfileIni(const QStringList &keys, const QStringList &values, const QString &ini)
{
    // Captures by reference; the lambda runs only inside invokePython, while keys, values and ini
    // are still alive.
    const Arguments arguments = [&] { return py::make_tuple(py::cast(keys), py::cast(values), py::cast(ini)); };
    return invokePython("galapi", "CreateProfileIni", arguments, MissingModule::Log, truthOf);
}

bool PythonCppBridge::galSetShareData(const QString &root, const QString &file)
{
    return invokePython("orvoweb.device", "galSetShareData", texts({root, file}), MissingModule::Log, truthOf);
}

int PythonCppBridge::normalInterval() const
{
    return m_interval;
}

int PythonCppBridge::pendingPause() const
{
    return m_timer->interval();
}

void PythonCppBridge::stopScheduler()
{
    m_timer->stop();
}

void PythonCppBridge::slotDoSchedule()
{
    // With an interval of 10, the next step starts 10 ms after this one returns; after a failed
    // step the wait is 30000 ms.
    int pause = m_interval;
    if (!yieldToPython()) {
        ORVO_TRACE_CRITICAL(lcOrvoApp) << "can't yield";
        pause = kFailurePause;
    }
    m_timer->start(pause);
}

void PythonCppBridge::stdErr(const QString &text)
{
    logErrorOutput(text);
}

void PythonCppBridge::logErrorOutput(const QString &text)
{
    // Blank output, such as the newline that ends a printed line, is not logged.
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty())
        ORVO_TRACE_CRITICAL(lcOrvoApp) << trimmed;
}
