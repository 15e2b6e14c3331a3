// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The layout of a status record and of a report line, as a producer and a
// reader know it, for the tests and the benchmarks alike. These are the
// tests' own figures, written here again rather than taken from the
// program's constants in src/: a wrong constant there must fail the tests,
// not move them with it.
#pragma once

#include <cstddef>
#include <string>

// The record's lead-in, which the filter skips unexamined: 16 bytes.
inline const std::string lead_in = "status 00:00:01 ";
// What the filter takes with one read at the most.
inline constexpr std::size_t chunk_size = 4096;
// The length of a report line of a fraction from 0 to 9, such as
// "[P 0.420000]\n".
inline constexpr std::size_t short_report_line_size = 13;
