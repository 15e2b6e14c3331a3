// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// What a relay of a producer's output costs, percent-gauge set beside cat,
// pv and the machine's own limits, in one run; bench/measure-pace runs it.
//
//   pace_probe GAUGE FILTER [EARLIER-GAUGE]  the tables, in Markdown
//   pace_probe age GAUGE FILTER              the shown figure's age, as data
//
// and, as the relays and producers it starts:
//
//   pace_probe produce NOTES KIND AMOUNT
//   pace_probe readwrite | splice
//
// A producer writes its own CPU time, peak memory, pid and wake-ups to NOTES
// when it ends, so that what a relay that runs its producer (percent-gauge)
// costs is its whole cost less the producer's. Every figure is the best of
// three runs, the relays taken in turn each round.
#include "joined.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

const char *self;
std::string gauge_path;
// Another build's gauge, set beside this one's.
std::string earlier_gauge_path;
std::string filter_path;
std::string notes_path;

// What a producer writes: its kind and how much.
//   bulk BYTES      30-byte records in 64 KiB writes, flat out
//   plain BYTES     64 KiB writes of bytes with no CR or LF
//   rate N:SECONDS  N records a second, each its own write (in writes of
//                   100 above 10,000 a second)
//   age START       records 0% to 100%, ten a second from START
//                   (CLOCK_MONOTONIC seconds), record i at START + i / 10
//   burst S:BYTES   ten records a second for S seconds, then BYTES of
//                   records in 64 KiB writes at once
struct workload {
    std::string kind;
    std::string amount;
};

double now_seconds()
{
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + (static_cast<double>(now.tv_nsec) / 1e9);
}

double number(const std::string &text)
{
    return std::strtod(text.c_str(), nullptr);
}

