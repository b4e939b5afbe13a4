#include <gtest/gtest.h>

#include <vector>

#include "platform/StallWatch.h"

TEST(StallWatch, CountsRunsLaterThanTheThresholdAndKeepsTheLongest) {
    // A 100 ms timer with a 1000 ms threshold, its runs at the given times.
    const struct {
        std::vector<qint64> runs;
        std::vector<qint64> stallsReported; // what each run returns
        int stalls;
        qint64 longest;
        qint64 longestDelay;
    } cases[] = {
        {{0, 100, 200, 300}, {0, 0, 0, 0}, 0, 0, 0},
        // 1000 ms late is not yet a stall; 1001 ms is.
        {{0, 1100, 2201}, {0, 0, 1001}, 1, 1001, 1001},
        {{0, 100, 3100, 3200, 4800, 4900}, {0, 0, 2900, 0, 1500, 0}, 2, 2900, 2900},
        // Early runs (a timer catching up) are no stall and no delay.
        {{0, 50, 120, 700}, {0, 0, 0, 0}, 0, 0, 480},
    };
    for (const auto& c : cases) {
        StallWatch watch(100, 1000);
        std::vector<qint64> reported;
        for (const qint64 t : c.runs) {
            reported.push_back(watch.tick(t));
        }
        EXPECT_EQ(reported, c.stallsReported);
        EXPECT_EQ(watch.stalls(), c.stalls);
        EXPECT_EQ(watch.longestStallMs(), c.longest);
        EXPECT_EQ(watch.longestDelayMs(), c.longestDelay);
    }
}
