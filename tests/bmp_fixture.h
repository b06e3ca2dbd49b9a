// SPDX-License-Identifier: MIT
// Builds small BMP files for the tests, byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fbsp_test {

// The value of byte k of pixel x in stored row `row` (row 0 is the bottom row).
// Distinct enough that a misplaced byte, row or column shows.
inline std::uint8_t PixelByte(int row, int x, int k) {
  return static_cast<std::uint8_t>(row * 37 + x * 11 + k * 3 + 1);
}

// Stored row padding is filled with this, so that padding drawn as pixels shows.
constexpr std::uint8_t kPadByte = 0xEE;

struct BmpSpec {
  std::int32_t width = 2;
  std::int32_t height = 2;
  std::uint16_t bits = 24;
  std::uint32_t offbits = 54;         // where the pixel data starts
  std::uint32_t compression = 0;
  std::uint32_t info_size = 40;
  std::int64_t rows_written = -1;     // stored rows actually written; -1: all of them
  bool last_row_padding = true;       // false: the file ends right after the last pixel
  std::int64_t pixel_rows_to_write() const { return rows_written < 0 ? height : rows_written; }
};

// A picture of w x h pixels at `bits` per pixel, its pixel data at `offbits`.
BmpSpec Spec(std::int32_t w, std::int32_t h, std::uint16_t bits, std::uint32_t offbits = 54);

// Stored row length of `spec`, padded to 4 bytes.
std::size_t StoredRowBytes(const BmpSpec& spec);

// A complete file: headers, filler bytes up to offbits (0x77), pixel rows of
// PixelByte values padded with kPadByte.
std::vector<std::uint8_t> MakeBmp(const BmpSpec& spec);

// Overwrites a little-endian field of the headers.
void PutLe32(std::vector<std::uint8_t>* bytes, std::size_t offset, std::uint32_t value);

// A file in a temporary directory of the test process, removed when it exits.
std::string WriteTempFile(const std::string& name, const std::vector<std::uint8_t>& bytes);
std::string TempDir();

}  // namespace fbsp_test
