// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// percent-gauge with zenity's window on an X server of the test's own:
// Cancel, pressed as a user presses it, ends the producer and all it
// started, and leaves nothing of zenity's; and a title past ASCII reaches
// zenity in a locale that has no UTF-8.
#include "gauge_job.h"
#include "needed_tool.h"
#include "temporary_file.h"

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
        // GTK may warn of the session bus that the tests do not give it.
        EXPECT_EQ(std::string::npos, gauge.error_output().find("not available"))
            << gauge.error_output();
        EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
    }
}

// A session bus of the test's own, with a notification service that writes
// down each notice it is given, both ended with the test.
struct notice_service {
    child_process bus{{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                      stdin_from::closed()};
    std::string address;
    temporary_file log;
    std::optional<child_process> service;

    // Whether the service has its name on the bus.
    bool started()
    {
        std::optional<std::string> line = bus.read_line(30s);
        if (!line)
            return false;
        address = line->substr(0, line->find('\n'));
        service.emplace(std::vector<std::string>{"env", "DBUS_SESSION_BUS_ADDRESS=" + address,
                                                 "/usr/bin/python3", "-m", "dbusmock", "--template",
                                                 "notification_daemon", "-l", log.path()},
                        stdin_from::closed());
        return eventually(
            [&] {
                child_process asked({"dbus-send", "--bus=" + address, "--print-reply",
                                     "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus.NameHasOwner",
                                     "string:org.freedesktop.Notifications"},
                                    stdin_from::closed());
                std::string answer = asked.read_line().value_or("");
                answer += asked.read_line().value_or("");
                asked.wait_for_exit();
                return answer.find("boolean true") != std::string::npos;
            },
            30s);
    }
    ~notice_service()
    {
        if (service) {
            service->send_signal(SIGTERM);
            (void)(service->wait_for_signal() || service->wait_for_exit());
        }
        bus.send_signal(SIGTERM);
        (void)(bus.wait_for_signal() || bus.wait_for_exit());
    }
    notice_service() = default;
    notice_service(const notice_service &) = delete;
    notice_service &operator=(const notice_service &) = delete;
};

// A job that ran 10 s tells the desktop how it ended, with the last line of
// the producer's standard error where it failed, which passes through as it
// comes; one that its user ended, one told not to, and a short one do not.
TEST(gauge_notice, tells_the_outcome_of_a_long_job_that_its_user_did_not_end)
{
    if (missing_tools({"dbus-daemon", "dbus-send"}))
        return;
    {
        child_process probe({"/usr/bin/python3", "-c", "import dbusmock"}, stdin_from::closed());
        if (probe.wait_for_exit() != 0) {
            skip_or_fail("python3-dbusmock is not installed");
            return;
        }
    }
    notice_service desktop;
    ASSERT_TRUE(desktop.started()) << desktop.bus.error_output();
    const std::string bus = "DBUS_SESSION_BUS_ADDRESS=" + desktop.address;
    const std::string long_job = "printf 'status 00:00:01  50%%)| x\\n'; sleep 10.5; "
                                 "printf 'status 00:00:02  60%%)| x\\n'; ";
    process_set seen;
    child_process failed(gauge_with({bus}, {"--display", "bar", "--", "sh", "-c",
                                            long_job + "echo 'no room left' >&2; exit 3"}),
                         stdin_from::closed());
    child_process done(gauge_with({bus}, {"--display", "bar", "--", "sleep", "10.5"}),
                       stdin_from::closed());
    child_process quiet(gauge_with({bus}, {"--display", "bar", "--no-notify", "--", "sh", "-c",
                                           long_job + "exit 4"}),
                        stdin_from::closed());
    child_process interrupted(
        gauge_with({bus}, {"--display", "bar", "--", "sh", "-c", long_job + "exec sleep 100"}),
        stdin_from::closed());
    child_process short_job(gauge_with({bus}, {"--display", "bar", "--", "sh", "-c", "exit 5"}),
                            stdin_from::closed());
    // Ended by its user once it has run 10 s: its 60% is shown by then.
    std::string shown;
    ASSERT_TRUE(eventually(
        [&] {
            note_descendants(interrupted.pid(), seen);
            if (std::optional<std::string> line = interrupted.read_line(100ms))
                shown += *line;
            return shown.find("60%") != std::string::npos;
        },
        60s))
        << shown;
    interrupted.send_signal(SIGINT);
    EXPECT_EQ(3, gauge_status(failed, seen, 60s)) << failed.error_output();
    EXPECT_EQ("no room left\n", failed.error_output());
    EXPECT_EQ(0, gauge_status(done, seen, 60s)) << done.error_output();
    EXPECT_EQ(4, gauge_status(quiet, seen, 60s)) << quiet.error_output();
    EXPECT_EQ(128 + SIGINT, gauge_status(interrupted, seen, 60s));
    EXPECT_EQ(5, gauge_status(short_job, seen, 60s));
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
    // Each notice is given before its gauge exits.
    std::string told = desktop.log.contents();
    EXPECT_NE(std::string::npos,
              told.find("Notify \"percent-gauge\" 0 \"\" \"sh failed with status 3\" \"took "
                        "0:10\nno room left\" [] {} -1\n"))
        << told;
    EXPECT_NE(std::string::npos,
              told.find("Notify \"percent-gauge\" 0 \"\" \"sleep done\" \"took 0:10\" [] {} -1\n"))
        << told;
    std::size_t notices = 0;
    for (std::size_t at = told.find("Notify "); at != std::string::npos;
         at = told.find("Notify ", at + 1))
        notices++;
    EXPECT_EQ(2u, notices) << told;
}

} // namespace
