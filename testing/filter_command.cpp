// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "filter_command.h"

#include "built_filter.h"

#include <cstdlib>

std::vector<std::string> filter_command()
{
    std::vector<std::string> command;
    for (const char *const *word = filter_emulator; *word != nullptr; word++)
        command.emplace_back(*word);
    const char *chosen = std::getenv("PERCENT_FILTER_BINARY");
    command.emplace_back(chosen != nullptr && *chosen != '\0' ? chosen : built_filter);
    return command;
}

bool filter_is_emulated()
{
    return filter_emulator[0] != nullptr;
}
