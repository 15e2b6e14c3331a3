// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// percent-gauge's displays on real pipes: a job that cannot start says why
// with a status of its own, and each display is started with its words and
// judged reached or not before it starts.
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
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

struct refusal {
    const char *name;
    std::vector<std::string> variables;
    std::vector<std::string> arguments;
    int status;
    std::string message;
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
     .message = "percent-gauge: no such display: gauge\n" + gauge_usage},
    {.name = "no_such_option",
     .variables = {},
     .arguments = {"--colour", "--", "/bin/true"},
     .status = 125,
     .message = "percent-gauge: no such option: --colour\n" + gauge_usage},
    {.name = "option_without_its_value",
     .variables = {},
     .arguments = {"--title"},
     .status = 125,
     .message = "percent-gauge: --title needs a value\n" + gauge_usage},
    {.name = "no_producer",
     .variables = {},
     .arguments = {"--display", "bar", "--"},
     .status = 125,
     .message = "percent-gauge: no producer to run\n" + gauge_usage},
    {.name = "title_too_long",
     .variables = {},
     .arguments = {"--title", std::string(4096, 't'), "--", "/bin/true"},
     .status = 125,
     .message = "percent-gauge: the title is too long\n" + gauge_usage},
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

// Without PERCENT_FILTER the filter is the one beside the gauge, or else
// the one on PATH; where there is neither, the gauge says where it looked.
TEST(gauge_start, finds_the_filter_beside_itself_or_says_where_it_looked)
{
    if (filter_is_emulated())
        GTEST_SKIP() << "left out under emulation: the filter beside the gauge would run "
                        "without its emulator";
    {
        process_set seen;
        child_process gauge(gauge_with({"PERCENT_FILTER="}, {"--display", "bar", "--", "printf",
                                                             "status 00:00:01  50%%)| x\n"}),
                            stdin_from::closed());
        EXPECT_EQ(0, gauge_status(gauge, seen)) << gauge.error_output();
        EXPECT_EQ("[##########..........]  50%\n", without_times(gauge.read_line().value_or("")));
    }
    scratch_folder scratch;
    std::filesystem::path alone = scratch.path / "percent-gauge";
    std::filesystem::copy_file(gauge_command().front(), alone);
    process_set seen;
    child_process gauge({"env", "PERCENT_FILTER=", "PATH=/nonexistent",
                         "DBUS_SESSION_BUS_ADDRESS=disabled:", alone.string(), "--display", "bar",
                         "--", "/bin/true"},
                        stdin_from::closed());
    EXPECT_EQ(125, gauge_status(gauge, seen));
    EXPECT_EQ("percent-gauge: cannot find percent-filter beside this program or on PATH; set "
              "PERCENT_FILTER to its command\n",
              gauge.error_output());
    // A sanitized gauge's leak check runs in a process of its own as it
    // exits.
    if constexpr (!percent_filter_sanitize) {
        EXPECT_EQ(process_set{}, seen);
    }
}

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
    EXPECT_EQ("[####################] 100%\n", without_times(shown));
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
    // Reached over the loopback, which a build's network namespace may
    // leave down.
    bool over_loopback = false;
};

void PrintTo(const display_form &row, std::ostream *out)
{
    *out << row.name;
}

