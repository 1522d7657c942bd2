/*
 * Checks that Qt's cross-thread misuse warnings fail the running test without stopping it,
 * including a warning raised on a worker thread. It also checks that a message capture installed
 * afterwards still receives such a warning, and that a warning the guard was told to expect is
 * counted instead of failing. The last test checks the static classifier against a list of misuse
 * texts and one ordinary warning. The helpers raise the warnings either by a real misuse on a
 * std::thread or by calling qWarning with Qt's own wording.
 */
#include "OrvoThreadWarningGuard.h"
#include "OrvoMessageCapture.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QObject>
#include <memory>
#include <thread>

namespace {

// What Qt does when a thread makes a child of an object another thread owns: it warns and
// leaves the child without its parent. The thread is joined, not waited for: a QThread's wait
// returns before the thread's own storage is freed, which the failure it reports fills.
void makeAChildOnAnotherThread()
{
    QObject parent;
    std::unique_ptr<QObject> child;
    std::thread thread([&parent, &child] { child = std::make_unique<QObject>(&parent); });
    thread.join();
}

void warnThatAParentWasRefused()
{
    qWarning("QObject::setParent: Cannot set parent, new parent is in a different thread");
}

void warnThatATimerWasStartedElsewhere()
{
    qWarning("QObject::startTimer: Timers cannot be started from another thread");
}

} // namespace

TEST(OrvoThreadWarningGuardTest, AMisuseOnAnyThreadFailsTheTestBehindAHandlerInstalledLater)
{
    // The failure is reported on the worker thread, and the plain EXPECT_NONFATAL_FAILURE only
    // sees failures raised on the calling thread, so the all-threads form is needed here.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(makeAChildOnAnotherThread(),
                                           "Cannot create children for a parent that is in a different thread");
    {
        // The capture lives in its own block so that it is gone before the last check, which shows
        // the failure is still raised once that handler is removed again.
        const OrvoMessageCapture capture;
        EXPECT_NONFATAL_FAILURE(warnThatAParentWasRefused(), "Cannot set parent");
        EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Cannot set parent")))
            << "the handler installed later still gets the message";
    }
    EXPECT_NONFATAL_FAILURE(warnThatATimerWasStartedElsewhere(), "Timers cannot be started from another thread");
}

TEST(OrvoThreadWarningGuardTest, AnExpectedMisuseIsCountedAndOtherMessagesPass)
{
    // While this guard lives, a warning holding its text is counted rather than failed, and the
    // ordinary warning below passes silently.
    const OrvoThreadWarningGuard expected(QStringLiteral("Timers cannot be started from another thread"));
    const OrvoMessageCapture capture;
    warnThatATimerWasStartedElsewhere();
    qWarning("a warning about something else");
    EXPECT_EQ(expected.seen(), 1);
    // The capture also sees the expected warning exactly once, so the guard counts it without
    // swallowing it.
    EXPECT_EQ(capture.count(QtWarningMsg, QStringLiteral("Timers cannot be started")), 1);
    // A misuse other than the expected one still fails the test while the guard lives.
    EXPECT_NONFATAL_FAILURE(warnThatAParentWasRefused(), "Cannot set parent");
}

TEST(OrvoThreadWarningGuardTest, EveryListedTextIsAMisuse)
{
    const char *const misuses[] = {
        "QObject: Cannot create children for a parent that is in a different thread.",
        "QObject::setParent: Cannot set parent, new parent is in a different thread",
        "QObject::startTimer: Timers cannot be started from another thread",
        "QObject::killTimer: Timers cannot be stopped from another thread",
        "QCoreApplication::sendEvent: Cannot send events to objects owned by a different thread.",
        "QSocketNotifier: Socket notifiers cannot be enabled or disabled from another thread",
        "QObject::moveToThread: Cannot move objects with a parent",
    };
    for (const char *text : misuses) {
        // SCOPED_TRACE puts the text into the failure message, so a miss names the text that was
        // not recognised.
        SCOPED_TRACE(text);
        EXPECT_TRUE(OrvoThreadWarningGuard::isThreadMisuse(QLatin1String(text)));
    }
    // A Qt warning that is not about threads must not be classed as a misuse, or every such
    // warning would fail tests.
    EXPECT_FALSE(OrvoThreadWarningGuard::isThreadMisuse(QStringLiteral("QObject::connect: No such signal")));
}
