// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The tools that some process tests run the filter under.
#pragma once

#include "built_filter.h"
#include "child_process.h"
#include "filter_command.h"
#include "path_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

// Skips the test, saying why, or fails it in a build that requires its
// tools (as CI does); the caller then returns at once.
inline void skip_or_fail(const std::string &why)
{
    if (percent_filter_require_tools)
        ADD_FAILURE() << why << ", and this build requires it";
    else
        [&] { GTEST_SKIP() << why; }();
}

// True, with the test skipped or failed, where one of the programs is not
// installed; the caller then returns at once.
inline bool missing_tools(const std::vector<std::string> &names)
{
    auto missing = std::ranges::find_if(
        names, [](const std::string &name) { return !find_program(name).has_value(); });
    if (missing == names.end())
        return false;
    skip_or_fail(*missing + " is not installed");
    return true;
}

// The first line of what strace says when it cannot trace a program here,
// such as "strace: ptrace(PTRACE_TRACEME, ...): Operation not permitted";
// nothing when it can.
inline std::string strace_refusal(const std::string &strace)
{
    child_process probe({strace, "-qq", "-o", "/dev/null", "true"});
    if (probe.wait_for_exit() == 0)
        return "";
    std::string said = probe.error_output();
    return said.substr(0, said.find('\n'));
}

// The path of a tool that watches the filter, such as strace. When it is
// missing, or is strace and may not trace, the test is skipped, or failed in
// a build that requires its tools (as CI does), and the caller returns at
// once. Under an emulator the test is skipped, saying why: the tool would
// watch the emulator, whose system calls and allocations are not the
// filter's.
inline std::optional<std::string> needed_tool(const std::string &name)
{
    if (filter_is_emulated()) {
        [&] {
            GTEST_SKIP() << "left out under emulation: " << name
                         << " would watch the emulator, not the filter";
        }();
        return std::nullopt;
    }
    std::optional<std::string> path = find_program(name);
    if (!path)
        skip_or_fail(name + " is not installed");
    if (!path || name != "strace")
        return path;
    // strace needs ptrace(2), which a container's seccomp profile or Yama's
    // ptrace_scope may deny: the tests are then left out with its own words.
    static const std::string refusal = strace_refusal(*path);
    if (refusal.empty())
        return path;
    skip_or_fail("strace cannot trace here: " + refusal);
    return std::nullopt;
}
