// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// What feeds the filter and what it gives back: status records as a
// producer writes them, a producer that floods a pipe with them, and the
// form of a report line.
#pragma once

#include "child_process.h"
#include "record_layout.h"

#include <string>

// A status record as a producer writes it: the 16-byte lead-in, the figure
// and "%)|", then the rest of the record.
std::string sample_record(const std::string &percent = "42");

// The bytes padded with blanks to one full chunk, or cut to one.
std::string padded_chunk(const std::string &bytes);

// A report line as the filter writes it: six decimals, inf or nan.
bool is_report_line(const std::string &line);

// A producer that writes a record to a descriptor over and over, as fast as
// it is taken, until it is destroyed or the descriptor fails: yes(1), a
// process of its own, so that the test starts no thread and forks no copy
// of itself. An emulator may run neither: under qemu 7.2 an arm64 program
// hangs in its first pthread_create, and a forked copy of it at once.
class flooding_producer {
  public:
    // The record ends with a line feed.
    flooding_producer(int fd, const std::string &record);

  private:
    child_process yes_;
};
