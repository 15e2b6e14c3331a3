// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// percent-gauge on real pipes: each way a job ends gives its status, ends
// the producer as it should and leaves no process behind; the display sees
// whole records only, the last one included; and a job that cannot start
// says why with a status of its own.
#include "built_filter.h"
#include "child_process.h"
#include "descendants.h"
#include "gauge_job.h"
#include "needed_tool.h"
#include "proc.h"
#include "pty.h"
#include "read_file.h"
#include "system_call.h"
#include "temporary_file.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

enum class action : std::uint8_t {
    none,
    kill_producer,
    signal_gauge,
    signal_keeper,
    kill_group,
    signal_when_termed,
    stop_producer_then_signal_gauge
};

struct ending {
    const char *name;
    // The producer's arguments after its notes.
    std::vector<std::string> producer;
    // The line at which the display exits 1, as a cancelled one does.
    const char *display_exits_at = "";
    // The display stays once its input has ended, until it is ended.
    bool display_lingers = false;
    // What the test does once the display has shown 100, with which signal;
    // a signal that the gauge was started ignoring is sent it first.
    action then = action::none;
    int signal = 0;
    int ignored_at_start = 0;
    int status;
    const char *producer_notes;
    const char *display_notes = "50\n60\n100\nend of input\n";
    // What the gauge says, if anything.
    const char *message = "";
};

const ending endings[] = {
    {.name = "producer_exits_0", .producer = {"exit", "0"}, .status = 0, .producer_notes = ""},
    {.name = "producer_exits_3", .producer = {"exit", "3"}, .status = 3, .producer_notes = ""},
    {.name = "producer_killed",
     .producer = {"hang"},
     .then = action::kill_producer,
     .signal = SIGKILL,
     .status = 128 + SIGKILL,
     .producer_notes = ""},
    {.name = "display_exits_first",
     .producer = {"hang"},
     .display_exits_at = "50",
     .status = 1,
     .producer_notes = "got TERM\n",
     .display_notes = "50\nexit\n"},
    {.name = "gauge_interrupted",
     .producer = {"hang"},
     .then = action::signal_gauge,
     .signal = SIGINT,
     .status = 128 + SIGINT,
     .producer_notes = "got TERM\n"},
    {.name = "gauge_terminated",
     .producer = {"hang"},
     .then = action::signal_gauge,
     .signal = SIGTERM,
     .status = 128 + SIGTERM,
     .producer_notes = "got TERM\n"},
    {.name = "gauge_hung_up",
     .producer = {"hang"},
     .then = action::signal_gauge,
     .signal = SIGHUP,
     .status = 128 + SIGHUP,
     .producer_notes = "got TERM\n"},
    // Killed, the gauge can end nothing itself: its keeper ends the job.
    {.name = "gauge_killed",
     .producer = {"hang"},
     .then = action::signal_gauge,
     .signal = SIGKILL,
     .status = 128 + SIGKILL,
     .producer_notes = "got TERM\n"},
    // The keeper killed, by SIGKILL or a signal it does not take: the
    // gauge, a subreaper too, ends what it left.
    {.name = "keeper_killed",
     .producer = {"hang"},
     .then = action::signal_keeper,
     .signal = SIGKILL,
     .status = 125,
     .producer_notes = "got TERM\n",
     .message = "percent-gauge: the keeper of the job ended unexpectedly\n"},
    {.name = "keeper_signalled",
     .producer = {"hang"},
     .then = action::signal_keeper,
     .signal = SIGUSR1,
     .status = 125,
     .producer_notes = "got TERM\n",
     .message = "percent-gauge: the keeper of the job ended unexpectedly\n"},
    // SIGKILL to the job's process group: the keeper, in a group of its
    // own, ends the rest.
    {.name = "group_killed",
     .producer = {"hang"},
     .then = action::kill_group,
     .signal = SIGKILL,
     .status = 128 + SIGKILL,
     .producer_notes = ""},
    // A producer that outlives SIGTERM is killed once the grace is over.
    {.name = "grace_ends_in_sigkill",
     .producer = {"stubborn"},
     .display_exits_at = "50",
     .status = 1,
     .producer_notes = "got TERM\n",
     .display_notes = "50\nexit\n"},
    // A stopped producer is continued after SIGTERM, and takes it.
    {.name = "producer_stopped",
     .producer = {"hang"},
     .then = action::stop_producer_then_signal_gauge,
     .signal = SIGTERM,
     .status = 128 + SIGTERM,
     .producer_notes = "got TERM\n"},
    // A signal ignored when the gauge starts stays ignored, as under nohup.
    {.name = "interrupt_ignored_at_start",
     .producer = {"hang"},
     .then = action::signal_gauge,
     .signal = SIGTERM,
     .ignored_at_start = SIGINT,
     .status = 128 + SIGTERM,
     .producer_notes = "got TERM\n"},
    // A display that does not close is given its time, and then ended
    // with the rest: the status is the producer's.
    {.name = "display_will_not_close",
     .producer = {"exit", "0"},
     .display_lingers = true,
     .status = 0,
     .producer_notes = ""},
    // A signal while the job ends is acted on: the gauge ends with it.
    {.name = "signal_while_ending",
     .producer = {"stubborn"},
     .display_exits_at = "50",
     .then = action::signal_when_termed,
     .signal = SIGINT,
     .status = 128 + SIGINT,
     .producer_notes = "got TERM\n",
     .display_notes = "50\nexit\n"},
};

