// SPDX-License-Identifier: MIT
// The loader, on files built here byte by byte: pictures of every depth and
// layout, hostile ones (sizes at and past the int range, odd bit counts, pixel
// offsets anywhere, truncation, lying size fields, other header sizes) and
// paths that are no picture at all. Each row states the status, lines the
// loader must print, and what the screen must hold afterwards, byte for byte.
// Beside the table: a complete run checked line for line, no path and a
// directory, and a file that grows once the loader has met its end (what had
// arrived is drawn; nothing waits). A fuzzer's failing input becomes a row.
#include "bmp_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "bmp_fixture.h"

namespace {

using fbsp_test::Bytes;
using fbsp_test::Claiming;
using fbsp_test::kCfSize;
using fbsp_test::kHeight;
using fbsp_test::kOffBits;
using fbsp_test::kSizeImage;
using fbsp_test::kWidth;
using fbsp_test::MakeBmp;
using fbsp_test::Truncated;
using fbsp_test::With;

constexpr std::uint8_t kGuard = 0x5A;

struct Geometry {
  std::uint32_t xres, yres, bits_per_pixel;
  std::size_t stride;
};

// Screen memory as a mapped framebuffer gives it, all guard bytes.
struct MemoryScreen {
  explicit MemoryScreen(const Geometry& g)
      : shape{g.xres, g.yres, g.bits_per_pixel / 8, static_cast<std::int64_t>(g.stride)},
        memory(g.stride * g.yres, kGuard) {
    var.xres = g.xres;
    var.yres = g.yres;
    var.bits_per_pixel = g.bits_per_pixel;
  }
  fb_var_screeninfo var{};
  fbsp_test::ScreenShape shape;
  Bytes memory;

