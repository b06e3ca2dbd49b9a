// SPDX-License-Identifier: MIT
// BMP files built byte by byte, and the screen that drawing one must give: for
// the tests, the fuzzer's checks and seeds, and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fbsp_test {

using Bytes = std::vector<std::uint8_t>;

// The value of byte k of pixel x in stored row `row` (row 0 is the bottom row).
// Distinct enough that a misplaced byte, row or column shows.
inline std::uint8_t PixelByte(int row, int x, int k) {
  return static_cast<std::uint8_t>(row * 37 + x * 11 + k * 3 + 1);
}

// Stored row padding is filled with this, so that padding drawn as pixels shows.
constexpr std::uint8_t kPadByte = 0xEE;

// What a test file holds: the header fields that matter, and how much of its
// pixel data is there.
struct BmpLayout {
  std::int32_t width = 2;
  std::int32_t height = 2;  // negative: a top-down file, of -height rows
  std::uint16_t bits = 24;
  std::uint32_t offbits = 54;  // where the pixel data starts; bytes before it are 0x77
  std::uint32_t compression = 0;
  std::uint32_t info_size = 40;  // 12: an OS/2 header of 16-bit fields
  std::int64_t rows = -1;        // stored rows written; -1: all of them
  bool last_row_padding = true;  // false: the file ends right after the last pixel
};

// The file: headers, then PixelByte rows padded to 4 bytes with kPadByte
// (under 8 bits per pixel, rows of packed bits).
Bytes MakeBmp(const BmpLayout& layout);

// A header claiming a picture of w x h pixels at `bits`, followed by 64 bytes:
// far fewer than claimed.
Bytes Claiming(std::int32_t w, std::int32_t h, std::uint16_t bits);

// Where header fields sit in the file.
constexpr std::size_t kCfSize = 2, kOffBits = 10, kWidth = 18, kHeight = 22, kSizeImage = 34;

// `bytes` with the 32-bit field at `offset` replaced, and cut to `size`.
Bytes With(Bytes bytes, std::size_t offset, std::uint32_t value);
Bytes Truncated(Bytes bytes, std::size_t size);

// A picture's pixel data as the converter reads it: stored row i (0 is the
// bottom row) at offset + i * stride, pixel x of it at x * bytes_per_pixel.
// Bytes at or past `size` read as 0, as the loader fills what a file lacks.
struct StoredPicture {
  const std::uint8_t* data;
  std::size_t size;
  std::int64_t offset;
  std::int64_t width, height, bytes_per_pixel, stride;
};

// The pixel data of a BMP file as the format places it: at the offset the file
// header gives, in rows padded to 4 bytes. The file holds at least 54 bytes.
StoredPicture PixelsOf(const std::uint8_t* file, std::size_t size);
inline StoredPicture PixelsOf(const Bytes& file) { return PixelsOf(file.data(), file.size()); }

// Screen memory: yres lines of `stride` bytes.
struct ScreenShape {
  std::int64_t xres, yres, bytes_per_pixel, stride;
};

// Writes into `screen` what drawing `picture` with its top-left pixel at
// (left, top) must leave there: stored row i on line top + height - 1 - i,
// byte k of each pixel copied when the picture has it and 255 when not.
void DrawAt(std::uint8_t* screen, const ScreenShape& shape, const StoredPicture& picture,
            std::int64_t left, std::int64_t top);

// The same, centred: the right margin is (xres - width) / 2 and the top one
// (yres - height) / 2. A picture wider or taller than the screen, or without
// pixels, leaves it as it is. Returns whether anything was drawn.
bool DrawCentred(std::uint8_t* screen, const ScreenShape& shape, const StoredPicture& picture);

// The first byte where `screen` differs from `expected`, as "line L, byte B:
// V instead of W"; empty when they are the same.
std::string FirstDifference(const Bytes& screen, const Bytes& expected, std::size_t stride);

// A file in a temporary directory of the test process, removed when it exits.
std::string WriteTempFile(const std::string& name, const Bytes& bytes);
std::string TempDir();

}  // namespace fbsp_test
