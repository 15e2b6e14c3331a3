// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// Measures the built filter as a whole process and prints a table:
//
//   process_probe PATH-TO-percent-filter
//
// It takes about fifteen seconds. What the tests assert (the system calls of an
// attempt, no heap allocation) it leaves to them: it measures what no test
// can fail on, latency, CPU time and memory.
#include "child_process.h"
#include "proc.h"
#include "records.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <sys/utsname.h>

using namespace std::chrono_literals;

namespace {

const std::string record = sample_record();
constexpr int latency_rounds = 15;
constexpr auto flood_time = 5s;

using clock_type = std::chrono::steady_clock;

double milliseconds(clock_type::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

struct latency {
    double median_ms = 0;
    double worst_ms = 0;
    long peak_kib = 0;
};

// Writes each record while the filter waits in its read, well after its
// pause, and times the record's line through the pipes.
latency measure_latency(const std::string &filter)
{
    child_process child({filter});
    child.write_input(record);
    child.read_line();
    std::vector<double> samples;
    for (int round = 0; round < latency_rounds; round++) {
        std::this_thread::sleep_for(700ms);
        auto written = clock_type::now();
        child.write_input(record);
        if (!child.read_line())
            break;
        samples.push_back(milliseconds(clock_type::now() - written));
    }
    latency result;
    if (samples.empty())
        return result;
    std::sort(samples.begin(), samples.end());
    result.median_ms = samples[samples.size() / 2];
    result.worst_ms = samples.back();
    result.peak_kib = status_kib(child.pid(), "VmHWM");
    return result;
}

struct load {
    double cpu_ms = 0;
    double seconds = 0;
    std::size_t lines = 0;
    long peak_kib = 0;
};

// A producer that never pauses: it writes records as fast as the pipe
// takes them.
load measure_flood(const std::string &filter)
{
    child_process child({filter});
    flooding_producer producer(child.input_fd(), record);
    load result;
    auto start = clock_type::now();
    while (clock_type::now() - start < flood_time)
        if (child.read_line(100ms))
            result.lines++;
    result.seconds = std::chrono::duration<double>(clock_type::now() - start).count();

    // The first field of schedstat is the time spent on a processor, in ns.
    double cpu_ns = 0;
    std::ifstream(proc_entry(child.pid(), "schedstat")) >> cpu_ns;
    result.cpu_ms = cpu_ns / 1e6;
    result.peak_kib = status_kib(child.pid(), "VmHWM");
    return result;
}

std::string machine()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string model = "unknown processor";
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    utsname system;
    uname(&system);
    return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores, Linux " +
           system.release;
}

void measure(const std::string &filter)
{
    latency quiet = measure_latency(filter);
    load busy = measure_flood(filter);

    std::printf("Machine: %s\n\n", machine().c_str());
    std::printf("| measure | value |\n|---|---|\n");
    std::printf("| record written to line read, through pipes (%d records) | median %.3f ms, "
                "worst %.3f ms |\n",
                latency_rounds, quiet.median_ms, quiet.worst_ms);
    std::printf("| peak resident memory, VmHWM | %ld KiB quiet, %ld KiB under a flood |\n",
                quiet.peak_kib, busy.peak_kib);
    std::printf("| CPU time under a producer that never pauses | %.2f ms in %.1f s (%.3f%%), "
                "%zu lines |\n",
                busy.cpu_ms, busy.seconds, 100.0 * busy.cpu_ms / (1000.0 * busy.seconds),
                busy.lines);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        (void)std::fprintf(stderr, "usage: %s PATH-TO-percent-filter\n", argv[0]);
        return 2;
    }
    try {
        measure(argv[1]);
    } catch (const std::exception &failure) {
        (void)std::fprintf(stderr, "process_probe: %s\n", failure.what());
        return 1;
    }
    return 0;
}
