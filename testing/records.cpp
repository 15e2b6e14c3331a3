// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "records.h"

#include <regex>

#include <poll.h>
#include <unistd.h>

flooding_producer::flooding_producer(int fd, std::string record)
    : thread_([fd, record = std::move(record)](const std::stop_token &stop) {
          // Waits for room in short steps, so that it stops promptly even
          // while the reader holds it back.
          while (!stop.stop_requested()) {
              pollfd room = {fd, POLLOUT, 0};
              if (poll(&room, 1, 50) == 0)
                  continue;
              if (write(fd, record.data(), record.size()) <= 0)
                  return;
          }
      })
{
}

std::string sample_record(const std::string &percent)
{
    return "status 00:00:01 " + percent + "%)| 3.1 MiB of 14 MiB\n";
}

std::string padded_chunk(std::string bytes)
{
    bytes.resize(4096, ' ');
    return bytes;
}

bool is_report_line(const std::string &line)
{
    static const std::regex report("\\[P (-?[0-9]+\\.[0-9]{6}|-?inf|-?nan)\\]\n");
    return std::regex_match(line, report);
}
