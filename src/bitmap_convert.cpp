// SPDX-License-Identifier: MIT
#include "bitmap_convert.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

// The SIMD paths: SSE2 is part of every x86-64 processor and NEON of every
// 64-bit ARM one; AVX2 is used where the processor has it, chosen at run time.
// FBSP_NO_SIMD leaves only the portable loops and FBSP_NO_AVX2 stops at SSE2;
// the tests build those variants too, so that every path is checked on one
// machine.
#if !defined(FBSP_NO_SIMD) && defined(__SSE2__)
#include <emmintrin.h>
#define FBSP_SSE2 1
#if !defined(FBSP_NO_AVX2) && defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define FBSP_AVX2 1
#endif
#elif !defined(FBSP_NO_SIMD) && defined(__ARM_NEON)
#include <arm_neon.h>
#define FBSP_NEON 1
#endif

namespace {

// One picture row into one screen row, both starting at their leftmost pixel.
// N and B are known at compile time for the common depths, so the inner loop
// over a pixel's bytes unrolls and the compiler can vectorise the row. It is
// also the tail of the SIMD rows below, which stop where a wide load would pass
// the row's last byte: the last row may end the picture buffer.
template <int N, int B>
void ConvertRowFixed(std::uint8_t* dst, const std::uint8_t* src, std::size_t w) {
  for (std::size_t x = 0; x < w; ++x) {
    for (int k = 0; k < B; ++k) {
      dst[x * B + static_cast<std::size_t>(k)] =
          k < N ? src[x * N + static_cast<std::size_t>(k)] : std::uint8_t{255};
    }
  }
}

#if defined(FBSP_SSE2)
__m128i Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The first 12 bytes of v as two 64-bit lanes of two pixels each: bytes 0-7
// and bytes 6-13.
__m128i PixelPairs3(__m128i v) { return _mm_unpacklo_epi64(v, _mm_srli_si128(v, 6)); }
#endif

#if defined(FBSP_NEON)
// Runs `step` on every 16 pixels of a row of w. The structure loads read
// exactly the pixels they convert, so a row of 16 or more ends with a step at
// w - 16, overlapping the one before. Returns where the portable tail starts.
template <typename Step>
std::size_t Neon16Pixels(std::size_t w, const Step& step) {
  std::size_t x = 0;
  for (; x + 16 <= w; x += 16) step(x);
  if (x < w && w >= 16) {
    step(w - 16);
    x = w;
  }
  return x;
}
#endif

// A 24-bit picture on a 32-bit screen, the commonest case.
void ConvertRow3To4(std::uint8_t* dst, const std::uint8_t* src, std::size_t w) {
  std::size_t x = 0;
#if defined(FBSP_SSE2)
  // Per 64-bit lane b0..b7: b0 b1 b2 255 b3 b4 b5 255. Eight pixels per step
  // read 16 bytes at 3x and at 3x + 12, so 10 pixels must remain.
  const __m128i low = _mm_set1_epi64x(0x0000000000FFFFFF);
  const __m128i high = _mm_set1_epi64x(0x00FFFFFF00000000);
  const __m128i alpha = _mm_set1_epi64x(static_cast<long long>(0xFF000000FF000000u));
  const auto expand = [&](__m128i v) {
    const __m128i pairs = PixelPairs3(v);
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(pairs, low),
                                     _mm_and_si128(_mm_slli_epi64(pairs, 8), high)),
                        alpha);
  };
  for (; x + 10 <= w; x += 8) {
    Store(dst + 4 * x, expand(Load(src + 3 * x)));
    Store(dst + 4 * x + 16, expand(Load(src + 3 * x + 12)));
  }
#elif defined(FBSP_NEON)
  const uint8x16_t alpha = vdupq_n_u8(255);
  x = Neon16Pixels(w, [&](std::size_t at) {
    const uint8x16x3_t p = vld3q_u8(src + 3 * at);
    const uint8x16x4_t q = {{p.val[0], p.val[1], p.val[2], alpha}};
    vst4q_u8(dst + 4 * at, q);
  });
#endif
  ConvertRowFixed<3, 4>(dst + 4 * x, src + 3 * x, w - x);
}

