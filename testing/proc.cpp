// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "proc.h"

#include <fstream>

// Reads what /proc shows of a process, through paths built here. The entries are opened anew on
// every call, so an answer is a snapshot that may be out of date at once. A process that has gone
// gives no error but an empty answer: no children, -1, nothing or an empty string.
std::string proc_entry(pid_t pid, const std::string &name)
{
    return "/proc/" + std::to_string(pid) + "/" + name;
}

std::vector<pid_t> process_tree(pid_t root)
{
    std::vector<pid_t> tree = {root};
    // The vector is the queue as well as the result, so the loop also reaches the children it
    // appends. An index stays valid when push_back moves the elements.
    for (std::size_t i = 0; i < tree.size(); i++) {
        std::ifstream children(
            proc_entry(tree[i], "task/" + std::to_string(tree[i]) + "/children"));
        for (pid_t child; children >> child;)
            tree.push_back(child);
    }
    return tree;
}

long status_kib(pid_t pid, const std::string &field)
{
    std::ifstream status(proc_entry(pid, "status"));
    // The colon rules out longer names that begin alike, and stol skips the blanks and stops
    // before the unit.
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

std::optional<long> current_system_call(pid_t pid)
{
    // A number and the call's arguments, "running", or nothing at all when
    // the reader may not trace the process.
    std::ifstream file(proc_entry(pid, "syscall"));
    std::string word;
    if (!(file >> word))
        return std::nullopt;
    if (word.find_first_not_of("-0123456789") != std::string::npos)
        return -1;
    return std::stol(word);
}

std::string kernel_wait_channel(pid_t pid)
{
    std::string channel;
    std::ifstream(proc_entry(pid, "wchan")) >> channel;
    return channel == "0" ? "" : channel;
}
