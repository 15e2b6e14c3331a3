// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// What /proc shows of a process: its children, its memory, the system call
// it is blocked in and the kernel function it sleeps in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// The path of an entry of /proc/PID, such as "/proc/42/status".
std::string proc_entry(pid_t pid, const std::string &name);

// A process and every process below it, parents before their children.
std::vector<pid_t> process_tree(pid_t root);

// A field of /proc/PID/status in KiB, such as "VmHWM", or -1.
long status_kib(pid_t pid, const std::string &field);

// The number of the system call a process is blocked in, or -1; nothing if
// /proc does not show it, which takes the right to trace the process.
std::optional<long> current_system_call(pid_t pid);

// The kernel function a process sleeps in, such as "hrtimer_nanosleep", or
// nothing while it runs. Unlike the number of its system call, which for an
// emulated program is the host's, it is the same for both.
std::string kernel_wait_channel(pid_t pid);