// A 32-bit picture on a 16-bit screen: the first two bytes of each pixel.
void ConvertRow4To2(std::uint8_t* dst, const std::uint8_t* src, std::size_t w) {
  std::size_t x = 0;
#if defined(FBSP_SSE2)
  // The low 16 bits of each 32-bit lane, sign-extended so that the saturating
  // pack keeps them exactly.
  const auto low_halves = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); };
  for (; x + 8 <= w; x += 8) {
    Store(dst + 2 * x, _mm_packs_epi32(low_halves(Load(src + 4 * x)),
                                       low_halves(Load(src + 4 * x + 16))));
  }
#elif defined(FBSP_NEON)
  x = Neon16Pixels(w, [&](std::size_t at) {
    const uint8x16x4_t p = vld4q_u8(src + 4 * at);
    const uint8x16x2_t q = {{p.val[0], p.val[1]}};
    vst2q_u8(dst + 2 * at, q);
  });
#endif
  ConvertRowFixed<4, 2>(dst + 2 * x, src + 4 * x, w - x);
}

// A 24-bit picture on a 16-bit screen: the first two bytes of each pixel.
void ConvertRow3To2(std::uint8_t* dst, const std::uint8_t* src, std::size_t w) {
  std::size_t x = 0;
#if defined(FBSP_SSE2)
  // Per 64-bit lane b0..b7: b0 b1 b3 b4 in its low half; the low halves of
  // both lanes of both loads then make eight pixels.
  const __m128i first = _mm_set1_epi64x(0x000000000000FFFF);
  const __m128i second = _mm_set1_epi64x(0x00000000FFFF0000);
  const auto shrink = [&](__m128i v) {
    const __m128i pairs = PixelPairs3(v);
    const __m128i packed = _mm_or_si128(_mm_and_si128(pairs, first),
                                        _mm_and_si128(_mm_srli_epi64(pairs, 8), second));
    return _mm_shuffle_epi32(packed, _MM_SHUFFLE(3, 1, 2, 0));
  };
  for (; x + 10 <= w; x += 8) {
    Store(dst + 2 * x,
          _mm_unpacklo_epi64(shrink(Load(src + 3 * x)), shrink(Load(src + 3 * x + 12))));
  }
#elif defined(FBSP_NEON)
  x = Neon16Pixels(w, [&](std::size_t at) {
    const uint8x16x3_t p = vld3q_u8(src + 3 * at);
    const uint8x16x2_t q = {{p.val[0], p.val[1]}};
    vst2q_u8(dst + 2 * at, q);
  });
#endif
  ConvertRowFixed<3, 2>(dst + 2 * x, src + 3 * x, w - x);
}

#if defined(FBSP_AVX2)
// AVX2 rows. Each step loads its pixels so that the bytes of each 128-bit
// output lane sit in the same lane of its inputs, and then shuffles within the
// lanes. No step reads past the row's last pixel: a row ends with steps placed
// so that they end there, overlapping the step before. Narrow rows go to the
// SSE2 row.
#define FBSP_TARGET_AVX2 __attribute__((target("avx2")))

FBSP_TARGET_AVX2 __m256i Load256(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
FBSP_TARGET_AVX2 void Store256(std::uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
// Two 16-byte loads as the low and the high lane of one register.
FBSP_TARGET_AVX2 __m256i LoadLanes(const std::uint8_t* low, const std::uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(low)), Load(high), 1);
}
// Pixels p[0..8) of 3 bytes; reads 28 bytes.
FBSP_TARGET_AVX2 __m256i Load8Pixels3(const std::uint8_t* p) { return LoadLanes(p, p + 12); }
// The 8 pixels of 3 bytes that end at `end`, reading nothing at or after it.
FBSP_TARGET_AVX2 __m256i Load8Pixels3Ending(const std::uint8_t* end) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(end - 24)),
                                 _mm_srli_si128(Load(end - 16), 4), 1);
}

FBSP_TARGET_AVX2 __m256i Expand3To4(__m256i pixels) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  return _mm256_or_si256(_mm256_shuffle_epi8(pixels, spread), alpha);
}

