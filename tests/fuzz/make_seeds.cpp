// SPDX-License-Identifier: MIT
// Writes the fuzzer's seed corpus: small BMP files, valid and broken.
//
//   fbsp_make_seeds DIRECTORY
//
// The valid pictures fit the fuzz target's screens (the smallest is 5 x 5
// pixels, the largest 24 x 16), but for one too wide for all of them; the
// broken ones each carry one of the classic faults of BMP files.
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bmp_fixture.h"

namespace {

using fbsp_test::Bytes;
using fbsp_test::Claiming;
using fbsp_test::MakeBmp;
using fbsp_test::Truncated;
using fbsp_test::With;

// Builds each seed as a file stem paired with the file's bytes; main adds the directory and
// ".bmp". Stems must stay unique, because a repeated one would overwrite the earlier file without
// an error.
std::vector<std::pair<std::string, Bytes>> Seeds() {
  // Base for the seeds that change one thing. A row is 3 * 3 = 9 bytes, padded to 12, so the file
  // is 54 + 2 * 12 = 78 bytes. The cuts and offsets below depend on that: 54 + 13 keeps the first
  // row and one byte of the second, and a pixel offset of 78 points just past the last byte.
  // Changing this picture means recomputing them.
  const Bytes small = MakeBmp({.width = 3, .height = 2});
  // A copy, since the unchanged picture is still needed for the rows below. At 78 bytes it passes
  // the fuzz target's 54-byte length test, so the signature alone decides the expected status.
  Bytes not_bmp = small;
  not_bmp[0] = 'P';
  not_bmp[1] = 'K';
  // Pixel offsets are header sizes plus what follows: 14 + 40 + 3 * 4 = 66 with masks, 54 + 256 *
  // 4 = 1078 with an 8-bit palette, 14 + 108 = 122 with the longer header. The prefixes valid and
  // broken don't predict the status: a width of 0 is expected to return 0, as there is nothing to
  // read.
  return {
      {"valid-24bit-4x3", MakeBmp({.width = 4, .height = 3})},
      {"valid-24bit-3x2-last-row-unpadded",
       MakeBmp({.width = 3, .height = 2, .last_row_padding = false})},
      {"valid-24bit-5x5", MakeBmp({.width = 5, .height = 5})},
      {"valid-24bit-24x16-full-screen", MakeBmp({.width = 24, .height = 16})},
      {"valid-32bit-5x4", MakeBmp({.width = 5, .height = 4, .bits = 32})},
      // Bit fields: three masks of 4 bytes between the headers and the pixels.
      {"valid-32bit-3x2-bitfields",
       MakeBmp({.width = 3, .height = 2, .bits = 32, .offbits = 66, .compression = 3})},
      {"valid-16bit-6x4-rgb565",
       MakeBmp({.width = 6, .height = 4, .bits = 16, .offbits = 66, .compression = 3})},
      {"valid-16bit-7x5", MakeBmp({.width = 7, .height = 5, .bits = 16})},
      // Palettes of 4-byte entries between the headers and the pixels.
      {"valid-8bit-5x3-palette", MakeBmp({.width = 5, .height = 3, .bits = 8, .offbits = 1078})},
      {"valid-4bit-6x3-palette", MakeBmp({.width = 6, .height = 3, .bits = 4, .offbits = 118})},
      {"valid-1bit-8x2-palette", MakeBmp({.width = 8, .height = 2, .bits = 1, .offbits = 62})},
      {"valid-1x1-8bit", MakeBmp({.width = 1, .height = 1, .bits = 8, .offbits = 1078})},
      {"valid-1x1-16bit", MakeBmp({.width = 1, .height = 1, .bits = 16})},
      {"valid-1x1-24bit", MakeBmp({.width = 1, .height = 1})},
      {"valid-1x1-32bit", MakeBmp({.width = 1, .height = 1, .bits = 32})},
      {"valid-v4-header-24bit-3x3",
       MakeBmp({.width = 3, .height = 3, .offbits = 122, .info_size = 108})},
      {"valid-v5-header-32bit-3x3", MakeBmp({.width = 3, .height = 3, .bits = 32, .offbits = 138,
                                             .compression = 3, .info_size = 124})},
      {"valid-core-header-24bit-3x2",
       MakeBmp({.width = 3, .height = 2, .offbits = 26, .info_size = 12})},
      {"valid-top-down-24bit-3x2", MakeBmp({.width = 3, .height = -2})},
      {"valid-too-wide-24bit-30x2", MakeBmp({.width = 30, .height = 2})},

      {"broken-empty", {}},
      {"broken-signature-only", {'B', 'M'}},
      {"broken-53-bytes", Truncated(small, 53)},
      {"broken-headers-only", Truncated(small, 54)},
      {"broken-not-bmp", not_bmp},
      {"broken-truncated-rows", Truncated(small, 54 + 13)},
      {"broken-offbits-0", With(small, fbsp_test::kOffBits, 0)},
      {"broken-offbits-inside-headers", With(small, fbsp_test::kOffBits, 20)},
      {"broken-offbits-at-end", With(small, fbsp_test::kOffBits, 78)},
      {"broken-offbits-far-beyond", With(small, fbsp_test::kOffBits, 0x7FFFFFF0)},
      {"broken-width-0", MakeBmp({.width = 0, .height = 3})},
      {"broken-width-negative", With(small, fbsp_test::kWidth, static_cast<std::uint32_t>(-3))},
      {"broken-width-int-max", Claiming(INT_MAX, 1, 24)},
      {"broken-height-int-min", Claiming(2, INT_MIN, 24)},
      {"broken-size-wraps-32-bits", Claiming(65536, 65536, 32)},
      {"broken-bits-0", MakeBmp({.width = 3, .height = 2, .bits = 0})},
      {"broken-bits-12", MakeBmp({.width = 3, .height = 2, .bits = 12})},
      {"broken-bits-15", MakeBmp({.width = 3, .height = 2, .bits = 15})},
      {"broken-bits-33", MakeBmp({.width = 3, .height = 2, .bits = 33})},
      {"broken-bits-64", MakeBmp({.width = 2, .height = 2, .bits = 64})},
      {"broken-bits-65535", Claiming(1, 1, 65535)},
      {"broken-cfsize-lies", With(small, fbsp_test::kCfSize, 0xFFFFFFFF)},
      {"broken-sizeimage-lies", With(small, fbsp_test::kSizeImage, 0x7FFFFFFF)},
  };
}

}  // namespace

// Exits with 2 on wrong usage and 1 on the first file system failure, leaving the seeds written so
// far in place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fbsp_make_seeds DIRECTORY\n");
    return 2;
  }
  const std::string directory = argv[1];
  std::error_code error;
  // Creates missing parents too. A directory that already exists leaves the error clear, so the
  // program can be run again on the same corpus.
  std::filesystem::create_directories(directory, error);
  if (error) {
    std::fprintf(stderr, "%s: %s\n", directory.c_str(), error.message().c_str());
    return 1;
  }
  for (const auto& [name, bytes] : Seeds()) {
    const std::string path = directory + "/" + name + ".bmp";
    // Replaces a seed of the same name, but files from seeds since renamed or removed stay in the
    // directory.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
      std::perror(path.c_str());
      return 1;
    }
    // Writing one item of the full size returns 1 only when every byte was accepted. An empty seed
    // must skip the call, which would return 0 and look like a failure.
    const bool written = bytes.empty() || std::fwrite(bytes.data(), bytes.size(), 1, file) == 1;
    // Closing comes first in the condition so the file is closed even after a failed write. It
    // also flushes the buffer, so a full disk may only show up here.
    if (std::fclose(file) != 0 || !written) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
