// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "descendants.h"

#include "eventually.h"
#include "proc.h"
#include "read_file.h"

#include <algorithm>

#include <signal.h>

using namespace std::chrono_literals;

// Only adds to the set, so that calls repeated while the root runs also keep the processes that
// later lose their parent and no longer show below it.
void note_descendants(pid_t root, process_set &seen)
{
    for (pid_t process : process_tree(root))
        if (process != root)
            seen.insert(process);
}

namespace {

// Whether a process has not ended: /proc shows it, and not as a zombie.
bool is_alive(pid_t process)
{
    std::string status = read_file(proc_entry(process, "status"));
    std::size_t state = status.find("State:\t");
    return state != std::string::npos && status.compare(state + 7, 1, "Z") != 0;
}

} // namespace

std::vector<std::string> living(const process_set &processes)
{
    std::vector<std::string> alive;
    for (pid_t process : processes) {
        if (!is_alive(process))
            continue;
        std::string command = read_file(proc_entry(process, "cmdline"));
        std::replace(command.begin(), command.end(), '\0', ' ');
        alive.push_back(std::to_string(process) + ": " + command);
    }
    return alive;
}

std::vector<std::string> processes_left(const process_set &seen)
{
    std::vector<std::string> left;
    // The outcome is ignored because `left` holds the list of the last poll either way.
    eventually(
        [&] {
            left = living(seen);
            return left.empty();
        },
        10s);
    return left;
}

void end_living(const process_set &processes)
{
    for (pid_t process : processes)
        if (is_alive(process))
            kill(process, SIGKILL);
}