// The gauge's one child, its keeper.
pid_t keeper_of(pid_t gauge)
{
    std::ifstream children("/proc/" + std::to_string(gauge) + "/task/" + std::to_string(gauge) +
                           "/children");
    pid_t keeper = 0;
    children >> keeper;
    return keeper;
}

void PrintTo(const ending &e, std::ostream *out)
{
    *out << e.name;
}

class gauge_ending : public testing::TestWithParam<ending> {};

// The producer leaves three sleepers of its own (one in the background, one
// in a session of its own, one orphaned), which must end with the job too.
TEST_P(gauge_ending, gives_its_status_and_leaves_nothing_running)
{
    const ending &e = GetParam();
    process_set seen;
    temporary_file producer_notes;
    temporary_file display_notes;
    std::vector<std::string> arguments = {"--display", "whiptail", "--", noting_producer,
                                          producer_notes.path()};
    arguments.insert(arguments.end(), e.producer.begin(), e.producer.end());
    pty terminal;
    std::vector<std::string> command =
        gauge_with({"NOTING_DISPLAY_NOTES=" + display_notes.path(),
                    std::string("NOTING_DISPLAY_EXIT_AT=") + e.display_exits_at,
                    std::string("NOTING_DISPLAY_LINGERS=") + (e.display_lingers ? "1" : "")},
                   arguments);
    // A group of its own, which the test can kill whole.
    if (e.then == action::kill_group)
        command.insert(command.begin(), "setsid");
    if (e.ignored_at_start != 0)
        command.insert(command.begin(),
                       {"env", "--ignore-signal=" + std::to_string(e.ignored_at_start)});
    child_process gauge(command, stdin_from::closed(), stdout_to::descriptor(terminal.terminal));
    if (e.then == action::signal_when_termed) {
        ASSERT_TRUE(eventually(
            [&] {
                note_descendants(gauge.pid(), seen);
                return notes_of(producer_notes) == "got TERM\n";
            },
            30s))
            << notes_of(producer_notes) << gauge.error_output();
        gauge.send_signal(e.signal);
    } else if (e.then != action::none) {
        ASSERT_TRUE(eventually(
            [&] {
                note_descendants(gauge.pid(), seen);
                return display_notes.contents() == "50\n60\n100\n";
            },
            30s))
            << display_notes.contents() << gauge.error_output();
        if (e.then == action::signal_gauge) {
            if (e.ignored_at_start != 0)
                gauge.send_signal(e.ignored_at_start);
            gauge.send_signal(e.signal);
        } else if (e.then == action::stop_producer_then_signal_gauge) {
            pid_t pid = 0;
            notes_of(producer_notes, &pid);
            ASSERT_EQ(0, kill(pid, SIGSTOP));
            ASSERT_TRUE(eventually(
                [&] {
                    std::string status = read_file(proc_entry(pid, "status"));
                    return status.find("State:\tT") != std::string::npos;
                },
                30s));
            gauge.send_signal(e.signal);
        } else if (e.then == action::signal_keeper) {
            ASSERT_EQ(0, kill(keeper_of(gauge.pid()), e.signal));
        } else if (e.then == action::kill_group) {
            ASSERT_EQ(0, kill(-gauge.pid(), e.signal));
        } else {
            pid_t pid = 0;
            notes_of(producer_notes, &pid);
            ASSERT_EQ(0, kill(pid, e.signal));
        }
    }
    EXPECT_EQ(e.status, gauge_status(gauge, seen)) << gauge.error_output();
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
    EXPECT_EQ(e.producer_notes, notes_of(producer_notes));
    // A signal ends the display at once, with the rest: it may go before it
    // has seen the end of its input.
    if (e.then == action::none || e.then == action::kill_producer ||
        e.then == action::signal_when_termed) {
        EXPECT_EQ(e.display_notes, display_notes.contents());
    } else {
        EXPECT_EQ(0u, display_notes.contents().rfind("50\n60\n100\n", 0))
            << display_notes.contents();
    }
    // The gauge's own lines: the producer's standard error passes through
    // too, where its shell may say that a child was terminated.
    std::string said;
    std::istringstream lines(gauge.error_output());
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("percent-gauge: ", 0) == 0)
            said += line + "\n";
    EXPECT_EQ(e.message, said) << gauge.error_output();
}

INSTANTIATE_TEST_SUITE_P(table, gauge_ending, ::testing::ValuesIn(endings),
                         ::testing::PrintToStringParamName());

