// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// percent-gauge's endings on real pipes: each way a job ends gives its
// status, ends the producer as it should and leaves no process behind, at
// any moment of its start, for jobs that end otherwise than a producer's
// status, under memcheck, and with thousands of leftovers.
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
#include <set>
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

struct ending;

// What a test does to a job while it runs, and when.
struct step {
    // Once the producer has noted SIGTERM, or else once the display has
    // shown 100.
    bool once_termed;
    void (*act)(const ending &e, child_process &gauge, const temporary_file &producer_notes);
    // The gauge is started in a group of its own, which the step kills.
    bool own_group = false;
    // The display may go before it has seen the end of its input, as a
    // signal ends it at once, with the rest.
    bool display_may_end_early = true;
};

struct ending {
    const char *name;
    // The producer's arguments after its notes.
    std::vector<std::string> producer;
    // The line at which the display exits 1, as a cancelled one does.
    const char *display_exits_at = "";
    // What the test does while the job runs, with which signal.
    const step *then = nullptr;
    int signal = 0;
    // The display stays once its input has ended, until it is ended.
    bool display_lingers = false;
    int ignored_at_start = 0;
    int status;
    const char *producer_notes;
    const char *display_notes = "50\n60\n100\nend of input\n";
    // What the gauge says, if anything.
    const char *message = "";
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

// The producer's pid, from its notes.
pid_t producer_of(const temporary_file &producer_notes)
{
    pid_t pid = 0;
    notes_of(producer_notes, &pid);
    return pid;
}

const step kill_producer{
    .once_termed = false,
    .act = [](const ending &e, child_process &,
              const temporary_file &notes) { ASSERT_EQ(0, kill(producer_of(notes), e.signal)); },
    .display_may_end_early = false};

// A signal that the gauge was started ignoring is sent it first.
const step signal_gauge{.once_termed = false,
                        .act = [](const ending &e, child_process &gauge, const temporary_file &) {
                            if (e.ignored_at_start != 0)
                                gauge.send_signal(e.ignored_at_start);
                            gauge.send_signal(e.signal);
                        }};

const step signal_when_termed{.once_termed = true,
                              .act = [](const ending &e, child_process &gauge,
                                        const temporary_file &) { gauge.send_signal(e.signal); },
                              .display_may_end_early = false};

const step signal_keeper{.once_termed = false,
                         .act = [](const ending &e, child_process &gauge, const temporary_file &) {
                             ASSERT_EQ(0, kill(keeper_of(gauge.pid()), e.signal));
                         }};

const step kill_group{
    .once_termed = false,
    .act = [](const ending &e, child_process &gauge,
              const temporary_file &) { ASSERT_EQ(0, kill(-gauge.pid(), e.signal)); },
    .own_group = true};

// Stops a process of the job, and waits until it is stopped.
void stop(pid_t pid)
{
    ASSERT_EQ(0, kill(pid, SIGSTOP));
    ASSERT_TRUE(eventually(
        [&] {
            std::string status = read_file(proc_entry(pid, "status"));
            return status.find("State:\tT") != std::string::npos;
        },
        30s));
}

const step stop_producer_then_signal_gauge{
    .once_termed = false,
    .act = [](const ending &e, child_process &gauge, const temporary_file &notes) {
        stop(producer_of(notes));
        gauge.send_signal(e.signal);
    }};

// A stopped keeper takes no command: the gauge must end the job all the
// same.
const step stop_keeper_then_signal_gauge{
    .once_termed = false, .act = [](const ending &e, child_process &gauge, const temporary_file &) {
        stop(keeper_of(gauge.pid()));
        gauge.send_signal(e.signal);
    }};

const ending endings[] = {
    {.name = "producer_exits_0", .producer = {"exit", "0"}, .status = 0, .producer_notes = ""},
    {.name = "producer_exits_3", .producer = {"exit", "3"}, .status = 3, .producer_notes = ""},
    {.name = "producer_killed",
     .producer = {"hang"},
     .then = &kill_producer,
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
     .then = &signal_gauge,
     .signal = SIGINT,
     .status = 128 + SIGINT,
     .producer_notes = "got TERM\n"},
    {.name = "gauge_terminated",
     .producer = {"hang"},
     .then = &signal_gauge,
     .signal = SIGTERM,
     .status = 128 + SIGTERM,
     .producer_notes = "got TERM\n"},
    {.name = "gauge_hung_up",
     .producer = {"hang"},
     .then = &signal_gauge,
     .signal = SIGHUP,
     .status = 128 + SIGHUP,
     .producer_notes = "got TERM\n"},
    // Killed, the gauge can end nothing itself: its keeper ends the job.
    {.name = "gauge_killed",
     .producer = {"hang"},
     .then = &signal_gauge,
     .signal = SIGKILL,
     .status = 128 + SIGKILL,
     .producer_notes = "got TERM\n"},
    // The keeper killed, by SIGKILL or a signal it does not take: the
    // gauge, a subreaper too, ends what it left.
    {.name = "keeper_killed",
     .producer = {"hang"},
     .then = &signal_keeper,
     .signal = SIGKILL,
     .status = 125,
     .producer_notes = "got TERM\n",
     .message = "percent-gauge: the keeper of the job ended unexpectedly\n"},
    {.name = "keeper_signalled",
     .producer = {"hang"},
     .then = &signal_keeper,
     .signal = SIGUSR1,
     .status = 125,
     .producer_notes = "got TERM\n",
     .message = "percent-gauge: the keeper of the job ended unexpectedly\n"},
    // SIGKILL to the job's process group: the keeper, in a group of its
    // own, ends the rest.
    {.name = "group_killed",
     .producer = {"hang"},
     .then = &kill_group,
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
     .then = &stop_producer_then_signal_gauge,
     .signal = SIGTERM,
     .status = 128 + SIGTERM,
     .producer_notes = "got TERM\n"},
    {.name = "keeper_stopped",
     .producer = {"hang"},
     .then = &stop_keeper_then_signal_gauge,
     .signal = SIGTERM,
     .status = 128 + SIGTERM,
     .producer_notes = "got TERM\n"},
    {.name = "keeper_stopped_interrupted",
     .producer = {"hang"},
     .then = &stop_keeper_then_signal_gauge,
     .signal = SIGINT,
     .status = 128 + SIGINT,
     .producer_notes = "got TERM\n"},
    // A signal ignored when the gauge starts stays ignored, as under nohup.
    {.name = "interrupt_ignored_at_start",
     .producer = {"hang"},
     .then = &signal_gauge,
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
     .then = &signal_when_termed,
     .signal = SIGINT,
     .status = 128 + SIGINT,
     .producer_notes = "got TERM\n",
     .display_notes = "50\nexit\n"},
};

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
    if (e.then != nullptr && e.then->own_group)
        command.insert(command.begin(), "setsid");
    if (e.ignored_at_start != 0)
        command.insert(command.begin(),
                       {"env", "--ignore-signal=" + std::to_string(e.ignored_at_start)});
    child_process gauge(command, stdin_from::closed(), stdout_to::descriptor(terminal.terminal));
    if (e.then != nullptr) {
        ASSERT_TRUE(eventually(
            [&] {
                note_descendants(gauge.pid(), seen);
                if (e.then->once_termed)
                    return notes_of(producer_notes) == "got TERM\n";
                return display_notes.contents() == "50\n60\n100\n";
            },
            30s))
            << notes_of(producer_notes) << display_notes.contents() << gauge.error_output();
        e.then->act(e, gauge, producer_notes);
    }
    EXPECT_EQ(e.status, gauge_status(gauge, seen)) << gauge.error_output();
    // Where a signal of its own gives the status, the gauge dies by that
    // signal, as its default action would end it, so that a shell loop or a
    // program that runs it tells it from an exit with 128 and its number; a
    // producer killed gives the status a shell gives.
    bool by_its_signal =
        e.then != nullptr && e.then != &kill_producer && e.status == 128 + e.signal;
    EXPECT_EQ(by_its_signal ? std::optional<int>(e.signal) : std::nullopt,
              gauge.wait_for_signal(0ms));
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
    EXPECT_EQ(e.producer_notes, notes_of(producer_notes));
    if (e.then == nullptr || !e.then->display_may_end_early) {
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

struct unusual_job {
    const char *name;
    std::vector<std::string> variables;
    std::vector<std::string> arguments;
    bool on_terminal;
    // The producer leaves a child behind, which no subreaper ends under an
    // emulator.
    bool leaves_a_child = false;
    int status;
    std::string shown;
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
    // TERMINFO naming a folder without the entry is looked past, as the
    // terminal libraries look past it.
    {.name = "terminfo_folder_without_the_entry",
     .variables = {"TERMINFO=/nonexistent", "TERM=xterm", "NOTING_DISPLAY_NOTES=/dev/null"},
     .arguments = {"--display", "whiptail", "--", "printf", "status 00:00:01 100%%)| x\n"},
     .on_terminal = true,
     .status = 0,
     .shown = "",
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
     .shown = gauge_usage,
     .message = ""},
    {.name = "last_record_unended",
     .variables = {},
     .arguments = {"--display", "bar", "--", "printf",
                   "status 00:00:01  50%%)| x\nstatus 00:00:02  70%%)| y"},
     .on_terminal = false,
     .status = 0,
     .shown = "[##############......]  70%\n",
     .message = ""},
    // The producer's exit ends its records, though a child it left holds
    // its output open: the last one, unended, is shown.
    {.name = "last_record_unended_and_output_held",
     .variables = {},
     .arguments = {"--display", "bar", "--", "sh", "-c",
                   std::string("printf 'status 00:00:01  30%%)| x\\n'; sleep 0.6; ") +
                       "printf 'status 00:00:02  91%%)| done'; sleep 100 & exit 0"},
     .on_terminal = false,
     .leaves_a_child = true,
     .status = 0,
     .shown = "[##################..]  91%\n",
     .message = ""},
};

class gauge_unusual_job : public testing::TestWithParam<unusual_job> {};

TEST_P(gauge_unusual_job, ends_as_it_should_and_leaves_nothing_running)
{
    const unusual_job &j = GetParam();
    if (j.leaves_a_child && filter_is_emulated())
        GTEST_SKIP() << "left out under emulation: no subreaper there ends what the producer "
                        "leaves";
    process_set seen;
    pty terminal;
    child_process gauge(gauge_with(j.variables, j.arguments), stdin_from::closed(),
                        j.on_terminal ? stdout_to::descriptor(terminal.terminal) : stdout_to{});
    EXPECT_EQ(j.status, gauge_status(gauge, seen)) << gauge.error_output();
    EXPECT_EQ(j.message, gauge.error_output());
    if (j.on_terminal) {
        close(terminal.terminal);
        terminal.terminal = -1;
        std::string written = without_times(terminal.written());
        EXPECT_TRUE(written.size() >= std::string(j.shown).size() &&
                    written.compare(written.size() - std::string(j.shown).size(), std::string::npos,
                                    j.shown) == 0)
            << written;
    } else {
        std::string shown;
        while (std::optional<std::string> line = gauge.read_line())
            shown += *line + "\n";
        shown = without_times(shown);
        EXPECT_NE(std::string::npos, shown.find(j.shown)) << shown;
        if (!j.shown.empty()) {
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
    for (const char *exit_at : {"", "50"}) {
        SCOPED_TRACE(exit_at);
        process_set seen;
        temporary_file log;
        temporary_file producer_notes;
        temporary_file display_notes;
        pty terminal;
        // valgrind runs the gauge, and its keeper, which is a fork of it.
        // The Cancel's producer waits for a signal after its records: only
        // the Cancel ends its job, however slow valgrind makes it.
        std::vector<std::string> job =
            *exit_at == '\0'
                ? std::vector<std::string>{record_producer, producer_notes.path(), "300", "2000",
                                           "cr"}
                : std::vector<std::string>{noting_producer, producer_notes.path(), "hang"};
        job.insert(job.begin(), {"--display", "whiptail", "--"});
        std::vector<std::string> command =
            gauge_with({"NOTING_DISPLAY_NOTES=" + display_notes.path(),
                        std::string("NOTING_DISPLAY_EXIT_AT=") + exit_at},
                       job, {*valgrind, "--tool=memcheck", "--log-file=" + log.path()});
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

// The job's processes are found through /proc: where it shows none of them
// (here a file system over it, in a PID namespace of the test's own, which
// ends what is left with it), the gauge ends the programs it started, which
// it knows, says that it cannot see what they left, and gives 125 rather
// than name an errno of its own giving up.
TEST(gauge_ending, says_so_where_proc_shows_none_of_the_jobs_processes)
{
    if (filter_is_emulated())
        GTEST_SKIP() << "left out under emulation: no subreaper takes what the producer leaves";
    std::vector<std::string> command = pid_namespace();
    if (command.empty())
        return;
    temporary_file display_notes;
    temporary_file producer_notes;
    std::vector<std::string> gauge =
        gauge_with({"NOTING_DISPLAY_NOTES=" + display_notes.path(), "NOTING_DISPLAY_EXIT_AT=50"},
                   {"--display", "whiptail", "--", noting_producer, producer_notes.path(), "hang"});
    command.insert(command.end(), {"sh", "-c", "mount -t tmpfs none /proc && \"$@\"", "sh"});
    command.insert(command.end(), gauge.begin(), gauge.end());
    process_set seen;
    pty terminal;
    child_process job(command, stdin_from::closed(), stdout_to::descriptor(terminal.terminal));
    EXPECT_EQ(125, gauge_status(job, seen, 60s)) << job.error_output();
    EXPECT_NE(std::string::npos,
              job.error_output().find("percent-gauge: the keeper cannot end every process of the "
                                      "job: cannot see the job's processes in /proc\n"))
        << job.error_output();
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
}

// The gauge's command for a job in whiptail's test display, with the
// variables given, whose producer writes the record of 50% and then sleeps
// until it is ended.
std::vector<std::string> held_whiptail_job(const std::vector<std::string> &variables)
{
    return gauge_with(variables, {"--display", "whiptail", "--", "sh", "-c",
                                  "printf 'status 00:00:01  50%%)| x\\n'; exec sleep 100"});
}

// A display that changes the terminal's modes (here to echo and edit lines
// on the test's raw terminal) and outlives SIGTERM leaves them changed: they
// are put back as they were found, by the gauge, or by its keeper where the
// gauge was killed.
TEST(gauge_ending, puts_the_terminal_back_after_a_display_that_changed_it)
{
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        process_set seen;
        temporary_file display_notes;
        pty terminal;
        termios before{};
        ASSERT_EQ(0, tcgetattr(terminal.terminal, &before));
        child_process gauge(held_whiptail_job({"NOTING_DISPLAY_NOTES=" + display_notes.path(),
                                               "NOTING_DISPLAY_STTY=echo icanon"}),
                            stdin_from::closed(), stdout_to::descriptor(terminal.terminal));
        ASSERT_TRUE(eventually([&] { return display_notes.contents() == "50\n"; }, 30s))
            << gauge.error_output();
        termios changed{};
        ASSERT_EQ(0, tcgetattr(terminal.terminal, &changed));
        EXPECT_FALSE(same_modes(before, changed));
        // The keeper puts them back once it has ended the job: it is waited
        // for, as a process below the gauge, before they are read.
        note_descendants(gauge.pid(), seen);
        gauge.send_signal(sig);
        EXPECT_EQ(128 + sig, gauge_status(gauge, seen));
        EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
        termios after{};
        ASSERT_EQ(0, tcgetattr(terminal.terminal, &after));
        EXPECT_TRUE(same_modes(before, after));
    }
}

// The job's programs inherit their standard streams and nothing else of
// the gauge's or its keeper's: no pipe, socket, signalfd or pidfd, which
// would keep a reader waiting for an end that never comes.
TEST(gauge_job, inherits_only_its_standard_streams)
{
    process_set seen;
    temporary_file display_notes;
    pty terminal;
    child_process gauge(held_whiptail_job({"NOTING_DISPLAY_NOTES=" + display_notes.path()}),
                        stdin_from::closed(), stdout_to::descriptor(terminal.terminal));
    ASSERT_TRUE(eventually([&] { return display_notes.contents() == "50\n"; }, 30s))
        << gauge.error_output();
    note_descendants(gauge.pid(), seen);
    pid_t keeper = keeper_of(gauge.pid());
    // What the test's own caller left open passes to the gauge and its job,
    // as to any program: only what the gauge made is looked for.
    std::set<std::string> callers;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        callers.insert(std::filesystem::read_symlink(entry.path(), error).string());
    }
    std::vector<std::string> programs;
    std::vector<std::string> inherited;
    for (pid_t process : process_tree(keeper)) {
        if (process == keeper)
            continue;
        std::string command = read_file(proc_entry(process, "cmdline"));
        programs.push_back(command.substr(0, command.find('\0')));
        std::string folder = proc_entry(process, "fd");
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            std::error_code error;
            std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            if (std::stoi(entry.path().filename().string()) > 2 && !callers.contains(target) &&
                (target.rfind("pipe:", 0) == 0 || target.rfind("socket:", 0) == 0 ||
                 target.rfind("anon_inode:", 0) == 0))
                inherited.push_back(programs.back() + " " + entry.path().filename().string() + " " +
                                    target);
        }
    }
    // The filter, the display and the producer.
    EXPECT_EQ(3u, programs.size()) << testing::PrintToString(programs);
    EXPECT_EQ(std::vector<std::string>{}, inherited);
    gauge.send_signal(SIGTERM);
    EXPECT_EQ(128 + SIGTERM, gauge_status(gauge, seen));
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
}

// The bar's reader gone ends the job as SIGPIPE would end a program of a
// pipeline; where its caller ignored SIGPIPE, as a write that failed, as cat
// ends then, told once.
TEST(gauge_ending, ends_as_its_reader_gone_would_end_it)
{
    const struct {
        const char *name;
        const char *trap;
        int status;
        const char *message;
    } cases[] = {
        {"sigpipe", "", 128 + SIGPIPE, ""},
        {"sigpipe_ignored", "trap '' PIPE; ", 125,
         "percent-gauge: cannot write to the display: Broken pipe\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        process_set seen;
        child_process gauge(
            gauge_with(
                {},
                {"--display", "bar", "--", "sh", "-c",
                 std::string(
                     "for i in 10 20 30 40; do printf 'status 00:00:01 %3d%%)| x\\n' $i; ") +
                     "sleep 0.6; done"},
                {"bash", "-c",
                 std::string(c.trap) + "\"$@\" | head -c 1 >/dev/null; exit \"${PIPESTATUS[0]}\"",
                 "bash"}),
            stdin_from::closed());
        EXPECT_EQ(c.status, gauge_status(gauge, seen)) << gauge.error_output();
        EXPECT_EQ(c.message, gauge.error_output());
        EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
    }
}

} // namespace
