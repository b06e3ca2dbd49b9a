// SPDX-License-Identifier: MIT
// The converter against a plain byte-at-a-time rendering of where every byte
// belongs, over many random geometries: sizes, margins, strides and depth
// pairs. The compiler splits each vectorised row into wide steps and a tail,
// so widths around those step sizes matter most; they are drawn often.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bitmap_convert.h"
#include "bmp_fixture.h"

namespace {

// The converter's contract: the fixture's byte-at-a-time drawing, centred; a
// picture wider or taller than the screen is refused.
int ReferenceConvert(std::uint8_t* screen, const std::uint8_t* picture, std::size_t picture_size,
                     int X, int Y, int B, int w, int h, int n, std::size_t screen_stride,
                     std::size_t picture_stride) {
  if (w > X || h > Y) return -1;
  fbsp_test::DrawCentred(screen, {X, Y, B, static_cast<std::int64_t>(screen_stride)},
                         {picture, picture_size, 0, w, h, n, static_cast<std::int64_t>(picture_stride)});
  return 0;
}

// A deterministic generator (the same sequence on every platform).
struct Random {
  std::uint64_t state;
  std::uint32_t Next() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state >> 33);
  }
  int Below(int limit) { return static_cast<int>(Next() % static_cast<std::uint32_t>(limit)); }
  int Between(int low, int high) { return low + Below(high - low + 1); }
};

// Bytes that end exactly where an inaccessible page begins, so that reading
// one byte past the picture faults in every build, not only under a sanitizer.
class GuardedBytes {
 public:
  explicit GuardedBytes(std::size_t size) : size_(size) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    mapped_ = (size + page - 1) / page * page + page;
    void* memory = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    base_ = static_cast<std::uint8_t*>(memory);
    if (mprotect(base_ + mapped_ - page, page, PROT_NONE) != 0) {
      munmap(base_, mapped_);
      base_ = nullptr;
    }
  }
  ~GuardedBytes() {
    if (base_ != nullptr) munmap(base_, mapped_);
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  std::uint8_t* data() {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return base_ == nullptr ? nullptr : base_ + mapped_ - page - size_;
  }

 private:
  std::size_t size_;
  std::size_t mapped_ = 0;
  std::uint8_t* base_ = nullptr;
};

struct DepthPair {
  int n, B;
};

// The pairs with fast rows come up most; every other pair of 0 to 4 bytes,
// and the wider generic ones, less often.
DepthPair PickDepths(Random* random) {
  static const DepthPair kFast[] = {{4, 4}, {3, 4}, {2, 2}, {4, 2}, {3, 2}, {1, 4}, {3, 3}, {2, 4}};
  static const DepthPair kWide[] = {{5, 6}, {8, 4}, {6, 3}, {4, 8}};
  const int kind = random->Below(10);
  if (kind < 6) return kFast[random->Below(8)];
  if (kind < 9) return {random->Between(0, 4), random->Between(1, 4)};
  return kWide[random->Below(4)];
}

// Widths that straddle the vector step sizes (8, 16 and 32 pixels and their
// tails) and rows of about 1 KiB, besides small and odd ones.
int PickWidth(Random* random, int b) {
  switch (random->Below(4)) {
    case 0:
      return random->Between(1, 7);
    case 1:
      return random->Between(8, 40);
    case 2:
      return random->Between(41, 200);
    default:
      return random->Between(1000 / (b > 0 ? b : 1), 1100 / (b > 0 ? b : 1));
  }
}

TEST(ConvertDifferential, MatchesByteAtATimeReference) {
  Random random{20240611};
  for (int run = 0; run < 2500 && !HasFatalFailure(); ++run) {
    const DepthPair depths = PickDepths(&random);
    const int n = depths.n;
    const int B = depths.B;
    const int w = PickWidth(&random, B);
    const int h = random.Between(1, 12);
    // Mostly the picture fits, with margins of every parity; every 20th run it
    // is one pixel too wide or too tall and must be refused.
    int X = w + random.Between(0, 9);
    int Y = h + random.Between(0, 7);
    if (run % 20 == 0) {
      if (run % 40 == 0) {
        X = w - 1;
      } else {
        Y = h - 1;
      }
    }
    const std::size_t row_bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(n);
    const std::size_t picture_stride =
        random.Below(2) == 0 ? (row_bytes + 3) / 4 * 4 : row_bytes + static_cast<std::size_t>(random.Below(9));
    const std::size_t screen_stride =
        static_cast<std::size_t>(X) * static_cast<std::size_t>(B) + static_cast<std::size_t>(random.Below(2) * random.Below(17));

    // The last row has no padding and ends the picture's bytes.
    const std::size_t picture_size = (static_cast<std::size_t>(h) - 1) * picture_stride + row_bytes;
    GuardedBytes picture(picture_size);
    ASSERT_NE(picture.data(), nullptr);
    for (std::size_t i = 0; i < picture_size; ++i) picture.data()[i] = static_cast<std::uint8_t>(random.Next());

    std::vector<std::uint8_t> screen(static_cast<std::size_t>(Y) * screen_stride);
    for (std::uint8_t& byte : screen) byte = static_cast<std::uint8_t>(random.Next());
    std::vector<std::uint8_t> expected = screen;

    const int expected_status = ReferenceConvert(expected.data(), picture.data(), picture_size, X, Y,
                                                 B, w, h, n, screen_stride, picture_stride);
    testing::internal::CaptureStdout();
    const int status = CursorBitmapFormatConvert(screen.data(), picture.data(), X, Y, B, w, h, n,
                                                 screen_stride, picture_stride);
    testing::internal::GetCapturedStdout();
    const std::string where = "run " + std::to_string(run) + ": " + std::to_string(w) + "x" +
                              std::to_string(h) + " at " + std::to_string(n) + " bytes on " +
                              std::to_string(X) + "x" + std::to_string(Y) + " at " +
                              std::to_string(B) + ", strides " + std::to_string(screen_stride) +
                              " / " + std::to_string(picture_stride);
    ASSERT_EQ(status, expected_status) << where;
    for (std::size_t i = 0; i < screen.size(); ++i) {
      ASSERT_EQ(screen[i], expected[i]) << where << ", screen byte " << i << " (row "
                                        << i / screen_stride << ", byte " << i % screen_stride << ")";
    }
  }
}

}  // namespace
