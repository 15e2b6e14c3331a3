// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// What a relay of a producer's output costs, percent-gauge set beside cat,
// pv and the machine's own limits, in one run; bench/measure-pace runs it.
//
//   pace_probe GAUGE FILTER [EARLIER-GAUGE]  the tables, in Markdown
//   pace_probe age GAUGE FILTER  the shown figure's age over a job, as data
//
// and, as the relays and producers it starts:
//
//   pace_probe produce NOTES KIND AMOUNT
//   pace_probe readwrite | splice
//
// A producer writes its own CPU time, peak memory and pid to NOTES when it
// ends, so that what a relay that runs its producer (percent-gauge) costs is
// its whole cost less the producer's. Every figure is the best of three runs.
#include <algorithm>
#include <cerrno>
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

double now_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + (static_cast<double>(now.tv_nsec) / 1e9);
}

double cpu_milliseconds(const rusage &usage)
{
    auto ms = [](timeval t) {
        return (static_cast<double>(t.tv_sec) * 1e3) + (static_cast<double>(t.tv_usec) / 1e3);
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

bool write_all(int fd, const char *bytes, size_t length)
{
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// A status record of 30 bytes.
std::string record(long i, char separator)
{
    char line[64];
    std::snprintf(line, sizeof line, "status 00:00:%02ld %3ld%%)| %4ld%c", i % 60, i % 101,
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

// The producers:
//   bulk BYTES     30-byte records in 64 KiB writes, flat out
//   plain BYTES    64 KiB writes of bytes with no CR or LF
//   rate N:SECONDS N records a second, each its own write (in writes of
//                  100 above 10,000 a second)
//   age START      records 0% to 100%, ten a second from START (CLOCK_MONOTONIC
//                  seconds), record i at START + i / 10
int produce(const char *notes, const std::string &kind, const std::string &amount)
{
    if (kind == "bulk" || kind == "plain") {
        std::string block;
        while (block.size() + 30 <= 65536)
            block += kind == "bulk" ? record(static_cast<long>(block.size() / 30), '\n')
                                    : std::string(30, 'x');
        for (long long left = std::atoll(amount.c_str()); left > 0;
             left -= static_cast<long long>(block.size()))
            if (!write_all(1, block.data(), block.size()))
                break;
    } else if (kind == "rate") {
        double per_second = std::atof(amount.c_str());
        double seconds = std::atof(amount.c_str() + amount.find(':') + 1);
        long batch = per_second > 10000 ? 100 : 1;
        double start = now_seconds();
        long total = static_cast<long>(per_second * seconds);
        for (long i = 0; i < total; i += batch) {
            sleep_until(start + (static_cast<double>(i) / per_second));
            std::string bytes;
            for (long j = 0; j < batch; j++)
                bytes += record(i + j, '\n');
            if (!write_all(1, bytes.data(), bytes.size()))
                break;
        }
    } else if (kind == "age") {
        double start = std::atof(amount.c_str());
        for (long i = 0; i <= 100; i++) {
            sleep_until(start + (static_cast<double>(i) / 10));
            std::string line = record(i, '\n');
            if (!write_all(1, line.data(), line.size()))
                break;
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    FILE *out = std::fopen(notes, "w");
    if (out == nullptr)
        return 1;
    std::fprintf(out, "%f %ld %d %ld\n", cpu_milliseconds(usage), usage.ru_maxrss,
                 static_cast<int>(getpid()), usage.ru_nvcsw);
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
};

// The producer's words.
std::vector<std::string> producer(const std::string &kind, const std::string &amount)
{
    return {self, "produce", notes_path, kind, amount};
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
    return {};
}

void exec_words(const std::vector<std::string> &words)
{
    std::vector<char *> argv;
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

// The producer's own CPU time and peak memory, from its notes.
cost producer_cost()
{
    cost own;
    FILE *in = std::fopen(notes_path.c_str(), "r");
    if (in != nullptr) {
        int pid = 0;
        if (std::fscanf(in, "%lf %ld %d %ld", &own.cpu_ms, &own.max_rss_kib, &pid, &own.wakeups) !=
            4)
            own = {};
        std::fclose(in);
    }
    return own;
}

// One run of a relay over a producer, its output to /dev/null: the relay's
// CPU time and peak memory, its producer's taken off where it runs it.
cost run_once(const std::string &relay, const std::string &kind, const std::string &amount,
              const std::vector<std::string> &prefix = {})
{
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    double began = now_seconds();
    rusage usage{};
    int status = 0;
    bool gauge_relay = relay.starts_with("percent-gauge");
    if (gauge_relay) {
        std::vector<std::string> words = prefix;
        std::vector<std::string> gauge = {
            relay == "percent-gauge" ? gauge_path : earlier_gauge_path, "--display", "bar", "--"};
        words.insert(words.end(), gauge.begin(), gauge.end());
        std::vector<std::string> made = producer(kind, amount);
        words.insert(words.end(), made.begin(), made.end());
        pid_t pid = start(words, -1, null);
        wait4(pid, &status, 0, &usage);
    } else {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) < 0)
            std::exit(1);
        pid_t made = start(producer(kind, amount), -1, ends[1]);
        std::vector<std::string> words = prefix;
        std::vector<std::string> relay_command = relay_words(relay);
        words.insert(words.end(), relay_command.begin(), relay_command.end());
        pid_t pid = start(words, ends[0], null);
        close(ends[0]);
        close(ends[1]);
        wait4(pid, &status, 0, &usage);
        waitpid(made, nullptr, 0);
    }
    close(null);
    cost measured{cpu_milliseconds(usage), usage.ru_maxrss, now_seconds() - began, usage.ru_nvcsw};
    if (gauge_relay) {
        cost own = producer_cost();
        measured.cpu_ms -= own.cpu_ms;
        measured.wakeups -= own.wakeups;
    }
    return measured;
}

std::vector<std::string> relays = {"cat", "pv -q", "percent-gauge", "read/write loop", "splice"};

// The best of three runs of each relay over one producer, the relays taken
// in turn each round, so that a machine whose load drifts weighs on all
// alike.
cost best_of_three(const std::string &relay, const std::string &kind, const std::string &amount)
{
    static std::map<std::string, cost> measured;
    std::string row = kind + " " + amount;
    if (auto found = measured.find(relay + " " + row); found != measured.end())
        return found->second;
    for (const std::string &each : relays)
        measured[each + " " + row] = {1e18, 0, 1e18, 0};
    for (int i = 0; i < 3; i++) {
        for (const std::string &each : relays) {
            cost one = run_once(each, kind, amount);
            cost &best = measured[each + " " + row];
            best.cpu_ms = std::min(best.cpu_ms, one.cpu_ms);
            best.seconds = std::min(best.seconds, one.seconds);
            best.max_rss_kib = std::max(best.max_rss_kib, one.max_rss_kib);
            best.wakeups = i == 0 ? one.wakeups : std::min(best.wakeups, one.wakeups);
        }
    }
    return measured[relay + " " + row];
}

// The system calls that the relay made (the gauge's three processes
// together, not its producer), from strace's log.
double system_calls(const std::string &relay, const std::string &kind, const std::string &amount)
{
    std::string log = notes_path + ".strace";
    run_once(relay, kind, amount, {"strace", "-f", "-qq", "-o", log});
    FILE *in = std::fopen(notes_path.c_str(), "r");
    double ignored = 0;
    long rss = 0;
    int producer_pid = -1;
    if (in != nullptr) {
        if (std::fscanf(in, "%lf %ld %d", &ignored, &rss, &producer_pid) != 3)
            producer_pid = -1;
        std::fclose(in);
    }
    FILE *trace = std::fopen(log.c_str(), "r");
    if (trace == nullptr)
        return -1;
    long calls = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, trace) != nullptr) {
        int pid = std::atoi(line);
        const char *rest = std::strchr(line, ' ');
        while (rest != nullptr && *rest == ' ')
            rest++;
        if (pid == producer_pid || rest == nullptr || std::strncmp(rest, "+++", 3) == 0 ||
            std::strncmp(rest, "---", 3) == 0 || std::strstr(rest, "resumed>") != nullptr)
            continue;
        calls++;
    }
    std::fclose(trace);
    std::remove(log.c_str());
    return static_cast<double>(calls);
}

void print_tables()
{
    if (!earlier_gauge_path.empty())
        relays.insert(relays.begin() + 2, "percent-gauge, earlier");
    std::printf("| measure, best of 3 |");
    for (const std::string &relay : relays)
        std::printf(" %s |", relay.c_str());
    std::printf("\n|---|");
    for (size_t i = 0; i < relays.size(); i++)
        std::printf("---|");
    std::printf("\n");
    enum shown : std::uint8_t { cpu, memory, wakeups };
    auto row = [](const char *name, const std::string &kind, const std::string &amount,
                  double scale, shown what) {
        std::printf("| %s |", name);
        for (const std::string &relay : relays) {
            cost c = best_of_three(relay, kind, amount);
            if (what == memory)
                std::printf(" %ld KiB |", c.max_rss_kib);
            else if (what == wakeups)
                std::printf(" %.3f |", static_cast<double>(c.wakeups) * scale);
            else
                std::printf(" %.0f ms |", c.cpu_ms * scale);
            std::fflush(stdout);
        }
        std::printf("\n");
    };
    row("relay CPU for 1 GB of 30-byte records in 64 KiB writes", "bulk", "1000000000", 1, cpu);
    row("relay CPU for 200 MB with no CR or LF", "plain", "200000000", 1, cpu);
    for (const char *rate : {"1", "100", "10000", "1000000"}) {
        std::string name =
            std::string("relay CPU per second of job at ") + rate + " records a second";
        row(name.c_str(), "rate", std::string(rate) + ":4", 0.25, cpu);
    }
    row("wake-ups per record at 10k records a second", "rate", "10000:4", 1.0 / 40000, wakeups);
    row("peak memory over 1 GB (maxrss; the gauge's includes its producer's)", "bulk", "1000000000",
        1, memory);
    std::printf("| system calls per record at 10k records a second, under strace |");
    for (const std::string &relay : relays) {
        double calls = system_calls(relay, "rate", "10000:2");
        std::printf(" %.3f |", calls / 20000);
        std::fflush(stdout);
    }
    std::printf("\n");
    std::printf("| seconds for 1 GB, the producer's pace |");
    for (const std::string &relay : relays)
        std::printf(" %.2f s |", best_of_three(relay, "bulk", "1000000000").seconds);
    std::printf("\n");
}

// The shown figure's age over a job of ten records a second, from each
// record's write to the change it makes: "TIME AGE" in seconds from the
// first record, for the bare filter (its report lines) or the gauge (its
// bar's lines, one per change).
void print_ages(bool gauge)
{
    double first = now_seconds() + 0.5;
    char when[32];
    std::snprintf(when, sizeof when, "%.6f", first);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) < 0)
        std::exit(1);
    pid_t made = -1;
    pid_t pid = -1;
    if (gauge) {
        std::vector<std::string> words = {gauge_path, "--display", "bar", "--"};
        std::vector<std::string> p = producer("age", when);
        words.insert(words.end(), p.begin(), p.end());
        pid = start(words, -1, ends[1]);
    } else {
        int into[2];
        if (pipe2(into, O_CLOEXEC) < 0)
            std::exit(1);
        made = start(producer("age", when), -1, into[1]);
        pid = start({filter_path}, into[0], ends[1]);
        close(into[0]);
        close(into[1]);
    }
    close(ends[1]);
    // The bare filter never ends: it is read until a second after the last
    // record's time.
    std::string pending;
    int last = -1;
    for (;;) {
        pollfd ready{ends[0], POLLIN, 0};
        int wait = static_cast<int>((first + 11.1 - now_seconds()) * 1000);
        if (wait <= 0 || poll(&ready, 1, wait) <= 0)
            break;
        char bytes[4096];
        ssize_t count = read(ends[0], bytes, sizeof bytes);
        if (count <= 0)
            break;
        double at = now_seconds();
        pending.append(bytes, static_cast<size_t>(count));
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            size_t mark = line.find(gauge ? ']' : ' ');
            if (mark == std::string::npos)
                continue;
            int percent = gauge
                              ? std::atoi(line.c_str() + mark + 1)
                              : static_cast<int>((std::atof(line.c_str() + mark + 1) * 100) + 0.5);
            if (percent != last)
                std::printf("%.3f %.3f\n", at - first, at - (first + (percent / 10.0)));
            last = percent;
        }
    }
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
        return produce(argv[2], argv[3], argv[4]);
    if (mode == "readwrite")
        return relay_read_write();
    if (mode == "splice")
        return relay_splice();
    char folder[] = "/tmp/pace_probe.XXXXXX";
    bool age = mode == "age" && argc == 4;
    if ((!age && argc != 3 && argc != 4) || mkdtemp(folder) == nullptr) {
        std::fprintf(stderr, "usage: pace_probe [age] GAUGE FILTER [EARLIER-GAUGE]\n");
        return 2;
    }
    gauge_path = argv[age ? 2 : 1];
    filter_path = argv[age ? 3 : 2];
    if (!age && argc == 4)
        earlier_gauge_path = argv[3];
    notes_path = std::string(folder) + "/notes";
    if (age) {
        std::printf("# bare filter\n");
        print_ages(false);
        std::printf("\n\n# percent-gauge\n");
        print_ages(true);
    } else {
        print_tables();
    }
    std::remove(notes_path.c_str());
    rmdir(folder);
    return 0;
}
