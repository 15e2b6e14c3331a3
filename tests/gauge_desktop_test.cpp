// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// percent-gauge with zenity's window on an X server of the test's own:
// Cancel, pressed as a user presses it, ends the producer and all it
// started, and leaves nothing of zenity's; and a title past ASCII reaches
// zenity in a locale that has no UTF-8.
#include "gauge_job.h"
#include "needed_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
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

// An X server of the test's own, ended with it, and its DISPLAY variable.
struct x_server {
    // Xvfb takes the first free display and says which. It leaves no lock
    // file and no socket in /tmp, even when killed: it listens on Linux's
    // abstract sockets alone. An X server resets when its last client
    // leaves, and refuses clients while it does: without -noreset, zenity
    // starting just after the probe below has left is told "cannot open
    // display" on a busy machine.
    child_process server{{"Xvfb", "-displayfd", "1", "-nolock", "-noreset", "-nolisten", "tcp",
                          "-nolisten", "unix", "-screen", "0", "800x600x24"},
                         stdin_from::closed()};
    std::string display;

    // Whether it takes clients, once it answers one.
    bool started()
    {
        std::optional<std::string> number = server.read_line(30s);
        if (!number.has_value())
            return false;
        display = "DISPLAY=:" + number->substr(0, number->find('\n'));
        return eventually(
            [&] {
                child_process probe({"env", display, "xdotool", "getdisplaygeometry"},
                                    stdin_from::closed());
                return probe.wait_for_exit() == 0;
            },
            30s);
    }
    ~x_server()
    {
        server.send_signal(SIGTERM);
        (void)(server.wait_for_signal() || server.wait_for_exit());
    }
    x_server() = default;
    x_server(const x_server &) = delete;
    x_server &operator=(const x_server &) = delete;
};

TEST(gauge_in_zenity, cancel_ends_the_producer_and_all_it_started)
{
    if (missing_tools({"Xvfb", "zenity", "xdotool"}))
        return;
    x_server x;
    ASSERT_TRUE(x.started()) << x.server.error_output();
    const std::string &display = x.display;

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
}

// zenity refuses a title past ASCII in a locale with no UTF-8 ("This option
// is not available"), which would end the job as a Cancel midway: it is
// started in a UTF-8 one, and the job runs to its end.
TEST(gauge_in_zenity, takes_a_title_past_ascii_in_a_locale_without_utf8)
{
    if (missing_tools({"Xvfb", "zenity", "xdotool"}))
        return;
    x_server x;
    ASSERT_TRUE(x.started()) << x.server.error_output();
    for (const char *locale : {"LC_ALL=C", "LC_ALL=POSIX", "LANG="}) {
        SCOPED_TRACE(locale);
        process_set seen;
        child_process gauge(
            gauge_with({x.display, std::string("PATH=") + std::getenv("PATH"), locale, "LC_CTYPE="},
                       {"--display", "zenity", "--title", "t\xc3\xa9st", "--", "sh", "-c",
                        std::string("printf 'status 00:00:01  50%%)| x\\n'; sleep 0.6; ") +
                            "printf 'status 00:00:02 100%%)| x\\n'"}),
            stdin_from::closed());
        EXPECT_EQ(0, gauge_status(gauge, seen)) << gauge.error_output();
        EXPECT_EQ("", gauge.error_output());
        EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
    }
}

} // namespace
