// SPDX-License-Identifier: MIT
#include "bmp_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <cstdint>
#include <string>
#include <vector>

#include "bmp_fixture.h"

namespace {

using fbsp_test::BmpSpec;
using fbsp_test::MakeBmp;
using fbsp_test::Spec;
using fbsp_test::PixelByte;
using fbsp_test::WriteTempFile;

// Checks ShowBmp from outside: by its status, its printed lines and the screen bytes it leaves
// behind. A test writes a fixture file, makes a MemoryScreen filled with guard bytes, calls Show
// to run the loader with stdout captured, and compares the memory with Expected or with untouched
// guards. The sleep functions are replaced further down, so that a pause in the loader would let a
// file grow and change the result. The guard value differs from the 0 and 255 fill values, the
// 0xEE row padding and the 0x77 header filler.
constexpr std::uint8_t kGuard = 0x5A;

// Screen memory as a mapped framebuffer would give it, with guard bytes
// wherever the picture must not write (the line padding included).
struct MemoryScreen {
  fb_var_screeninfo var{};
  std::size_t stride = 0;
  std::vector<std::uint8_t> memory;
};

// A stride of 0 means packed rows. With 5 pixels of 32 bits a packed row is 20 bytes; passing 28
// leaves 8 bytes at the end of each line that must keep the guard value.
MemoryScreen MakeScreen(std::uint32_t xres, std::uint32_t yres, std::uint32_t bpp,
                        std::size_t stride = 0) {
  MemoryScreen screen;
  screen.var.xres = xres;
  screen.var.yres = yres;
  screen.var.bits_per_pixel = bpp;
  screen.stride = stride != 0 ? stride : xres * (bpp / 8);
  screen.memory.assign(screen.stride * yres, kGuard);
  return screen;
}

struct Drawn {
  // Here n is the number of bytes each picture pixel supplies: 3 for 24 bits, 0 for 1 bit.
  int w, h, n;
  int rows_present;  // stored rows that reached the buffer; the rest are zeros
  int left, top;     // the picture's top-left pixel on screen
};

// What the screen must hold after drawing a fixture picture.
std::vector<std::uint8_t> Expected(const MemoryScreen& screen, const Drawn& d) {
  std::vector<std::uint8_t> expected(screen.memory.size(), kGuard);
  const int b = static_cast<int>(screen.var.bits_per_pixel / 8);
  for (int i = 0; i < d.h; ++i) {
    // Stored rows run from the bottom up, so row 0 lands lowest. With top 1 and h 2, stored row 0
    // goes to screen row 2 and stored row 1 to screen row 1.
    const std::size_t row = static_cast<std::size_t>(d.top + d.h - 1 - i);
    for (int x = 0; x < d.w; ++x) {
      for (int k = 0; k < b; ++k) {
        // Screen bytes that the picture has no byte for are 255: the fourth byte when 24 bits go
        // to a 32-bit screen, the second when 8 bits go to 16, and every byte of a 1-bit picture.
        // Bytes the picture should have supplied, but whose row never arrived, are 0.
        std::uint8_t value = 255;
        if (k < d.n) value = i < d.rows_present ? PixelByte(i, x, k) : 0;
        expected[row * screen.stride + static_cast<std::size_t>((d.left + x) * b + k)] = value;
      }
    }
  }
  return expected;
}

// The capture ends before the caller's expectations run, so their own messages are not swallowed.
// The screen is changed in place; a test that calls this twice on one screen checks the combined
// effect.
int Show(const char* path, MemoryScreen* screen, std::string* output) {
  testing::internal::CaptureStdout();
  const int status = ShowBmp(path, &screen->var, screen->memory.data(), screen->stride);
  *output = testing::internal::GetCapturedStdout();
  return status;
}

// The two lines printed for any path that is not null, even when the file cannot be opened.
std::string Lines(const std::string& path, const std::string& body) {
  return "into ShowBmp function\npath = " + path + "\n" + body;
}

// The one test that pins the whole output. Four 24-bit pixels make a 12-byte row that needs no
// padding, so the pixel data is 24 bytes and the file 54 + 24 = 78.
TEST(ShowBmp, CompleteRunPrintsEveryLine) {
  BmpSpec spec;
  spec.width = 4;
  spec.height = 2;
  const std::string path = WriteTempFile("complete.bmp", MakeBmp(spec));
  MemoryScreen screen = MakeScreen(8, 4, 32);
  std::string output;
  EXPECT_EQ(Show(path.c_str(), &screen, &output), 0);
  EXPECT_EQ(output, Lines(path,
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
                          "show logo return 0\n"));
  EXPECT_EQ(screen.memory, Expected(screen, {4, 2, 3, 2, 2, 1}));
}

struct RefusedCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  int status;
  const char* output;  // what follows the path line
};