// Runs `step` on every `pixels` pixels of a row of w >= reach, where a step at
// x reads up to pixel x + reach. The row ends with a step at w - reach, when
// more than one step's pixels remain, and then `last` at w - pixels, which
// reads nothing past the row's last pixel; both overlap the steps before.
template <typename Step, typename Last>
FBSP_TARGET_AVX2 inline void Avx2Row(std::size_t w, std::size_t pixels, std::size_t reach,
                                      const Step& step, const Last& last) {
  std::size_t x = 0;
  // Two steps an iteration: the rows are bound by issuing instructions, and
  // the loop's own add, compare and branch would be a fifth of them.
#pragma GCC unroll 2
  for (; x + reach <= w; x += pixels) step(x);
  if (x < w) {
    if (w - x > pixels) step(w - reach);
    last(w - pixels);
  }
}

FBSP_TARGET_AVX2 void ConvertRow3To4Avx2(std::uint8_t* dst, const std::uint8_t* src,
                                         std::size_t w) {
  if (w < 10) {
    ConvertRow3To4(dst, src, w);
    return;
  }
  Avx2Row(
      w, 8, 10,
      [&](std::size_t at) FBSP_TARGET_AVX2 {
        Store256(dst + 4 * at, Expand3To4(Load8Pixels3(src + 3 * at)));
      },
      [&](std::size_t at) FBSP_TARGET_AVX2 {
        Store256(dst + 4 * at, Expand3To4(Load8Pixels3Ending(src + 3 * (at + 8))));
      });
}

// 16 pixels of 3 bytes (48 bytes, s[0..48)) to 2 bytes. Each output lane
// picks from two inputs: bytes 0-15 and 32-47 as the lanes of one register,
// bytes 8-23 and 24-39 as the lanes of a plain 32-byte load at s + 8. Between
// them they hold every pixel of each lane's half of the output, so no
// lane-crossing permute is needed, and no load passes the 48 bytes.
FBSP_TARGET_AVX2 __m256i Shrink3To2(const std::uint8_t* s) {
  // From the outer register: pixels 0-4 and 11-15. From the inner: 5-7, 8-10.
  const __m256i pick_outer =
      _mm256_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 12, 13, -1, -1, -1, -1, -1, -1,  //
                       -1, -1, -1, -1, -1, -1, 1, 2, 4, 5, 7, 8, 10, 11, 13, 14);
  const __m256i pick_inner =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 7, 8, 10, 11, 13, 14,  //
                       0, 1, 3, 4, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  return _mm256_or_si256(_mm256_shuffle_epi8(LoadLanes(s, s + 32), pick_outer),
                         _mm256_shuffle_epi8(Load256(s + 8), pick_inner));
}

FBSP_TARGET_AVX2 void ConvertRow3To2Avx2(std::uint8_t* dst, const std::uint8_t* src,
                                         std::size_t w) {
  if (w < 16) {
    ConvertRow3To2(dst, src, w);
    return;
  }
  // A step reads exactly its own pixels, so it ends the row as well.
  const auto step = [&](std::size_t at) FBSP_TARGET_AVX2 {
    Store256(dst + 2 * at, Shrink3To2(src + 3 * at));
  };
  Avx2Row(w, 16, 16, step, step);
}

// Two bytes of each of 16 pixels of 4 bytes: four pixels of each lane of the
// first load into the lanes' low halves and those of the second into their
// high halves; a 64-bit permute then puts the four groups in order. (Picking
// as the 3-byte row does measured no faster: this row is bound by its reads.)
FBSP_TARGET_AVX2 __m256i Shrink4To2(const std::uint8_t* s) {
  const __m256i pick_low = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1,
                                            0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i pick_high = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5, 8, 9, 12, 13,
                                             -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5, 8, 9, 12, 13);
  const __m256i merged = _mm256_or_si256(_mm256_shuffle_epi8(Load256(s), pick_low),
                                         _mm256_shuffle_epi8(Load256(s + 32), pick_high));
  return _mm256_permute4x64_epi64(merged, 0xD8);  // 64-bit lanes 0, 2, 1, 3
}

FBSP_TARGET_AVX2 void ConvertRow4To2Avx2(std::uint8_t* dst, const std::uint8_t* src,
                                         std::size_t w) {
  if (w < 16) {
    ConvertRow4To2(dst, src, w);
    return;
  }
  // A step reads exactly its own pixels, so it ends the row as well.
  const auto step = [&](std::size_t at) FBSP_TARGET_AVX2 {
    Store256(dst + 2 * at, Shrink4To2(src + 4 * at));
  };
  Avx2Row(w, 16, 16, step, step);
}

bool HasAvx2() { return __builtin_cpu_supports("avx2"); }
#endif

