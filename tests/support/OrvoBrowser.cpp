/*
 * Drives a headless chromium over the DevTools pipe protocol. start makes two pipes, moves their
 * child ends to descriptors 3 and 4 in the browser, launches it, creates and attaches a page
 * target and enables its events. Every command goes through call, which writes one NUL-terminated
 * JSON message with a fresh id and reads until the answer with that id arrives. readMessages
 * splits the stream at NUL bytes, and take files answers in m_answers and error events in
 * m_errors. Page commands carry the session that start sets, so start must succeed first.
 */
#include "OrvoBrowser.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace OrvoTest {

namespace {

// Longest wait for one command's answer; kPollMs is the slice each wait is cut into.
constexpr int kCallTimeoutMs = 30000;
constexpr int kPollMs = 100;
constexpr int kReadBytes = 64 * 1024;
// The descriptors the browser reads its commands from and writes its answers to.
constexpr int kCommandFd = 3;
constexpr int kAnswerFd = 4;
// Far above any descriptor the child has open, so that moving both into place clobbers neither.
constexpr int kParkedFd = 100;

// One-line JSON for error texts.
QString describe(const QJsonObject &params)
{
    return QString::fromUtf8(QJsonDocument(params).toJson(QJsonDocument::Compact));
}

} // namespace

Browser::Browser() = default;

// Kills a browser still running before closing the parent's pipe ends; only ends holding a
// descriptor (not negative) are closed.
Browser::~Browser()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
    for (int fd : {m_toBrowser, m_fromBrowser}) {
        if (fd >= 0)
            ::close(fd);
    }
}

QString Browser::program()
{
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

bool Browser::start(QString &error)
{
    // O_CLOEXEC keeps every pipe end out of the browser except the copies the modifier puts at 3
    // and 4.
    int commands[2] = {-1, -1};
    int answers[2] = {-1, -1};
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) {
        error = QStringLiteral("no pipe: %1").arg(errno);
        return false;
    }
    const int childRead = commands[0];
    const int childWrite = answers[1];
    m_process.setChildProcessModifier([childRead, childWrite] {
        // Only calls that are safe between fork and exec; the moved descriptors lose O_CLOEXEC.
        const int parkedRead = ::fcntl(childRead, F_DUPFD_CLOEXEC, kParkedFd);
        const int parkedWrite = ::fcntl(childWrite, F_DUPFD_CLOEXEC, kParkedFd);
        ::dup2(parkedRead, kCommandFd);
        ::dup2(parkedWrite, kAnswerFd);
    });
    // The browser's stderr shows in the test output; its stdout is discarded.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // --remote-debugging-pipe makes the browser take protocol messages on descriptors 3 and 4; the
    // profile lives at m_profile's path.
    m_process.start(program(), {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                                QStringLiteral("--disable-gpu"), QStringLiteral("--disable-background-networking"),
                                QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                                QStringLiteral("--no-first-run"), QStringLiteral("--remote-debugging-pipe"),
                                QStringLiteral("--user-data-dir=") + m_profile.path(), QStringLiteral("about:blank")});
    ::close(childRead);
    ::close(childWrite);
    // The child ends were closed above, so once the browser exits, reading m_fromBrowser ends
    // instead of waiting.
    m_toBrowser = commands[1];
    m_fromBrowser = answers[0];
    // QProcess::start returns at once; this reports a program that failed to run, such as an empty
    // path when no chromium was found.
    if (!m_process.waitForStarted()) {
        error = QStringLiteral("the browser did not start: ") + m_process.errorString();
        return false;
    }
    // These two go at browser level (inPage false) because no session exists yet. flatten sends
    // later page commands on the same pipe, tagged with sessionId.
    const QJsonObject target =
        call(QStringLiteral("Target.createTarget"), {{QStringLiteral("url"), QStringLiteral("about:blank")}}, false);
    const QJsonObject attached = call(
        QStringLiteral("Target.attachToTarget"),
        {{QStringLiteral("targetId"), target.value(QStringLiteral("targetId"))}, {QStringLiteral("flatten"), true}},
        false);
    m_session = attached.value(QStringLiteral("sessionId")).toString();
    // Empty when either call failed; both answers go into the error to show which.
    if (m_session.isEmpty()) {
        error = QStringLiteral("no page to drive: ") + describe(target) + describe(attached);
        return false;
    }
    // Enabling these makes the browser send the exception, console and log events that take
    // collects.
    for (const char *domain : {"Runtime.enable", "Log.enable", "Page.enable"})
        call(QLatin1String(domain));
    return true;
}

bool Browser::open(const QString &url)
{
    // call answers an empty object when the command failed or no answer came.
    return !call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}}).isEmpty();
}