// Where pidfd_open works but pidfd_send_signal does not (valgrind, an
// emulator or a seccomp filter that lacks it), the job's processes are
// signalled by their numbers, and the display's end still ends them all.
TEST(gauge_ending, signals_by_number_where_pidfds_cannot_be_signalled)
{
    std::optional<std::string> strace = needed_tool("strace");
    if (!strace)
        return;
    process_set seen;
    temporary_file producer_notes;
    temporary_file display_notes;
    pty terminal;
    child_process gauge(
        gauge_with({"NOTING_DISPLAY_NOTES=" + display_notes.path(), "NOTING_DISPLAY_EXIT_AT=50"},
                   {"--display", "whiptail", "--", noting_producer, producer_notes.path(), "hang"},
                   {*strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=pidfd_send_signal", "-e",
                    "inject=pidfd_send_signal:error=ENOSYS"}),
        stdin_from::closed(), stdout_to::descriptor(terminal.terminal));
    EXPECT_EQ(1, gauge_status(gauge, seen)) << gauge.error_output();
    EXPECT_EQ("got TERM\n", notes_of(producer_notes));
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
}

// A signal at any moment of the start is acted on: the job ends with the
// signal's status and nothing is left.
TEST(gauge_start, a_signal_while_it_starts_ends_everything)
{
    for (int delay_ms : {0, 1, 2, 3, 5, 8, 13, 21, 34, 55}) {
        SCOPED_TRACE(delay_ms);
        process_set seen;
        temporary_file producer_notes;
        temporary_file display_notes;
        pty terminal;
        child_process gauge(gauge_with({"NOTING_DISPLAY_NOTES=" + display_notes.path()},
                                       {"--display", "whiptail", "--", noting_producer,
                                        producer_notes.path(), "hang"}),
                            stdin_from::closed(), stdout_to::descriptor(terminal.terminal));
        eventually(
            [&] {
                note_descendants(gauge.pid(), seen);
                return false;
            },
            std::chrono::milliseconds(delay_ms));
        gauge.send_signal(SIGTERM);
        EXPECT_EQ(128 + SIGTERM, gauge_status(gauge, seen)) << gauge.error_output();
        EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
    }
}

// The values that the display was given, one a line, with "end of input".
std::vector<int> shown_values(const std::string &notes, bool *ended)
{
    std::vector<int> values;
    std::istringstream lines(notes);
    *ended = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "end of input")
            *ended = true;
        else
            values.push_back(std::stoi(line));
    }
    return values;
}

struct pacing {
    const char *name;
    const char *count;
    const char *interval_microseconds;
    const char *separator;
};

void PrintTo(const pacing &p, std::ostream *out)
{
    *out << p.name;
}

// Producers of every pace: a burst written at once, four records a second
// as the manual page advises, records a millisecond apart that the filter
// alone, draining 4096 bytes a pause, would read from their middles and
// hold back, and more in each pause than a pipe holds by default, which the
// gauge leaves to gather in the pipe while the filter pauses. (How fast a
// producer that never pauses runs through it is the bench's to measure: on
// a busy machine any reader may be away long enough for its pipe to fill.)
const pacing pacings[] = {
    {.name = "final_burst", .count = "2000", .interval_microseconds = "0", .separator = "lf"},
    {.name = "four_a_second", .count = "11", .interval_microseconds = "250000", .separator = "lf"},
    {.name = "fast_carriage_returns",
     .count = "3000",
     .interval_microseconds = "1000",
     .separator = "cr"},
    {.name = "more_than_a_pipe_holds_in_a_pause",
     .count = "40000",
     .interval_microseconds = "25",
     .separator = "lf"},
};

class gauge_pacing : public testing::TestWithParam<pacing> {};

// Every value shown is a whole record's, so they only ever rise; the last
// is the last record's, 100; and the producer never found its pipe full.
TEST_P(gauge_pacing, shows_whole_records_up_to_the_last_and_never_holds_the_producer_back)
{
    const pacing &p = GetParam();
    process_set seen;
    temporary_file producer_notes;
    temporary_file display_notes;
    pty terminal;
    child_process gauge(
        gauge_with({"NOTING_DISPLAY_NOTES=" + display_notes.path()},
                   {"--display", "whiptail", "--", record_producer, producer_notes.path(), p.count,
                    p.interval_microseconds, p.separator}),
        stdin_from::closed(), stdout_to::descriptor(terminal.terminal));
    EXPECT_EQ(0, gauge_status(gauge, seen)) << gauge.error_output();
    bool ended = false;
    std::vector<int> values = shown_values(display_notes.contents(), &ended);
    EXPECT_TRUE(ended) << display_notes.contents();
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(100, values.back()) << display_notes.contents();
    for (std::size_t i = 1; i < values.size(); i++)
        EXPECT_LT(values[i - 1], values[i]) << display_notes.contents();
    EXPECT_EQ("full 0\n", producer_notes.contents());
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
}

