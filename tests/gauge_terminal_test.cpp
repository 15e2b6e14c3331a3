// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// percent-gauge in a real terminal, tmux's: the README's command reaches
// 100% in whiptail's gauge and ends by itself, and so does dialog's; the
// terminal's interrupt and quit keys end the job at whiptail's gauge, which
// turns them off, and leave the terminal as it was; Ctrl-Z stops the whole
// job and fg resumes it; keys typed at whiptail's gauge reach the shell.
#include "gauge_job.h"
#include "needed_tool.h"
#include "proc.h"
#include "read_file.h"
#include "system_call.h"
#include "terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The command of the README's block that the marker names, as CI reads it:
// with marked_block of scripts/lib.sh.
std::string readme_command(const std::string &marker)
{
    std::string top = std::string(tests_folder) + "/..";
    child_process reader({"bash", "-c",
                          ". \"$1/scripts/lib.sh\" && marked_block \"$1/README.md\" \"$2\"", "bash",
                          top, marker},
                         stdin_from::closed());
    std::string command = reader.read_line().value_or("");
    reader.wait_for_exit();
    return command.substr(0, command.find('\n'));
}

// The gauge under test as a shell command, with the job's variables.
std::string gauge_words()
{
    return "env " + quoted_words(job_variables()) + " " + quoted_words(gauge_command());
}

// What the shell says once the gauge has ended. The shell then waits as the
// pane's process, so that tmux, which may drop the last output of a pane
// whose process has exited, shows it.
const std::string said_after = "; echo \"ended with $?\"";
const std::string and_wait = "; exec sleep 1000";

// The figure in the middle of a gauge's row.
const char *const gauge_on_the_way = "  [1-9][0-9]?%  ";
const char *const gauge_at_100 = "  100%  ";
// The job's times in the display's text, once the time left can be told.
const char *const times_on_the_way = "[0-9]:[0-9][0-9] elapsed, about [0-9]:[0-9][0-9] left";

// The README's command, whiptail being the default on a terminal: it shows
// a figure on the way, reaches 100% and ends by itself with status 0.
TEST(gauge_in_terminal, the_readmes_command_reaches_100_percent_and_ends)
{
    if (missing_tools({"tmux", "whiptail", "setpriv"}))
        return;
    std::string command = readme_command("a test runs the command of this block in a terminal");
    ASSERT_EQ(0u, command.rfind("build/percent-gauge ", 0)) << command;
    command = "cd " + quoted(std::string(tests_folder) + "/..") + " && " + gauge_words() +
              command.substr(command.find(' ')) + said_after + and_wait;
    terminal tty;
    process_set seen;
    tty.run(command);
    EXPECT_TRUE(tty.shows(gauge_on_the_way, seen)) << tty.last_screen();
    EXPECT_TRUE(tty.shows(times_on_the_way, seen)) << tty.last_screen();
    EXPECT_TRUE(tty.shows(gauge_at_100, seen)) << tty.last_screen();
    EXPECT_TRUE(tty.shows("ended with 0", seen)) << tty.last_screen();
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
}

// A job in dialog with the options given, eleven records a quarter of a
// second apart.
void run_in_dialog(terminal &tty, const std::string &options)
{
    tty.run(gauge_words() + " --display dialog " + options + "-- " +
            quoted_words({record_producer, tty.notes(), "11", "250000", "lf"}) + said_after +
            and_wait);
}

// That it reached 100% and ended with 0, its producer never held back, and
// left nothing running.
void expect_dialog_job_whole(terminal &tty, process_set &seen)
{
    EXPECT_TRUE(tty.shows(gauge_at_100, seen)) << tty.last_screen();
    EXPECT_TRUE(tty.shows("ended with 0", seen)) << tty.last_screen();
    EXPECT_EQ("full 0\n", tty.notes_written());
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
}

TEST(gauge_in_terminal, dialogs_gauge_reaches_100_percent_and_ends)
{
    if (missing_tools({"tmux", "dialog", "setpriv"}))
        return;
    terminal tty;
    process_set seen;
    run_in_dialog(tty, "");
    expect_dialog_job_whole(tty, seen);
}