double cpu_milliseconds(const rusage &usage)
{
    auto ms = [](timeval t) {
        return (static_cast<double>(t.tv_sec) * 1e3) + (static_cast<double>(t.tv_usec) / 1e3);
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

bool write_all(int fd, const char *at, size_t length)
{
    while (length > 0) {
        ssize_t written = write(fd, at, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        at += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool write_all(int fd, const std::string &bytes)
{
    return write_all(fd, bytes.data(), bytes.size());
}

// A status record of 30 bytes.
std::string record(long i, char separator)
{
    char line[64];
    (void)std::snprintf(line, sizeof line, "status 00:00:%02ld %3ld%%)| %4ld%c", i % 60, i % 101,
                        i % 10000, separator);
    return line;
}

void sleep_until(double when)
{
    timespec at{};
    at.tv_sec = static_cast<time_t>(when);
    at.tv_nsec = static_cast<long>((when - static_cast<double>(at.tv_sec)) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// The longest that one write of the producer waited, in milliseconds.
double longest_write_ms = 0;

void produce_blocks(bool records, long long bytes)
{
    std::string block;
    while (block.size() + 30 <= 65536)
        block +=
            records ? record(static_cast<long>(block.size() / 30), '\n') : std::string(30, 'x');
    for (long long left = bytes; left > 0; left -= static_cast<long long>(block.size())) {
        double began = now_seconds();
        if (!write_all(1, block))
            return;
        longest_write_ms = std::max(longest_write_ms, (now_seconds() - began) * 1e3);
    }
}

void produce_at_rate(double per_second, double seconds)
{
    long batch = per_second > 10000 ? 100 : 1;
    double start = now_seconds();
    auto total = static_cast<long>(per_second * seconds);
    for (long i = 0; i < total; i += batch) {
        sleep_until(start + (static_cast<double>(i) / per_second));
        std::string bytes;
        for (long j = 0; j < batch; j++)
            bytes += record(i + j, '\n');
        if (!write_all(1, bytes))
            return;
    }
}

void produce_ages(double start)
{
    for (long i = 0; i <= 100; i++) {
        sleep_until(start + (static_cast<double>(i) / 10));
        if (!write_all(1, record(i, '\n')))
            return;
    }
}

// S:BYTES, as the workload has it.
void produce_burst(const std::string &amount)
{
    produce_at_rate(10, number(amount));
    produce_blocks(true, std::strtoll(amount.c_str() + amount.find(':') + 1, nullptr, 10));
}

int produce(const char *notes, const workload &work)
{
    if (work.kind == "bulk" || work.kind == "plain")
        produce_blocks(work.kind == "bulk", std::strtoll(work.amount.c_str(), nullptr, 10));
    else if (work.kind == "rate")
        produce_at_rate(number(work.amount), number(work.amount.substr(work.amount.find(':') + 1)));
    else if (work.kind == "age")
        produce_ages(number(work.amount));
    else if (work.kind == "burst")
        produce_burst(work.amount);
    rusage usage{};
    (void)getrusage(RUSAGE_SELF, &usage);
    FILE *out = std::fopen(notes, "w");
    if (out == nullptr)
        return 1;
    (void)std::fprintf(out, "%f %ld %d %ld %f\n", cpu_milliseconds(usage), usage.ru_maxrss,
                       static_cast<int>(getpid()), usage.ru_nvcsw, longest_write_ms);
    return std::fclose(out) == 0 ? 0 : 1;
}

int relay_read_write()
{
    static char buffer[65536];
    for (;;) {
        ssize_t count = read(0, buffer, sizeof buffer);
        if (count <= 0)
            return count < 0 ? 1 : 0;
        if (!write_all(1, buffer, static_cast<size_t>(count)))
            return 1;
    }
}

int relay_splice()
{
    for (;;) {
        ssize_t count = splice(0, nullptr, 1, nullptr, 1 << 20, SPLICE_F_MOVE);
        if (count <= 0)
            return count < 0 ? 1 : 0;
    }
}

struct cost {
    double cpu_ms = 0;
    long max_rss_kib = 0;
    double seconds = 0;
    // Voluntary context switches: how often it slept and was woken.
    long wakeups = 0;
    // The longest that one write of its producer waited.
    double longest_write_ms = 0;
};

// A producer's notes: its cost and its pid.
struct notes {
    cost own;
    int pid = -1;
};

notes read_notes()
{
    notes read;
    FILE *in = std::fopen(notes_path.c_str(), "r");
    if (in == nullptr)
        return read;
    char line[256];
    if (std::fgets(line, sizeof line, in) != nullptr) {
        char *at = line;
        read.own.cpu_ms = std::strtod(at, &at);
        read.own.max_rss_kib = std::strtol(at, &at, 10);
        read.pid = static_cast<int>(std::strtol(at, &at, 10));
        read.own.wakeups = std::strtol(at, &at, 10);
        read.own.longest_write_ms = std::strtod(at, &at);
    }
    (void)std::fclose(in);
    return read;
}

std::vector<std::string> producer(const workload &work)
{
    return {self, "produce", notes_path, work.kind, work.amount};
}

std::vector<std::string> relay_words(const std::string &relay)
{
    if (relay == "cat")
        return {"cat"};
    if (relay == "pv -q")
        return {"pv", "-q"};
    if (relay == "read/write loop")
        return {self, "readwrite"};
    if (relay == "splice")
        return {self, "splice"};
    std::string gauge = relay == "percent-gauge" ? gauge_path : earlier_gauge_path;
    return {gauge, "--display", "bar", "--"};
}

void exec_words(const std::vector<std::string> &words)
{
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (const std::string &word : words)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

pid_t start(const std::vector<std::string> &words, int in, int out)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (in >= 0)
            dup2(in, 0);
        if (out >= 0)
            dup2(out, 1);
        for (int fd = 3; fd < 64; fd++)
            close(fd);
        exec_words(words);
    }
    return pid;
}

// One run of a relay over a producer, its output to /dev/null: the relay's
// CPU time, peak memory and wake-ups, its producer's taken off where it
// runs it (percent-gauge), the words of `prefix` before the relay's.
cost run_once(const std::string &relay, const workload &work,
              const std::vector<std::string> &prefix = {})
{
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    double began = now_seconds();
    rusage usage{};
    bool gauge_relay = relay.starts_with("percent-gauge");
    if (gauge_relay) {
        pid_t pid = start(joined(joined(prefix, relay_words(relay)), producer(work)), -1, null);
        wait4(pid, nullptr, 0, &usage);
    } else {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) < 0)
            std::exit(1);
        pid_t made = start(producer(work), -1, ends[1]);
        pid_t pid = start(joined(prefix, relay_words(relay)), ends[0], null);
        close(ends[0]);
        close(ends[1]);
        wait4(pid, nullptr, 0, &usage);
        waitpid(made, nullptr, 0);
    }
    close(null);
    cost measured{cpu_milliseconds(usage), usage.ru_maxrss, now_seconds() - began, usage.ru_nvcsw};
    cost own = read_notes().own;
    measured.longest_write_ms = own.longest_write_ms;
    if (gauge_relay) {
        measured.cpu_ms -= own.cpu_ms;
        measured.wakeups -= own.wakeups;
    }
    return measured;
}

std::vector<std::string> relays = {"cat", "pv -q", "percent-gauge", "read/write loop", "splice"};

// The best of three runs of a relay over a producer, every relay run in
// turn each round, so that a machine whose load drifts weighs on all alike.
cost best_of_three(const std::string &relay, const workload &work)
{
    static std::map<std::string, cost> measured;
    std::string row = work.kind;
    row.append(" ").append(work.amount);
    auto key = [&](const std::string &each) { return std::string(each).append(" ").append(row); };
    if (auto found = measured.find(key(relay)); found != measured.end())
        return found->second;
    for (const std::string &each : relays)
        measured[key(each)] = {1e18, 0, 1e18, 0, 1e18};
    for (int i = 0; i < 3; i++) {
        for (const std::string &each : relays) {
            cost one = run_once(each, work);
            cost &best = measured[key(each)];
            best.cpu_ms = std::min(best.cpu_ms, one.cpu_ms);
            best.seconds = std::min(best.seconds, one.seconds);
            best.max_rss_kib = std::max(best.max_rss_kib, one.max_rss_kib);
            best.wakeups = i == 0 ? one.wakeups : std::min(best.wakeups, one.wakeups);
            best.longest_write_ms = std::min(best.longest_write_ms, one.longest_write_ms);
        }
    }
    return measured[key(relay)];
}

// The system calls that the relay made (the gauge's three processes
// together, not its producer), from strace's log.
double system_calls(const std::string &relay, const workload &work)
{
    std::string log = notes_path + ".strace";
    run_once(relay, work, {"strace", "-f", "-qq", "-o", log});
    int producer_pid = read_notes().pid;
    FILE *trace = std::fopen(log.c_str(), "r");
    if (trace == nullptr)
        return -1;
    long calls = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, trace) != nullptr) {
        char *rest = line;
        auto pid = static_cast<int>(std::strtol(line, &rest, 10));
        while (*rest == ' ')
            rest++;
        if (pid == producer_pid || std::strncmp(rest, "+++", 3) == 0 ||
            std::strncmp(rest, "---", 3) == 0 || std::strstr(rest, "resumed>") != nullptr)
            continue;
        calls++;
    }
    (void)std::fclose(trace);
    (void)std::remove(log.c_str());
    return static_cast<double>(calls);
}

enum class shown : std::uint8_t { cpu, memory, wakeups, seconds, longest_write };

void print_row(const char *name, const workload &work, double scale, shown what)
{
    (void)std::printf("| %s |", name);
    for (const std::string &relay : relays) {
        cost c = best_of_three(relay, work);
        if (what == shown::memory)
            (void)std::printf(" %ld KiB |", c.max_rss_kib);
        else if (what == shown::wakeups)
            (void)std::printf(" %.3f |", static_cast<double>(c.wakeups) * scale);
        else if (what == shown::seconds)
            (void)std::printf(" %.2f s |", c.seconds);
        else if (what == shown::longest_write)
            (void)std::printf(" %.1f ms |", c.longest_write_ms);
        else
            (void)std::printf(" %.0f ms |", c.cpu_ms * scale);
        (void)std::fflush(stdout);
    }
    (void)std::printf("\n");
}

void print_tables()
{
    if (!earlier_gauge_path.empty())
        relays.insert(relays.begin() + 2, "percent-gauge, earlier");
    (void)std::printf("| measure, best of 3 |");
    for (const std::string &relay : relays)
        (void)std::printf(" %s |", relay.c_str());
    (void)std::printf("\n|---|");
    for (size_t i = 0; i < relays.size(); i++)
        (void)std::printf("---|");
    (void)std::printf("\n");
    const workload gigabyte{"bulk", "1000000000"};
    print_row("relay CPU for 1 GB of 30-byte records in 64 KiB writes", gigabyte, 1, shown::cpu);
    print_row("relay CPU for 200 MB with no CR or LF", {"plain", "200000000"}, 1, shown::cpu);
    for (const char *rate : {"1", "100", "10000", "1000000"}) {
        std::string name = "relay CPU per second of job at ";
        name.append(rate).append(" records a second");
        print_row(name.c_str(), {"rate", std::string(rate).append(":4")}, 0.25, shown::cpu);
    }
    print_row("wake-ups per record at 10k records a second", {"rate", "10000:4"}, 1.0 / 40000,
              shown::wakeups);
    print_row("peak memory over 1 GB (maxrss; the gauge's includes its producer's)", gigabyte, 1,
              shown::memory);
    (void)std::printf("| system calls per record at 10k records a second, under strace |");
    for (const std::string &relay : relays) {
        (void)std::printf(" %.3f |", system_calls(relay, {"rate", "10000:2"}) / 20000);
        (void)std::fflush(stdout);
    }
    (void)std::printf("\n");
    print_row("seconds for 1 GB, the producer's pace", gigabyte, 1, shown::seconds);
    print_row("the longest write of 5 MB written at once after 2 s of ten records a second",
              {"burst", "2:5000000"}, 1, shown::longest_write);
}

// The whole percentage of a line: a bar's ("[###...]  45%") or a report
// line's ("[P 0.450000]"); -1 for neither.
int percent_of(const std::string &line, bool bar)
{
    size_t mark = line.find(bar ? ']' : ' ');
    if (mark == std::string::npos)
        return -1;
    if (bar)
        return static_cast<int>(std::strtol(line.c_str() + mark + 1, nullptr, 10));
    return static_cast<int>(std::lround(std::strtod(line.c_str() + mark + 1, nullptr) * 100));
}

// Reads the lines of `fd` until a second after the last record's time (the
// bare filter never ends), printing "TIME AGE" for each change of the
// figure, in seconds from the first record's time.
void print_changes(int fd, double first, bool bar)
{
    std::string pending;
    int last = -1;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        auto wait = static_cast<int>((first + 11.1 - now_seconds()) * 1000);
        if (wait <= 0 || poll(&ready, 1, wait) <= 0)
            return;
        char bytes[4096];
        ssize_t count = read(fd, bytes, sizeof bytes);
        if (count <= 0)
            return;
        double at = now_seconds();
        pending.append(bytes, static_cast<size_t>(count));
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            int percent = percent_of(pending.substr(0, end), bar);
            pending.erase(0, end + 1);
            if (percent >= 0 && percent != last)
                (void)std::printf("%.3f %.3f\n", at - first, at - (first + (percent / 10.0)));
            if (percent >= 0)
                last = percent;
        }
    }
}