  // What the memory must hold with `file`'s picture drawn at (left, top).
  Bytes Drawn(const Bytes& file, int left, int top) const {
    Bytes expected(memory.size(), kGuard);
    fbsp_test::DrawAt(expected.data(), shape, fbsp_test::PixelsOf(file), left, top);
    return expected;
  }
};

int Show(const char* path, MemoryScreen* screen, std::string* output) {
  testing::internal::CaptureStdout();
  const int status = ShowBmp(path, &screen->var, screen->memory.data(),
                             static_cast<std::size_t>(screen->shape.stride));
  *output = testing::internal::GetCapturedStdout();
  return status;
}

// The only run whose every line is stated: a complete one.
TEST(ShowBmp, CompleteRunPrintsEveryLine) {
  const Bytes bytes = MakeBmp({.width = 4, .height = 2});
  const std::string path = fbsp_test::WriteTempFile("complete.bmp", bytes);
  MemoryScreen screen({8, 4, 32, 32});
  std::string output;
  EXPECT_EQ(Show(path.c_str(), &screen, &output), 0);
  EXPECT_EQ(output, "into ShowBmp function\n"
                    "path = " + path + "\n"
                    "flen is 78\n"
                    "FileHead.cfSize =78 byte\n"
                    "flen = 78\n"
                    "width = 4, height = 2\n"
                    " FileHead.cfoffBits = 54\n"
                    " InfoHead.ciBitCount = 24\n"
                    "total_length = 24\n"
                    "ret = 24\n"
                    "left_right: 2, top_bottom: 1\n"
                    "screenXres: 8, screenYres: 4\n"
                    "bmpWidth: 4, bmpHeight: 2\n"
                    "show logo return 0\n");
  EXPECT_EQ(fbsp_test::FirstDifference(screen.memory, screen.Drawn(bytes, 2, 1), 32), "");
}

// Where the picture comes from: bytes written to a file, or a path that is not
// a readable file.
enum class Source { kBytes, kMissing, kBelowAFile, kFifo, kLongerThanIntMax };

struct At {
  int left, top;  // the picture's top-left pixel on screen
};

struct LoaderCase {
  const char* name;
  Bytes bytes = {};
  int status = 0;
  // Lines printed in this order, others between them. A refusal's own line,
  // the last one here, is the last one printed; a run with status 0 ends with
  // "show logo return 0".
  std::vector<std::string> lines = {};
  std::optional<At> drawn_at = {};   // none: the screen is left as it was
  Geometry screen = {8, 6, 32, 40};  // lines longer than the row
  Source source = Source::kBytes;
};

std::string NoFit(std::int64_t w, std::int64_t h, int bits) {
  return "error: BMP pixel data of " + std::to_string(w) + " x " + std::to_string(h) +
         " pixels at " + std::to_string(bits) + " bits does not fit in the file";
}

const char* const kDone = "show logo return 0";
const char* const kNoBuffer = "load > malloc bmp out of memory!";
const char* const kOpenFailed = "load cursor file open failed";

std::vector<LoaderCase> Cases() {
  const Bytes small = MakeBmp({.width = 3, .height = 2});  // 78 bytes, 21 of pixel data
  const Bytes unpadded = MakeBmp({.width = 3, .height = 2, .bits = 16, .last_row_padding = false});
  // An OS/2 file: a 12-byte information header of 16-bit fields, the pixels at
  // offset 26. Read as a 40-byte header, its fields come out as width
  // 4 | 4 << 16, height 1 | 24 << 16, and a bit count of two pixel bytes.
  const Bytes os2 = MakeBmp({.width = 4, .height = 4, .offbits = 26, .info_size = 12});
  Bytes not_bmp = small;
  not_bmp[0] = 'P';
  not_bmp[1] = 'K';
  Bytes lowercase = small;
  lowercase[0] = 'b';
  lowercase[1] = 'm';

  return {
      // Pictures drawn as stored: padded rows on lines longer than the row,
      // two bytes a pixel on a packed screen, raw 8-bit indexes after a palette.
      {.name = "padded_24_bit_rows",
       .bytes = small,
       .lines = {"flen is 78", "total_length = 21", "ret = 21", "left_right: 2, top_bottom: 2"},
       .drawn_at = At{3, 2}},
      {.name = "odd_width_16_bit_on_a_packed_screen",
       .bytes = MakeBmp({.width = 5, .height = 3, .bits = 16}),
       .lines = {"total_length = 34", "ret = 34"},
       .drawn_at = At{2, 1},
       .screen = {8, 5, 16, 16}},
      {.name = "eight_bit_raw_indexes",
       .bytes = MakeBmp({.width = 5, .height = 3, .bits = 8, .offbits = 54 + 1024}),
       .lines = {"total_length = 21", "ret = 21"},
       .drawn_at = At{1, 1},
       .screen = {7, 5, 16, 14}},

      // Widths and heights. Nothing is read or drawn for a side of 0 or less,
      // however far the margins then reach.
      {.name = "width_zero",
       .bytes = MakeBmp({.width = 0, .height = 3}),
       .lines = {"width = 0, height = 3", "total_length = 0", "left_right: 4, top_bottom: 1",
                 "bmpWidth: 0, bmpHeight: 3"}},
      {.name = "height_zero",
       .bytes = MakeBmp({.width = 3, .height = 0}),
       .lines = {"width = 3, height = 0", "total_length = 0", "left_right: 2, top_bottom: 3"}},
      {.name = "width_negative",
       .bytes = With(small, kWidth, static_cast<std::uint32_t>(-3)),
       .lines = {"width = -3, height = 2", "total_length = 0", "left_right: 5, top_bottom: 2"}},
      {.name = "height_negative_top_down",
       .bytes = MakeBmp({.width = 3, .height = -2}),
       .lines = {"width = 3, height = -2", "total_length = 0", "left_right: 2, top_bottom: 4"}},
      {.name = "width_int_min",
       .bytes = With(small, kWidth, 0x80000000u),
       .lines = {"width = -2147483648, height = 2", "total_length = 0",
                 "left_right: 1073741828, top_bottom: 2", "bmpWidth: -2147483648, bmpHeight: 2"}},
      {.name = "height_int_min",
       .bytes = With(small, kHeight, 0x80000000u),
       .lines = {"width = 3, height = -2147483648", "total_length = 0",
                 "left_right: 2, top_bottom: 1073741827"}},
      {.name = "width_int_max",
       .bytes = Claiming(INT_MAX, 1, 24),
       .status = kBmpBadSize,
       .lines = {NoFit(INT_MAX, 1, 24)}},
      {.name = "height_int_max",
       .bytes = Claiming(1, INT_MAX, 32),
       .status = kBmpBadSize,
       .lines = {NoFit(1, INT_MAX, 32)}},
      {.name = "product_wraps_32_bits_to_4",  // (2^30 + 1) rows of 4 bytes: 2^32 + 4
       .bytes = Claiming(1, 0x40000001, 32),
       .status = kBmpBadSize,
       .lines = {NoFit(1, 0x40000001, 32)}},
      {.name = "product_wraps_32_bits_to_0",  // 65536 x 65536 x 4 bytes: 2^34
       .bytes = Claiming(65536, 65536, 32),
       .status = kBmpBadSize,
       .lines = {NoFit(65536, 65536, 32)}},
      {.name = "product_overflows_64_bits",  // 2^31 x 2^31 x 8191 bytes: about 2^75
       .bytes = Claiming(INT_MAX, INT_MAX, 65535),
       .status = kBmpBadSize,
       .lines = {NoFit(INT_MAX, INT_MAX, 65535)}},
      {.name = "too_big_for_the_screen",
       .bytes = MakeBmp({.width = 9, .height = 2}),
       .lines = {"total_length = 55", "ret = 55",
                 "error: BMP is too big, screen X: 8, Y: 6, bmp width: 9, height: 2"}},

      // Bit counts. Bytes per pixel are the count / 8, truncated: under 8 the
      // area is filled with 255, over 32 the surplus bytes are dropped.
      {.name = "bits_0",
       .bytes = MakeBmp({.width = 3, .height = 2, .bits = 0}),
       .lines = {" InfoHead.ciBitCount = 0", "total_length = 0"},
       .drawn_at = At{3, 2}},
      {.name = "bits_1",
       .bytes = MakeBmp({.width = 3, .height = 2, .bits = 1, .offbits = 62}),
       .lines = {" InfoHead.ciBitCount = 1", "total_length = 0"},
       .drawn_at = At{3, 2}},
      {.name = "bits_4",
       .bytes = MakeBmp({.width = 3, .height = 2, .bits = 4, .offbits = 118}),
       .lines = {" InfoHead.ciBitCount = 4", "total_length = 0"},
       .drawn_at = At{3, 2}},
      {.name = "bits_12_as_one_byte",
       .bytes = MakeBmp({.width = 3, .height = 2, .bits = 12}),
       .lines = {" InfoHead.ciBitCount = 12", "total_length = 7", "ret = 7"},
       .drawn_at = At{3, 2}},
      {.name = "bits_15_as_one_byte",
       .bytes = MakeBmp({.width = 3, .height = 2, .bits = 15}),
       .lines = {" InfoHead.ciBitCount = 15", "total_length = 7", "ret = 7"},
       .drawn_at = At{3, 2}},
      {.name = "bits_33_as_four_bytes",
       .bytes = MakeBmp({.width = 3, .height = 2, .bits = 33}),
       .lines = {" InfoHead.ciBitCount = 33", "total_length = 24", "ret = 24"},
       .drawn_at = At{3, 2}},
      {.name = "bits_64_on_16_bit_screen",
       .bytes = MakeBmp({.width = 3, .height = 2, .bits = 64}),
       .lines = {" InfoHead.ciBitCount = 64", "total_length = 48", "ret = 48"},
       .drawn_at = At{2, 2},
       .screen = {7, 6, 16, 16}},
      {.name = "bits_65535_with_its_data",  // one pixel of 8191 bytes
       .bytes = MakeBmp({.width = 1, .height = 1, .bits = 65535}),
       .lines = {" InfoHead.ciBitCount = 65535", "total_length = 8191", "ret = 8191"},
       .drawn_at = At{4, 2}},
      {.name = "bits_65535_without_its_data",
       .bytes = Claiming(2, 2, 65535),
       .status = kBmpBadSize,
       .lines = {NoFit(2, 2, 65535)}},

      // Pixel offsets: wherever cfoffBits points, the rows are read from
      // there, and what is not in the file is drawn as 0.
      {.name = "offbits_zero_reads_the_headers",
       .bytes = With(small, kOffBits, 0),
       .lines = {" FileHead.cfoffBits = 0", "total_length = 21", "ret = 21"},
       .drawn_at = At{3, 2}},
      {.name = "offbits_inside_the_headers",
       .bytes = With(small, kOffBits, 20),
       .lines = {" FileHead.cfoffBits = 20", "total_length = 21", "ret = 21"},
       .drawn_at = At{3, 2}},
      {.name = "offbits_at_the_end_of_the_file",
       .bytes = With(small, kOffBits, 78),
       .lines = {" FileHead.cfoffBits = 78", "total_length = 21",
                 "warning: BMP pixel data is short, 0 of 21 bytes read"},
       .drawn_at = At{3, 2}},
      {.name = "offbits_far_beyond_the_file",
       .bytes = With(small, kOffBits, 0xFFFFFFFFu),
       .lines = {" FileHead.cfoffBits = -1", "total_length = 21",
                 "warning: BMP pixel data is short, 0 of 21 bytes read"},
       .drawn_at = At{3, 2}},
      {.name = "file_shorter_than_offbits",  // cut inside an 8-bit palette
       .bytes = Truncated(MakeBmp({.width = 3, .height = 2, .bits = 8, .offbits = 1078}), 600),
       .lines = {"flen is 600", " FileHead.cfoffBits = 1078", "total_length = 7",
                 "warning: BMP pixel data is short, 0 of 7 bytes read"},
       .drawn_at = At{3, 2}},

      // Truncation. Without a gap before the pixels, a cut file cannot hold
      // the rows it claims and is refused; after a palette, what arrived is
      // drawn and the rest is 0.
      {.name = "truncated_rows",
       .bytes = Truncated(MakeBmp({.width = 4, .height = 4}), 54 + 30),
       .status = kBmpBadSize,
       .lines = {"flen is 84", NoFit(4, 4, 24)}},
      {.name = "truncated_rows_after_a_palette",  // cut inside a row
       .bytes = Truncated(MakeBmp({.width = 4, .height = 4, .bits = 8, .offbits = 1078}), 1078 + 10),
       .lines = {"total_length = 16", "ret = 10", "warning: BMP pixel data is short, 10 of 16 bytes read"},
       .drawn_at = At{2, 1}},
      {.name = "last_row_without_padding",
       .bytes = unpadded,
       .lines = {"flen is 68", "total_length = 14", "ret = 14"},
       .drawn_at = At{3, 2}},
      {.name = "last_row_short_of_its_pixels",
       .bytes = Truncated(unpadded, 67),
       .status = kBmpBadSize,
       .lines = {"flen is 67", NoFit(3, 2, 16)}},

      // Size fields are not trusted: the file's real length is what counts.
      {.name = "cfsize_larger_than_the_file",
       .bytes = With(small, kCfSize, 0xFFFFFFFFu),
       .lines = {"flen is 78", "FileHead.cfSize =-1 byte", "total_length = 21", "ret = 21"},
       .drawn_at = At{3, 2}},
      {.name = "cfsize_smaller_than_the_headers",
       .bytes = With(small, kCfSize, 10),
       .lines = {"flen is 78", "FileHead.cfSize =10 byte", "total_length = 21", "ret = 21"},
       .drawn_at = At{3, 2}},
      {.name = "sizeimage_larger_than_the_file",
       .bytes = With(small, kSizeImage, 0x7FFFFFFFu),
       .lines = {"total_length = 21", "ret = 21"},
       .drawn_at = At{3, 2}},
      {.name = "sizeimage_zero",
       .bytes = With(small, kSizeImage, 0),
       .lines = {"total_length = 21", "ret = 21"},
       .drawn_at = At{3, 2}},

      // Information headers of other sizes: the 40 bytes after the file header
      // are read as one regardless, and the pixels found through cfoffBits.
      {.name = "info_header_12_os2",
       .bytes = os2,
       .status = kBmpBadSize,
       .lines = {"width = 262148, height = 1572865", " FileHead.cfoffBits = 26",
                 NoFit(262148, 1572865, os2[28] | os2[29] << 8)}},
      {.name = "info_header_108_v4",
       .bytes = MakeBmp({.width = 3, .height = 3, .offbits = 122, .info_size = 108}),
       .lines = {" FileHead.cfoffBits = 122", "total_length = 33", "ret = 33"},
       .drawn_at = At{3, 1}},
      {.name = "info_header_124_v5_bitfields",  // 32-bit masks, drawn as plain bytes
       .bytes = MakeBmp(
           {.width = 3, .height = 3, .bits = 32, .offbits = 138, .compression = 3, .info_size = 124}),
       .lines = {" FileHead.cfoffBits = 138", "total_length = 36", "ret = 36"},
       .drawn_at = At{3, 1}},

      // Files that are no picture, or too short for their headers.
      {.name = "not_bmp", .bytes = not_bmp, .status = kBmpNotBmp,
       .lines = {"flen is 78", "it\u2019s not a BMP file"}},
      {.name = "signature_in_lower_case", .bytes = lowercase, .status = kBmpNotBmp,
       .lines = {"flen is 78", "it\u2019s not a BMP file"}},
      {.name = "zero_length_file", .bytes = {}, .status = kBmpError,
       .lines = {"flen is 0", kNoBuffer}},
      {.name = "file_of_53_bytes", .bytes = Truncated(small, 53), .status = kBmpError,
       .lines = {"flen is 53", kNoBuffer}},
      {.name = "headers_only", .bytes = Truncated(small, 54), .status = kBmpBadSize,
       .lines = {"flen is 54", NoFit(3, 2, 24)}},
      // Sparse: it costs no disk space. Refused before anything is allocated.
      {.name = "file_longer_than_int_max", .bytes = small, .status = kBmpBadSize,
       .lines = {"error: file of 2147483748 bytes is too large for a BMP picture"},
       .source = Source::kLongerThanIntMax},

      // Paths that are no readable file.
      {.name = "missing_file", .status = kBmpError, .lines = {kOpenFailed},
       .source = Source::kMissing},
      {.name = "path_below_a_regular_file", .bytes = small, .status = kBmpError,
       .lines = {kOpenFailed}, .source = Source::kBelowAFile},
      // A FIFO with no writer: opening it must not wait for one. Its length
      // cannot be known, so it is refused like a file without headers.
      {.name = "fifo_without_a_writer", .status = kBmpError, .lines = {"flen is -1", kNoBuffer},
       .source = Source::kFifo},
  };
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether `wanted` come in `lines` in this order, after the opening two.
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  std::size_t at = 2;
  for (const std::string& line : wanted) {
    while (at < lines.size() && lines[at] != line) ++at;
    if (at == lines.size()) return false;
    ++at;
  }
  return true;
}

// Rows are named by their name alone in test output.
void PrintTo(const LoaderCase& c, std::ostream* out) { *out << c.name; }

class LoaderTable : public testing::TestWithParam<LoaderCase> {};

TEST_P(LoaderTable, PrintsItsLinesAndLeavesTheScreenAsStated) {
  const LoaderCase& c = GetParam();
  const std::string name = std::string(c.name) + ".bmp";
  std::string path = fbsp_test::TempDir() + "/" + name;
  switch (c.source) {
    case Source::kBytes:
      fbsp_test::WriteTempFile(name, c.bytes);
      break;
    case Source::kMissing:
      break;
    case Source::kBelowAFile:
      path = fbsp_test::WriteTempFile(name, c.bytes) + "/picture.bmp";
      break;
    case Source::kFifo:
      ASSERT_TRUE(mkfifo(path.c_str(), 0600) == 0 || errno == EEXIST);
      break;
    case Source::kLongerThanIntMax:
      fbsp_test::WriteTempFile(name, c.bytes);
      ASSERT_EQ(truncate(path.c_str(), off_t{INT_MAX} + 101), 0);
      break;
  }

  MemoryScreen screen(c.screen);
  std::string output;
  const int status = Show(path.c_str(), &screen, &output);

  const std::vector<std::string> lines = SplitLines(output);
  ASSERT_GE(lines.size(), 3u) << output;
  EXPECT_EQ(lines[0], "into ShowBmp function");
  EXPECT_EQ(lines[1], "path = " + path);
  EXPECT_EQ(status, c.status) << output;
  EXPECT_EQ(lines.back(), status == 0 || c.lines.empty() ? kDone : c.lines.back()) << output;
  EXPECT_TRUE(InOrder(lines, c.lines)) << output;
  const Bytes expected = c.drawn_at ? screen.Drawn(c.bytes, c.drawn_at->left, c.drawn_at->top)
                                    : Bytes(screen.memory.size(), kGuard);
  EXPECT_EQ(fbsp_test::FirstDifference(screen.memory, expected, c.screen.stride), "");
}

INSTANTIATE_TEST_SUITE_P(Files, LoaderTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<LoaderCase>& row) {
                           return std::string(row.param.name);
                         });