INSTANTIATE_TEST_SUITE_P(table, gauge_pacing, ::testing::ValuesIn(pacings),
                         ::testing::PrintToStringParamName());

// The producer has the gauge's standard input, as in a plain pipeline.
TEST(gauge_producer, reads_the_gauges_standard_input)
{
    process_set seen;
    temporary_file producer_notes;
    temporary_file display_notes;
    pty terminal;
    child_process gauge(
        gauge_with({"NOTING_DISPLAY_NOTES=" + display_notes.path()},
                   {"--display", "whiptail", "--", noting_producer, producer_notes.path(), "read"}),
        stdin_from::pipe(), stdout_to::descriptor(terminal.terminal));
    gauge.write_input("a line for the producer\n");
    EXPECT_EQ(0, gauge_status(gauge, seen)) << gauge.error_output();
    EXPECT_EQ("read a line for the producer\n", notes_of(producer_notes));
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
}

struct refusal {
    const char *name;
    std::vector<std::string> variables;
    std::vector<std::string> arguments;
    int status;
    const char *message;
};

void PrintTo(const refusal &r, std::ostream *out)
{
    *out << r.name;
}

// Neither a producer nor a display that cannot run is started on a hope:
// each is found out before anything starts, with a status and a message of
// its own.
const refusal refusals[] = {
    {.name = "producer_missing",
     .variables = {},
     .arguments = {"--display", "bar", "--", "/nonexistent/producer"},
     .status = 127,
     .message = "percent-gauge: cannot run /nonexistent/producer: command not found\n"},
    {.name = "producer_not_executable",
     .variables = {},
     .arguments = {"--display", "bar", "--", "/dev/null"},
     .status = 126,
     .message = "percent-gauge: cannot run /dev/null: Permission denied\n"},
    // As a shell says, and with a control character quoted as bash quotes
    // it, so that no name sends the terminal an escape.
    {.name = "producer_name_empty",
     .variables = {},
     .arguments = {"--display", "bar", "--", ""},
     .status = 127,
     .message = "percent-gauge: cannot run : command not found\n"},
    {.name = "producer_name_with_an_escape",
     .variables = {},
     .arguments = {"--display", "bar", "--", "/nonexistent/\x1b]2;title\a"},
     .status = 127,
     .message = "percent-gauge: cannot run $'/nonexistent/\\E]2;title\\a': command not found\n"},
    {.name = "display_missing",
     .variables = {"PATH=/nonexistent"},
     .arguments = {"--display", "dialog", "--", "/bin/true"},
     .status = 125,
     .message = "percent-gauge: cannot use the display dialog: dialog is not installed (install "
                "the package dialog)\n"},
    {.name = "display_without_its_terminal",
     .variables = {},
     .arguments = {"--display", "whiptail", "--", "/bin/true"},
     .status = 125,
     .message = "percent-gauge: cannot use the display whiptail: whiptail draws on a terminal, "
                "and standard output is none\n"},
    {.name = "display_without_its_session",
     .variables = {"DISPLAY=:9999", "PATH=" + std::string(noting_displays_folder)},
     .arguments = {"--display", "zenity", "--", "/bin/true"},
     .status = 125,
     .message = "percent-gauge: cannot use the display zenity: zenity cannot reach the graphical "
                "session (DISPLAY :9999, WAYLAND_DISPLAY unset)\n"},
    {.name = "filter_named_nothing",
     .variables = {"PERCENT_FILTER=/nonexistent/filter --flag"},
     .arguments = {"--display", "bar", "--", "/bin/true"},
     .status = 125,
     .message = "percent-gauge: cannot run the filter that PERCENT_FILTER names "
                "(/nonexistent/filter --flag): command not found\n"},
    {.name = "usage",
     .variables = {},
     .arguments = {"--display", "gauge", "--", "/bin/true"},
     .status = 125,
     .message = "percent-gauge: no such display: gauge\nusage: percent-gauge [--display "
                "whiptail|dialog|zenity|bar] [--title TEXT] [--] PRODUCER [ARG...]\n"},
};

class gauge_refusal : public testing::TestWithParam<refusal> {};

TEST_P(gauge_refusal, starts_nothing_and_says_why)
{
    const refusal &r = GetParam();
    process_set seen;
    child_process gauge(gauge_with(r.variables, r.arguments), stdin_from::closed());
    EXPECT_EQ(r.status, gauge_status(gauge, seen));
    EXPECT_EQ(r.message, gauge.error_output());
    // A sanitized gauge's leak check runs in a process of its own as it
    // exits, which is the only one below it there.
    if constexpr (!percent_filter_sanitize) {
        EXPECT_EQ(process_set{}, seen);
    }
}

INSTANTIATE_TEST_SUITE_P(table, gauge_refusal, ::testing::ValuesIn(refusals),
                         ::testing::PrintToStringParamName());

