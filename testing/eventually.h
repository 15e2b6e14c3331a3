// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// Bounded waits: polling a condition, never sleeping on a hope.
#pragma once

#include <chrono>
#include <thread>

// Polls until the predicate holds or the timeout passes; returns its last value.
template <typename predicate> bool eventually(predicate holds, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return holds();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
