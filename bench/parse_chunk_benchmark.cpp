// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The cost of parsing one chunk, for the shapes of input that matter.
#include "percent_filter.h"
#include "record_layout.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

// Times parse_chunk over four chunk shapes, from a short record to random bytes. Each benchmark
// builds its chunk once and hands it to one shared loop, so building costs stay outside the
// timing.
void parse(benchmark::State &state, const std::string &chunk)
{
    double fraction = 0.0;
    for ([[maybe_unused]] auto _ : state) {
        int status = parse_chunk(chunk.data(), chunk.size(), &fraction);
        // Keeps both results observable, so that the optimiser can't drop the call being timed.
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(fraction);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(chunk.size()));
}

void short_record(benchmark::State &state)
{
    parse(state, lead_in + " 42%)| 2688 KiB written\n");
}

// The padding stops five bytes short and "42%)|" is five characters, so the chunk is exactly
// chunk_capacity long and the blanks before the figure are as many as fit.
void figure_at_end_of_full_chunk(benchmark::State &state)
{
    std::string chunk = lead_in;
    chunk.resize(chunk_capacity - 5, ' ');
    parse(state, chunk + "42%)|");
}

void figure_beyond_111_characters(benchmark::State &state)
{
    parse(state, lead_in + "0." + std::string(200, '3') + "%)|");
}

void garbage(benchmark::State &state)
{
    // The fixed seed gives every run the same bytes; % 255 + 1 keeps them in 1 to 255, so no NUL
    // ends the text early.
    std::mt19937 generator(7);
    std::string chunk(chunk_capacity, '\0');
    for (char &byte : chunk)
        byte = static_cast<char>((generator() % 255) + 1);
    parse(state, chunk);
}

BENCHMARK(short_record);
BENCHMARK(figure_at_end_of_full_chunk);
BENCHMARK(figure_beyond_111_characters);
BENCHMARK(garbage);

} // namespace

BENCHMARK_MAIN();