// The shown figure's age over a job of ten records a second, from each
// record's write to the change it makes, for the bare filter (its report
// lines) or the gauge (its bar's lines, one per change).
void print_ages(bool gauge)
{
    double first = now_seconds() + 0.5;
    char when[32];
    (void)std::snprintf(when, sizeof when, "%.6f", first);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) < 0)
        std::exit(1);
    pid_t made = -1;
    pid_t pid = -1;
    if (gauge) {
        pid = start(joined(relay_words("percent-gauge"), producer({"age", when})), -1, ends[1]);
    } else {
        int into[2];
        if (pipe2(into, O_CLOEXEC) < 0)
            std::exit(1);
        made = start(producer({"age", when}), -1, into[1]);
        pid = start({filter_path}, into[0], ends[1]);
        close(into[0]);
        close(into[1]);
    }
    close(ends[1]);
    print_changes(ends[0], first, gauge);
    close(ends[0]);
    if (made > 0) {
        kill(pid, SIGTERM);
        waitpid(made, nullptr, 0);
    }
    waitpid(pid, nullptr, 0);
}

} // namespace

int main(int argc, char **argv)
{
    self = argv[0];
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "produce" && argc == 5)
        return produce(argv[2], {argv[3], argv[4]});
    if (mode == "readwrite")
        return relay_read_write();
    if (mode == "splice")
        return relay_splice();
    char folder[] = "/tmp/pace_probe.XXXXXX";
    bool age = mode == "age" && argc == 4;
    if ((!age && argc != 3 && argc != 4) || mkdtemp(folder) == nullptr) {
        (void)std::fprintf(stderr, "usage: pace_probe [age] GAUGE FILTER [EARLIER-GAUGE]\n");
        return 2;
    }
    gauge_path = argv[age ? 2 : 1];
    filter_path = argv[age ? 3 : 2];
    if (!age && argc == 4)
        earlier_gauge_path = argv[3];
    notes_path = std::string(folder) + "/notes";
    if (age) {
        (void)std::printf("# bare filter\n");
        print_ages(false);
        (void)std::printf("\n\n# percent-gauge\n");
        print_ages(true);
    } else {
        print_tables();
    }
    (void)std::remove(notes_path.c_str());
    rmdir(folder);
    return 0;
}
