// SPDX-License-Identifier: MIT
#include "bitmap_convert.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// w pixels of n bytes into w pixels of b bytes: byte k of a pixel is copied
// when the picture pixel has it and is 255 otherwise. Picture and screen never
// overlap; saying so spares the vectorised loops a run-time overlap check.
inline void ConvertPixels(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src,
                          std::size_t w, std::size_t n, std::size_t b) {
  for (std::size_t x = 0; x < w; ++x) {
    for (std::size_t k = 0; k < b; ++k) {
      dst[x * b + k] = k < n ? src[x * n + k] : std::uint8_t{255};
    }
  }
}

// One row of the common depths. With N and B constant the inner loop unrolls,
// and at -O3 the compiler vectorises the row with de- and re-interleaving loads
// and stores (ld3/st4 for 3 to 4 bytes on 64-bit ARM). Nothing is read past
// the row's last pixel: the last row may end the picture's buffer.
template <std::size_t N, std::size_t B>
void ConvertRow(std::uint8_t* dst, const std::uint8_t* src, std::size_t w) {
  ConvertPixels(dst, src, w, N, B);
}

// 3 to 4 bytes, the commonest pair (a 24-bit picture on a 32-bit screen), in
// blocks of 16 pixels written out byte by byte: on 64-bit ARM GCC vectorises it
// with ld3/st4 as it does the template, and on x86-64, where SSE2 has no byte
// shuffle to vectorise it with, the block's plain moves beat its vector code.
template <>
void ConvertRow<3, 4>(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src,
                      std::size_t w) {
  std::size_t x = 0;
  for (; x + 16 <= w; x += 16) {
    std::uint8_t* d = dst + 4 * x;
    const std::uint8_t* s = src + 3 * x;
    for (std::size_t i = 0; i < 16; ++i) {
      d[4 * i] = s[3 * i];
      d[4 * i + 1] = s[3 * i + 1];
      d[4 * i + 2] = s[3 * i + 2];
      d[4 * i + 3] = 255;
    }
  }
  ConvertPixels(dst + 4 * x, src + 3 * x, w - x, 3, 4);
}

using RowFunction = void (*)(std::uint8_t*, const std::uint8_t*, std::size_t);

// Rows for picture and screen depths of 1 to 4 bytes, [n - 1][b - 1]; rows of
// one depth are copied and have none.
constexpr RowFunction kRows[4][4] = {
    {nullptr, ConvertRow<1, 2>, ConvertRow<1, 3>, ConvertRow<1, 4>},
    {ConvertRow<2, 1>, nullptr, ConvertRow<2, 3>, ConvertRow<2, 4>},
    {ConvertRow<3, 1>, ConvertRow<3, 2>, nullptr, ConvertRow<3, 4>},
    {ConvertRow<4, 1>, ConvertRow<4, 2>, ConvertRow<4, 3>, nullptr},
};

}  // namespace

int CursorBitmapFormatConvert(std::uint8_t* screen, const std::uint8_t* picture, int X, int Y, int B,
                              int w, int h, int n, std::size_t screen_stride,
                              std::size_t picture_stride) {
  // The margins are taken in 64 bits: X - w can leave the int range for hostile
  // widths, while half of it never does.
  const int left_right = static_cast<int>((static_cast<std::int64_t>(X) - w) / 2);
  const int top_bottom = static_cast<int>((static_cast<std::int64_t>(Y) - h) / 2);
  std::printf("left_right: %d, top_bottom: %d\nscreenXres: %d, screenYres: %d\n"
              "bmpWidth: %d, bmpHeight: %d\n",
              left_right, top_bottom, X, Y, w, h);

  if (w > X || h > Y) {
    std::printf("error: BMP is too big, screen X: %d, Y: %d, bmp width: %d, height: %d\n", X, Y, w,
                h);
    return -1;
  }
  if (w <= 0 || h <= 0 || B <= 0) {
    return 0;  // nothing to write
  }

  // From here 0 < w <= X and 0 < h <= Y. left_right is the right margin and
  // top_bottom the top one, so an odd leftover goes to the left and the bottom.
  const std::size_t width = static_cast<std::size_t>(w);
  const std::size_t height = static_cast<std::size_t>(h);
  const std::size_t b = static_cast<std::size_t>(B);
  const std::size_t pn = n > 0 ? static_cast<std::size_t>(n) : 0;
  const std::size_t left = static_cast<std::size_t>(X - w - left_right);
  const std::size_t top = static_cast<std::size_t>(top_bottom);
  const RowFunction row = pn >= 1 && pn <= 4 && b <= 4 ? kRows[pn - 1][b - 1] : nullptr;

  // Screen rows top to bottom: screen row top + j shows stored row h - 1 - j.
  for (std::size_t j = 0; j < height; ++j) {
    std::uint8_t* dst = screen + (top + j) * screen_stride + left * b;
    const std::uint8_t* src = picture + (height - 1 - j) * picture_stride;
    if (pn == b) {
      std::memcpy(dst, src, width * b);
    } else if (row != nullptr) {
      row(dst, src, width);
    } else {
      ConvertPixels(dst, src, width, pn, b);
    }
  }
  return 0;
}
