// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The words of one command followed by those of another, such as a tracer's
// and the program it runs.
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string> joined(std::vector<std::string> head,
                                       const std::vector<std::string> &tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}
