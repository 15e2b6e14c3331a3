// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The whole contents of a file, such as an entry of /proc.
#pragma once

#include <string>

// The whole contents of a file; empty if it cannot be read.
std::string read_file(const std::string &path);
