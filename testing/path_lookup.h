// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// Finding a program on PATH, as the shell does.
#pragma once

#include <optional>
#include <string>

// The full path of a program on PATH, or nothing.
std::optional<std::string> find_program(const std::string &name);
