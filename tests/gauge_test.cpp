// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The programs that put the filter's lines on a progress gauge: the adapter
// that turns report lines into whole percentages, and the plain terminal bar.
#include "built_filter.h"
#include "child_process.h"

#include "system_call.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::string gauge_percent = std::string(examples_folder) + "/gauge-percent";
const std::string terminal_bar = std::string(examples_folder) + "/terminal-bar";

// Each line is read back before the next is written, with the pipe still
// open, so a line that waits in a buffer fails the test. A line that gives
// nothing is followed by one that does, which must come out alone.
TEST(gauge_percent, gives_one_whole_percentage_per_report_line_at_once)
{
    using namespace std::string_literals;
    const struct {
        std::string line;
        const char *percent;
    } cases[] = {
        {"[P 0.226000]", "22"},
        // 0.29 * 100 is 28.999... in binary floating point.
        {"[P 0.290000]", "29"},
        {"[P 0.000000]", "0"},
        {"[P 0.009999]", "0"},
        {"[P 1.000000]", "100"},
        {"[P 1.500000]", "100"},
        {"[P 007.000000]", "100"},
        {"[P 1000000000000000000000000000000.000000]", "100"},
        {"[P -0.030000]", "0"},
        {"[P -0.000000]", "0"},
        {"[P inf]", "100"},
        {"[P -inf]", "0"},
        {"[P nan]", "0"},
        {"[P -nan]", "0"},
        // The longest report line, -DBL_MAX's, and a line one character
        // longer.
        {"[P -1" + std::string(308, '0') + ".000000]", "0"},
        {"[P 1" + std::string(310, '0') + ".000000]", nullptr},
        {"[P " + std::string(1000000, '1') + ".000000]", nullptr},
        // The shell's read drops NUL bytes.
        {"[P 0.2\0"
         "5\0"
         "0000]"s,
         "25"},
        {"status 00:00:01 42%)| 3.1 MiB of 14 MiB", nullptr},
        {"[P 0.5]", nullptr},
        {"[P 1x.000000]", nullptr},
        {"[P .000000]", nullptr},
        {"P 0.220000", nullptr},
        {"", nullptr},
    };
    child_process adapter({gauge_percent});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.substr(0, 80));
        adapter.write_input(c.line + "\n");
        if (c.percent == nullptr)
            adapter.write_input("[P 0.420000]\n");
        EXPECT_EQ(std::string(c.percent == nullptr ? "42" : c.percent) + "\n", adapter.read_line());
    }
    adapter.close_input();
    EXPECT_TRUE(eventually([&] { return !adapter.running(); }, 10s));
    EXPECT_EQ("", adapter.error_output());
}

// In a log each line is written as it is made: it is read back before the
// next percentage is written, with the pipe still open.
TEST(terminal_bar, writes_each_line_of_a_log_at_once)
{
    child_process bar({terminal_bar});
    bar.write_input("45\n");
    EXPECT_EQ("[#########...........]  45%\n", bar.read_line());
    bar.write_input("100\n");
    EXPECT_EQ("[####################] 100%\n", bar.read_line());
    bar.close_input();
    EXPECT_TRUE(eventually([&] { return !bar.running(); }, 10s));
    EXPECT_EQ("", bar.error_output());
}

