// SPDX-License-Identifier: MIT
#include "bmp_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fbsp_test {

namespace {

// Builds the tests' BMP files in memory and puts them in a temporary directory. A BmpSpec goes to
// MakeBmp, which appends the pixel rows first and then overwrites the header fields through PutLe,
// low byte first; a test may patch the result with PutLe32 before WriteTempFile saves it. TempDir
// makes the directory on its first call and registers its removal at exit. A failure to create or
// write aborts the test process.
void PutLe(std::vector<std::uint8_t>* bytes, std::size_t offset, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    (*bytes)[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

}  // namespace

BmpSpec Spec(std::int32_t w, std::int32_t h, std::uint16_t bits, std::uint32_t offbits) {
  BmpSpec spec;
  spec.width = w;
  spec.height = h;
  spec.bits = bits;
  spec.offbits = offbits;
  return spec;
}

// Rounds up to a multiple of 4: 3 pixels of 24 bits take 9 bytes, stored as (9 + 3) / 4 * 4 = 12.
std::size_t StoredRowBytes(const BmpSpec& spec) {
  const std::size_t row = static_cast<std::size_t>(spec.width) * (spec.bits / 8);
  return (row + 3) / 4 * 4;
}

// The vector must already reach offset + 4, since bytes are replaced and none are added.
void PutLe32(std::vector<std::uint8_t>* bytes, std::size_t offset, std::uint32_t value) {
  PutLe(bytes, offset, value, 4);
}

std::vector<std::uint8_t> MakeBmp(const BmpSpec& spec) {
  std::vector<std::uint8_t> bytes(spec.offbits > 54 ? spec.offbits : 54, 0x77);
  const int n = spec.bits / 8;
  const std::size_t row_bytes = static_cast<std::size_t>(spec.width > 0 ? spec.width : 0) *
                                static_cast<std::size_t>(n);
  const std::size_t stored = (row_bytes + 3) / 4 * 4;
  const std::int64_t rows = spec.pixel_rows_to_write();
  bytes.resize(spec.offbits, 0x77);
  for (std::int64_t row = 0; row < rows; ++row) {
    for (std::int32_t x = 0; x < spec.width; ++x) {
      for (int k = 0; k < n; ++k) {
        bytes.push_back(PixelByte(static_cast<int>(row), x, k));
      }
    }
    // Compared with the claimed height, so a file cut short by rows_written keeps the padding of
    // its final written row.
    const bool last = row + 1 == spec.height;
    if (!last || spec.last_row_padding) {
      bytes.resize(bytes.size() + stored - row_bytes, kPadByte);
    }
  }
  if (bytes.size() < 54) bytes.resize(54, 0);
  bytes[0] = 'B';
  bytes[1] = 'M';
  PutLe(&bytes, 2, bytes.size(), 4);
  PutLe(&bytes, 6, 0, 4);
  PutLe(&bytes, 10, spec.offbits, 4);
  PutLe(&bytes, 14, spec.info_size, 4);
  PutLe(&bytes, 18, static_cast<std::uint32_t>(spec.width), 4);
  PutLe(&bytes, 22, static_cast<std::uint32_t>(spec.height), 4);
  PutLe(&bytes, 26, 1, 2);
  PutLe(&bytes, 28, spec.bits, 2);
  PutLe(&bytes, 30, spec.compression, 4);
  PutLe(&bytes, 34, static_cast<std::uint64_t>(rows) * stored, 4);
  PutLe(&bytes, 38, 2835, 4);
  PutLe(&bytes, 42, 2835, 4);
  PutLe(&bytes, 46, 0, 4);
  PutLe(&bytes, 50, 0, 4);
  return bytes;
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
    // By the time this handler runs, the directory name is set, so the nested TempDir() call just
    // returns it.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(TempDir(), ignored);
    });
    return new std::string(pattern);
  }();
  return *dir;
}

std::string WriteTempFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = TempDir() + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::abort();
  }
  // fwrite returns 0 for zero-sized items, which would look like a failure for an empty file.
  if (!bytes.empty() && std::fwrite(bytes.data(), bytes.size(), 1, file) != 1) {
    std::perror(path.c_str());
    std::abort();
  }
  std::fclose(file);
  return path;
}

}  // namespace fbsp_test
