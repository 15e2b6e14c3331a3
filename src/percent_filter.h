// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// percent-filter: turns the percentage figure of a producer's status records
// into paced report lines such as "[P 0.220000]".
#pragma once

#include <float.h>
#include <stddef.h>

// The sampler: one read of standard input per call.

inline constexpr int input_descriptor = 0;
inline constexpr size_t chunk_capacity = 4096;
// Bytes 0 to 15 of a chunk are the record's lead-in and are never examined.
inline constexpr size_t figure_offset = 16;
inline constexpr size_t shortest_usable_chunk = figure_offset + 1;
// The figure is kept as a terminated string of at most 111 characters;
// a longer figure is cut to its first 111.
inline constexpr size_t figure_capacity = 112;
inline constexpr double percent_divisor = 100.0;

// Parses one chunk of `count` bytes. On success stores the figure's number
// divided by 100 in *fraction and returns 0. Returns -1, leaving *fraction
// alone, when the chunk is shorter than 17 bytes or holds no figure.
// Examines no byte outside chunk[16] to chunk[count - 1].
int parse_chunk(const char *chunk, size_t count, double *fraction);

// Reads once from standard input and parses what that read returned.
// Returns 0 with *fraction stored, or -1 with *fraction untouched.
int sample_percentage(double *fraction);

// The report line.

inline constexpr int output_descriptor = 1;
inline constexpr char report_format[] = "[P %f]\n";
// "[P ", a sign, every integer digit of the largest double, the point,
// six decimals, "]\n" and the terminator.
inline constexpr size_t report_line_capacity = 3 + 1 + (DBL_MAX_10_EXP + 1) + 1 + 6 + 2 + 1;

// Formats the report line for `fraction` into `line` (report_line_capacity
// bytes) and returns its length.
size_t format_report(double fraction, char *line);

// Writes `length` bytes to `fd` (output_descriptor, for the filter), going
// on from where the kernel stops when it takes only part, until all are
// written or a write fails, leaving errno as that write left it. Returns
// how many were written.
size_t write_output(int fd, const char *bytes, size_t length);

// The polling loop pauses this long after every attempt.
inline constexpr unsigned pause_microseconds = 500000;