// A terminal of the test's own: the bar's standard output is the pty's
// terminal side, raw, so that its bytes reach the test unchanged.
struct pty {
    int controller = -1;
    int terminal = -1;
    pty()
    {
        controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        check(controller >= 0 && grantpt(controller) == 0 && unlockpt(controller) == 0, "pty");
        terminal = open(ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
        check(terminal >= 0, "open pty");
        termios raw{};
        check(tcgetattr(terminal, &raw) == 0, "tcgetattr");
        cfmakeraw(&raw);
        check(tcsetattr(terminal, TCSANOW, &raw) == 0, "tcsetattr");
    }
    ~pty()
    {
        close(controller);
        if (terminal >= 0)
            close(terminal);
    }
    pty(const pty &) = delete;
    pty &operator=(const pty &) = delete;
    // All that the terminal side was given, once every writer has gone.
    std::string written()
    {
        close(terminal);
        terminal = -1;
        std::string bytes;
        char buffer[4096];
        for (ssize_t got; (got = read(controller, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, static_cast<std::size_t>(got));
        return bytes;
    }
};

enum class output : std::uint8_t { log, terminal };

struct bar_case {
    const char *name;
    output to;
    // The variables the bar is started with, beside PATH.
    std::vector<std::string> environment;
    const char *written;
};

void PrintTo(const bar_case &c, std::ostream *out)
{
    *out << c.name;
}

// The bar of 45 and of 100 percent, and the sequences of a tab's progress.
#define BAR_45 "[#########...........]  45%"
#define BAR_8 "[#...................]   8%"
#define BAR_100 "[####################] 100%"
#define TAB(n) "\033]9;4;1;" #n "\033\\"
#define TAB_CLEARED "\033]9;4;0\033\\"

const bar_case bar_cases[] = {
    {"log", output::log, {}, BAR_45 "\n" BAR_8 "\n" BAR_100 "\n"},
    {"terminal",
     output::terminal,
     {"TERM=xterm-256color"},
     "\r" BAR_45 "\r" BAR_45 "\r" BAR_8 "\r" BAR_100 "\n"},
    {"terminal_drawing_tab_progress",
     output::terminal,
     {"TERM=xterm-256color", "TERM_PROGRAM=WezTerm"},
     "\r" BAR_45 TAB(45) "\r" BAR_45 TAB(45) "\r" BAR_8 TAB(8) "\r" BAR_100 TAB(100) TAB_CLEARED
     "\n"},
    {"such_a_terminal_in_tmux",
     output::terminal,
     {"TERM=tmux-256color", "TERM_PROGRAM=WezTerm", "TMUX=/tmp/tmux-0/default,1,0"},
     "\r" BAR_45 "\r" BAR_45 "\r" BAR_8 "\r" BAR_100 "\n"},
    {"such_a_terminal_in_screen",
     output::terminal,
     {"TERM=screen", "WT_SESSION=1", "STY=1.pts-0"},
     "\r" BAR_45 "\r" BAR_45 "\r" BAR_8 "\r" BAR_100 "\n"},
    {"konsole_too_old",
     output::terminal,
     {"TERM=xterm-256color", "KONSOLE_VERSION=251203"},
     "\r" BAR_45 "\r" BAR_45 "\r" BAR_8 "\r" BAR_100 "\n"},
};

class terminal_bar_output : public testing::TestWithParam<bar_case> {};

// The same percentages on each: a repeat, a zero-padded figure (not octal),
// lines to skip (too large, not a number, too long), and the end.
TEST_P(terminal_bar_output, gives_exactly_these_bytes)
{
    const bar_case &c = GetParam();
    std::vector<std::string> command = {"env"};
    command.insert(command.end(), c.environment.begin(), c.environment.end());
    command.push_back(terminal_bar);
    pty terminal;
    child_process bar(command, stdin_from::pipe(),
                      c.to == output::terminal ? stdout_to::descriptor(terminal.terminal)
                                               : stdout_to::pipe());
    bar.write_input("45\n45\n08\n101\nx\n" + std::string(100000, '0') + "1\n100\n");
    bar.close_input();
    EXPECT_EQ(0, bar.wait_for_exit());
    std::string written;
    if (c.to == output::terminal) {
        written = terminal.written();
    } else {
        while (std::optional<std::string> line = bar.read_line())
            written += *line;
    }
    EXPECT_EQ(c.written, written);
    EXPECT_EQ("", bar.error_output());
}

INSTANTIATE_TEST_SUITE_P(table, terminal_bar_output, ::testing::ValuesIn(bar_cases),
                         ::testing::PrintToStringParamName());

// Interrupted, the bar takes the tab's progress away and ends its line.
TEST(terminal_bar, clears_the_tabs_progress_when_interrupted)
{
    pty terminal;
    child_process bar({"env", "TERM=xterm-256color", "TERM_PROGRAM=ghostty", terminal_bar},
                      stdin_from::pipe(), stdout_to::descriptor(terminal.terminal));
    bar.write_input("45\n");
    // Drawn, then interrupted in its next read.
    std::string seen;
    char buffer[256];
    EXPECT_TRUE(eventually(
        [&] {
            pollfd ready = {terminal.controller, POLLIN, 0};
            if (poll(&ready, 1, 0) > 0) {
                ssize_t got = read(terminal.controller, buffer, sizeof buffer);
                if (got > 0)
                    seen.append(buffer, static_cast<std::size_t>(got));
            }
            return seen == "\r" BAR_45 TAB(45);
        },
        10s))
        << seen;
    bar.send_signal(SIGINT);
    EXPECT_EQ(130, bar.wait_for_exit());
    EXPECT_EQ(TAB_CLEARED "\n", terminal.written());
}

} // namespace