// Where no display named can start, the next one is taken: a graphical
// session that cannot be reached and no terminal leave the plain bar, a
// line for each change in a log.
TEST(gauge_display, the_default_passes_over_one_that_cannot_start)
{
    process_set seen;
    temporary_file producer_notes;
    child_process gauge(gauge_with({"DISPLAY=:9999"},
                                   {"--", record_producer, producer_notes.path(), "1", "0", "lf"}),
                        stdin_from::closed());
    EXPECT_EQ(0, gauge_status(gauge, seen)) << gauge.error_output();
    std::string shown;
    while (std::optional<std::string> line = gauge.read_line())
        shown += *line;
    EXPECT_EQ("[####################] 100%\n", shown);
}

struct unusual_job {
    const char *name;
    std::vector<std::string> variables;
    std::vector<std::string> arguments;
    bool on_terminal;
    int status;
    const char *shown;
    const char *message;
};

void PrintTo(const unusual_job &j, std::ostream *out)
{
    *out << j.name;
}

// Jobs that end otherwise than a producer's status: a filter that never
// reads, a terminal that whiptail cannot draw on (named, or passed over by
// the default); and a last record with no line feed after it, which is shown.
const unusual_job unusual_jobs[] = {
    {.name = "filter_never_reads",
     .variables = {"PERCENT_FILTER=sleep 1000"},
     .arguments = {"--display", "bar", "--", "printf", "status 00:00:01  70%%)| x\n"},
     .on_terminal = false,
     .status = 125,
     .shown = "",
     .message = "percent-gauge: the filter has not read its input in 10 pauses\n"},
    {.name = "terminal_without_terminfo_named",
     .variables = {"TERM=dumb"},
     .arguments = {"--display", "whiptail", "--", "true"},
     .on_terminal = true,
     .status = 125,
     .shown = "",
     .message = "percent-gauge: cannot use the display whiptail: whiptail cannot draw on the "
                "terminal TERM names (dumb): it has no terminfo entry that clears the screen "
                "and moves the cursor\n"},
    {.name = "terminal_without_terminfo_passed_over",
     .variables = {"TERM=dumb"},
     .arguments = {"--", "printf", "status 00:00:01 100%%)| x\n"},
     .on_terminal = true,
     .status = 0,
     .shown = "\r[####################] 100%\n",
     .message = ""},
    // A record the filter reads but cannot parse is not waited for: the
    // next is shown.
    {.name = "record_the_filter_cannot_read",
     .variables = {},
     .arguments = {"--display", "bar", "--", "sh", "-c",
                   "printf 'unreadable\\n'; sleep 1; printf 'status 00:00:01  70%%)| y\\n'"},
     .on_terminal = false,
     .status = 0,
     .shown = "[##############......]  70%\n",
     .message = ""},
    // A filter that ends while the producer runs ends the job.
    {.name = "filter_dies_mid_job",
     .variables = {"PERCENT_FILTER=false"},
     .arguments = {"--display", "bar", "--", "sleep", "30"},
     .on_terminal = false,
     .status = 125,
     .shown = "",
     .message = "percent-gauge: the filter ended before the job, with status 1\n"},
    // --version and --help write on standard output and start nothing.
    {.name = "version",
     .variables = {},
     .arguments = {"--version"},
     .on_terminal = false,
     .status = 0,
     .shown = "percent-gauge " PERCENT_FILTER_VERSION "\n",
     .message = ""},
    {.name = "help",
     .variables = {},
     .arguments = {"--help"},
     .on_terminal = false,
     .status = 0,
     .shown = "usage: percent-gauge [--display whiptail|dialog|zenity|bar] [--title TEXT] [--] "
              "PRODUCER [ARG...]\n",
     .message = ""},
    {.name = "last_record_unended",
     .variables = {},
     .arguments = {"--display", "bar", "--", "printf",
                   "status 00:00:01  50%%)| x\nstatus 00:00:02  70%%)| y"},
     .on_terminal = false,
     .status = 0,
     .shown = "[##############......]  70%\n",
     .message = ""},
};

class gauge_unusual_job : public testing::TestWithParam<unusual_job> {};

TEST_P(gauge_unusual_job, ends_as_it_should_and_leaves_nothing_running)
{
    const unusual_job &j = GetParam();
    process_set seen;
    pty terminal;
    child_process gauge(gauge_with(j.variables, j.arguments), stdin_from::closed(),
                        j.on_terminal ? stdout_to::descriptor(terminal.terminal) : stdout_to{});
    EXPECT_EQ(j.status, gauge_status(gauge, seen)) << gauge.error_output();
    EXPECT_EQ(j.message, gauge.error_output());
    if (j.on_terminal) {
        close(terminal.terminal);
        terminal.terminal = -1;
        std::string written = terminal.written();
        EXPECT_TRUE(written.size() >= std::string(j.shown).size() &&
                    written.compare(written.size() - std::string(j.shown).size(), std::string::npos,
                                    j.shown) == 0)
            << written;
    } else {
        std::string shown;
        while (std::optional<std::string> line = gauge.read_line())
            shown += *line + "\n";
        EXPECT_NE(std::string::npos, shown.find(j.shown)) << shown;
        if (*j.shown != '\0') {
            EXPECT_EQ(std::string::npos, shown.find(" 100%")) << shown;
        }
    }
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
}

