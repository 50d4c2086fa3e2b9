#pragma once

#include <QRandomGenerator>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace station::testing {

// The seed of a randomised test run, printed so that the run can be repeated exactly: STATION_FAULT_SEED set to a
// number gives that seed, otherwise it is drawn at random.
inline unsigned announceRunSeed(const char* test) {
    bool fixed = false;
    const unsigned given = qEnvironmentVariable("STATION_FAULT_SEED").toUInt(&fixed);
    const unsigned seed = fixed ? given : QRandomGenerator::system()->generate();
    std::cout << "[ seed     ] " << test << ": " << seed << " (STATION_FAULT_SEED=" << seed << " repeats it)"
              << std::endl;
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}

}  // namespace station::testing
