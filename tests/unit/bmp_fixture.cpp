// SPDX-License-Identifier: MIT
#include "bmp_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fbsp_test {

namespace {

// Builds BMP files in memory, draws stored pictures byte by byte as the reference for comparisons,
// and writes files to a temporary directory. MakeBmp lays down pixel rows first and header fields
// last; Claiming, With and Truncated make altered files. PixelsOf reads a header back into a
// StoredPicture, which DrawAt renders bottom row first. Header numbers pass through little-endian
// helpers, so the host's byte order does not matter.
void PutLe(Bytes* bytes, std::size_t offset, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    (*bytes)[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

std::uint64_t Le(const std::uint8_t* p, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

}  // namespace

Bytes MakeBmp(const BmpLayout& layout) {
  const std::size_t width = layout.width > 0 ? static_cast<std::size_t>(layout.width) : 0;
  const std::size_t n = layout.bits / 8u;
  // Below 8 bits n is 0 and the row is rounded up to whole bytes: 3 pixels of 4 bits take (12 + 7)
  // / 8 = 2.
  const std::size_t row_bytes = n > 0 ? width * n : (width * layout.bits + 7) / 8;
  const std::size_t stored = (row_bytes + 3) / 4 * 4;
  // Widened before negating, because the lowest 32-bit value has no positive counterpart in 32
  // bits.
  const std::int64_t height = layout.height < 0 ? -std::int64_t{layout.height} : layout.height;
  const std::int64_t rows = layout.rows < 0 ? height : layout.rows;

  Bytes bytes(layout.offbits, 0x77);
  for (std::int64_t row = 0; row < rows; ++row) {
    for (std::size_t i = 0; i < row_bytes; ++i) {
      bytes.push_back(n > 0 ? PixelByte(static_cast<int>(row), static_cast<int>(i / n),
                                        static_cast<int>(i % n))
                            : PixelByte(static_cast<int>(row), static_cast<int>(i), 0));
    }
    // Compares with height, not rows, so a file holding fewer rows still pads its last stored one.
    // A 9-byte row gets 3 pad bytes.
    if (row + 1 < height || layout.last_row_padding) {
      bytes.resize(bytes.size() + stored - row_bytes, kPadByte);
    }
  }
  // A small offbits with few rows can end short of the header, and PutLe does not grow the vector.
  if (bytes.size() < 14 + layout.info_size) bytes.resize(14 + layout.info_size, 0);

  bytes[0] = 'B';
  bytes[1] = 'M';
  PutLe(&bytes, 2, bytes.size(), 4);
  PutLe(&bytes, 6, 0, 4);
  PutLe(&bytes, 10, layout.offbits, 4);
  PutLe(&bytes, 14, layout.info_size, 4);
  // This header has two bytes for each size, so only the low 16 bits are kept. The fields further
  // down belong to the longer layout.
  if (layout.info_size == 12) {
    PutLe(&bytes, 18, static_cast<std::uint32_t>(layout.width), 2);
    PutLe(&bytes, 20, static_cast<std::uint32_t>(layout.height), 2);
    PutLe(&bytes, 22, 1, 2);
    PutLe(&bytes, 24, layout.bits, 2);
    return bytes;
  }
  PutLe(&bytes, 18, static_cast<std::uint32_t>(layout.width), 4);
  PutLe(&bytes, 22, static_cast<std::uint32_t>(layout.height), 4);
  PutLe(&bytes, 26, 1, 2);
  PutLe(&bytes, 28, layout.bits, 2);
  PutLe(&bytes, 30, layout.compression, 4);
  PutLe(&bytes, 34, static_cast<std::uint64_t>(rows) * stored, 4);
  PutLe(&bytes, 38, 2835, 4);
  PutLe(&bytes, 42, 2835, 4);
  PutLe(&bytes, 46, 0, 4);
  PutLe(&bytes, 50, 0, 4);
  return bytes;
}

// The header promises w by h pixels, but only 64 filler bytes follow. MakeBmp wrote the length
// before they were added, so it is set again.
Bytes Claiming(std::int32_t w, std::int32_t h, std::uint16_t bits) {
  Bytes bytes = MakeBmp({.width = w, .height = h, .bits = bits, .rows = 0});
  bytes.resize(bytes.size() + 64, 0x33);
  return With(bytes, kCfSize, static_cast<std::uint32_t>(bytes.size()));
}

Bytes With(Bytes bytes, std::size_t offset, std::uint32_t value) {
  PutLe(&bytes, offset, value, 4);
  return bytes;
}

// The header is not adjusted, so its size field still gives the old length.
Bytes Truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Needs at least 30 bytes and a header with four-byte sizes. The result points into file, which
// must outlive it. A negative height is kept and makes DrawAt draw nothing.
StoredPicture PixelsOf(const std::uint8_t* file, std::size_t size) {
  StoredPicture picture{file, size, 0, 0, 0, 0, 0};
  picture.offset = static_cast<std::int64_t>(Le(file + 10, 4));
  picture.width = static_cast<std::int32_t>(Le(file + 18, 4));
  picture.height = static_cast<std::int32_t>(Le(file + 22, 4));
  picture.bytes_per_pixel = static_cast<std::int64_t>(Le(file + 28, 2) / 8);
  if (picture.width > 0) picture.stride = (picture.width * picture.bytes_per_pixel + 3) / 4 * 4;
  return picture;
}

void DrawAt(std::uint8_t* screen, const ScreenShape& shape, const StoredPicture& picture,
            std::int64_t left, std::int64_t top) {
  const std::int64_t n = picture.bytes_per_pixel;
  const std::int64_t b = shape.bytes_per_pixel;
  for (std::int64_t i = 0; i < picture.height; ++i) {
    std::uint8_t* line = screen + (top + picture.height - 1 - i) * shape.stride;
    for (std::int64_t x = 0; x < picture.width; ++x) {
      for (std::int64_t k = 0; k < b; ++k) {
        // Screen bytes beyond the picture's depth stay 255, while a position past the end of its
        // data gives 0.
        std::uint8_t value = 255;
        if (k < n) {
          const std::int64_t at = picture.offset + i * picture.stride + x * n + k;
          value = at < static_cast<std::int64_t>(picture.size) ? picture.data[at] : 0;
        }
        line[(left + x) * b + k] = value;
      }
    }
  }
}

bool DrawCentred(std::uint8_t* screen, const ScreenShape& shape, const StoredPicture& picture) {
  const std::int64_t w = picture.width;
  const std::int64_t h = picture.height;
  if (w <= 0 || h <= 0 || w > shape.xres || h > shape.yres) return false;
  // An odd spare column goes left and an odd spare line below: 4 in 7 columns gives 3 - 1 = 2, and
  // 3 in 6 lines gives 1.
  DrawAt(screen, shape, picture, shape.xres - w - (shape.xres - w) / 2, (shape.yres - h) / 2);
  return true;
}

std::string FirstDifference(const Bytes& screen, const Bytes& expected, std::size_t stride) {
  if (screen.size() != expected.size()) {
    return std::to_string(screen.size()) + " bytes instead of " + std::to_string(expected.size());
  }
  for (std::size_t i = 0; i < screen.size(); ++i) {
    if (screen[i] != expected[i]) {
      return "line " + std::to_string(i / stride) + ", byte " + std::to_string(i % stride) + ": " +
             std::to_string(screen[i]) + " instead of " + std::to_string(expected[i]);
    }
  }
  return "";
}

std::string TempDir() {
  // Kept for the whole process: the removal at exit still needs the name.
  static const std::string* const dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/fbsp_test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    // The handler runs after the static is set, so TempDir returns the same directory. The
    // error_code overload reports a failed removal without throwing during exit.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(TempDir(), ignored);
    });
    return new std::string(pattern);
  }();
  return *dir;
}

std::string WriteTempFile(const std::string& name, const Bytes& bytes) {
  const std::string path = TempDir() + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::abort();
  }
  // Writing one item of the full size makes a short write return 0. Empty input is skipped because
  // it would return 0 too.
  if (!bytes.empty() && std::fwrite(bytes.data(), bytes.size(), 1, file) != 1) {
    std::perror(path.c_str());
    std::abort();
  }
  std::fclose(file);
  return path;
}

}  // namespace fbsp_test