// What the producer writes to its standard error, which is the display's
// terminal, would be drawn over the display and lost with its screen: it is
// kept, and written once the display has closed.
TEST(gauge_in_terminal, shows_the_producers_errors_once_whiptail_has_closed)
{
    if (missing_tools({"tmux", "whiptail", "setpriv"}))
        return;
    terminal tty;
    process_set seen;
    tty.run(gauge_words() + " --display whiptail -- sh -c " +
            quoted("echo 'a warning of the producer' >&2; exec \"$0\" \"$@\"") + " " +
            quoted_words({record_producer, tty.notes(), "11", "100000", "lf"}) + said_after +
            and_wait);
    EXPECT_TRUE(tty.shows("a warning of the producer\\s+ended with 0", seen)) << tty.last_screen();
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
}

// A title that dialog would read as its own option, its escape or a stream
// to write to is shown as a title all the same, and the job runs whole.
class gauge_in_terminal_title : public testing::TestWithParam<const char *> {};

TEST_P(gauge_in_terminal_title, is_shown_in_dialog_as_a_title)
{
    if (missing_tools({"tmux", "dialog", "setpriv"}))
        return;
    terminal tty;
    process_set seen;
    run_in_dialog(tty, "--title " + quoted(GetParam()) + " ");
    EXPECT_TRUE(tty.shows(std::string("\\S ") + GetParam() + " \\S", seen)) << tty.last_screen();
    expect_dialog_job_whole(tty, seen);
}

INSTANTIATE_TEST_SUITE_P(table, gauge_in_terminal_title,
                         ::testing::Values("--help", "--version", "--stdout", "--"));

// An interactive shell in the pane, at its prompt.
void start_shell(terminal &tty, process_set &seen)
{
    // The shell is the pane's own process, whatever shell tmux runs the
    // command with: what the test watches is the job below it. No job
    // leaves a core file, as one that SIGQUIT ends might.
    tty.run("ulimit -c 0; exec env PS1='$ ' bash --norc --noprofile -i");
    ASSERT_TRUE(tty.shows(R"((^|\n)\$ *\n)", seen)) << tty.last_screen();
}

// A key that ends the job, and how: its status, and what the producer
// notes, as in a plain pipeline, where the terminal signals it too.
struct ending_key {
    const char *name;
    const char *key;
    const char *status;
    const char *producer_notes;
};

std::ostream &operator<<(std::ostream &out, const ending_key &row)
{
    return out << row.name;
}

class gauge_in_terminal_keys : public testing::TestWithParam<ending_key> {};

// whiptail's gauge turns the interrupt and quit keys off; each ends the job
// all the same, as its signal does, and the terminal's modes and its screen
// are back.
TEST_P(gauge_in_terminal_keys, at_whiptails_gauge_end_the_job)
{
    if (missing_tools({"tmux", "whiptail", "setpriv"}))
        return;
    const ending_key &row = GetParam();
    terminal tty;
    process_set seen;
    // The job is one of an interactive shell's, as at a prompt: the keys
    // reach its process group, not the shell.
    start_shell(tty, seen);
    tty.keys(
        {gauge_words() + " -- " + quoted_words({noting_producer, tty.notes(), "hang"}), "Enter"});
    ASSERT_TRUE(tty.shows(gauge_at_100, seen)) << tty.last_screen();
    tty.keys({row.key});
    // The shell drops the rest of a line whose job a key ended: what it is
    // to say comes on a line of its own.
    tty.keys({"echo \"ended with $?\"; stty -a", "Enter"});
    EXPECT_TRUE(tty.shows(std::string("ended with ") + row.status, seen)) << tty.last_screen();
    EXPECT_TRUE(tty.shows("intr = \\^C; quit = \\^\\\\;", seen)) << tty.last_screen();
    EXPECT_TRUE(tty.shows("susp = \\^Z;", seen)) << tty.last_screen();
    EXPECT_TRUE(tty.shows(" icanon ", seen)) << tty.last_screen();
    EXPECT_TRUE(tty.shows(" echo ", seen)) << tty.last_screen();
    // The screen is the shell's again, not whiptail's.
    EXPECT_EQ("0\n", tty.tmux({"display-message", "-p", "#{alternate_on}"}));
    EXPECT_EQ(row.producer_notes, notes_of_text(tty.notes_written()));
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
}

