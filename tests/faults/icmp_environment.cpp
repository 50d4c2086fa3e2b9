// Every test here starts a station that must ping its terminal and server before it connects and uploads. On a
// machine that refuses ICMP sockets to this user the whole suite is skipped with the reason, instead of failing
// for something that is not the station's fault.

#include "loopback.h"

#include <gtest/gtest.h>

#include <iostream>

namespace {

class IcmpEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const QString reason = station::testing::icmpRefusedReason();
        if (!reason.isEmpty()) {
            // Printed the way a skipped test is, so that CTest counts the tests as skipped, not passed.
            std::cout << "[  SKIPPED ] " << reason.toStdString() << std::endl;
            GTEST_SKIP() << reason.toStdString();
        }
    }
};

[[maybe_unused]] const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new IcmpEnvironment);

}  // namespace
