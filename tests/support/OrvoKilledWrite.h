#pragma once

#include "env/OrvoStagedFile.h"

#include <functional>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace OrvoTest {

// Runs action in a child process that is killed right before the n-th staging file of its
// writes would replace its file, as the program is killed between a write's staging and its
// rename: no destructor runs and nothing the action began is taken back. The writes before go
// as they go. True when the child was killed there; false when it ended otherwise (the action
// made fewer writes) or could not be made.
inline bool killedBeforeReplace(int n, const std::function<void()> &action)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        int replaces = 0;
        OrvoStagedFile::setReplaceHook([&replaces, n](const QString &, const QString &) {
            if (++replaces == n)
                ::kill(::getpid(), SIGKILL);
        });
        action();
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace OrvoTest