INSTANTIATE_TEST_SUITE_P(table, gauge_unusual_job, ::testing::ValuesIn(unusual_jobs),
                         ::testing::PrintToStringParamName());

// valgrind watches every byte that the gauge and its keeper touch over a
// whole job, to its end and to a Cancel.
TEST(gauge_under_memcheck, makes_no_errors)
{
    if constexpr (percent_filter_sanitize)
        GTEST_SKIP() << "valgrind cannot run a sanitized build";
    if constexpr (percent_filter_coverage)
        GTEST_SKIP() << "valgrind cannot read the debugging information of a coverage build";
    if constexpr (percent_filter_static || percent_filter_musl)
        GTEST_SKIP() << "valgrind misreads the start-up of a statically linked C library";
    std::optional<std::string> valgrind = needed_tool("valgrind");
    if (!valgrind)
        return;
    for (const char *exit_at : {"", "0"}) {
        SCOPED_TRACE(exit_at);
        process_set seen;
        temporary_file log;
        temporary_file producer_notes;
        temporary_file display_notes;
        pty terminal;
        // valgrind runs the gauge, and its keeper, which is a fork of it.
        std::vector<std::string> command =
            gauge_with({"NOTING_DISPLAY_NOTES=" + display_notes.path(),
                        std::string("NOTING_DISPLAY_EXIT_AT=") + exit_at},
                       {"--display", "whiptail", "--", record_producer, producer_notes.path(),
                        "300", "2000", "cr"},
                       {*valgrind, "--tool=memcheck", "--log-file=" + log.path()});
        child_process child(command, stdin_from::closed(),
                            stdout_to::descriptor(terminal.terminal));
        EXPECT_EQ(*exit_at == '\0' ? 0 : 1, gauge_status(child, seen, 120s))
            << child.error_output() << log.contents();
        std::string report = log.contents();
        std::size_t summaries = 0;
        for (std::size_t at = report.find("ERROR SUMMARY: "); at != std::string::npos;
             at = report.find("ERROR SUMMARY: ", at + 1)) {
            summaries++;
            EXPECT_EQ(0u, report.compare(at, 23, "ERROR SUMMARY: 0 errors")) << report;
        }
        EXPECT_EQ(2u, summaries) << report;
        EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
    }
}

// A display, and the words it is started with for the title "T\xff<" and a
// producer.
struct display_words {
    const char *name;
    const char *display;
    std::string (*words)(const std::string &producer);
    // How what it is given ends: zenity, which closes itself at 100, is
    // given 100 only once the producer has ended.
    const char *last_lines;
};

void PrintTo(const display_words &row, std::ostream *out)
{
    *out << row.name;
}

// The title "T\xff<" and a producer whose name holds "&", "<" and a byte that
// begins no UTF-8 character: whiptail and dialog take both as they stand;
// zenity, whose text is markup and which refuses what is not UTF-8, has the
// markup escaped and that byte shown as U+FFFD, in the title too.
const display_words display_word_rows[] = {
    {"whiptail", "whiptail",
     [](const std::string &producer) {
         return "--title\nT\xff<\n--gauge\n--\nRunning " + producer + "\n7\n60\n0\n";
     },
     "\n60\n100\nend of input\n"},
    {"dialog", "dialog",
     [](const std::string &producer) {
         return "--no-nl-expand\n--title\nT\xff<\n--gauge\n--\nRunning " + producer +
                "\n7\n60\n0\n";
     },
     "\n60\n100\nend of input\n"},
    {"zenity", "zenity",
     [](const std::string &producer) {
         std::string text = producer.substr(0, producer.rfind('/') + 1) + "a&amp;b&lt;\xef\xbf\xbd";
         return "--progress\n--auto-close\n--title=T\xef\xbf\xbd<\n--text=Running " + text + "\n";
     },
     "a&b<\xef\xbf\xbd: 100%\n100\nend of input\n"},
};

class gauge_display_words : public testing::TestWithParam<display_words> {};

