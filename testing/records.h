// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// What feeds the filter and what it gives back: status records as a
// producer writes them, a producer that floods a pipe with them, and the
// form of a report line.
#pragma once

#include <string>
#include <thread>

// A status record as a producer writes it: the 16-byte lead-in, the figure
// and "%)|", then the rest of the record.
std::string sample_record(const std::string &percent = "42");

// The bytes padded with blanks to one full 4096-byte chunk.
std::string padded_chunk(std::string bytes);

// A report line as the filter writes it: six decimals, inf or nan.
bool is_report_line(const std::string &line);

// A thread that writes a record to a descriptor over and over, as fast as
// it is taken, until it is destroyed or the descriptor fails.
class flooding_producer {
  public:
    flooding_producer(int fd, std::string record);

  private:
    std::jthread thread_;
};
