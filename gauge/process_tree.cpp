// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "process_tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// A process held while it is walked: by a pidfd, or, where none can be had
// (a kernel without them, a call that fails), by its number alone, which a
// reuse could then mislead.
constexpr int by_number = -2;

struct held {
    pid_t pid;
    int fd;
};

held hold(pid_t pid)
{
#ifdef SYS_pidfd_open
    long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0)
        return {pid, static_cast<int>(fd)};
    if (errno == ESRCH)
        return {pid, -1};
#endif
    return {pid, by_number};
}

void let_go(held process)
{
    if (process.fd >= 0)
        close(process.fd);
}

// 0, or -1 with errno set. Where pidfd_open works but pidfd_send_signal
// does not (valgrind, an emulator or a seccomp filter without it, or a call
// that fails), a process that its pidfd shows running still is signalled
// by its number, as on a kernel without pidfds.
int send(held process, int signal)
{
#ifdef SYS_pidfd_send_signal
    if (process.fd >= 0) {
        long sent = syscall(SYS_pidfd_send_signal, process.fd, signal, nullptr, 0);
        if (sent == 0 || errno == ESRCH)
            return static_cast<int>(sent);
        int error = errno;
        // A pidfd is readable once its process has ended.
        pollfd ended{process.fd, POLLIN, 0};
        int ready = poll(&ended, 1, 0);
        if (ready != 0) {
            errno = ready > 0 ? ESRCH : error;
            return -1;
        }
    }
#endif
    return kill(process.pid, signal);
}

bool alive(held process)
{
    return process.fd == -1 ? false : process.pid == getpid() || send(process, 0) == 0;
}

// The parent of a living process as /proc has it, or -1, for a zombie too:
// it has no children, and a signal would change nothing.
pid_t parent_of(pid_t pid)
{
    char path[64];
    (void)snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The command's name, in parentheses, may hold anything: the fields
    // after its last ")" are " STATE PPID ...".
    char text[1024];
    ssize_t length;
    do
        length = read(fd, text, sizeof text - 1);
    while (length < 0 && errno == EINTR);
    close(fd);
    if (length <= 0)
        return -1;
    text[length] = '\0';
    const char *end = strrchr(text, ')');
    if (end == nullptr || end[1] != ' ' || end[2] == '\0' || end[3] != ' ')
        return -1;
    char state = end[2];
    char *after = nullptr;
    errno = 0;
    long parent = strtol(end + 4, &after, 10);
    if (state == 'Z' || state == 'X' || errno != 0 || after == end + 4 || *after != ' ' ||
        parent < 0 || parent > INT32_MAX)
        return -1;
    return static_cast<pid_t>(parent);
}

// True where `child`, held, is a child of `parent`, held: both alive after
// /proc named the one the other's parent, and so at that moment.
bool is_child_of(held child, held parent)
{
    return parent_of(child.pid) == parent.pid && alive(parent) && alive(child);
}

// The pids that a children file lists, pushed onto `stack`, each file read
// whole however long; the new top.
struct pid_stack {
    pid_t pids[32768];
    size_t top;
};

void push_listed(int fd, pid_stack *stack)
{
    char text[4096];
    uint32_t number = 0;
    bool digits = false;
    for (;;) {
        ssize_t length = read(fd, text, sizeof text);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        for (ssize_t i = 0; i <= length; i++) {
            bool digit = i < length && text[i] >= '0' && text[i] <= '9';
            if (digit) {
                // A number too long to be a pid is no candidate.
                number = number < 100000000 ? (number * 10) + static_cast<uint32_t>(text[i] - '0')
                                            : UINT32_MAX;
                digits = true;
            } else if (i < length && digits) {
                if (number != UINT32_MAX && number > 0 &&
                    stack->top < sizeof stack->pids / sizeof stack->pids[0])
                    stack->pids[stack->top++] = static_cast<pid_t>(number);
                number = 0;
                digits = false;
            }
        }
    }
    if (digits && number != UINT32_MAX && number > 0 &&
        stack->top < sizeof stack->pids / sizeof stack->pids[0])
        stack->pids[stack->top++] = static_cast<pid_t>(number);
}

