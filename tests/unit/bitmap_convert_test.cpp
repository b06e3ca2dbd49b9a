// SPDX-License-Identifier: MIT
// The converter, on a table of geometries and depth pairs: every byte of a
// small screen against where the picture's bytes belong, the bytes that must
// stay untouched (margins and line padding, filled with a guard value)
// included; tiny screens worked out by hand; and its diagnostic lines.
#include "bitmap_convert.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "bmp_fixture.h"

namespace {

// Runs the converter on small pictures and compares its status, the screen bytes it leaves and the
// lines it prints with expected results. Each table row becomes a patterned picture and a screen
// full of one guard value, and the fixture's DrawAt builds the expected screen at a position
// written in the row. Two further tests spell out tiny screens and the exact printed text. One
// stdout capture has to be read back before the next begins.
constexpr std::uint8_t kGuard = 0xA5;

// Status 0 can go with writes false: an empty or negative size is accepted, yet the screen must
// stay as it was.
struct ConvertCase {
  const char* name;
  int X, Y, B;
  std::size_t screen_stride;  // 0: X * B
  int w, h, n;
  std::size_t picture_stride;  // 0: w * n
  int status;
  bool writes;
  int left, top;  // where the picture's top-left pixel lands, when it writes
};

// Picture byte k of pixel x in stored row i (row 0 is the bottom row).
std::uint8_t Source(std::size_t i, std::size_t x, std::size_t k) {
  // Row, pixel and byte have different factors, so a byte taken one step off along any of them
  // shows up. Row 1, pixel 2, byte 1 gives 29 + 26 + 5 + 2 = 62.
  return static_cast<std::uint8_t>(i * 29 + x * 13 + k * 5 + 2);
}

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class ConvertTable : public ::testing::TestWithParam<ConvertCase> {};

// Every byte of the screen, inside and outside the picture, against where the
// picture's bytes belong when its top-left pixel lands at (left, top).
TEST_P(ConvertTable, PlacesEveryByte) {
  const ConvertCase& c = GetParam();
  // The case with B of 0 gives its stride outright, since 6 * 0 would make an empty screen with
  // nothing to compare.
  const std::size_t stride = c.screen_stride != 0 ? c.screen_stride : static_cast<std::size_t>(c.X * c.B);
  // Negative sizes become 0 before the unsigned cast, which would turn -3 into a huge count. The
  // converter still gets the signed originals.
  const std::size_t w = c.w > 0 ? static_cast<std::size_t>(c.w) : 0;
  const std::size_t h = c.h > 0 ? static_cast<std::size_t>(c.h) : 0;
  const std::size_t n = static_cast<std::size_t>(c.n);
  const std::size_t pstride = c.picture_stride != 0 ? c.picture_stride : w * n;

  // A picture that is refused or empty is never read: it gets a token buffer.
  std::vector<std::uint8_t> picture(c.writes ? h * pstride : 16, 0xCC);
  // Row padding keeps its 0xCC: 3 pixels of 3 bytes at a stride of 12 leave bytes 9 to 11 unset.
  // Testing writes keeps refused sizes from overrunning the 16-byte buffer.
  for (std::size_t i = 0; i < h && c.writes; ++i)
    for (std::size_t x = 0; x < w; ++x)
      for (std::size_t k = 0; k < n; ++k) picture[i * pstride + x * n + k] = Source(i, x, k);

  std::vector<std::uint8_t> screen(static_cast<std::size_t>(c.Y) * stride, kGuard);
  std::vector<std::uint8_t> expected = screen;
  if (c.writes) {
    // DrawAt takes left and top from the table; DrawCentred would compute them, and the
    // hand-written positions would go untested.
    fbsp_test::DrawAt(expected.data(), {c.X, c.Y, c.B, static_cast<std::int64_t>(stride)},
                      {picture.data(), picture.size(), 0, c.w, c.h, c.n,
                       static_cast<std::int64_t>(pstride)},
                      c.left, c.top);
  }

  testing::internal::CaptureStdout();
  const int status = CursorBitmapFormatConvert(screen.data(), picture.data(), c.X, c.Y, c.B, c.w,
                                               c.h, c.n, stride, pstride);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(fbsp_test::FirstDifference(screen, expected, stride), "");
}

// left = X - w - (X - w) / 2 and top = (Y - h) / 2, written out by hand.
const ConvertCase kCases[] = {
    {"OddMarginsBothWays", 7, 6, 4, 0, 4, 3, 4, 0, 0, true, 2, 1},
    {"EvenMargins", 8, 6, 4, 0, 4, 2, 4, 0, 0, true, 2, 2},
    {"ExactFit", 5, 4, 4, 0, 5, 4, 4, 0, 0, true, 0, 0},
    {"OnePixelTooWide", 5, 4, 4, 0, 6, 4, 4, 0, -1, false, 0, 0},
    {"OnePixelTooTall", 5, 4, 4, 0, 5, 5, 4, 0, -1, false, 0, 0},
    {"WiderNotTaller", 5, 4, 4, 0, 9, 1, 4, 0, -1, false, 0, 0},
    {"TallerNotWider", 5, 4, 4, 0, 1, 9, 4, 0, -1, false, 0, 0},
    {"ThreeToFourFills255", 6, 5, 4, 0, 3, 3, 3, 0, 0, true, 2, 1},
    {"FourToTwoDropsBytes", 6, 5, 2, 0, 3, 2, 4, 0, 0, true, 2, 1},
    {"TwoToTwo", 6, 5, 2, 0, 5, 3, 2, 0, 0, true, 1, 1},
    {"ThreeToTwo", 6, 5, 2, 0, 5, 3, 3, 0, 0, true, 1, 1},
    {"OneToFour", 6, 5, 4, 0, 2, 2, 1, 0, 0, true, 2, 1},
    {"TwoToThree", 6, 5, 3, 0, 3, 3, 2, 0, 0, true, 2, 1},
    {"ZeroToFourIsAll255", 6, 5, 4, 0, 3, 3, 0, 0, 0, true, 2, 1},
    {"FiveToSixGeneric", 4, 3, 6, 0, 3, 2, 5, 0, 0, true, 1, 0},
    {"EightToFourGeneric", 4, 3, 4, 0, 3, 2, 8, 0, 0, true, 1, 0},
    {"ScreenBytesZeroWritesNothing", 6, 5, 0, 8, 3, 3, 4, 0, 0, false, 0, 0},
    {"ZeroWidth", 6, 5, 4, 0, 0, 3, 4, 0, 0, false, 0, 0},
    {"NegativeWidth", 6, 5, 4, 0, -3, 3, 4, 0, 0, false, 0, 0},
    {"ZeroHeight", 6, 5, 4, 0, 3, 0, 4, 0, 0, false, 0, 0},
    {"NegativeHeightTopDown", 6, 5, 4, 0, 3, -3, 4, 0, 0, false, 0, 0},
    {"IntMinWidth", 6, 5, 4, 0, INT_MIN, 3, 4, 0, 0, false, 0, 0},
    {"IntMaxWidthTooBig", 6, 5, 4, 0, INT_MAX, 3, 4, 0, -1, false, 0, 0},
    {"ScreenStrideLongerThanRow", 5, 4, 4, 32, 3, 2, 3, 0, 0, true, 1, 1},
    {"StrideLongerOddDepth", 5, 4, 2, 14, 4, 3, 2, 0, 0, true, 1, 0},
    {"PaddedPictureRows", 6, 5, 4, 0, 3, 3, 3, 12, 0, true, 2, 1},
};

// The row's name becomes part of the test name, so names must be unique and use only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ConvertTable, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Two tiny screens spelt out byte by byte: the bottom stored row lands at the
// bottom, and an odd leftover column goes to the left.
TEST(Convert, TinyScreensByHand) {
  const std::uint8_t row[] = {1, 2};
  std::vector<std::uint8_t> screen(6, 0);
  testing::internal::CaptureStdout();
  // Left is 1 - 1 / 2 = 1 and top is (2 - 1) / 2 = 0, so the two pixels start at byte 1 of the
  // first line.
  EXPECT_EQ(CursorBitmapFormatConvert(screen.data(), row, 3, 2, 1, 2, 1, 1, 3, 2), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(screen, (std::vector<std::uint8_t>{0, 1, 2, 0, 0, 0}));

  const std::uint8_t column[] = {10, 20, 30};  // bottom row first
  // The screen has two bytes per pixel and the picture one, so each second byte has no source and
  // becomes 255.
  std::vector<std::uint8_t> tall(3 * 2, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(CursorBitmapFormatConvert(tall.data(), column, 1, 3, 2, 1, 3, 1, 2, 1), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(tall, (std::vector<std::uint8_t>{30, 255, 20, 255, 10, 255}));
}

struct OutputCase {
  int X, Y, w, h;
  const char* output;
};

// The first number expected is (X - w) / 2 rounded toward zero: 5 / 2 gives 2, and -1 / 2 gives 0
// for the picture that is too wide. With INT_MIN the difference is 2147483652, beyond a 32-bit
// int, so 1073741826 needs wider arithmetic.
TEST(Convert, DiagnosticLines) {
  const OutputCase cases[] = {
      {8, 6, 3, 2,
       "left_right: 2, top_bottom: 2\nscreenXres: 8, screenYres: 6\nbmpWidth: 3, bmpHeight: 2\n"},
      {4, 4, 5, 4,
       "left_right: 0, top_bottom: 0\nscreenXres: 4, screenYres: 4\nbmpWidth: 5, bmpHeight: 4\n"
       "error: BMP is too big, screen X: 4, Y: 4, bmp width: 5, height: 4\n"},
      {4, 4, 2, -3,
       "left_right: 1, top_bottom: 3\nscreenXres: 4, screenYres: 4\nbmpWidth: 2, bmpHeight: -3\n"},
      {4, 4, INT_MIN, 1,
       "left_right: 1073741826, top_bottom: 1\nscreenXres: 4, screenYres: 4\n"
       "bmpWidth: -2147483648, bmpHeight: 1\n"},
  };
  for (const OutputCase& c : cases) {
    std::vector<std::uint8_t> screen(static_cast<std::size_t>(c.X * c.Y * 4), 0);
    std::vector<std::uint8_t> picture(64, 0);
    testing::internal::CaptureStdout();
    CursorBitmapFormatConvert(screen.data(), picture.data(), c.X, c.Y, 4, c.w, c.h, 4,
                              static_cast<std::size_t>(c.X * 4), 16);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
  }
}

}  // namespace
