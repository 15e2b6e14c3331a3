// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "filter_command.h"

#include "built_filter.h"

#include <cstdint>
#include <cstdlib>

namespace {

enum class program : std::uint8_t { filter, gauge };

// The emulator's words, then the program that the variable of the program
// names, or else the built one.
std::vector<std::string> command_of(program which)
{
    std::vector<std::string> command;
    for (const char *const *word = filter_emulator; *word != nullptr; word++)
        command.emplace_back(*word);
    const char *chosen =
        std::getenv(which == program::filter ? "PERCENT_FILTER_BINARY" : "PERCENT_GAUGE_BINARY");
    const char *built = which == program::filter ? built_filter : built_gauge;
    command.emplace_back(chosen != nullptr && *chosen != '\0' ? chosen : built);
    return command;
}

} // namespace

std::vector<std::string> filter_command()
{
    return command_of(program::filter);
}

std::vector<std::string> gauge_command()
{
    return command_of(program::gauge);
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
