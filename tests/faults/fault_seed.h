#pragma once

#include <chrono>
#include <random>

namespace station::testing {

// The seed of a randomised fault run: STATION_FAULT_SEED when it is set, so that a run is repeated exactly, else a
// fresh one. Printed, and kept as the test's "seed" property, so that a failure names it.
unsigned announceSeed(const char* test);

// A duration drawn evenly from [low, high].
std::chrono::milliseconds randomBetween(std::mt19937& random, std::chrono::milliseconds low,
                                        std::chrono::milliseconds high);

}  // namespace station::testing
