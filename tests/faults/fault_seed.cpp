/*
 * Picks and announces the seed of a randomised test, and draws random durations from a generator
 * the caller owns.
 */
#include "fault_seed.h"

#include <QRandomGenerator>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace station::testing {

unsigned announceSeed(const char* test) {
    // An unset, empty or non-numeric variable leaves `fixed` false and leads to a random seed,
    // while "0" is a valid fixed one.
    bool fixed = false;
    unsigned seed = qEnvironmentVariable("STATION_FAULT_SEED").toUInt(&fixed);
    if (!fixed) {
        seed = QRandomGenerator::system()->generate();
    }
    std::cout << "[ seed     ] " << test << ": " << seed << " (STATION_FAULT_SEED=" << seed << " repeats it)"
              << std::endl;
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}

std::chrono::milliseconds randomBetween(std::mt19937& random, std::chrono::milliseconds low,
                                        std::chrono::milliseconds high) {
    // Both ends can be drawn; low must not exceed high.
    return std::chrono::milliseconds(std::uniform_int_distribution<qint64>(low.count(), high.count())(random));
}

}  // namespace station::testing
