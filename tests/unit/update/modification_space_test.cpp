/*
 * Checks how much room unpacking a patch needs and when a drive is refused for having too little.
 * Each case gives a size in bytes and the free megabytes, and expects the rounded need along with
 * the verdict.
 */
#include "update/modification_space.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace korvex {
namespace {

struct SpaceCase {
  std::string label;
  uint64_t bytes;
  uint64_t available_mb;
  bool fits;
  uint64_t needed_mb;
};

class FreeSpaceTest : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(FreeSpaceTest, NeedsTheTwiceRoundedSizeBelowTheRoom) {
  const SpaceCase& c = GetParam();
  // The expected values fit two equal steps, each adding 4095 and dividing by 1024 without
  // remainder: 1 byte gives 4, then 4 again. Zero bytes is the exception and needs 0.
  // k120Megabytes is the smallest size that reaches 120, as one byte less gives 119.
  EXPECT_EQ(NeededMegabytes(c.bytes), c.needed_mb);
  std::optional<std::string> refusal = FreeSpaceRefusal("/srv", c.bytes, c.available_mb);
  // An empty optional means the patch fits. The room must be strictly greater than the need, so
  // even a need of 0 is refused when 0 is free.
  EXPECT_EQ(!refusal.has_value(), c.fits);
}

// 118785 KB after the first step is 120 MB after the second.
constexpr uint64_t k120Megabytes = 118785ull * 1024 - 4095;
constexpr uint64_t kFiveGigabytes = 5ull << 30;

INSTANTIATE_TEST_SUITE_P(
    Rounding, FreeSpaceTest,
    ::testing::Values(SpaceCase{"EmptyPatchNeedsNothing", 0, 1, true, 0},
                      SpaceCase{"EmptyPatchOnAFullDisk", 0, 0, false, 0},
                      SpaceCase{"OneByteNeedsFourMegabytes", 1, 5, true, 4},
                      SpaceCase{"OneByteRefusedWithFourFree", 1, 4, false, 4},
                      SpaceCase{"EqualCountsAsTooLittle", k120Megabytes, 120, false, 120},
                      SpaceCase{"OneMoreMegabyteFits", k120Megabytes, 121, true, 120},
                      // A 32-bit sum would wrap to 1 GB and let this patch through.
                      SpaceCase{"PatchOverFourGigabytes", kFiveGigabytes, 5000, false, 5124}),
    [](const auto& param_info) { return param_info.param.label; });

TEST(FreeSpaceTest, RefusalNamesTheDriveTheNeedAndTheRoom) {
  EXPECT_EQ(FreeSpaceRefusal("/srv", k120Megabytes, 120).value_or(""),
            "Не вистачає місця на диску /srv для розпакування файлiв модифiкацiї\r\n"
            "Необхідно: 120 Mb\r\nДоступно: 120 Mb");
}

}  // namespace
}  // namespace korvex