INSTANTIATE_TEST_SUITE_P(table, gauge_in_terminal_keys,
                         testing::Values(ending_key{"ctrl_c", "C-c", "130", "got INT\n"},
                                         ending_key{"ctrl_backslash", "C-\\", "131", ""}),
                         testing::PrintToStringParamName());

// A display, and its figure on the way and at the end.
struct stopped_display {
    const char *name;
    const char *on_the_way;
    const char *at_the_end;
};

std::ostream &operator<<(std::ostream &out, const stopped_display &row)
{
    return out << row.name;
}

class gauge_in_terminal_stop : public testing::TestWithParam<stopped_display> {};

// The job is the shell's, as a plain pipeline is: Ctrl-Z stops all of it,
// the shell has the terminal with its own modes, and fg lets the job run on
// to its end, whiptail's gauge too, which turns the key off.
TEST_P(gauge_in_terminal_stop, ctrl_z_stops_the_job_and_fg_resumes_it)
{
    const stopped_display &row = GetParam();
    if (missing_tools({"tmux", "bash", "setpriv"}) ||
        (std::string(row.name) != "bar" && missing_tools({row.name})))
        return;
    terminal tty;
    process_set seen;
    start_shell(tty, seen);
    tty.keys({gauge_words() + " --display " + row.name + " -- " +
                  quoted_words({record_producer, tty.notes(), "21", "250000", "lf"}),
              "Enter"});
    ASSERT_TRUE(tty.shows(row.on_the_way, seen)) << tty.last_screen();
    tty.keys({"C-z"});
    ASSERT_TRUE(tty.shows("Stopped", seen)) << tty.last_screen();
    // Every process of the job is stopped. The keeper leads a process group
    // of its own, which the terminal's keys do not reach: it waits.
    std::vector<std::string> running;
    EXPECT_TRUE(eventually(
        [&] {
            running.clear();
            for (pid_t process : seen) {
                if (getpgid(process) == process && process != tty.pane())
                    continue;
                std::string status = read_file(proc_entry(process, "status"));
                std::size_t state = status.find("State:\t");
                if (process != tty.pane() && state != std::string::npos &&
                    status.compare(state + 7, 1, "T") != 0 &&
                    status.compare(state + 7, 1, "Z") != 0)
                    running.push_back(std::to_string(process));
            }
            return running.empty();
        },
        10s))
        << testing::PrintToString(running);
    tty.keys({"clear; stty -a", "Enter"});
    EXPECT_TRUE(tty.shows(" icanon [^\n]* echo ", seen)) << tty.last_screen();
    tty.keys({"clear; fg", "Enter"});
    EXPECT_TRUE(tty.shows(row.at_the_end, seen)) << tty.last_screen();
    tty.keys({"echo \"ended with $?\"", "Enter"});
    EXPECT_TRUE(tty.shows("\nended with 0\n", seen)) << tty.last_screen();
    EXPECT_EQ("full 0\n", tty.notes_written());
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
}

INSTANTIATE_TEST_SUITE_P(table, gauge_in_terminal_stop,
                         testing::Values(stopped_display{"bar", R"(\] +[1-9][0-9]?%)",
                                                         R"(\] 100%  [0-9:]+ elapsed *\n\$ *\n)"},
                                         stopped_display{"whiptail", gauge_on_the_way,
                                                         R"((^|\n)\$ *\n)"}),
                         testing::PrintToStringParamName());

// Keys typed while whiptail's gauge is drawn are the shell's once the job
// has ended, as with a plain pipeline.
TEST(gauge_in_terminal, keys_typed_ahead_at_whiptails_gauge_reach_the_shell)
{
    if (missing_tools({"tmux", "bash", "setpriv", "whiptail"}))
        return;
    terminal tty;
    process_set seen;
    start_shell(tty, seen);
    tty.keys({gauge_words() + " -- " +
                  quoted_words({record_producer, tty.notes(), "11", "250000", "lf"}),
              "Enter"});
    ASSERT_TRUE(tty.shows(gauge_on_the_way, seen)) << tty.last_screen();
    tty.keys({"echo typed\" \"ahead", "Enter"});
    EXPECT_TRUE(tty.shows("\ntyped ahead\n", seen)) << tty.last_screen();
    EXPECT_EQ("full 0\n", tty.notes_written());
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
}

} // namespace
