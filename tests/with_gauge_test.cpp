// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// examples/with-gauge, the runner that ends the pipeline: each way a job
// ends gives the runner's status, ends the producer as it should, and leaves
// no process behind.
#include "built_filter.h"
#include "child_process.h"
#include "filter_command.h"
#include "path_lookup.h"
#include "proc.h"
#include "read_file.h"
#include "temporary_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::string runner = std::string(examples_folder) + "/with-gauge";
const std::string producer = std::string(tests_folder) + "/noting-producer";

// The runner keeps its pipes in a folder of TMPDIR, which a killed runner
// leaves behind: it is given the build tree's folder of the tests, not /tmp.
const std::string runner_folder_for_pipes = std::string("TMPDIR=") + tests_build_folder;

// The filter's command as the runner takes it, its words joined by blanks.
std::string filter_words()
{
    std::string words;
    for (const std::string &word : filter_command())
        words += (words.empty() ? "" : " ") + word;
    return words;
}

// Every process seen below the runner while it ran: those it started, and
// those that they started in turn.
using process_set = std::set<pid_t>;

// Those of the processes that have not ended, each as its number and
// command line. An orphan that has ended is reaped by whoever adopted it.
std::vector<std::string> living(const process_set &processes)
{
    std::vector<std::string> alive;
    for (pid_t process : processes) {
        std::string status = read_file(proc_entry(process, "status"));
        std::size_t state = status.find("State:\t");
        if (state == std::string::npos || status.compare(state + 7, 1, "Z") == 0)
            continue;
        std::string command = read_file(proc_entry(process, "cmdline"));
        std::replace(command.begin(), command.end(), '\0', ' ');
        alive.push_back(std::to_string(process) + ": " + command);
    }
    return alive;
}

// Nothing left of what the runner started, once what is dying has died:
// the processes left, if any.
std::vector<std::string> processes_left(const process_set &seen)
{
    std::vector<std::string> left;
    eventually(
        [&] {
            left = living(seen);
            return left.empty();
        },
        10s);
    return left;
}

// Adds every process below the started runner to the set.
void note_processes(child_process &started, process_set &seen)
{
    for (pid_t process : process_tree(started.pid()))
        if (process != started.pid())
            seen.insert(process);
}

// Waits for the runner to end, noting every process below it meanwhile; its
// exit status, or 128 and the signal.
int runner_status(child_process &child, process_set &seen)
{
    bool ended = eventually(
        [&] {
            note_processes(child, seen);
            return !child.running();
        },
        30s);
    if (!ended)
        return -1;
    if (std::optional<int> status = child.wait_for_exit(0ms))
        return *status;
    return 128 + child.wait_for_signal(0ms).value_or(0);
}

// The lines of a file that a child wrote, with the producer's "pid" line
// taken out and its number stored.
std::string notes_of(const temporary_file &notes, pid_t *pid = nullptr)
{
    std::string text = notes.contents();
    if (text.rfind("pid ", 0) == 0) {
        std::size_t end = text.find('\n');
        if (pid != nullptr)
            *pid = std::stoi(text.substr(4, end - 4));
        text.erase(0, end + 1);
    }
    return text;
}

enum class action : std::uint8_t { none, kill_producer, signal_runner };

struct ending {
    const char *name;
    // The producer's arguments after its notes: "exit STATUS" or "hang".
    std::vector<std::string> producer_ending;
    // The line at which the display exits 1, as a cancelled one does.
    const char *display_exit_at;
    // What the test does once the display has shown 100.
    action then;
    int signal;
    int status;
    const char *producer_notes;
    const char *display_notes;
};

const ending endings[] = {
    {"producer_exits_0", {"exit", "0"}, "", action::none, 0, 0, "", "50\n60\n100\nend of input\n"},
    {"producer_exits_3", {"exit", "3"}, "", action::none, 0, 3, "", "50\n60\n100\nend of input\n"},
    {"producer_killed",
     {"hang"},
     "",
     action::kill_producer,
     SIGKILL,
     128 + SIGKILL,
     "",
     "50\n60\n100\nend of input\n"},
    {"display_exits_first", {"hang"}, "50", action::none, 0, 1, "got TERM\n", "50\nexit\n"},
    {"runner_interrupted",
     {"hang"},
     "",
     action::signal_runner,
     SIGINT,
     130,
     "got TERM\n",
     "50\n60\n100\nend of input\n"},
    {"runner_terminated",
     {"hang"},
     "",
     action::signal_runner,
     SIGTERM,
     143,
     "got TERM\n",
     "50\n60\n100\nend of input\n"},
    {"runner_hung_up",
     {"hang"},
     "",
     action::signal_runner,
     SIGHUP,
     129,
     "got TERM\n",
     "50\n60\n100\nend of input\n"},
};

