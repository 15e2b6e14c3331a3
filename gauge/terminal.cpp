// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "terminal.h"

#include "output.h"
#include "say.h"
#include "state.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool same_modes(const struct termios *a, const struct termios *b)
{
    return a->c_iflag == b->c_iflag && a->c_oflag == b->c_oflag && a->c_cflag == b->c_cflag &&
           a->c_lflag == b->c_lflag && memcmp(a->c_cc, b->c_cc, sizeof a->c_cc) == 0;
}

} // namespace

void give_keys_back(gauge *g)
{
    termios now{};
    if (tcgetattr(g->terminal.fd, &now) < 0) {
        g->terminal.keys_awaited = false;
        return;
    }
    if (same_modes(&now, &g->terminal.modes)) {
        if (g->now - g->terminal.keys_awaited_since > keys_awaited_milliseconds * 1000LL)
            g->terminal.keys_awaited = false;
        return;
    }
    g->terminal.keys_awaited = false;
    now.c_cc[VINTR] = g->terminal.modes.c_cc[VINTR];
    now.c_cc[VQUIT] = g->terminal.modes.c_cc[VQUIT];
    now.c_cc[VSUSP] = g->terminal.modes.c_cc[VSUSP];
    if (tcsetattr(g->terminal.fd, TCSANOW, &now) == 0) {
        g->terminal.display_modes = now;
        g->terminal.keys_given_back = true;
    }
}

void stop_gauge(gauge *g)
{
    // The time stopped is not the job's; the tab shows the job paused.
    g->now = now_microseconds();
    progress_stopped(&g->view.watch, g->now);
    write_tab(g, tab_paused);
    set_terminal_back(g);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    if (sigprocmask(SIG_UNBLOCK, &stop, nullptr) < 0) {
        fail_own(g, "cannot stop: ", errno);
        return;
    }
    (void)raise(SIGTSTP);
    if (sigprocmask(SIG_BLOCK, &stop, nullptr) < 0)
        fail_own(g, "cannot stop: ", errno);
    g->now = now_microseconds();
    progress_continued(&g->view.watch, g->now);
}

void continue_gauge(gauge *g)
{
    if (g->terminal.keys_given_back && g->phase != phase_ending &&
        tcgetpgrp(g->terminal.fd) == getpgrp())
        (void)tcsetattr(g->terminal.fd, TCSANOW, &g->terminal.display_modes);
}

void set_terminal_back(const gauge *g)
{
    if (g->terminal.fd >= 0)
        (void)tcsetattr(g->terminal.fd, TCSANOW, &g->terminal.modes);
}

void put_screen_back(gauge *g)
{
    if (g->terminal.fd >= 0 && g->ending.display_killed)
        (void)write_all(g->terminal.fd, g->terminal.screen_back, g->terminal.screen_back_length);
}