// The size must be at least the length of the start text, because the copy stops only at its
// terminating zero.
std::vector<std::uint8_t> Filled(std::size_t size, const char* start) {
  std::vector<std::uint8_t> bytes(size, 0);
  for (std::size_t i = 0; start[i] != '\0'; ++i) bytes[i] = static_cast<std::uint8_t>(start[i]);
  return bytes;
}

// A BMP header claiming a picture the file cannot hold; no pixel rows follow.
std::vector<std::uint8_t> Claiming(std::int32_t width, std::int32_t height, std::uint16_t bits) {
  BmpSpec spec;
  spec.width = width;
  spec.height = height;
  spec.bits = bits;
  // With no rows to write, MakeBmp skips its pixel loops, so even a width of INT_MAX costs no
  // memory. The file ends up as 54 + 64 = 118 bytes whatever size it claims.
  spec.rows_written = 0;
  std::vector<std::uint8_t> bytes = MakeBmp(spec);
  bytes.resize(bytes.size() + 64, 0x33);  // some bytes, far fewer than claimed
  // The size field is brought up to the grown length, which lets HeaderLines expect one number for
  // both the file length and cfSize.
  fbsp_test::PutLe32(&bytes, 2, static_cast<std::uint32_t>(bytes.size()));
  return bytes;
}

std::string HeaderLines(int flen, std::int32_t w, std::int32_t h, int bits) {
  return "flen is " + std::to_string(flen) + "\nFileHead.cfSize =" + std::to_string(flen) +
         " byte\nflen = " + std::to_string(flen) + "\nwidth = " + std::to_string(w) +
         ", height = " + std::to_string(h) + "\n FileHead.cfoffBits = 54\n InfoHead.ciBitCount = " +
         std::to_string(bits) + "\n";
}

