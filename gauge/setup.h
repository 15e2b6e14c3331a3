// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The gauge's set-up: what runs once, before the loop, in the order that
// main takes it. Each step exits, saying why, where the job cannot start:
// with 125, or the status it returns.
#pragma once

#include "find_command.h"
#include "job.h"

#include <stddef.h>

struct gauge;

// The longest PERCENT_FILTER, with its NUL.
inline constexpr size_t filter_words_capacity = 4096;

// What the job is started with, beside what the gauge keeps.
struct job_programs {
    char display_path[path_capacity];
    // The locale variable that the display is given as C.UTF-8, or nullptr.
    const char *display_locale;
    char producer_path[path_capacity];
    char filter_path[path_capacity];
    char filter_words[filter_words_capacity];
    const char *filter_argv[32];
    // The signals ignored at the start, ended by 0: the ending signals,
    // the job's own, SIGTSTP and the 0.
    int ignored[(sizeof job_ending_signals / sizeof job_ending_signals[0]) +
                (sizeof job_own_signals / sizeof job_own_signals[0]) + 2];
    // The gauge is a subreaper too.
    bool gauge_reaps;
};

// Descriptors 0 to 2 are open from here on, so that no pipe takes one.
void open_standard_streams();
// Makes sure that the memory the gauge may use is there to use.
void check_memory();
// Reads the options and the producer's words into the gauge.
void parse_options(gauge *g, int argc, char **argv);
void take_signals(gauge *g, job_programs *start);
// Should the keeper die, what it leaves comes to the gauge, which ends it.
void take_subreaper(job_programs *start);
int find_programs(gauge *g, job_programs *start);
void compose_display(gauge *g);
void keep_terminal(gauge *g);
void start_job(gauge *g, job_programs *start);
