// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// A real terminal of the test's own, tmux's, for a program that draws on
// one and takes its keys; and the shell quoting that a command run there
// needs.
#pragma once

#include "child_process.h"
#include "descendants.h"
#include "temporary_file.h"

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

// A word quoted for the shell, and words so quoted, joined by spaces.
std::string quoted(const std::string &word);
std::string quoted_words(const std::vector<std::string> &words);

// tmux's server runs in the foreground as the test's child and is killed
// with it, SIGKILL included, and its socket is in a folder of the build
// tree that goes with the test.
class terminal {
  public:
    terminal();
    ~terminal();
    terminal(const terminal &) = delete;
    terminal &operator=(const terminal &) = delete;

    // What tmux prints for the command.
    std::string tmux(const std::vector<std::string> &arguments);
    // Runs a shell command in an 80x24 window that stays once it ends.
    void run(const std::string &command);
    pid_t pane() const { return pane_; }
    // A file for the producer's notes: what runs in the terminal is the
    // server's child, not the test's, and has none of the test's files.
    std::string notes() const { return folder_ + "/notes"; }
    std::string notes_written() const;
    std::string screen();
    void keys(const std::vector<std::string> &keys);
    // Waits until the screen matches, noting the processes below the pane
    // meanwhile; false, with the screen kept, if it never does.
    bool shows(const std::string &pattern, process_set &seen,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));
    const std::string &last_screen() const { return last_; }

  private:
    // Its socket and the notes; the folder goes once the server has.
    scratch_folder scratch_;
    std::string folder_;
    child_process server_;
    pid_t pane_ = -1;
    std::string last_;
};