// Files the loader refuses: each prints its line, returns its status and leaves
// the screen as it was.
TEST(ShowBmp, RefusesBadFiles) {
  const std::string too_big = "error: BMP pixel data of ";
  // The lengths sit around the 54 bytes of the two headers: 53 is still refused as too short,
  // before the signature matters, while the 100-byte files get as far as the signature check.
  const RefusedCase cases[] = {
      {"empty", {}, -1, "flen is 0\nload > malloc bmp out of memory!\n"},
      {"ten_bytes", Filled(10, "BM"), -1, "flen is 10\nload > malloc bmp out of memory!\n"},
      {"one_short_of_headers", Filled(53, "BM"), -1,
       "flen is 53\nload > malloc bmp out of memory!\n"},
      {"not_bmp", Filled(100, "PK"), -3, "flen is 100\nit\u2019s not a BMP file\n"},
      {"lowercase_signature", Filled(100, "bm"), -3, "flen is 100\nit\u2019s not a BMP file\n"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteTempFile(std::string(c.name) + ".bmp", c.bytes);
    MemoryScreen screen = MakeScreen(8, 4, 32);
    std::string output;
    EXPECT_EQ(Show(path.c_str(), &screen, &output), c.status);
    EXPECT_EQ(output, Lines(path, c.output));
    EXPECT_EQ(screen.memory, std::vector<std::uint8_t>(screen.memory.size(), kGuard));
  }
}

struct HostileCase {
  const char* name;
  std::int32_t w, h;
  std::uint16_t bits;
};

// Sizes whose pixel data cannot be in the file, including products that
// overflow 32 and 64 bits: refused before any read, nothing drawn.
TEST(ShowBmp, RefusesPixelDataLargerThanTheFile) {
  // 65536 x 65536 pixels of 4 bytes are 2^34 bytes, which is 0 when cut to 32 bits and would then
  // seem to fit. The plain case, rows_missing, claims 40 rows of 12 bytes, 480 in all, against the
  // 64 present.
  const HostileCase cases[] = {
      {"rows_missing", 4, 40, 24},      {"int_max_width", INT_MAX, 1, 24},
      {"int_max_height", 1, INT_MAX, 32}, {"both_int_max", INT_MAX, INT_MAX, 32},
      {"wraps_32_bits", 65536, 65536, 32}, {"huge_bit_count", 1, 1, 65535},
      {"huge_bits_and_width", INT_MAX, 2, 65535},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = Claiming(c.w, c.h, c.bits);
    const std::string path = WriteTempFile(std::string(c.name) + ".bmp", bytes);
    MemoryScreen screen = MakeScreen(8, 4, 32);
    std::string output;
    EXPECT_EQ(Show(path.c_str(), &screen, &output), kBmpBadSize);
    EXPECT_EQ(output, Lines(path, HeaderLines(static_cast<int>(bytes.size()), c.w, c.h, c.bits) +
                                      "error: BMP pixel data of " + std::to_string(c.w) + " x " +
                                      std::to_string(c.h) + " pixels at " +
                                      std::to_string(c.bits) + " bits does not fit in the file\n"));
    EXPECT_EQ(screen.memory, std::vector<std::uint8_t>(screen.memory.size(), kGuard));
  }
}

TEST(ShowBmp, NullPathAndMissingFile) {
  MemoryScreen screen = MakeScreen(8, 4, 32);
  std::string output;
  EXPECT_EQ(Show(nullptr, &screen, &output), -1);
  EXPECT_EQ(output, "into ShowBmp function\npath Error,return\n");

  const std::string missing = fbsp_test::TempDir() + "/no-such.bmp";
  EXPECT_EQ(Show(missing.c_str(), &screen, &output), -1);
  EXPECT_EQ(output, Lines(missing, "load cursor file open failed\n"));
  EXPECT_EQ(screen.memory, std::vector<std::uint8_t>(screen.memory.size(), kGuard));
}

TEST(ShowBmp, DirectoryIsRefusedCleanly) {
  MemoryScreen screen = MakeScreen(8, 4, 32);
  std::string output;
  // Only a negative status is required, not a particular one, so the test does not depend on which
  // step rejects the directory.
  EXPECT_LT(Show(fbsp_test::TempDir().c_str(), &screen, &output), 0);
  EXPECT_EQ(output.find("show logo return 0"), std::string::npos);
  EXPECT_EQ(screen.memory, std::vector<std::uint8_t>(screen.memory.size(), kGuard));
}

struct DrawCase {
  const char* name;
  BmpSpec spec;
  std::uint32_t xres, yres, bpp;
  std::size_t stride;  // 0: packed
  Drawn drawn;
  const char* reads;   // the total_length line and what follows it, up to the converter's lines
};

// Pictures that are drawn: every screen byte is checked, as are the read lines.
TEST(ShowBmp, DrawsPictures) {
  // This file ends 3 bytes earlier than the padded one, yet both expect the same total: one full
  // row of 12 bytes plus 9 for the last, 21. The loader's total leaves out the padding of the last
  // row.
  BmpSpec no_last_padding = Spec(3, 2, 24);
  no_last_padding.last_row_padding = false;
  BmpSpec bitfields = Spec(3, 2, 32, 66);
  bitfields.compression = 3;
  BmpSpec truncated = Spec(4, 4, 8, 54 + 1024);
  truncated.rows_written = 2;
  BmpSpec v5_header = Spec(3, 3, 24, 138);
  v5_header.info_size = 124;

  // The left and top values halve screen and picture separately in integer division: a width of 3
  // on 8 starts at 8 / 2 - 3 / 2 = 3, where (8 - 3) / 2 would give 2.
  const DrawCase cases[] = {
      {"padded_24_bit_rows", Spec(3, 2, 24), 8, 4, 32, 0, {3, 2, 3, 2, 3, 1},
       "total_length = 21\nret = 21\n"},
      {"last_row_without_padding", no_last_padding, 8, 4, 32, 0, {3, 2, 3, 2, 3, 1},
       "total_length = 21\nret = 21\n"},
      {"odd_width_on_16_bit", Spec(5, 3, 16), 8, 5, 16, 0, {5, 3, 2, 3, 2, 1},
       "total_length = 34\nret = 34\n"},
      {"eight_bit_raw_indexes", Spec(5, 3, 8, 54 + 1024), 7, 5, 16, 0, {5, 3, 1, 3, 1, 1},
       "total_length = 21\nret = 21\n"},
      {"bitfields_32_bit_as_plain", bitfields, 5, 4, 32, 0, {3, 2, 4, 2, 1, 1},
       "total_length = 24\nret = 24\n"},
      {"v5_header_found_by_offset", v5_header, 5, 5, 32, 0, {3, 3, 3, 3, 1, 1},
       "total_length = 33\nret = 33\n"},
      {"one_bit_fills_255", Spec(6, 2, 1, 62), 8, 4, 32, 0, {6, 2, 0, 0, 1, 1},
       "total_length = 0\n"},
      {"screen_line_longer_than_row", Spec(3, 2, 24), 5, 4, 32, 28, {3, 2, 3, 2, 1, 1},
       "total_length = 21\nret = 21\n"},
      {"truncated_pixel_data", truncated, 6, 6, 32, 0, {4, 4, 1, 2, 1, 1},
       "total_length = 16\nret = 8\nwarning: BMP pixel data is short, 8 of 16 bytes read\n"},
  };
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteTempFile(std::string(c.name) + ".bmp", MakeBmp(c.spec));
    MemoryScreen screen = MakeScreen(c.xres, c.yres, c.bpp, c.stride);
    std::string output;
    EXPECT_EQ(Show(path.c_str(), &screen, &output), 0);
    // Joining the next line's start to the expected text proves that nothing is printed in
    // between, such as a warning on a complete read or a ret line when the total is 0.
    EXPECT_NE(output.find(std::string(c.reads) + "left_right: "), std::string::npos) << output;
    EXPECT_EQ(screen.memory, Expected(screen, c.drawn));
  }
}