// No path at all; and a directory, which opens, but whose length reads
// differently on different file systems (ext4: LLONG_MAX; others: 0, an
// error, or a block size), so that which refusal comes varies.
TEST(ShowBmp, NoPathAndDirectoryAreRefused) {
  MemoryScreen screen({8, 4, 32, 32});
  std::string output;
  EXPECT_EQ(Show(nullptr, &screen, &output), kBmpError);
  EXPECT_EQ(output, "into ShowBmp function\npath Error,return\n");

  const int status = Show(fbsp_test::TempDir().c_str(), &screen, &output);
  const std::vector<std::string> lines = SplitLines(output);
  ASSERT_FALSE(lines.empty());
  const std::string& last = lines.back();
  EXPECT_TRUE((status == kBmpBadSize && last.rfind("error: file of ", 0) == 0) ||
              (status == kBmpError && last == kNoBuffer) ||
              (status == kBmpBadFileHead && last == "read header error!"))
      << status << "\n" << output;
  EXPECT_EQ(screen.memory, Bytes(screen.memory.size(), kGuard));
}

// The rest of a file that is still being written, added the moment the
// loader pauses: a loader that waits at the end of the data reads it, one that
// draws what has arrived does not.
struct Growth {
  std::string path;
  Bytes rest;
};
Growth g_growth;