QJsonValue Browser::evaluate(const QString &expression)
{
    // returnByValue puts the value itself under result.value. A throwing or undefined expression
    // gives an undefined QJsonValue, which toBool reads as false.
    const QJsonObject answer = call(QStringLiteral("Runtime.evaluate"), {{QStringLiteral("expression"), expression},
                                                                         {QStringLiteral("returnByValue"), true}});
    return answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

void Browser::pressEnter()
{
    for (const char *type : {"keyDown", "keyUp"}) {
        call(QStringLiteral("Input.dispatchKeyEvent"), {{QStringLiteral("type"), QLatin1String(type)},
                                                        {QStringLiteral("key"), QStringLiteral("Enter")},
                                                        {QStringLiteral("code"), QStringLiteral("Enter")},
                                                        {QStringLiteral("windowsVirtualKeyCode"), 13},
                                                        {QStringLiteral("text"), QStringLiteral("\r")}});
    }
}

bool Browser::startAt(const QString &url, const QString &ready, int timeoutMs, QString &error)
{
    if (!start(error))
        return false;
    if (!open(url)) {
        error = QStringLiteral("the page at %1 did not load").arg(url);
        return false;
    }
    // The page's visible text goes into the error to show where it stopped.
    if (!waitUntil(ready, timeoutMs)) {
        error = QStringLiteral("the page never came to %1: %2")
                    .arg(ready, evaluate(QStringLiteral("document.body ? document.body.innerText : \"\"")).toString());
        return false;
    }
    return true;
}

bool Browser::waitUntil(const QString &expression, int timeoutMs)
{
    // Checks first, then drains events for up to kPollMs. Each evaluate is itself a call that may
    // wait up to kCallTimeoutMs, so the whole wait can pass timeoutMs.
    for (QDeadlineTimer deadline(timeoutMs); !deadline.hasExpired(); readMessages(kPollMs)) {
        if (evaluate(expression).toBool())
            return true;
    }
    return false;
}

QStringList Browser::errors()
{
    // Takes what has already arrived without waiting, so errors since the last call are included.
    readMessages(0);
    return m_errors;
}

// Sends one command and answers its result; an empty object when it failed or never came.
QJsonObject Browser::call(const QString &method, const QJsonObject &params, bool inPage)
{
    // A fresh id for each command lets its answer be told from late answers to earlier ones.
    const int id = m_nextId++;
    QJsonObject command{
        {QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    if (inPage)
        command.insert(QStringLiteral("sessionId"), m_session);
    // The pipe protocol ends each message with a NUL byte.
    const QByteArray bytes = QJsonDocument(command).toJson(QJsonDocument::Compact) + '\0';
    // write may take fewer bytes than asked, so it loops; an error or a zero write abandons the
    // command.
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t written = ::write(m_toBrowser, bytes.constData() + sent, size_t(bytes.size() - sent));
        if (written <= 0)
            return {};
        sent += written;
    }
    for (QDeadlineTimer deadline(kCallTimeoutMs); !deadline.hasExpired();) {
        // Answers to other ids stay queued. An error answer has no result field, so it also comes
        // out as an empty object.
        for (qsizetype i = 0; i < m_answers.size(); ++i) {
            if (m_answers.at(i).value(QStringLiteral("id")).toInt() == id)
                return m_answers.takeAt(i).value(QStringLiteral("result")).toObject();
        }
        // Gives up early only when nothing arrived and the browser has exited.
        if (!readMessages(kPollMs) && m_process.state() == QProcess::NotRunning)
            return {};
    }
    return {};
}

// Reads what the browser wrote within the time given; false when nothing came.
bool Browser::readMessages(int timeoutMs)
{
    pollfd ready{m_fromBrowser, POLLIN, 0};
    // A zero timeout only checks. An error and a timeout both count as nothing came.
    if (::poll(&ready, 1, timeoutMs) <= 0)
        return false;
    char buffer[kReadBytes];
    // One read may end mid-message or hold several messages; m_pending keeps the unterminated tail
    // for the next call.
    const ssize_t count = ::read(m_fromBrowser, buffer, sizeof(buffer));
    if (count <= 0)
        return false;
    m_pending.append(buffer, count);
    for (qsizetype end = m_pending.indexOf('\0'); end >= 0; end = m_pending.indexOf('\0')) {
        // Text that is not a JSON object becomes an empty object, which take drops: it has no id
        // and no known method.
        take(QJsonDocument::fromJson(m_pending.left(end)).object());
        m_pending.remove(0, end + 1);
    }
    return true;
}

// Keeps an answer for its command, and the page's errors among the events.
void Browser::take(const QJsonObject &message)
{
    // Answers carry an id; events carry a method instead.
    if (message.contains(QStringLiteral("id"))) {
        m_answers.append(message);
        return;
    }
    const QString method = message.value(QStringLiteral("method")).toString();
    const QJsonObject params = message.value(QStringLiteral("params")).toObject();
    const bool exception = method == QLatin1String("Runtime.exceptionThrown");
    const bool consoleError = method == QLatin1String("Runtime.consoleAPICalled") &&
                              params.value(QStringLiteral("type")).toString() == QLatin1String("error");
    // A request that failed (a page the test asked for) is no script error; a script that
    // failed to load shows as the missing behaviour it was to give.
    const QJsonObject entry = params.value(QStringLiteral("entry")).toObject();
    const bool logError = method == QLatin1String("Log.entryAdded") &&
                          entry.value(QStringLiteral("level")).toString() == QLatin1String("error") &&
                          entry.value(QStringLiteral("source")).toString() != QLatin1String("network");
    if (exception || consoleError || logError)
        m_errors << method + QLatin1Char(' ') + describe(params);
}

} // namespace OrvoTest