TEST(ShowBmp, PixelOffsetBeyondTheFileDrawsZeros) {
  std::vector<std::uint8_t> bytes = MakeBmp(Spec(2, 2, 24));
  // Offset 10 holds the start of the pixel data. The total is still 8 + 6 = 14 bytes, as the
  // claimed size would fit in the file; only the read finds nothing, so the picture area is drawn
  // as zeros with 255 in the fourth byte.
  fbsp_test::PutLe32(&bytes, 10, 1000000);
  const std::string path = WriteTempFile("far_offset.bmp", bytes);
  MemoryScreen screen = MakeScreen(4, 4, 32);
  std::string output;
  EXPECT_EQ(Show(path.c_str(), &screen, &output), 0);
  EXPECT_NE(output.find("total_length = 14\nwarning: BMP pixel data is short, 0 of 14 bytes read\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(screen.memory, Expected(screen, {2, 2, 3, 0, 1, 1}));
}

// Pictures with nothing to draw still run to the end and leave the screen alone.
TEST(ShowBmp, NothingDrawnForTopDownTooBigOrEmpty) {
  struct Case {
    const char* name;
    BmpSpec spec;
    const char* line;
  };
  BmpSpec top_down = Spec(2, 2, 24);
  std::vector<std::uint8_t> top_down_bytes = MakeBmp(top_down);
  // The height is patched afterwards because MakeBmp given -2 would write no rows; this way the
  // file holds real pixel data that must stay undrawn.
  fbsp_test::PutLe32(&top_down_bytes, 22, static_cast<std::uint32_t>(-2));
  const std::vector<std::uint8_t> too_big = MakeBmp(Spec(9, 2, 24));
  const std::vector<std::uint8_t> zero_width = MakeBmp(Spec(0, 3, 24));
  const std::pair<const char*, const std::vector<std::uint8_t>*> files[] = {
      {"top_down", &top_down_bytes}, {"too_big", &too_big}, {"zero_width", &zero_width}};
  const char* lines[] = {"bmpWidth: 2, bmpHeight: -2\nshow logo return 0\n",
                         ("error: BMP is too big, screen X: 8, Y: 4, bmp width: 9, height: 2\n"
                          "show logo return 0\n"),
                         "bmpWidth: 0, bmpHeight: 3\nshow logo return 0\n"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(files[i].first);
    const std::string path = WriteTempFile(std::string(files[i].first) + ".bmp", *files[i].second);
    MemoryScreen screen = MakeScreen(8, 4, 32);
    std::string output;
    EXPECT_EQ(Show(path.c_str(), &screen, &output), 0);
    EXPECT_NE(output.find(lines[i]), std::string::npos) << output;
    EXPECT_EQ(screen.memory, std::vector<std::uint8_t>(screen.memory.size(), kGuard));
  }
}

// The rest of a file that is still being written, added the moment the
// loader pauses: a loader that waits at the end of the data reads it, one that
// draws what has arrived does not.
struct Growth {
  std::string path;
  std::vector<std::uint8_t> rest;
};
Growth g_growth;

// Clearing the rest makes the growth happen once, however often the loader pauses. With nothing
// pending, as in the other tests, a pause has no effect.
void Grow() {
  if (g_growth.rest.empty()) return;
  std::FILE* file = std::fopen(g_growth.path.c_str(), "ab");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::fwrite(g_growth.rest.data(), g_growth.rest.size(), 1, file), 1u);
  std::fclose(file);
  g_growth.rest.clear();
}

}  // namespace