void Grow() {
  if (g_growth.rest.empty()) return;
  std::FILE* file = std::fopen(g_growth.path.c_str(), "ab");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::fwrite(g_growth.rest.data(), g_growth.rest.size(), 1, file), 1u);
  std::fclose(file);
  g_growth.rest.clear();
}

}  // namespace

extern "C" int usleep(useconds_t) noexcept {
  Grow();
  return 0;
}
extern "C" int nanosleep(const timespec*, timespec*) noexcept {
  Grow();
  return 0;
}

namespace {

// Nothing waits for data a file does not yet hold: the first read that
// delivers nothing ends the pixel data, and what arrived is drawn.
TEST(ShowBmp, DrawsWhatHadArrivedAtTheFirstEmptyRead) {
  const Bytes whole = MakeBmp({.width = 4, .height = 4, .bits = 8, .offbits = 54 + 1024});
  const std::string path = fbsp_test::WriteTempFile("growing.bmp", Truncated(whole, whole.size() - 8));
  g_growth = {path, Bytes(whole.end() - 8, whole.end())};
  MemoryScreen screen({6, 6, 32, 24});
  std::string output;
  EXPECT_EQ(Show(path.c_str(), &screen, &output), 0);
  g_growth.rest.clear();
  EXPECT_NE(output.find("total_length = 16\nret = 8\n"
                        "warning: BMP pixel data is short, 8 of 16 bytes read\nleft_right: "),
            std::string::npos)
      << output;
  EXPECT_EQ(fbsp_test::FirstDifference(screen.memory,
                                       screen.Drawn(Truncated(whole, whole.size() - 8), 1, 1), 24),
            "");
}

}  // namespace
