// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "filter_command.h"

#include "built_filter.h"

#include <cstdlib>

namespace {

// The emulator's words, then the program that `variable` names, or else
// the built one.
std::vector<std::string> command_of(const char *variable, const char *built)
{
    std::vector<std::string> command;
    for (const char *const *word = filter_emulator; *word != nullptr; word++)
        command.emplace_back(*word);
    const char *chosen = std::getenv(variable);
    command.emplace_back(chosen != nullptr && *chosen != '\0' ? chosen : built);
    return command;
}

} // namespace

std::vector<std::string> filter_command()
{
    return command_of("PERCENT_FILTER_BINARY", built_filter);
}

std::vector<std::string> gauge_command()
{
    return command_of("PERCENT_GAUGE_BINARY", built_gauge);
}

std::string filter_words()
{
    std::string words;
    for (const std::string &word : filter_command()) {
        if (!words.empty())
            words += ' ';
        words += word;
    }
    return words;
}

bool filter_is_emulated()
{
    return filter_emulator[0] != nullptr;
}
