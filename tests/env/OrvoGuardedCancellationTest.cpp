#include "env/OrvoExceptionHandler.h"
#include "env/OrvoExceptionTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include <pthread.h>

namespace {

// Cancels its own thread and reaches a cancellation point inside the guard, as a worker whose
// thread is cancelled does; or throws, which the guard answers with false.
class CancellingTask : public OrvoExceptionTask
{
public:
    explicit CancellingTask(bool cancel)
        : m_cancel(cancel)
    {}

    bool execute() override
    {
        if (!m_cancel)
            throw std::runtime_error("not read");
        pthread_cancel(pthread_self());
        pthread_testcancel();
        return true;
    }

    void handleException() override { ++handled; }

    std::atomic_int handled{0};

private:
    bool m_cancel;
};

struct GuardedRun
{
    CancellingTask task;
    std::atomic_bool unwound{false};
    std::atomic_bool returned{false};
    std::atomic_bool answer{true};
};

struct UnwindMarker
{
    std::atomic_bool &unwound;
    ~UnwindMarker() { unwound = true; }
};

void *runGuarded(void *argument)
{
    auto *run = static_cast<GuardedRun *>(argument);
    UnwindMarker marker{run->unwound};
    OrvoExceptionHandler guard;
    run->answer = guard.runTask(&run->task);
    run->returned = true;
    return nullptr;
}

// Built with the sanitizers of every test run, unlike the crash guard's own tests: a thread's
// cancellation passes through the guard, on to the thread's end, without binding its exception
// (which has no object) to anything; a C++ exception is still caught there.
TEST(OrvoGuardedCancellation, CancellationPassesThroughTheGuardWhileExceptionsAreCaught)
{
    struct Case
    {
        const char *name;
        bool cancel;
    };
    for (const Case c : {Case{"cancelled", true}, Case{"thrown", false}}) {
        SCOPED_TRACE(c.name);
        GuardedRun run{CancellingTask(c.cancel)};
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, runGuarded, &run), 0);
        void *result = nullptr;
        ASSERT_EQ(pthread_join(thread, &result), 0);
        EXPECT_EQ(result == PTHREAD_CANCELED, c.cancel);
        EXPECT_TRUE(run.unwound);
        EXPECT_EQ(run.returned, !c.cancel);
        // The answer of a thread that ended by its cancellation was never given.
        EXPECT_EQ(run.answer, c.cancel);
        EXPECT_EQ(run.task.handled, c.cancel ? 0 : 1);
    }
}

} // namespace
