#include "bitmap_convert.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// One picture row into one screen row, both starting at their leftmost pixel.
// N and B are known at compile time for the common depths, so the inner loop
// over a pixel's bytes unrolls and the compiler can vectorise the row.
template <int N, int B>
void ConvertRowFixed(std::uint8_t* dst, const std::uint8_t* src, std::size_t w) {
  for (std::size_t x = 0; x < w; ++x) {
    for (int k = 0; k < B; ++k) {
      dst[x * B + static_cast<std::size_t>(k)] =
          k < N ? src[x * N + static_cast<std::size_t>(k)] : std::uint8_t{255};
    }
  }
}

// The 3 -> 4 case, the commonest (a 24-bit picture on a 32-bit screen), as whole
// 32-bit stores; the byte order in memory is kept by assembling little-endian.
void ConvertRow3To4(std::uint8_t* dst, const std::uint8_t* src, std::size_t w) {
  for (std::size_t x = 0; x < w; ++x) {
    const std::uint32_t pixel = static_cast<std::uint32_t>(src[3 * x]) |
                                static_cast<std::uint32_t>(src[3 * x + 1]) << 8 |
                                static_cast<std::uint32_t>(src[3 * x + 2]) << 16 | 0xFF000000u;
    std::uint8_t bytes[4] = {static_cast<std::uint8_t>(pixel), static_cast<std::uint8_t>(pixel >> 8),
                             static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 24)};
    std::memcpy(dst + 4 * x, bytes, 4);
  }
}

void ConvertRowGeneric(std::uint8_t* dst, const std::uint8_t* src, std::size_t w, std::size_t n,
                       std::size_t b) {
  const std::size_t copied = n < b ? n : b;
  for (std::size_t x = 0; x < w; ++x) {
    std::memcpy(dst + x * b, src + x * n, copied);
    std::memset(dst + x * b + copied, 255, b - copied);
  }
}

using RowFunction = void (*)(std::uint8_t*, const std::uint8_t*, std::size_t);

// Row converters for picture and screen depths of 1 to 4 bytes, [n - 1][b - 1].
constexpr RowFunction kFixedRows[4][4] = {
    {ConvertRowFixed<1, 1>, ConvertRowFixed<1, 2>, ConvertRowFixed<1, 3>, ConvertRowFixed<1, 4>},
    {ConvertRowFixed<2, 1>, ConvertRowFixed<2, 2>, ConvertRowFixed<2, 3>, ConvertRowFixed<2, 4>},
    {ConvertRowFixed<3, 1>, ConvertRowFixed<3, 2>, ConvertRowFixed<3, 3>, ConvertRow3To4},
    {ConvertRowFixed<4, 1>, ConvertRowFixed<4, 2>, ConvertRowFixed<4, 3>, ConvertRowFixed<4, 4>},
};

}  // namespace

int CursorBitmapFormatConvert(std::uint8_t* screen, const std::uint8_t* picture, int X, int Y, int B,
                              int w, int h, int n, std::size_t screen_stride,
                              std::size_t picture_stride) {
  // The margins are taken in 64 bits: X - w can leave the int range for hostile
  // widths, while half of it never does.
  const int left_right = static_cast<int>((static_cast<std::int64_t>(X) - w) / 2);
  const int top_bottom = static_cast<int>((static_cast<std::int64_t>(Y) - h) / 2);
  std::printf("left_right: %d, top_bottom: %d\n", left_right, top_bottom);
  std::printf("screenXres: %d, screenYres: %d\n", X, Y);
  std::printf("bmpWidth: %d, bmpHeight: %d\n", w, h);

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
  const std::size_t bottom_row = static_cast<std::size_t>(top_bottom) + height - 1;
  const std::size_t row_bytes = width * b;

  RowFunction fixed = nullptr;
  if (pn >= 1 && pn <= 4 && b <= 4) {
    fixed = kFixedRows[pn - 1][b - 1];
  }

  // Picture row i is the i-th row from the bottom of the picture area.
  for (std::size_t i = 0; i < height; ++i) {
    std::uint8_t* dst = screen + (bottom_row - i) * screen_stride + left * b;
    const std::uint8_t* src = picture + i * picture_stride;
    if (pn == 0) {
      std::memset(dst, 255, row_bytes);
    } else if (pn == b) {
      std::memcpy(dst, src, row_bytes);
    } else if (fixed != nullptr) {
      fixed(dst, src, width);
    } else {
      ConvertRowGeneric(dst, src, width, pn, b);
    }
  }
  return 0;
}