// Pushes the children that every thread of `pid` lists; how many.
size_t push_children(pid_t pid, pid_stack *stack)
{
    size_t before = stack->top;
    char path[64];
    (void)snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
    DIR *tasks = opendir(path);
    if (tasks == nullptr)
        return 0;
    while (const dirent *task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        char children[320];
        (void)snprintf(children, sizeof children, "/proc/%d/task/%s/children",
                       static_cast<int>(pid), task->d_name);
        int fd = open(children, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        push_listed(fd, stack);
        close(fd);
    }
    closedir(tasks);
    return stack->top - before;
}

// True the first time a pid is asked of.
bool first_time(ended_set *ended, pid_t pid)
{
    constexpr size_t capacity = sizeof ended->pids / sizeof ended->pids[0];
    if (ended->count >= capacity - 1)
        return true;
    size_t slot = (static_cast<size_t>(pid) * 2654435761U) % capacity;
    while (ended->pids[slot] != 0) {
        if (ended->pids[slot] == pid)
            return false;
        slot = (slot + 1) % capacity;
    }
    ended->pids[slot] = pid;
    ended->count++;
    return true;
}

// A level of the walk: a process held, and how many of the pids on the
// stack above its own level are its children still to be looked at.
struct level {
    held process;
    size_t pending;
};

} // namespace

namespace {

bool is_known(known_children known, pid_t pid)
{
    for (size_t i = 0; i < known.count; i++)
        if (known.unreaped[i] && known.pids[i] == pid)
            return true;
    return false;
}

// Pushes the children that /proc lists, and the known ones it does not:
// how many.
size_t push_own_children(known_children known, pid_stack *stack)
{
    size_t before = stack->top;
    size_t listed = push_children(getpid(), stack);
    for (size_t i = 0; i < known.count; i++) {
        bool pushed = !known.unreaped[i];
        for (size_t at = before; at < before + listed && !pushed; at++)
            pushed = stack->pids[at] == known.pids[i];
        if (!pushed && stack->top < sizeof stack->pids / sizeof stack->pids[0])
            stack->pids[stack->top++] = known.pids[i];
    }
    return stack->top - before;
}

} // namespace

round_result signal_below(int signal, ended_set *ended, known_children known)
{
    round_result result{0, 0};
    pid_stack stack;
    stack.top = 0;
    // Depth first, holding one process per level: a deeper process is left
    // to a later round, which finds it once what is above it has gone.
    level levels[128];
    size_t depth = 1;
    levels[0] = {{getpid(), by_number}, push_own_children(known, &stack)};
    while (depth > 0) {
        level *parent = &levels[depth - 1];
        if (parent->pending == 0) {
            let_go(parent->process);
            depth--;
            continue;
        }
        parent->pending--;
        held child = hold(stack.pids[--stack.top]);
        // A child not yet reaped keeps its number: one this process knows
        // is signalled whatever /proc shows of it.
        bool own = depth == 1 && is_known(known, child.pid);
        if (own && child.fd == -1)
            child.fd = by_number;
        if (!own && !is_child_of(child, parent->process)) {
            let_go(child);
            continue;
        }
        if (signal != SIGTERM || first_time(ended, child.pid)) {
            if (send(child, signal) == 0)
                result.signalled++;
            else if (errno != ESRCH)
                result.error = errno;
            // A stopped process acts on SIGTERM once continued.
            if (signal == SIGTERM)
                (void)send(child, SIGCONT);
        }
        if (depth == sizeof levels / sizeof levels[0]) {
            let_go(child);
            continue;
        }
        levels[depth++] = {child, push_children(child.pid, &stack)};
    }
    return result;
}

