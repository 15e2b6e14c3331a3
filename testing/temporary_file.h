// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// Temporary files that leave nothing behind: each has no name in any folder
// from the moment it is made, so that nothing is left even when the process
// is killed.
#pragma once

#include <filesystem>
#include <string>

// A new, empty file that is removed from TMPDIR (or /tmp) as soon as it is
// made. It lives on through the descriptor, which children inherit, and is
// reached by its path in /dev/fd; it is gone when this and every child that
// holds the descriptor are.
class temporary_file {
  public:
    temporary_file();
    ~temporary_file();
    temporary_file(const temporary_file &) = delete;
    temporary_file &operator=(const temporary_file &) = delete;

    int fd() const { return fd_; }
    // Such as /dev/fd/5, for this process and its children alike.
    std::string path() const;
    std::string contents() const;

  private:
    int fd_ = -1;
};

// An unlinked temporary file holding the bytes, positioned at its start;
// the caller closes the descriptor.
int temporary_file_with(const std::string &bytes);

// A new folder of the build tree, named for what it is for, that goes with
// everything in it when the test ends.
struct scratch_folder {
    std::filesystem::path path;
    explicit scratch_folder(const std::string &purpose = "scratch");
    ~scratch_folder();
    scratch_folder(const scratch_folder &) = delete;
    scratch_folder &operator=(const scratch_folder &) = delete;
};
