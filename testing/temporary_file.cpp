// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "temporary_file.h"
#include "system_call.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

std::string read_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

temporary_file::temporary_file()
{
    // Inherited on purpose: a child opens the file by its path in /dev/fd.
    char path[] = "/tmp/percent-filter-XXXXXX";
    fd_ = mkstemp(path);
    check(fd_ >= 0, "mkstemp");
    unlink(path);
}

temporary_file::~temporary_file()
{
    close(fd_);
}

std::string temporary_file::path() const
{
    return "/dev/fd/" + std::to_string(fd_);
}

std::string temporary_file::contents() const
{
    return read_file(path());
}

int temporary_file_with(const std::string &bytes)
{
    char path[] = "/tmp/percent-filter-input-XXXXXX";
    int fd = mkostemp(path, O_CLOEXEC);
    check(fd >= 0, "mkostemp");
    unlink(path);
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        check(written > 0, "write");
        done += static_cast<std::size_t>(written);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}
