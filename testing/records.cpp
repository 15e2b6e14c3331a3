// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "records.h"

#include <regex>
#include <stdexcept>

namespace {

// yes(1) writes its line and a line feed: the record without its own.
std::vector<std::string> yes_command(const std::string &record)
{
    // Checked first because the size minus one below would wrap for an empty record.
    if (record.empty() || record.back() != '\n')
        throw std::invalid_argument("a flooding producer's record ends with a line feed");
    return {"yes", record.substr(0, record.size() - 1)};
}

} // namespace

// The child writes straight to the descriptor, with no pipe between, and the flood ends when the
// member's destructor kills it.
flooding_producer::flooding_producer(int fd, const std::string &record)
    : yes_(yes_command(record), stdin_from::closed(), stdout_to::descriptor(fd))
{
}

std::string sample_record(const std::string &percent)
{
    return lead_in + percent + "%)| 3.1 MiB of 14 MiB\n";
}

std::string padded_chunk(const std::string &bytes)
{
    // Cutting first keeps the subtraction below from wrapping; 5 bytes then get 4091 blanks.
    std::string chunk = bytes.substr(0, chunk_size);
    chunk.append(chunk_size - chunk.size(), ' ');
    return chunk;
}

bool is_report_line(const std::string &line)
{
    // The line feed is part of the form, so "[P 0.420000]" without one does not match. Being
    // static, the pattern is compiled once.
    static const std::regex report("\\[P (-?[0-9]+\\.[0-9]{6}|-?inf|-?nan)\\]\n");
    return std::regex_match(line, report);
}
