// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The built filter on input no producer should write: it must keep running,
// say nothing on standard error, hold its memory, and report only well-formed
// lines at its pace.
#include "built_filter.h"
#include "child_process.h"
#include "filter_command.h"
#include "joined.h"
#include "needed_tool.h"
#include "proc.h"
#include "records.h"
#include "temporary_file.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::vector<std::string> filter = filter_command();
constexpr auto watched = 3s;

std::string random_bytes(std::size_t size)
{
    std::mt19937 generator(20261222);
    std::string bytes(size, '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

enum class lines : std::uint8_t { none, any, some };

struct hostile_case {
    const char *name;
    // Standard input: a file or a folder (a descriptor that the test
    // closes once the filter has it), nothing, or a pipe that a producer
    // floods.
    stdin_from (*open_input)();
    lines expected;
};

stdin_from file_with(const std::string &bytes)
{
    return stdin_from::descriptor(temporary_file_with(bytes));
}

const hostile_case cases[] = {
    {"folder", [] { return stdin_from::descriptor(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); },
     lines::none},
    {"closed", [] { return stdin_from::closed(); }, lines::none},
    {"empty_file", [] { return file_with(""); }, lines::none},
    {"random_bytes", [] { return file_with(random_bytes(1 << 18)); }, lines::any},
    {"megabyte_without_whitespace", [] { return file_with(std::string(1 << 20, '7')); },
     lines::some},
    {"nuls_everywhere", [] { return file_with(std::string(1 << 20, '\0')); }, lines::none},
    {"flooding_producer", [] { return stdin_from::pipe(); }, lines::some},
};

void PrintTo(const hostile_case &c, std::ostream *out)
{
    *out << c.name;
}

class hostile_input : public ::testing::TestWithParam<hostile_case> {};

TEST_P(hostile_input, keeps_running_silently_at_its_pace)
{
    const hostile_case &c = GetParam();
    std::vector<std::string> command = filter;
    if constexpr (percent_filter_sanitize) {
        // AddressSanitizer's fake stack, which finds uses of a frame after its
        // return, takes fresh pages for the frames of every attempt: that
        // growth is the runtime's, and would hide the filter's own. The
        // filter started here runs without it; every other keeps it.
        std::string options = "detect_stack_use_after_return=0";
        if (const char *given = std::getenv("ASAN_OPTIONS"))
            options = std::string(given) + ":" + options;
        command = joined({"env", "ASAN_OPTIONS=" + options}, filter);
    }
    stdin_from input = c.open_input();
    ASSERT_TRUE(input.from != stdin_from::kind::descriptor || input.fd >= 0);
    child_process child(command, input);
    if (input.fd >= 0)
        close(input.fd);

    // A producer that writes as fast as the pipe takes it, for the whole watch.
    std::unique_ptr<flooding_producer> producer;
    if (input.from == stdin_from::kind::pipe)
        producer = std::make_unique<flooding_producer>(child.input_fd(), sample_record());

    auto start = std::chrono::steady_clock::now();
    // The baseline is taken in the first pause, once an attempt has run. An
    // emulated filter's system call shows as the host's, and a filter that
    // this process may not trace shows none: its pause is then known by the
    // kernel function it sleeps in.
    auto in_pause = [&] {
        std::optional<long> shown = current_system_call(child.pid());
        if (filter_is_emulated() || !shown)
            return kernel_wait_channel(child.pid()) == "hrtimer_nanosleep";
        long call = *shown;
#ifdef SYS_nanosleep
        // musl's pause.
        if (call == SYS_nanosleep)
            return true;
#endif
        return call == SYS_clock_nanosleep;
    };
    ASSERT_TRUE(eventually(in_pause, 10s));
    long baseline = status_kib(child.pid(), "RssAnon");
    std::vector<std::string> reported;
    while (std::chrono::steady_clock::now() - start < watched)
        if (auto line = child.read_line(100ms))
            reported.push_back(*line);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long later = status_kib(child.pid(), "RssAnon");
    producer.reset();

    EXPECT_TRUE(child.running());
    child.send_signal(SIGTERM);
    EXPECT_EQ(SIGTERM, child.wait_for_signal());
    EXPECT_EQ("", child.error_output());

    if (c.expected == lines::none) {
        EXPECT_TRUE(reported.empty()) << reported.front();
    } else if (c.expected == lines::some) {
        EXPECT_FALSE(reported.empty());
    }
    for (const std::string &line : reported)
        EXPECT_TRUE(is_report_line(line)) << line;
    EXPECT_EQ("", child.pending_output());
    // One attempt at the start and one after every half-second pause.
    EXPECT_LE(reported.size(), static_cast<std::size_t>(seconds * 2) + 1);
    // Nothing is allocated, so anonymous memory stays flat once the filter
    // has run; a later, deeper attempt may touch up to two more stack pages.
    // Under an emulator the memory is the emulator's, which allocates as it
    // translates: it is the filter's own only where the filter runs natively.
    EXPECT_GT(baseline, 0);
    if (!filter_is_emulated()) {
        EXPECT_LE(later - baseline, 8) << "RssAnon grew from " << baseline << " KiB to " << later;
    }
}

INSTANTIATE_TEST_SUITE_P(table, hostile_input, ::testing::ValuesIn(cases),
                         ::testing::PrintToStringParamName());

// valgrind watches every byte the filter touches and every allocation it
// makes, over one chunk of each kind of hostile input.
TEST(hostile_input_under_memcheck, makes_no_errors_and_no_heap_allocation)
{
    if constexpr (percent_filter_sanitize)
        GTEST_SKIP() << "valgrind cannot run a sanitized build";
    if constexpr (percent_filter_static || percent_filter_musl)
        GTEST_SKIP() << "valgrind cannot see the allocations of a statically linked program";
    if constexpr (percent_filter_coverage)
        GTEST_SKIP() << "the profile runtime of a coverage build allocates on the heap";
    std::optional<std::string> valgrind = needed_tool("valgrind");
    if (!valgrind)
        return;

    std::string chunks = random_bytes(chunk_size) + std::string(chunk_size, '7') +
                         std::string(chunk_size, '\0') + padded_chunk(lead_in + "1e308%)|") +
                         padded_chunk(lead_in + "-nan(0x1234)%)|") + padded_chunk(lead_in) +
                         padded_chunk(lead_in + "\t\v\f\r\n 0x1.8p+3%)|") +
                         padded_chunk(lead_in + std::string("4\0"
                                                            "2%)|",
                                                            6)) +
                         padded_chunk(lead_in + "42%)|");
    int input = temporary_file_with(chunks);
    temporary_file log;

    child_process child(under_valgrind(*valgrind, log, filter), stdin_from::descriptor(input));
    close(input);
    std::vector<std::string> reported;
    while (reported.empty() || reported.back() != "[P 0.420000]\n") {
        std::optional<std::string> line = child.read_line(60s);
        ASSERT_TRUE(line.has_value()) << log.contents();
        reported.push_back(line.value_or(""));
    }
    child.send_signal(SIGTERM);
    EXPECT_EQ(SIGTERM, child.wait_for_signal(60s));

    std::string summary = log.contents();
    EXPECT_NE(std::string::npos, summary.find("ERROR SUMMARY: 0 errors")) << summary;
    EXPECT_NE(std::string::npos,
              summary.find("total heap usage: 0 allocs, 0 frees, 0 bytes allocated"))
        << summary;
    for (const std::string &line : reported)
        EXPECT_TRUE(is_report_line(line)) << line;
    EXPECT_EQ("", child.error_output());
}

} // namespace
