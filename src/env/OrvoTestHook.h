#pragma once

#include <QMutex>
#include <QMutexLocker>

#include <utility>

// A process-wide step that a test replaces to see or steer what the program does at that point;
// empty in the program. Workers read it while a test's thread sets it, so both take its lock,
// and a step runs outside the lock: it may set another hook, or wait for the test.
// Step is the std::function type of the step.
template<typename Step>
class OrvoTestHook
{
public:
    void set(Step step)
    {
        const QMutexLocker lock(&m_mutex);
        m_step = std::move(step);
    }

    // The step as set now; empty unless a test set one.
    Step get() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_step;
    }

private:
    mutable QMutex m_mutex;
    Step m_step;
};