const display_form display_forms[] = {
    {"local",
     [](long n, const std::string &) { return std::string(":").append(std::to_string(n)); }, true},
    {"local_with_a_screen",
     [](long n, const std::string &) {
         return std::string(":").append(std::to_string(n)).append(".0");
     },
     true},
    {"unix",
     [](long n, const std::string &) { return std::string("unix:").append(std::to_string(n)); },
     true},
    {"unix_elsewhere",
     [](long n, const std::string &) { return std::string("unix:").append(std::to_string(n + 1)); },
     false},
    {"local_elsewhere",
     [](long n, const std::string &) { return std::string(":").append(std::to_string(n + 1)); },
     false},
    {"a_path", [](long, const std::string &path) { return path; }, true},
    {"a_path_elsewhere", [](long, const std::string &path) { return path + "x"; }, false},
    {"localhost",
     [](long n, const std::string &) {
         return std::string("localhost:").append(std::to_string(n));
     },
     true, true},
    {"an_address",
     [](long n, const std::string &) {
         return std::string("127.0.0.1:").append(std::to_string(n));
     },
     true, true},
    {"an_address_elsewhere",
     [](long n, const std::string &) {
         return std::string("127.0.0.1:").append(std::to_string(n + 1));
     },
     false},
    // A name server is not asked: a host by name is taken as reached.
    {"a_host_by_name",
     [](long n, const std::string &) {
         return std::string("host.invalid:").append(std::to_string(n));
     },
     true},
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

    if (row.over_loopback) {
        int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int reached = connect(probe, reinterpret_cast<sockaddr *>(&in4), sizeof in4);
        int error = errno;
        close(probe);
        if (reached != 0) {
            skip_or_fail(std::string("the loopback cannot be reached here, as in a build's "
                                     "network namespace: ") +
                         strerror(error));
            return;
        }
    }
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

// The states of the terminal's own progress that a job's output holds, in
// order, each once where it is written again: "3" for indeterminate, "1"
// for the figure, "4" for a stall, "2;N" for a failed end at N, "0" for
// none.
std::string tab_states(const std::string &written)
{
    static const std::regex progress("\033\\]9;4;([0-9])(;[0-9]+)?\033\\\\");
    std::string states;
    std::string last;
    for (auto match = std::sregex_iterator(written.begin(), written.end(), progress);
         match != std::sregex_iterator(); ++match) {
        std::string state = (*match)[1].str();
        if (state == "2")
            state += (*match)[2].str();
        if (state != last)
            states += (states.empty() ? "" : " ") + state;
        last = state;
    }
    return states;
}

// Where the terminal draws its own progress, the bar sets it through the
// job's states: indeterminate until the first figure, the figure, paused
// in a stall, and at the end none, or an error at the last figure, left for
// the terminal to show.
TEST(gauge_tab_progress, follows_the_job_through_its_states)
{
    const struct {
        const char *name;
        std::string producer;
        int status;
        const char *states;
    } cases[] = {
        {"done",
         "printf 'status 00:00:01  50%%)| x\\n'; sleep 1.2; "
         "printf 'status 00:00:02 100%%)| x\\n'",
         0, "3 1 0"},
        {"failed", "printf 'status 00:00:01  50%%)| x\\n'; sleep 1.2; exit 3", 3, "3 1 2;50"},
        {"stalled",
         "printf 'status 00:00:01  50%%)| x\\n'; sleep 11.5; "
         "printf 'status 00:00:02 100%%)| x\\n'",
         0, "3 1 4 1 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        process_set seen;
        pty terminal;
        child_process gauge(gauge_with({"TERM_PROGRAM=WezTerm"},
                                       {"--display", "bar", "--", "sh", "-c", c.producer}),
                            stdin_from::closed(), stdout_to::descriptor(terminal.terminal));
        EXPECT_EQ(c.status, gauge_status(gauge, seen)) << gauge.error_output();
        close(terminal.terminal);
        terminal.terminal = -1;
        EXPECT_EQ(c.states, tab_states(terminal.written()));
        EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
    }
}

// A gauge killed by SIGKILL leaves no progress on the tab: its keeper takes
// it off.
TEST(gauge_tab_progress, is_taken_off_when_the_gauge_is_killed)
{
    process_set seen;
    pty terminal;
    child_process gauge(gauge_with({"TERM_PROGRAM=WezTerm"},
                                   {"--display", "bar", "--", "sh", "-c",
                                    "printf 'status 00:00:01  50%%)| x\\n'; exec sleep 100"}),
                        stdin_from::closed(), stdout_to::descriptor(terminal.terminal));
    // What reached the terminal so far, read as it comes.
    std::string written;
    ASSERT_TRUE(eventually(
        [&] {
            note_descendants(gauge.pid(), seen);
            char bytes[4096];
            pollfd ready{terminal.controller, POLLIN, 0};
            while (poll(&ready, 1, 0) > 0) {
                ssize_t count = read(terminal.controller, bytes, sizeof bytes);
                if (count <= 0)
                    break;
                written.append(bytes, static_cast<size_t>(count));
            }
            return tab_states(written) == "3 1";
        },
        30s));
    gauge.send_signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, gauge_status(gauge, seen));
    EXPECT_TRUE(eventually([&] { return processes_left(seen).empty(); }, 30s));
    close(terminal.terminal);
    terminal.terminal = -1;
    EXPECT_EQ("3 1 0", tab_states(written + terminal.written()));
}

// In a log, the bar writes a line for each change of the figure, with the
// job's times, and one when a stall begins.
TEST(gauge_in_a_log, tells_the_times_with_each_figure_and_a_stall_once)
{
    process_set seen;
    const std::string producer = "printf 'status 00:00:01  50%%)| x\\n'; sleep 11.5; "
                                 "printf 'status 00:00:02 100%%)| x\\n'";
    child_process gauge(gauge_with({}, {"--display", "bar", "--", "sh", "-c", producer}),
                        stdin_from::closed());
    EXPECT_EQ(0, gauge_status(gauge, seen)) << gauge.error_output();
    std::vector<std::string> lines;
    while (std::optional<std::string> line = gauge.read_line())
        lines.push_back(*line);
    ASSERT_EQ(3u, lines.size()) << testing::PrintToString(lines);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[#+\.+\]  50%  0:0[01] elapsed\n)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(R"(\[#+\.+\]  50%  0:1[01] elapsed, no progress for 0:1[01]\n)")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\[#+\] 100%  0:1[12] elapsed\n)")))
        << lines[2];
}

// A steady job's times, as the bar's lines in a log tell them as they come:
// the time elapsed within two seconds of the test's own clock, and, past
// half way, the time left within a third of the truth and a second's
// rounding. Its figure then falls back, and the time left is told again
// only once it has moved twice over 3 s.
TEST(gauge_in_a_log, tells_a_steady_jobs_times_and_starts_again_where_it_falls_back)
{
    process_set seen;
    // 0% to 100% over 10 s, then 10%, 20%, 30% and 40% 2 s apart.
    const std::string producer =
        "i=0; while [ $i -le 100 ]; do printf 'status 00:00:01 %3d%%)| x\\n' $i; "
        "i=$((i + 5)); sleep 0.5; done; for i in 10 20 30 40; do "
        "printf 'status 00:00:01 %3d%%)| x\\n' $i; sleep 2; done";
    child_process gauge(gauge_with({}, {"--display", "bar", "--", "sh", "-c", producer}),
                        stdin_from::closed());
    auto started = std::chrono::steady_clock::now();
    const std::regex told(
        R"(\] +([0-9]+)%  ([0-9]+):([0-9]+) elapsed(, about ([0-9]+):([0-9]+) left)?\n)");
    std::vector<std::string> after_falling;
    bool fell = false;
    int last = -1;
    while (std::optional<std::string> line = gauge.read_line(30s)) {
        note_descendants(gauge.pid(), seen);
        double clock =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(*line, m, told)) << *line;
        int percent = std::stoi(m[1]);
        double elapsed = (std::stoi(m[2]) * 60) + std::stoi(m[3]);
        EXPECT_NEAR(clock, elapsed, 2.0) << *line;
        fell = fell || percent < last;
        last = percent;
        if (fell) {
            after_falling.push_back(m[4].str());
        } else if (percent >= 50 && percent < 100) {
            ASSERT_TRUE(m[4].matched) << *line;
            double left = (std::stoi(m[5]) * 60) + std::stoi(m[6]);
            double truth = (100 - percent) / 10.0;
            EXPECT_NEAR(truth, left, (truth / 3) + 1) << *line;
        }
    }
    EXPECT_EQ(0, gauge_status(gauge, seen)) << gauge.error_output();
    // 10% and 20% tell none; 30%, two moves and 4 s on, and 40% do.
    ASSERT_EQ(4u, after_falling.size());
    EXPECT_EQ("", after_falling[0]);
    EXPECT_EQ("", after_falling[1]);
    EXPECT_NE("", after_falling[2]);
    EXPECT_NE("", after_falling[3]);
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
}

} // namespace
