#pragma once

#include "env/OrvoStagedFile.h"

#include <functional>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace OrvoTest {

// Ends the calling process at once, as a kill does: no destructor runs and nothing the process
// began is taken back.
inline void killNow()
{
    ::kill(::getpid(), SIGKILL);
}

// Runs action in a child process that it kills (killNow) at the moment it chose, from a hook it
// set. True when the child was killed; false when it ended otherwise (the moment never came) or
// could not be made.
inline bool killedIn(const std::function<void()> &action)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        action();
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Runs action in a child process that is killed right before the n-th staging file of its
// writes would replace its file, as the program is killed between a write's staging and its
// rename. The writes before go as they go. True when the child was killed there.
inline bool killedBeforeReplace(int n, const std::function<void()> &action)
{
    return killedIn([n, &action] {
        int replaces = 0;
        OrvoStagedFile::setReplaceHook([&replaces, n](const QString &, const QString &) {
            if (++replaces == n)
                killNow();
        });
        action();
    });
}

} // namespace OrvoTest
