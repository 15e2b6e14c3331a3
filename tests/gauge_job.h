// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// What percent-gauge's tests share: its command with the filter under test,
// the test producers, how a job ended, and what its producer wrote down.
#pragma once

#include "built_filter.h"
#include "child_process.h"
#include "descendants.h"
#include "filter_command.h"
#include "path_lookup.h"
#include "temporary_file.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <sys/types.h>
#include <termios.h>

inline const std::string noting_producer = std::string(tests_folder) + "/noting-producer";
inline const std::string record_producer = std::string(tests_folder) + "/record-producer";

// The variables of every job of the tests: the filter under test, a
// terminal whiptail can draw on, no session bus and, under an emulator, a test producer
// that leaves nothing behind it. There the
// keeper cannot be a subreaper (qemu-user does not pass the request on to the
// kernel): what the producer leaves once it has exited, or while it is being
// ended, goes to init, out of the job's reach.
inline std::vector<std::string> job_variables()
{
    // No job of the tests tells the desktop of its outcome, but where a test
    // gives it a bus of its own.
    std::vector<std::string> variables = {"PERCENT_FILTER=" + filter_words(), "TERM=xterm",
                                          "DBUS_SESSION_BUS_ADDRESS=disabled:"};
    if (filter_is_emulated())
        variables.emplace_back("NOTING_PRODUCER_SLEEPERS=none");
    return variables;
}

// The gauge's usage, which --help writes and a usage error follows.
inline const std::string gauge_usage =
    "usage: percent-gauge [--display whiptail|dialog|zenity|bar] [--title TEXT] [--no-notify] "
    "[--] PRODUCER [ARG...]\n";

// The gauge's command with the job's variables and those a test gives it:
// tests/noting-display is found on PATH as whiptail and zenity. whiptail
// draws on a terminal: the test gives the gauge one.
inline std::vector<std::string> gauge_with(const std::vector<std::string> &variables,
                                           const std::vector<std::string> &arguments,
                                           const std::vector<std::string> &wrapper = {})
{
    std::vector<std::string> command = {"env", "PATH=" + std::string(noting_displays_folder) + ":" +
                                                   std::getenv("PATH")};
    for (const std::string &variable : job_variables())
        command.push_back(variable);
    command.insert(command.end(), variables.begin(), variables.end());
    // A program that runs the gauge, such as valgrind or strace, runs it
    // with these variables.
    command.insert(command.end(), wrapper.begin(), wrapper.end());
    // The emulator, if any, is found here: a test may give the gauge a PATH
    // without it.
    bool first = true;
    for (const std::string &word : gauge_command()) {
        command.push_back(first && word.find('/') == std::string::npos
                              ? find_program(word).value_or(word)
                              : word);
        first = false;
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// Waits for the gauge to end, noting every process below it meanwhile; its
// exit status, or 128 and the signal, or -1 if it is still running.
inline int gauge_status(child_process &gauge, process_set &seen,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    if (!eventually(
            [&] {
                note_descendants(gauge.pid(), seen);
                return !gauge.running();
            },
            timeout))
        return -1;
    if (std::optional<int> status = gauge.wait_for_exit(std::chrono::milliseconds(0)))
        return *status;
    return 128 + gauge.wait_for_signal(std::chrono::milliseconds(0)).value_or(0);
}

// What the bar wrote, without the job's times after each figure, nor the
// blanks that pad a redraw on a terminal.
inline std::string without_times(const std::string &shown)
{
    return std::regex_replace(shown, std::regex("  [0-9:]+ elapsed[^\n\r]*"), "");
}

// The notes that the producer wrote, without its "pid" line, whose number
// is stored.
inline std::string notes_of_text(std::string text, pid_t *pid = nullptr)
{
    if (text.rfind("pid ", 0) == 0) {
        std::size_t end = text.find('\n');
        if (pid != nullptr)
            *pid = std::stoi(text.substr(4, end - 4));
        text.erase(0, end + 1);
    }
    return text;
}

inline std::string notes_of(const temporary_file &notes, pid_t *pid = nullptr)
{
    return notes_of_text(notes.contents(), pid);
}

// Whether two sets of a terminal's modes are the same.
inline bool same_modes(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}