// Definitions in the test program take the place of the C library's for the calls linked into it.
// They stand outside the unnamed namespace because names inside it are not visible to other object
// files. Both return at once, without sleeping.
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
  BmpSpec spec = Spec(4, 4, 8, 54 + 1024);
  const std::vector<std::uint8_t> whole = MakeBmp(spec);
  // The last 8 bytes are two stored rows of 4, so the file starts with rows 0 and 1 only. A loader
  // that paused and read again would get all 16 bytes, and both the ret line and the two upper
  // screen rows would differ.
  const std::size_t arrived = whole.size() - 8;
  const std::string path = WriteTempFile(
      "growing.bmp", std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<long>(arrived)));
  g_growth = {path, std::vector<std::uint8_t>(whole.begin() + static_cast<long>(arrived), whole.end())};
  MemoryScreen screen = MakeScreen(6, 6, 32);
  std::string output;
  EXPECT_EQ(Show(path.c_str(), &screen, &output), 0);
  // Drops the part that was never appended, so that a pause in a later test cannot write to this
  // file.
  g_growth.rest.clear();
  EXPECT_NE(output.find("total_length = 16\nret = 8\n"
                        "warning: BMP pixel data is short, 8 of 16 bytes read\nleft_right: "),
            std::string::npos)
      << output;
  EXPECT_EQ(screen.memory, Expected(screen, {4, 4, 1, 2, 1, 1}));
}

// A file longer than an int can count is refused before anything is allocated.
// The file is sparse, so it costs no disk space.
TEST(ShowBmp, RefusesFileLongerThanIntMax) {
  const std::string path = WriteTempFile("huge.bmp", MakeBmp(Spec(2, 2, 24)));
  // The sum is made in 64 bits because it exceeds an int: 2147483647 + 101 = 2147483748, the
  // number in the expected message. truncate extends the file to that length with a hole.
  const std::int64_t length = std::int64_t{INT_MAX} + 101;
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(length)), 0);
  MemoryScreen screen = MakeScreen(8, 4, 32);
  std::string output;
  EXPECT_EQ(Show(path.c_str(), &screen, &output), kBmpBadSize);
  EXPECT_EQ(output, Lines(path, "error: file of 2147483748 bytes is too large for a BMP picture\n"));
  EXPECT_EQ(screen.memory, std::vector<std::uint8_t>(screen.memory.size(), kGuard));
  unlink(path.c_str());
}

}  // namespace
