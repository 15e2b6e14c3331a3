// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "temporary_file.h"

#include "built_filter.h"
#include "read_file.h"
#include "system_call.h"

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A new file in TMPDIR, or in /tmp, that is unlinked at once.
int unnamed_file(int flags)
{
    const char *folder = std::getenv("TMPDIR");
    std::string path = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    path += "/percent-filter-XXXXXX";
    int fd = mkostemp(path.data(), flags);
    check(fd >= 0, "mkostemp");
    check(unlink(path.c_str()) == 0, "unlink");
    return fd;
}

} // namespace

// Inherited on purpose: a child opens the file by its path in /dev/fd.
temporary_file::temporary_file() : fd_(unnamed_file(0)) {}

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
    int fd = unnamed_file(O_CLOEXEC);
    write_all(fd, bytes, "write");
    check(lseek(fd, 0, SEEK_SET) == 0, "lseek");
    return fd;
}

scratch_folder::scratch_folder(const std::string &purpose)
{
    std::string pattern = std::string(tests_build_folder) + "/" + purpose + "-XXXXXX";
    check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path = pattern;
}

scratch_folder::~scratch_folder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}
