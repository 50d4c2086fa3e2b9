#include "time_reader.h"

#include <gtest/gtest.h>

#include <limits>

namespace station {
namespace {

struct TimeCase {
    const char* reply;
    ServerTime expected;  // year, month, day, hour, minute, second
};

TEST(TimeReader, ReadsFieldsByPosition) {
    const TimeCase cases[] = {
        {"\"08:05:09 25-12-2026\"", {2026, 12, 25, 8, 5, 9}},
        // Separators and the characters around the fields are never read.
        {"x08x05x09x25x12x2026 and anything after", {2026, 12, 25, 8, 5, 9}},
        {"[23:59:58 01-01-1999]\r\n", {1999, 1, 1, 23, 59, 58}},
        // Nine characters reach the seconds only.
        {"x08:05:09", {0, 0, 0, 8, 5, 9}},
        // A reply that ends inside a field cuts the field short.
        {"x08:05:09 2", {0, 0, 2, 8, 5, 9}},
        {"x08:05:09 25-12-20", {20, 12, 25, 8, 5, 9}},
        {"", {}},
        {"x", {}},
        {"x7::05:09", {0, 0, 0, 7, 5, 9}},                     // a 7 and a colon
        {"xab:05:09", {0, 0, 0, 0, 5, 9}},                     // two letters
        {"x 5:05:09", {0, 0, 0, 5, 5, 9}},                     // a space and a 5
        {"x08:08:08", {0, 0, 0, 8, 8, 8}},                     // a leading zero is decimal
        {"x99:99:99 99-99-9999", {9999, 99, 99, 99, 99, 99}},  // no range check
        {"x-1:+2:.6/&H/&O/1e3x", {1000, 0, 0, -1, 2, 1}},
        {"x08:05:09 25-12-3.5x", {4, 12, 25, 8, 5, 9}},
        {"x08:05:09 25-12-2.5x", {2, 12, 25, 8, 5, 9}},
        {"x08:05:09 25-12-&HFF", {255, 12, 25, 8, 5, 9}},
    };
    for (const TimeCase& c : cases) {
        EXPECT_EQ(readServerTime(QString::fromUtf8(c.reply)), c.expected) << "reply: " << c.reply;
    }
}

TEST(TimeReader, LeadingNumberRule) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    const std::pair<const char*, std::int32_t> cases[] = {
        {"", 0},
        {"   ", 0},
        {"abc", 0},
        {"12abc", 12},
        {"007", 7},
        {"09", 9},
        {"+5", 5},
        {"-5", -5},
        {"--5", 0},
        {"+", 0},
        {"1 2", 12},
        {"1\t2\n3", 123},
        {" \n-\t4", -4},
        {"1\r2", 1},
        {"0x10", 0},
        {"2.5", 2},
        {"3.5", 4},
        {"-2.5", -2},
        {"0.5", 0},
        {"1.5", 2},
        {".51", 1},
        {".", 0},
        {"5.", 5},
        {"2.4999", 2},
        {"1e3", 1000},
        {"1E+2", 100},
        {"1e-1", 0},
        {"1e", 1},
        {"1e+", 1},
        {"1.5e1", 15},
        {"&H1F", 31},
        {"&hff", 255},
        {"&O17", 15},
        {"&o8", 0},
        {"&H", 0},
        {"&X1", 0},
        {"&", 0},
        {"& H 1 0", 16},
        {"&H1G", 1},
        {"&H7FFFFFFF", kMax},
        {"2147483647", kMax},
        {"-2147483648", kMin},
        {"2147483648", 0},
        {"-2147483649", 0},
        {"1e10", 0},
        {"1e999", 0},
        {"&H80000000", 0},
    };
    for (const auto& [field, expected] : cases) {
        EXPECT_EQ(leadingNumber(QString::fromUtf8(field)), expected) << "field: \"" << field << '"';
    }
}

}  // namespace
}  // namespace station