TEST_P(gauge_display_words, start_each_display_with_its_title_and_text)
{
    const display_words &row = GetParam();
    scratch_folder scratch;
    std::string producer = (scratch.path / "a&b<\xff").string();
    std::filesystem::create_symlink(noting_producer, producer);
    // zenity is started where a Wayland socket can be reached.
    std::string socket_path = (scratch.path / "wayland-test").string();
    int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    ASSERT_EQ(0, bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address));
    ASSERT_EQ(0, listen(listening, 4));
    process_set seen;
    temporary_file words;
    temporary_file producer_notes;
    temporary_file display_notes;
    pty terminal;
    child_process gauge(gauge_with({"NOTING_DISPLAY_WORDS=" + words.path(),
                                    "NOTING_DISPLAY_NOTES=" + display_notes.path(),
                                    "DISPLAY=", "WAYLAND_DISPLAY=" + socket_path},
                                   {"--display", row.display, "--title", "T\xff<", "--", producer,
                                    producer_notes.path(), "exit", "0"}),
                        stdin_from::closed(), stdout_to::descriptor(terminal.terminal));
    EXPECT_EQ(0, gauge_status(gauge, seen)) << gauge.error_output();
    close(listening);
    EXPECT_EQ(row.words(producer), words.contents());
    std::string notes = display_notes.contents();
    std::string last = row.last_lines;
    EXPECT_TRUE(notes.size() >= last.size() &&
                notes.compare(notes.size() - last.size(), last.size(), last) == 0)
        << notes;
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
}

INSTANTIATE_TEST_SUITE_P(table, gauge_display_words, ::testing::ValuesIn(display_word_rows),
                         ::testing::PrintToStringParamName());

// A listening socket of the test's own, closed with it.
struct listener {
    int fd = -1;
    listener(int family, const sockaddr *address, socklen_t length)
        : fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        check(fd >= 0 && bind(fd, address, length) == 0 && listen(fd, 4) == 0,
              "a listening socket");
    }
    ~listener() { close(fd); }
    listener(const listener &) = delete;
    listener &operator=(const listener &) = delete;
};

// A form of DISPLAY, made from the number of an X display that the test
// listens for, on the abstract socket of its number and on its TCP port of
// the loopback address, and from a path where it listens too; and whether
// zenity is taken to reach it.
struct display_form {
    const char *name;
    std::string (*value)(long number, const std::string &path);
    bool reached;
};

void PrintTo(const display_form &row, std::ostream *out)
{
    *out << row.name;
}

const display_form display_forms[] = {
    {"local", [](long n, const std::string &) { return ":" + std::to_string(n); }, true},
    {"local_with_a_screen",
     [](long n, const std::string &) { return ":" + std::to_string(n) + ".0"; }, true},
    {"unix", [](long n, const std::string &) { return "unix:" + std::to_string(n); }, true},
    {"unix_elsewhere", [](long n, const std::string &) { return "unix:" + std::to_string(n + 1); },
     false},
    {"local_elsewhere", [](long n, const std::string &) { return ":" + std::to_string(n + 1); },
     false},
    {"a_path", [](long, const std::string &path) { return path; }, true},
    {"a_path_elsewhere", [](long, const std::string &path) { return path + "x"; }, false},
    {"localhost", [](long n, const std::string &) { return "localhost:" + std::to_string(n); },
     true},
    {"an_address", [](long n, const std::string &) { return "127.0.0.1:" + std::to_string(n); },
     true},
    {"an_address_elsewhere",
     [](long n, const std::string &) { return "127.0.0.1:" + std::to_string(n + 1); }, false},
    // A name server is not asked: a host by name is taken as reached.
    {"a_host_by_name",
     [](long n, const std::string &) { return "host.invalid:" + std::to_string(n); }, true},
    {"no_number", [](long, const std::string &) { return std::string("localhost:"); }, false},
};

class gauge_display_form : public testing::TestWithParam<display_form> {};

TEST_P(gauge_display_form, is_judged_reached_or_not_before_zenity_starts)
{
    const display_form &row = GetParam();
    // The loopback port the kernel gives, which names the display; the
    // abstract socket of that number; and a socket at a path.
    sockaddr_in in4{};
    in4.sin_family = AF_INET;
    in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listener tcp(AF_INET, reinterpret_cast<sockaddr *>(&in4), sizeof in4);
    socklen_t length = sizeof in4;
    ASSERT_EQ(0, getsockname(tcp.fd, reinterpret_cast<sockaddr *>(&in4), &length));
    long number = ntohs(in4.sin_port) - 6000L;
    ASSERT_GT(number, 0);
    std::string abstract = "/tmp/.X11-unix/X" + std::to_string(number);
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    abstract.copy(local.sun_path + 1, abstract.size());
    listener x(AF_UNIX, reinterpret_cast<sockaddr *>(&local),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract.size()));
    scratch_folder scratch;
    std::string path = (scratch.path / "X:0").string();
    sockaddr_un named{};
    named.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof named.sun_path);
    path.copy(named.sun_path, path.size());
    listener at_path(AF_UNIX, reinterpret_cast<sockaddr *>(&named), sizeof named);

    std::string value = row.value(number, path);
    process_set seen;
    temporary_file display_notes;
    child_process gauge(gauge_with({"DISPLAY=" + value, "WAYLAND_DISPLAY=",
                                    "NOTING_DISPLAY_NOTES=" + display_notes.path()},
                                   {"--display", "zenity", "--", "true"}),
                        stdin_from::closed());
    EXPECT_EQ(row.reached ? 0 : 125, gauge_status(gauge, seen)) << gauge.error_output();
    EXPECT_EQ(row.reached ? ""
                          : "percent-gauge: cannot use the display zenity: zenity cannot reach "
                            "the graphical session (DISPLAY " +
                                value + ", WAYLAND_DISPLAY unset)\n",
              gauge.error_output());
}