// Names each row after its case, for GoogleTest's list of tests.
void PrintTo(const ending &e, std::ostream *out)
{
    *out << e.name;
}

class with_gauge : public testing::TestWithParam<ending> {};

// The display is tests/noting-display, found on PATH as whiptail.
TEST_P(with_gauge, ends_the_job_with_its_status_and_leaves_nothing_running)
{
    const ending &e = GetParam();
    process_set seen;
    temporary_file producer_notes;
    temporary_file display_notes;
    std::vector<std::string> command = {"env",
                                        "PATH=" + std::string(noting_displays_folder) + ":" +
                                            std::getenv("PATH"),
                                        "PERCENT_FILTER=" + filter_words(),
                                        runner_folder_for_pipes,
                                        "NOTING_DISPLAY_NOTES=" + display_notes.path(),
                                        std::string("NOTING_DISPLAY_EXIT_AT=") + e.display_exit_at,
                                        runner,
                                        "--display",
                                        "whiptail",
                                        "--",
                                        producer,
                                        producer_notes.path()};
    command.insert(command.end(), e.producer_ending.begin(), e.producer_ending.end());
    child_process child(command, stdin_from::closed());

    if (e.then != action::none) {
        ASSERT_TRUE(eventually(
            [&] {
                note_processes(child, seen);
                return display_notes.contents() == "50\n60\n100\n";
            },
            30s))
            << display_notes.contents();
        if (e.then == action::signal_runner) {
            child.send_signal(e.signal);
        } else {
            pid_t pid = 0;
            notes_of(producer_notes, &pid);
            ASSERT_EQ(0, kill(pid, e.signal));
        }
    }
    EXPECT_EQ(e.status, runner_status(child, seen)) << child.error_output();
    EXPECT_EQ(e.producer_notes, notes_of(producer_notes));
    EXPECT_EQ(e.display_notes, display_notes.contents());
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
}

INSTANTIATE_TEST_SUITE_P(table, with_gauge, ::testing::ValuesIn(endings),
                         ::testing::PrintToStringParamName());

// The first line that a command writes, without its line feed, or nothing
// if it exits without one.
std::string first_line(const std::vector<std::string> &command)
{
    child_process child(command, stdin_from::closed());
    std::string line = child.read_line().value_or("");
    child.wait_for_exit();
    return line.substr(0, line.find('\n'));
}

// A real zenity window on an X server of the test's own: Cancel, pressed as
// a user presses it, ends the producer and the runner with status 1.
TEST(with_gauge_in_zenity, cancel_ends_the_producer)
{
    for (const char *tool : {"Xvfb", "zenity", "xdotool", "dbus-run-session"}) {
        if (find_program(tool))
            continue;
        if (percent_filter_require_tools)
            FAIL() << tool << " is not installed, and this build requires it";
        GTEST_SKIP() << tool << " is not installed";
    }
    process_set seen;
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
    ASSERT_TRUE(number) << server.error_output();
    const std::string display = "DISPLAY=:" + number->substr(0, number->find('\n'));
    const std::string title = "with-gauge test " + std::to_string(getpid());
    // The server takes clients once it answers one.
    ASSERT_TRUE(eventually(
        [&] {
            child_process probe({"env", display, "xdotool", "getdisplaygeometry"},
                                stdin_from::closed());
            return probe.wait_for_exit() == 0;
        },
        30s))
        << server.error_output();

    temporary_file producer_notes;
    // GTK starts a session bus where none is set, which would outlive the
    // window: the runner gets a bus of its own, gone when it ends. The
    // accessibility bridge would start another.
    child_process child({"env", display, "NO_AT_BRIDGE=1", "PERCENT_FILTER=" + filter_words(),
                         runner_folder_for_pipes, "dbus-run-session", "--", runner, "--display",
                         "zenity", "--title", title, "--", producer, producer_notes.path(),
                         "quiet"},
                        stdin_from::closed());
    std::string window;
    ASSERT_TRUE(eventually(
        [&] {
            window = first_line({"env", display, "xdotool", "search", "--name", title});
            return !window.empty();
        },
        60s))
        << child.error_output();
    // With no window manager to give the window the focus, the test gives
    // it, then presses Escape, the key of the dialog's Cancel.
    EXPECT_EQ("", first_line({"env", display, "xdotool", "windowfocus", "--sync", window, "key",
                              "Escape"}));
    EXPECT_EQ(1, runner_status(child, seen)) << child.error_output();
    EXPECT_EQ("got TERM\n", notes_of(producer_notes));
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
    server.send_signal(SIGTERM);
    EXPECT_TRUE(server.wait_for_signal() || server.wait_for_exit());
}

} // namespace
