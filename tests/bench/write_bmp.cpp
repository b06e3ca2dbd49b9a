// SPDX-License-Identifier: MIT
// Writes a BMP picture for tools/run-bench with the tests' own BMP writer.
//
//   fbsp_write_bmp PATH WIDTH HEIGHT BITS
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bmp_fixture.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: fbsp_write_bmp PATH WIDTH HEIGHT BITS\n", stderr);
    return 2;
  }
  const auto number = [](const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); };
  const std::vector<std::uint8_t> bytes = fbsp_test::MakeBmp(
      {.width = number(argv[2]), .height = number(argv[3]), .bits = static_cast<std::uint16_t>(number(argv[4]))});
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