int reap_children(void (*reaped)(void *context, reaped_child child), void *context, bool *any)
{
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            if (reaped != nullptr)
                reaped(context, {pid, status});
            *any = true;
            continue;
        }
        if (pid == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

namespace {

// Rounds after the first come as what was reaped may have left orphans,
// at most one each few milliseconds, so that a thousand endings cost a few
// rounds rather than a thousand.
constexpr int round_milliseconds = 10;

// Where an ending is: when SIGKILL is due and when it gives up (a grace
// after the last round of SIGKILL), in now_milliseconds' time, whether a
// round of signals is due and when one may come, and the errno of what
// went wrong.
struct ending {
    ending_watch watch;
    ended_set *ended;
    int grace_milliseconds;
    long long kill_at;
    long long give_up_at;
    bool killing;
    bool round_due;
    long long next_round;
    int error;
};

// Reaps whatever has ended: true once nothing is left below this one.
bool reap_all(ending *e)
{
    int error = reap_children(e->watch.reaped, e->watch.context, &e->round_due);
    if (error == ECHILD) {
        // Taken as true only where /proc agrees.
        pid_stack left;
        left.top = 0;
        if (push_children(getpid(), &left) == 0)
            return true;
    }
    if (error != 0)
        e->error = error;
    return false;
}

// SIGKILL from the end of the grace on; sends the round that is due.
void signal_if_due(ending *e, long long now)
{
    if (!e->killing && now >= e->kill_at) {
        e->killing = true;
        e->round_due = true;
        e->next_round = now;
    }
    if (e->round_due && now >= e->next_round) {
        round_result round = signal_below(e->killing ? SIGKILL : SIGTERM, e->ended, e->watch.known);
        if (round.error != 0)
            e->error = round.error;
        e->round_due = false;
        e->next_round = now + round_milliseconds;
        // A round of thousands may take longer than the grace on a busy
        // machine: what it signalled is given the whole grace from its end.
        // Rounds come only where something was reaped, so the ending gives
        // up only on what stops ending.
        if (e->killing)
            e->give_up_at = now_milliseconds() + e->grace_milliseconds;
    }
}

// Milliseconds until the ending has something to do, at the latest.
int milliseconds_to_wait(const ending *e, long long now)
{
    long long until = e->killing ? e->give_up_at : e->kill_at;
    if (e->round_due && e->next_round < until)
        until = e->next_round;
    if (e->watch.children < 0 && now + round_milliseconds < until)
        until = now + round_milliseconds;
    return static_cast<int>(until - now) + 1;
}

// Waits until a child ends, the urgent descriptor has something, or there
// is something to do; SIGKILL is due at once where the urgent input asks.
void wait_for_change(ending *e, long long now)
{
    pollfd watched[] = {{e->watch.children, POLLIN, 0}, {e->watch.urgent, POLLIN, 0}};
    int ready = poll(watched, 2, milliseconds_to_wait(e, now));
    if (ready < 0 && errno != EINTR && errno != EAGAIN) {
        // Without poll, the ending goes on at the pace of its rounds.
        e->error = errno;
        timespec pause{0, round_milliseconds * 1000000L};
        (void)nanosleep(&pause, nullptr);
        return;
    }
    if (ready > 0 && (watched[0].revents & POLLIN) != 0) {
        signalfd_siginfo info;
        while (read(e->watch.children, &info, sizeof info) > 0) {
        }
    }
    int urgent = 0;
    if (ready > 0 && (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        urgent = e->watch.read_urgent(e->watch.context);
    if (urgent < 0)
        e->watch.urgent = -1;
    if (urgent > 0 && !e->killing) {
        e->killing = true;
        e->kill_at = now;
        e->give_up_at = now + e->grace_milliseconds;
        e->round_due = true;
        e->next_round = now;
    }
}

} // namespace

int end_everything_below(ending_watch watch, ended_set *ended, int grace_milliseconds, bool at_once,
                         size_t *running)
{
    ending e{watch, ended, grace_milliseconds, 0, 0, at_once, false, 0, 0};
    e.error = signal_below(at_once ? SIGKILL : SIGTERM, ended, watch.known).error;
    // The grace runs from the end of the first round, however long that
    // took.
    long long sent = now_milliseconds();
    e.kill_at = sent + (at_once ? 0 : grace_milliseconds);
    e.give_up_at = e.kill_at + grace_milliseconds;
    e.next_round = sent + round_milliseconds;
    for (;;) {
        if (reap_all(&e))
            return 0;
        long long now = now_milliseconds();
        signal_if_due(&e, now);
        if (now >= e.give_up_at && e.error != 0)
            return e.error;
        if (now >= e.give_up_at) {
            pid_stack left;
            left.top = 0;
            *running = push_children(getpid(), &left);
            return ending_gave_up;
        }
        wait_for_change(&e, now);
    }
}

const char *ending_failure(int error, char (&text)[128], size_t running)
{
    if (error != ending_gave_up)
        (void)snprintf(text, sizeof text, "%s", strerror(error));
    else if (running == 0)
        (void)snprintf(text, sizeof text, "cannot see the job's processes in /proc");
    else
        (void)snprintf(text, sizeof text, "%zu process%s of the job %s still running after SIGKILL",
                       running, running == 1 ? "" : "es", running == 1 ? "is" : "are");
    return text;
}
