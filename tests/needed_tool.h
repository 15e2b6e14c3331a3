// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The tools that some process tests run the filter under.
#pragma once

#include "child_process.h"
#include "filter_command.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

// The path of a tool that watches the filter, such as strace. When it is
// missing the test is skipped, or failed in a build that requires its tools
// (as CI does), and the caller returns at once. Under an emulator the test is
// skipped, saying why: the tool would watch the emulator, whose system calls
// and allocations are not the filter's.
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
    if (!path && PERCENT_FILTER_REQUIRE_TOOLS)
        ADD_FAILURE() << name << " is not installed, and this build requires it";
    else if (!path)
        [&] { GTEST_SKIP() << name << " is not installed"; }();
    return path;
}
