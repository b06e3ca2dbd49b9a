// SPDX-License-Identifier: MIT
// The loader against a corpus of hostile files, built here in memory: sizes at
// and past the int range, odd bit counts, pixel offsets anywhere, truncation,
// lying size fields, other header sizes, and paths that are no picture at all.
// Each row states the lines the loader must print, its status, and what the
// screen must hold afterwards, byte for byte.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "bmp_loader.h"

namespace {

using fbsp_test::BmpSpec;
using fbsp_test::MakeBmp;
using fbsp_test::Spec;
using fbsp_test::PutLe32;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kGuard = 0x5A;

// Where the picture comes from: bytes written to a file, or a path that is not
// a readable file.
enum class Source { kBytes, kDirectory, kUnreadable, kBelowAFile, kFifo };

// One way the loader may answer: its status and lines it prints, in order. The
// refusal line of a negative status is the last line printed. A line ending in
// "..." matches any line that starts with the rest.
struct Outcome {
  int status;
  std::vector<std::string> lines;
};

// What the screen holds afterwards.
enum class Look {
  kUntouched,  // every byte as it was
  kPicture,    // the rectangle holds the file's pixel bytes, 0 past its end
  kWhite,      // the rectangle is all 255 (pictures of under 8 bits per pixel)
};

struct Geometry {
  std::uint32_t xres, yres, bits_per_pixel;
  std::size_t stride;
};

struct HostileCase {
  const char* name;
  Source source = Source::kBytes;
  Bytes bytes = {};
  std::vector<Outcome> outcomes = {};  // the run must match one of them
  Look look = Look::kUntouched;
  int left = 0, top = 0, w = 0, h = 0;  // the rectangle, when drawn
  Geometry screen = {8, 6, 32, 40};     // lines longer than the row
};

// `bytes` with the 32-bit header field at `offset` replaced.
Bytes With(Bytes bytes, std::size_t offset, std::uint32_t value) {
  PutLe32(&bytes, offset, value);
  return bytes;
}

constexpr std::size_t kCfSize = 2, kOffBits = 10, kWidth = 18, kHeight = 22, kSizeImage = 34;

// A header claiming a picture, followed by 64 bytes: far fewer than claimed.
Bytes Claiming(std::int32_t w, std::int32_t h, std::uint16_t bits) {
  BmpSpec spec = Spec(w, h, bits);
  spec.rows_written = 0;
  Bytes bytes = MakeBmp(spec);
  bytes.resize(bytes.size() + 64, 0x33);
  return bytes;
}

Bytes Truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// An OS/2 file: a 12-byte information header of 16-bit fields (4 x 4 pixels,
// 24 bits), then the pixel data at offset 26. Read as a 40-byte header, its
// fields come out as: width 4 | 4 << 16, height 1 | 24 << 16, and a bit count
// made of two pixel bytes (0x10 0x10).
Bytes CoreHeaderFile() {
  Bytes bytes = {'B', 'M', 74, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0,
                 12, 0,  0,  0, 4, 0, 4, 0, 1, 0, 24, 0};
  bytes.resize(74, 0x10);
  return bytes;
}

std::string NoFit(std::int64_t w, std::int64_t h, int bits) {
  return "error: BMP pixel data of " + std::to_string(w) + " x " + std::to_string(h) +
         " pixels at " + std::to_string(bits) + " bits does not fit in the file";
}

const char* const kDone = "show logo return 0";
const char* const kNoBuffer = "load > malloc bmp out of memory!";
const char* const kOpenFailed = "load cursor file open failed";

std::vector<HostileCase> Cases() {
  const Bytes small = MakeBmp(Spec(3, 2, 24));  // 78 bytes, 21 of pixel data
  BmpSpec unpadded = Spec(3, 2, 16);
  unpadded.last_row_padding = false;
  BmpSpec v4 = Spec(3, 3, 24, 122);
  v4.info_size = 108;
  BmpSpec v5 = Spec(3, 3, 32, 138);
  v5.info_size = 124;
  v5.compression = 3;

  return {
      // Widths and heights. Nothing is read or drawn for a side of 0 or less,
      // however far the margins then reach.
      {.name = "width_zero",
       .bytes = MakeBmp(Spec(0, 3, 24)),
       .outcomes = {{0, {"width = 0, height = 3", "total_length = 0", "left_right: 4, top_bottom: 1",
                         "bmpWidth: 0, bmpHeight: 3", kDone}}}},
      {.name = "height_zero",
       .bytes = MakeBmp(Spec(3, 0, 24)),
       .outcomes = {{0, {"width = 3, height = 0", "total_length = 0", "left_right: 2, top_bottom: 3",
                         kDone}}}},
      {.name = "width_negative",
       .bytes = With(small, kWidth, static_cast<std::uint32_t>(-3)),
       .outcomes = {{0, {"width = -3, height = 2", "total_length = 0", "left_right: 5, top_bottom: 2",
                         kDone}}}},
      {.name = "height_negative_top_down",
       .bytes = With(small, kHeight, static_cast<std::uint32_t>(-2)),
       .outcomes = {{0, {"width = 3, height = -2", "total_length = 0", "left_right: 2, top_bottom: 4",
                         kDone}}}},
      {.name = "width_int_min",
       .bytes = With(small, kWidth, 0x80000000u),
       .outcomes = {{0, {"width = -2147483648, height = 2", "total_length = 0",
                         "left_right: 1073741828, top_bottom: 2",
                         "bmpWidth: -2147483648, bmpHeight: 2", kDone}}}},
      {.name = "height_int_min",
       .bytes = With(small, kHeight, 0x80000000u),
       .outcomes = {{0, {"width = 3, height = -2147483648", "total_length = 0",
                         "left_right: 2, top_bottom: 1073741827", kDone}}}},
      {.name = "width_int_max",
       .bytes = Claiming(INT_MAX, 1, 24),
       .outcomes = {{kBmpBadSize, {NoFit(INT_MAX, 1, 24)}}}},
      {.name = "height_int_max",
       .bytes = Claiming(1, INT_MAX, 32),
       .outcomes = {{kBmpBadSize, {NoFit(1, INT_MAX, 32)}}}},
      {.name = "product_wraps_32_bits_to_4",  // (2^30 + 1) rows of 4 bytes: 2^32 + 4
       .bytes = Claiming(1, 0x40000001, 32),
       .outcomes = {{kBmpBadSize, {NoFit(1, 0x40000001, 32)}}}},
      {.name = "product_wraps_32_bits_to_0",  // 65536 x 65536 x 4 bytes: 2^34
       .bytes = Claiming(65536, 65536, 32),
       .outcomes = {{kBmpBadSize, {NoFit(65536, 65536, 32)}}}},
      {.name = "product_overflows_64_bits",  // 2^31 x 2^31 x 8191 bytes: about 2^75
       .bytes = Claiming(INT_MAX, INT_MAX, 65535),
       .outcomes = {{kBmpBadSize, {NoFit(INT_MAX, INT_MAX, 65535)}}}},
      {.name = "too_big_for_the_screen",
       .bytes = MakeBmp(Spec(9, 2, 24)),
       .outcomes = {{0, {"total_length = 55", "ret = 55",
                         "error: BMP is too big, screen X: 8, Y: 6, bmp width: 9, height: 2",
                         kDone}}}},

      // Bit counts. Bytes per pixel are the count / 8, truncated: under 8 the
      // area is filled with 255, over 32 the surplus bytes are dropped.
      {.name = "bits_0",
       .bytes = MakeBmp(Spec(3, 2, 0)),
       .outcomes = {{0, {" InfoHead.ciBitCount = 0", "total_length = 0", kDone}}},
       .look = Look::kWhite, .left = 3, .top = 2, .w = 3, .h = 2},
      {.name = "bits_1",
       .bytes = MakeBmp(Spec(3, 2, 1, 62)),
       .outcomes = {{0, {" InfoHead.ciBitCount = 1", "total_length = 0", kDone}}},
       .look = Look::kWhite, .left = 3, .top = 2, .w = 3, .h = 2},
      {.name = "bits_4",
       .bytes = MakeBmp(Spec(3, 2, 4, 118)),
       .outcomes = {{0, {" InfoHead.ciBitCount = 4", "total_length = 0", kDone}}},
       .look = Look::kWhite, .left = 3, .top = 2, .w = 3, .h = 2},
      {.name = "bits_12_as_one_byte",
       .bytes = MakeBmp(Spec(3, 2, 12)),
       .outcomes = {{0, {" InfoHead.ciBitCount = 12", "total_length = 7", "ret = 7", kDone}}},
       .look = Look::kPicture, .left = 3, .top = 2, .w = 3, .h = 2},
      {.name = "bits_15_as_one_byte",
       .bytes = MakeBmp(Spec(3, 2, 15)),
       .outcomes = {{0, {" InfoHead.ciBitCount = 15", "total_length = 7", "ret = 7", kDone}}},
       .look = Look::kPicture, .left = 3, .top = 2, .w = 3, .h = 2},
      {.name = "bits_33_as_four_bytes",
       .bytes = MakeBmp(Spec(3, 2, 33)),
       .outcomes = {{0, {" InfoHead.ciBitCount = 33", "total_length = 24", "ret = 24", kDone}}},
       .look = Look::kPicture, .left = 3, .top = 2, .w = 3, .h = 2},
      {.name = "bits_64_on_16_bit_screen",
       .bytes = MakeBmp(Spec(3, 2, 64)),
       .outcomes = {{0, {" InfoHead.ciBitCount = 64", "total_length = 48", "ret = 48", kDone}}},
       .look = Look::kPicture, .left = 2, .top = 2, .w = 3, .h = 2,
       .screen = {7, 6, 16, 16}},
      {.name = "bits_65535_with_its_data",  // one pixel of 8191 bytes
       .bytes = MakeBmp(Spec(1, 1, 65535)),
       .outcomes = {{0, {" InfoHead.ciBitCount = 65535", "total_length = 8191", "ret = 8191", kDone}}},
       .look = Look::kPicture, .left = 4, .top = 2, .w = 1, .h = 1},
      {.name = "bits_65535_without_its_data",
       .bytes = Claiming(2, 2, 65535),
       .outcomes = {{kBmpBadSize, {NoFit(2, 2, 65535)}}}},

      // Pixel offsets: wherever cfoffBits points, the rows are read from
      // there, and what is not in the file is drawn as 0.
      {.name = "offbits_zero_reads_the_headers",
       .bytes = With(small, kOffBits, 0),
       .outcomes = {{0, {" FileHead.cfoffBits = 0", "total_length = 21", "ret = 21", kDone}}},
       .look = Look::kPicture, .left = 3, .top = 2, .w = 3, .h = 2},
      {.name = "offbits_inside_the_headers",
       .bytes = With(small, kOffBits, 20),
       .outcomes = {{0, {" FileHead.cfoffBits = 20", "total_length = 21", "ret = 21", kDone}}},
       .look = Look::kPicture, .left = 3, .top = 2, .w = 3, .h = 2},
      {.name = "offbits_at_the_end_of_the_file",
       .bytes = With(small, kOffBits, 78),
       .outcomes = {{0, {" FileHead.cfoffBits = 78", "total_length = 21",
                         "warning: BMP pixel data is short, 0 of 21 bytes read", kDone}}},
       .look = Look::kPicture, .left = 3, .top = 2, .w = 3, .h = 2},
      {.name = "offbits_far_beyond_the_file",
       .bytes = With(small, kOffBits, 0xFFFFFFFFu),
       .outcomes = {{0, {" FileHead.cfoffBits = -1", "total_length = 21",
                         "warning: BMP pixel data is short, 0 of 21 bytes read", kDone}}},
       .look = Look::kPicture, .left = 3, .top = 2, .w = 3, .h = 2},
      {.name = "file_shorter_than_offbits",  // cut inside an 8-bit palette
       .bytes = Truncated(MakeBmp(Spec(3, 2, 8, 1078)), 600),
       .outcomes = {{0, {"flen is 600", " FileHead.cfoffBits = 1078", "total_length = 7",
                         "warning: BMP pixel data is short, 0 of 7 bytes read", kDone}}},
       .look = Look::kPicture, .left = 3, .top = 2, .w = 3, .h = 2},

      // Truncation. Without a gap before the pixels, a cut file cannot hold
      // the rows it claims and is refused; after a palette, what arrived is
      // drawn and the rest is 0.
      {.name = "truncated_rows",
       .bytes = Truncated(MakeBmp(Spec(4, 4, 24)), 54 + 30),
       .outcomes = {{kBmpBadSize, {"flen is 84", NoFit(4, 4, 24)}}}},
      {.name = "truncated_rows_after_a_palette",
       .bytes = Truncated(MakeBmp(Spec(4, 4, 8, 1078)), 1078 + 10),
       .outcomes = {{0, {"total_length = 16", "ret = 10",
                         "warning: BMP pixel data is short, 10 of 16 bytes read", kDone}}},
       .look = Look::kPicture, .left = 2, .top = 1, .w = 4, .h = 4},
      {.name = "last_row_without_padding",
       .bytes = MakeBmp(unpadded),
       .outcomes = {{0, {"flen is 68", "total_length = 14", "ret = 14", kDone}}},
       .look = Look::kPicture, .left = 3, .top = 2, .w = 3, .h = 2},
      {.name = "last_row_short_of_its_pixels",
       .bytes = Truncated(MakeBmp(unpadded), 67),
       .outcomes = {{kBmpBadSize, {"flen is 67", NoFit(3, 2, 16)}}}},

      // Size fields are not trusted: the file's real length is what counts.
      {.name = "cfsize_larger_than_the_file",
       .bytes = With(small, kCfSize, 0xFFFFFFFFu),
       .outcomes = {{0, {"flen is 78", "FileHead.cfSize =-1 byte", "total_length = 21", "ret = 21",
                         kDone}}},
       .look = Look::kPicture, .left = 3, .top = 2, .w = 3, .h = 2},
      {.name = "cfsize_smaller_than_the_headers",
       .bytes = With(small, kCfSize, 10),
       .outcomes = {{0, {"flen is 78", "FileHead.cfSize =10 byte", "total_length = 21", "ret = 21",
                         kDone}}},
       .look = Look::kPicture, .left = 3, .top = 2, .w = 3, .h = 2},
      {.name = "sizeimage_larger_than_the_file",
       .bytes = With(small, kSizeImage, 0x7FFFFFFFu),
       .outcomes = {{0, {"total_length = 21", "ret = 21", kDone}}},
       .look = Look::kPicture, .left = 3, .top = 2, .w = 3, .h = 2},
      {.name = "sizeimage_zero",
       .bytes = With(small, kSizeImage, 0),
       .outcomes = {{0, {"total_length = 21", "ret = 21", kDone}}},
       .look = Look::kPicture, .left = 3, .top = 2, .w = 3, .h = 2},

      // Information headers of other sizes: the 40 bytes after the file header
      // are read as one regardless, and the pixels found through cfoffBits.
      {.name = "info_header_12_os2",
       .bytes = CoreHeaderFile(),
       .outcomes = {{kBmpBadSize, {"width = 262148, height = 1572865", " FileHead.cfoffBits = 26",
                                   NoFit(262148, 1572865, 0x1010)}}}},
      {.name = "info_header_108_v4",
       .bytes = MakeBmp(v4),
       .outcomes = {{0, {" FileHead.cfoffBits = 122", "total_length = 33", "ret = 33", kDone}}},
       .look = Look::kPicture, .left = 3, .top = 1, .w = 3, .h = 3},
      {.name = "info_header_124_v5",
       .bytes = MakeBmp(v5),
       .outcomes = {{0, {" FileHead.cfoffBits = 138", "total_length = 36", "ret = 36", kDone}}},
       .look = Look::kPicture, .left = 3, .top = 1, .w = 3, .h = 3},

      // Files too short for their headers, and paths that are no picture.
      {.name = "zero_length_file",
       .bytes = {},
       .outcomes = {{kBmpError, {"flen is 0", kNoBuffer}}}},
      {.name = "file_of_53_bytes",
       .bytes = Truncated(small, 53),
       .outcomes = {{kBmpError, {"flen is 53", kNoBuffer}}}},
      {.name = "headers_only",
       .bytes = Truncated(small, 54),
       .outcomes = {{kBmpBadSize, {"flen is 54", NoFit(3, 2, 24)}}}},
      // A directory opens; what its length then reads as depends on the file
      // system (ext4: LLONG_MAX; others: 0, an error, or a block size).
      {.name = "directory",
       .source = Source::kDirectory,
       .outcomes = {{kBmpBadSize, {"error: file of ..."}},
                    {kBmpError, {kNoBuffer}},
                    {kBmpBadFileHead, {"read header error!"}}}},
      {.name = "file_without_read_permission",
       .source = Source::kUnreadable,
       .bytes = small,
       .outcomes = {{kBmpError, {kOpenFailed}}}},
      {.name = "path_below_a_regular_file",
       .source = Source::kBelowAFile,
       .bytes = small,
       .outcomes = {{kBmpError, {kOpenFailed}}}},
      // A FIFO with no writer: opening it must not wait for one. Its length
      // cannot be known, so it is refused like a file without headers.
      {.name = "fifo_without_a_writer",
       .source = Source::kFifo,
       .outcomes = {{kBmpError, {"flen is -1", kNoBuffer}}}},
  };
}

std::uint32_t Le32(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The screen after drawing the row's picture into a screen of guard bytes.
Bytes ExpectedScreen(const HostileCase& c, std::size_t screen_size) {
  Bytes screen(screen_size, kGuard);
  if (c.look == Look::kUntouched) return screen;
  const std::size_t b = c.screen.bits_per_pixel / 8;
  const std::size_t n =
      c.look == Look::kWhite ? 0 : static_cast<std::size_t>(c.bytes[28] | c.bytes[29] << 8) / 8;
  const std::size_t offset = Le32(c.bytes, kOffBits);
  const std::size_t stored_row = (static_cast<std::size_t>(c.w) * n + 3) / 4 * 4;
  for (int i = 0; i < c.h; ++i) {  // stored row i, from the bottom
    const std::size_t line = static_cast<std::size_t>(c.top + c.h - 1 - i) * c.screen.stride;
    for (int x = 0; x < c.w; ++x) {
      for (std::size_t k = 0; k < b; ++k) {
        std::uint8_t value = 255;
        if (k < n) {
          const std::size_t at = offset + static_cast<std::size_t>(i) * stored_row +
                                 static_cast<std::size_t>(x) * n + k;
          value = at < c.bytes.size() ? c.bytes[at] : 0;
        }
        screen[line + (static_cast<std::size_t>(c.left + x)) * b + k] = value;
      }
    }
  }
  return screen;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool LineMatches(const std::string& line, const std::string& wanted) {
  const std::string dots = "...";
  if (wanted.size() >= dots.size() && wanted.compare(wanted.size() - dots.size(), dots.size(), dots) == 0) {
    return line.rfind(wanted.substr(0, wanted.size() - dots.size()), 0) == 0;
  }
  return line == wanted;
}

// Whether `outcome` describes the run: its status, its lines in order after
// the opening two, and for a refusal, its last line last.
bool Matches(const Outcome& outcome, int status, const std::vector<std::string>& lines) {
  if (status != outcome.status) return false;
  std::size_t at = 2;
  for (const std::string& wanted : outcome.lines) {
    while (at < lines.size() && !LineMatches(lines[at], wanted)) ++at;
    if (at == lines.size()) return false;
    ++at;
  }
  return status == 0 || at == lines.size();
}

std::string Describe(const std::vector<Outcome>& outcomes) {
  std::string text;
  for (const Outcome& outcome : outcomes) {
    text += "status " + std::to_string(outcome.status) + " with lines:\n";
    for (const std::string& line : outcome.lines) text += "  " + line + "\n";
  }
  return text;
}

// Rows are named by their name alone in test output.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

// The first byte where `screen` differs from `expected`, as "row R, byte B".
std::string FirstDifference(const Bytes& screen, const Bytes& expected, std::size_t stride) {
  for (std::size_t i = 0; i < screen.size(); ++i) {
    if (screen[i] != expected[i]) {
      return "row " + std::to_string(i / stride) + ", byte " + std::to_string(i % stride) + ": " +
             std::to_string(screen[i]) + " instead of " + std::to_string(expected[i]);
    }
  }
  return "";
}

class HostileFile : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileFile, PrintsItsLinesAndLeavesTheScreenAsStated) {
  const HostileCase& c = GetParam();
  const std::string dir = fbsp_test::TempDir();
  std::string path;
  switch (c.source) {
    case Source::kBytes:
      path = fbsp_test::WriteTempFile(std::string(c.name) + ".bmp", c.bytes);
      break;
    case Source::kDirectory:
      path = dir + "/" + c.name;
      ASSERT_TRUE(mkdir(path.c_str(), 0700) == 0 || errno == EEXIST);
      break;
    case Source::kUnreadable:
      path = fbsp_test::WriteTempFile(std::string(c.name) + ".bmp", c.bytes);
      ASSERT_EQ(chmod(path.c_str(), 0), 0);
      if (access(path.c_str(), R_OK) == 0) {
        GTEST_SKIP() << "this process may read any file (root or CAP_DAC_OVERRIDE)";
      }
      break;
    case Source::kBelowAFile:
      path = fbsp_test::WriteTempFile(std::string(c.name) + ".bmp", c.bytes) + "/picture.bmp";
      break;
    case Source::kFifo:
      path = dir + "/" + c.name;
      ASSERT_TRUE(mkfifo(path.c_str(), 0600) == 0 || errno == EEXIST);
      break;
  }

  fb_var_screeninfo var{};
  var.xres = c.screen.xres;
  var.yres = c.screen.yres;
  var.bits_per_pixel = c.screen.bits_per_pixel;
  Bytes screen(c.screen.stride * c.screen.yres, kGuard);

  // A loader that hangs is killed by the alarm, which fails the test run
  // instead of stalling it.
  alarm(10);
  testing::internal::CaptureStdout();
  const int status = ShowBmp(path.c_str(), &var, screen.data(), c.screen.stride);
  const std::string output = testing::internal::GetCapturedStdout();
  alarm(0);

  const std::vector<std::string> lines = SplitLines(output);
  ASSERT_GE(lines.size(), 3u) << output;
  EXPECT_EQ(lines[0], "into ShowBmp function");
  EXPECT_EQ(lines[1], "path = " + path);
  EXPECT_EQ(status == 0, lines.back() == kDone) << output;
  bool matched = false;
  for (const Outcome& outcome : c.outcomes) matched = matched || Matches(outcome, status, lines);
  EXPECT_TRUE(matched) << "status " << status << ", output:\n"
                       << output << "expected one of:\n"
                       << Describe(c.outcomes);
  EXPECT_EQ(FirstDifference(screen, ExpectedScreen(c, screen.size()), c.screen.stride), "");
}

INSTANTIATE_TEST_SUITE_P(Corpus, HostileFile, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<HostileCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
