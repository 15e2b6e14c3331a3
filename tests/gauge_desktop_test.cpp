// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// percent-gauge with zenity's window on an X server of the test's own:
// Cancel, pressed as a user presses it, ends the producer and all it
// started, and leaves nothing of zenity's.
#include "gauge_job.h"
#include "needed_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The first line that a command writes, without its line feed, or nothing
// if it exits without one.
std::string first_line(const std::vector<std::string> &command)
{
    child_process child(command, stdin_from::closed());
    std::string line = child.read_line().value_or("");
    child.wait_for_exit();
    return line.substr(0, line.find('\n'));
}

TEST(gauge_in_zenity, cancel_ends_the_producer_and_all_it_started)
{
    if (missing_tools({"Xvfb", "zenity", "xdotool"}))
        return;
    // Xvfb takes the first free display and says which. It leaves no lock
    // file and no socket in /tmp, even when killed: it listens on Linux's
    // abstract sockets alone. An X server resets when its last client
    // leaves, and refuses clients while it does: without -noreset, zenity
    // starting just after the probe below has left is told "cannot open
    // display" on a busy machine.
    child_process server({"Xvfb", "-displayfd", "1", "-nolock", "-noreset", "-nolisten", "tcp",
                          "-nolisten", "unix", "-screen", "0", "800x600x24"},
                         stdin_from::closed());
    std::optional<std::string> number = server.read_line(30s);
    ASSERT_TRUE(number.has_value()) << server.error_output();
    const std::string line = number.value_or("");
    const std::string display = "DISPLAY=:" + line.substr(0, line.find('\n'));
    // The server takes clients once it answers one.
    ASSERT_TRUE(eventually(
        [&] {
            child_process probe({"env", display, "xdotool", "getdisplaygeometry"},
                                stdin_from::closed());
            return probe.wait_for_exit() == 0;
        },
        30s))
        << server.error_output();

    process_set seen;
    temporary_file producer_notes;
    const std::string title = "percent-gauge test " + std::to_string(getpid());
    // zenity itself, not the tests' display of that name.
    child_process gauge(gauge_with({display, std::string("PATH=") + std::getenv("PATH")},
                                   {"--display", "zenity", "--title", title, "--", noting_producer,
                                    producer_notes.path(), "quiet"}),
                        stdin_from::closed());
    std::string window;
    ASSERT_TRUE(eventually(
        [&] {
            note_descendants(gauge.pid(), seen);
            window = first_line({"env", display, "xdotool", "search", "--name", title});
            return !window.empty();
        },
        60s))
        << gauge.error_output();
    // With no window manager to give the window the focus, the test gives
    // it, then presses Escape, the key of the dialog's Cancel. A window
    // found may not take keys yet on a busy machine: both are done again
    // each second until the gauge has ended.
    auto next_press = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually(
        [&] {
            note_descendants(gauge.pid(), seen);
            if (gauge.running() && std::chrono::steady_clock::now() >= next_press) {
                (void)first_line(
                    {"env", display, "xdotool", "windowfocus", "--sync", window, "key", "Escape"});
                next_press = std::chrono::steady_clock::now() + 1s;
            }
            return !gauge.running();
        },
        60s))
        << gauge.error_output();
    EXPECT_EQ(1, gauge_status(gauge, seen)) << gauge.error_output();
    EXPECT_EQ("got TERM\n", notes_of(producer_notes));
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
    server.send_signal(SIGTERM);
    EXPECT_TRUE(server.wait_for_signal() || server.wait_for_exit());
}

} // namespace
