// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "path_lookup.h"

#include <cstdlib>

#include <unistd.h>

// Tries the folders of PATH in order, or a fixed pair when it is unset, and returns the first
// candidate that access(2) grants.
std::optional<std::string> find_program(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        // With "/usr/bin:/bin", start goes 0, 9, 14 and so passes the size of 13.
        start = end + 1;
    }
    return std::nullopt;
}