// A row of whole pixels. Long rows on x86-64 use the processor's string copy,
// which writes whole cache lines without reading them first, as memcpy does for
// large blocks but not for blocks of a row's size.
void CopyRow(std::uint8_t* dst, const std::uint8_t* src, std::size_t bytes, bool string_copy) {
#if defined(FBSP_AVX2)
  if (string_copy && bytes >= 1024) {
    asm volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(bytes) : : "memory");
    return;
  }
#else
  (void)string_copy;
#endif
  std::memcpy(dst, src, bytes);
}

// Whether the processor copies strings fast (ERMS, CPUID leaf 7, EBX bit 9).
// Asked once, at start-up: under a hypervisor each CPUID traps and costs
// microseconds. (A function-local static would need the C++ runtime's guard.)
bool DetectFastStringCopy() {
#if defined(FBSP_AVX2)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & (1u << 9)) != 0;
#else
  return false;
#endif
}
const bool kFastStringCopy = DetectFastStringCopy();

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
    {ConvertRowFixed<3, 1>, ConvertRow3To2, ConvertRowFixed<3, 3>, ConvertRow3To4},
    {ConvertRowFixed<4, 1>, ConvertRow4To2, ConvertRowFixed<4, 3>, ConvertRowFixed<4, 4>},
};

// Text appended at `out`; returns the end.
char* Append(char* out, const char* text) {
  const std::size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return out + length;
}

char* AppendInt(char* out, int value) {
  char digits[10];
  int count = 0;
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value)
                                      : static_cast<std::uint32_t>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *out++ = '-';
  while (count > 0) *out++ = digits[--count];
  return out;
}

// The three placement lines, formatted here and written at once: they come on
// every call, and printf's formatting would cost as much as drawing a small
// picture's rows.
void PrintPlacement(int left_right, int top_bottom, int X, int Y, int w, int h) {
  char text[160];
  char* out = text;
  out = AppendInt(Append(out, "left_right: "), left_right);
  out = AppendInt(Append(out, ", top_bottom: "), top_bottom);
  out = AppendInt(Append(out, "\nscreenXres: "), X);
  out = AppendInt(Append(out, ", screenYres: "), Y);
  out = AppendInt(Append(out, "\nbmpWidth: "), w);
  out = AppendInt(Append(out, ", bmpHeight: "), h);
  *out++ = '\n';
  std::fwrite(text, 1, static_cast<std::size_t>(out - text), stdout);
}

}  // namespace

int CursorBitmapFormatConvert(std::uint8_t* screen, const std::uint8_t* picture, int X, int Y, int B,
                              int w, int h, int n, std::size_t screen_stride,
                              std::size_t picture_stride) {
  // The margins are taken in 64 bits: X - w can leave the int range for hostile
  // widths, while half of it never does.
  const int left_right = static_cast<int>((static_cast<std::int64_t>(X) - w) / 2);
  const int top_bottom = static_cast<int>((static_cast<std::int64_t>(Y) - h) / 2);
  PrintPlacement(left_right, top_bottom, X, Y, w, h);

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
  const std::size_t row_bytes = width * b;

  RowFunction fixed = nullptr;
  if (pn >= 1 && pn <= 4 && b <= 4) {
    fixed = kFixedRows[pn - 1][b - 1];
#if defined(FBSP_AVX2)
    if (HasAvx2()) {
      if (pn == 3 && b == 4) fixed = ConvertRow3To4Avx2;
      if (pn == 3 && b == 2) fixed = ConvertRow3To2Avx2;
      if (pn == 4 && b == 2) fixed = ConvertRow4To2Avx2;
    }
#endif
  }
  const bool string_copy = pn == b && kFastStringCopy;

  // Screen rows top to bottom: screen row top + j shows stored row h - 1 - j.
  for (std::size_t j = 0; j < height; ++j) {
    std::uint8_t* dst = screen + (top + j) * screen_stride + left * b;
    const std::uint8_t* src = picture + (height - 1 - j) * picture_stride;
    if (pn == 0) {
      std::memset(dst, 255, row_bytes);
    } else if (pn == b) {
      CopyRow(dst, src, row_bytes, string_copy);
    } else if (fixed != nullptr) {
      fixed(dst, src, width);
    } else {
      ConvertRowGeneric(dst, src, width, pn, b);
    }
  }
  return 0;
}
