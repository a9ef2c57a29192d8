// The calibration and the calibrated delay on the virtual clock.
#include <gtest/gtest.h>

#include "console/delay.h"
#include "fakes.h"

namespace vexul::test {
namespace {

class DelayTest : public PlatformTest {};

TEST_F(DelayTest, CalibrationRunsTenToElevenVirtualSecondsAndScalesToMilliseconds) {
  const int32_t start = clock().seconds();
  const Calibration c = calibrate(clock());
  EXPECT_GE(c.tm - start, 10);
  EXPECT_LE(c.tm - start, 11);
  // A virtual read costs 10 us: 100000 passes a second, cycle3 = 1.
  EXPECT_NEAR(c.cycle3, 1e9 / kVirtualReadNs / 100000, 1e-3);
}

TEST(Delay, DelayLastsItsLengthOverCycle3InMilliseconds) {
  struct Case {
    double cycle3, t;
    int64_t expect_ns;
  };
  const Case cases[] = {
      {1.0, 1.0, 1000000},    {1.0, 1000.0, 1000000000}, {250.0, 250.0, 1000000},
      {250.0, 500.0, 2000000}, {1.0, 0.0, 0},             {1.0, -3.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cycle3 " << c.cycle3 << " t " << c.t);
    EXPECT_EQ(delay_ns(c.t, c.cycle3), c.expect_ns);
  }
}

}  // namespace
}  // namespace vexul::test