INSTANTIATE_TEST_SUITE_P(table, gauge_display_form, ::testing::ValuesIn(display_forms),
                         ::testing::PrintToStringParamName());

// The words that make a PID namespace of the test's own, with a /proc of
// its own, as unshare makes one (as root, or through a user namespace); or
// nothing, with the test skipped saying why, where none can be made (a
// chroot, a container that denies it). Root's CI requires one.
std::vector<std::string> pid_namespace()
{
    std::vector<std::string> words = {"unshare", "--fork", "--pid", "--mount-proc"};
    if (geteuid() != 0)
        words.insert(words.begin() + 1, "--map-root-user");
    std::vector<std::string> probe = words;
    probe.emplace_back("true");
    if (missing_tools({"unshare"}))
        return {};
    child_process made(probe, stdin_from::closed());
    if (made.wait_for_exit() == 0)
        return words;
    std::string said = made.error_output();
    std::string why = "a PID namespace cannot be made here: " + said.substr(0, said.find('\n'));
    if (geteuid() == 0)
        skip_or_fail(why);
    else
        [&] { GTEST_SKIP() << why; }();
    return {};
}

// 2000 processes that the producer leaves, which ignore SIGTERM, are ended
// at the end of the grace, each sent SIGTERM, SIGCONT and SIGKILL once: the
// ending grows with the job, not with its square. It runs in a PID
// namespace of its own, so that a fault in the walk of the job's processes
// reaches nothing outside the test.
TEST(gauge_ending_at_scale, ends_2000_leftovers_that_ignore_sigterm)
{
    std::optional<std::string> strace = needed_tool("strace");
    if (!strace)
        return;
    std::vector<std::string> command = pid_namespace();
    if (command.empty())
        return;
    constexpr int leftovers = 2000;
    temporary_file log;
    // Traced with the job's variables. Only kill and pidfd_send_signal stop
    // a traced process (--seccomp-bpf), and only the gauge and its keeper
    // make them.
    std::vector<std::string> gauge =
        gauge_with({},
                   {"--display", "bar", "--", "sh", "-c",
                    "trap '' TERM; i=0; while [ $i -lt " + std::to_string(leftovers) +
                        " ]; do sleep 1000 & i=$((i + 1)); done; "
                        "printf 'status 00:00:01 100%%)| x\\n'"},
                   {*strace, "-f", "--seccomp-bpf", "-qq", "-o", log.path(), "-e",
                    "trace=kill,pidfd_send_signal"});
    command.insert(command.end(), gauge.begin(), gauge.end());
    process_set seen;
    child_process job(command, stdin_from::closed());
    EXPECT_EQ(0, gauge_status(job, seen, 120s)) << job.error_output();
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
    std::map<std::string, int> sent;
    std::istringstream lines(log.contents());
    for (std::string line; std::getline(lines, line);)
        for (const char *signal : {"SIGTERM", "SIGCONT", "SIGKILL"})
            if (line.find(std::string(", ") + signal) != std::string::npos)
                sent[signal]++;
    for (const char *signal : {"SIGTERM", "SIGCONT", "SIGKILL"}) {
        EXPECT_GE(sent[signal], leftovers) << signal;
        EXPECT_LE(sent[signal], leftovers + 10) << signal;
    }
}

// A real producer, as the README runs it: rsync's progress reaches 100%,
// and the copy is whole.
TEST(gauge_producer, rsync_copies_a_folder_to_100_percent)
{
    if (missing_tools({"rsync"}))
        return;
    scratch_folder scratch;
    std::filesystem::create_directory(scratch.path / "source");
    for (int i = 0; i < 300; i++)
        std::ofstream(scratch.path / "source" / std::to_string(i)) << std::string(20000, 'x');
    process_set seen;
    temporary_file display_notes;
    pty terminal;
    child_process gauge(
        gauge_with({"NOTING_DISPLAY_NOTES=" + display_notes.path()},
                   {"--display", "whiptail", "--", "rsync", "-a", "-h", "--no-inc-recursive",
                    "--info=progress2", (scratch.path / "source").string() + "/",
                    (scratch.path / "copy").string() + "/"}),
        stdin_from::closed(), stdout_to::descriptor(terminal.terminal));
    EXPECT_EQ(0, gauge_status(gauge, seen)) << gauge.error_output();
    bool ended = false;
    std::vector<int> values = shown_values(display_notes.contents(), &ended);
    EXPECT_TRUE(ended);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(100, values.back()) << display_notes.contents();
    std::size_t copied = 0;
    for (const auto &entry : std::filesystem::directory_iterator(scratch.path / "copy"))
        copied += entry.file_size() == 20000 ? 1 : 0;
    EXPECT_EQ(300u, copied);
}

} // namespace
