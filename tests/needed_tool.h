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

// What valgrind says when it cannot start here, with the versions of the C
// library and of its debugging symbols where they differ, as after an
// upgrade of the one alone, which keeps valgrind from setting up its
// redirections; nothing when it starts.
inline std::string valgrind_refusal(const std::string &valgrind)
{
    child_process probe({valgrind, "-q", "--tool=memcheck", "true"});
    if (probe.wait_for_exit(std::chrono::seconds(60)) == 0)
        return "";
    std::string said = probe.error_output();
    std::size_t fatal = said.find("Fatal error");
    std::size_t begin = fatal == std::string::npos ? 0 : said.rfind('\n', fatal) + 1;
    std::string why = said.substr(begin, said.find('\n', begin) - begin);
    if (!find_program("dpkg-query"))
        return why;
    std::vector<std::string> versions;
    for (const char *package : {"libc6", "libc6-dbg"}) {
        child_process query({"dpkg-query", "-W", "-f=${Version}\n", package}, stdin_from::closed());
        std::string version = query.read_line().value_or("");
        versions.push_back(version.substr(0, version.find('\n')));
        (void)query.wait_for_exit();
    }
    if (!versions[1].empty() && versions[0] != versions[1])
        why += " (libc6 is " + versions[0] + ", libc6-dbg " + versions[1] +
               ": scripts/install-dependencies test installs the libc6-dbg of libc6's version)";
    return why;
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
    if (!path || (name != "strace" && name != "valgrind"))
        return path;
    if (name == "valgrind") {
        static const std::string refusal = valgrind_refusal(*path);
        if (refusal.empty())
            return path;
        skip_or_fail("valgrind cannot start here: " + refusal);
        return std::nullopt;
    }
    // strace needs ptrace(2), which a container's seccomp profile or Yama's
    // ptrace_scope may deny: the tests are then left out with its own words.
    static const std::string refusal = strace_refusal(*path);
    if (refusal.empty())
        return path;
    skip_or_fail("strace cannot trace here: " + refusal);
    return std::nullopt;
}
