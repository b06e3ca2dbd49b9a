// SPDX-License-Identifier: MIT
// libFuzzer target for the BMP loader and the converter behind it.
//
// Each input is the whole content of a picture file. It is handed to ShowBmp
// through a path, as the program does, and drawn into in-memory screens of
// several geometries. Besides the sanitizers' checks, every run is held to an
// independent model of what the loader must do:
//   - the status follows from the file's length and header fields alone;
//   - no byte outside the centred picture rectangle changes, neither in the
//     screen (margins and line padding) nor in guard areas before and after it;
//   - inside the rectangle, every byte is the stored picture byte, 0 where the
//     file ended early, or 255 where the picture pixel has no such byte.
// Any difference aborts, so libFuzzer keeps the input as a crash.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bmp_loader.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define FBSP_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define FBSP_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#endif
#endif
#ifndef FBSP_POISON
#define FBSP_POISON(address, size) ((void)(address), (void)(size))
#define FBSP_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

// The model and the checks below are not what is being explored: they are kept
// out of the coverage feedback, which would otherwise be swamped by their
// comparisons (one per screen byte).
#define FBSP_NOT_FUZZED __attribute__((no_sanitize("coverage")))

namespace {

// Bytes of guard before and after each screen. Under AddressSanitizer they are
// also poisoned, so a stray write into them is reported where it happens.
constexpr std::size_t kGuardBytes = 256;

struct Geometry {
  std::uint32_t xres, yres, bits_per_pixel;
  std::size_t stride;  // bytes per screen line, at least xres * bytes per pixel
};

// 8, 16, 24 and 32 bits per pixel, packed and with lines longer than the row.
constexpr Geometry kGeometries[] = {
    {6, 4, 8, 8},
    {8, 6, 16, 16},
    {7, 5, 24, 24},
    {9, 7, 32, 40},
    {24, 16, 32, 96},
    {5, 9, 16, 12},
};

struct Screen {
  Geometry geometry;
  fb_var_screeninfo var;
  std::vector<std::uint8_t> block;     // guard, screen memory, guard
  std::vector<std::uint8_t> pattern;   // what the block holds before each run
  std::vector<std::uint8_t> expected;  // what it must hold after it
  std::uint8_t* memory() { return block.data() + kGuardBytes; }
  std::size_t size() const { return geometry.stride * geometry.yres; }
};

std::vector<Screen>* g_screens = nullptr;
int g_file = -1;
std::string* g_path = nullptr;

// What the screen holds before each run: different at every position, so a
// byte copied to the wrong place rarely matches what was there.
FBSP_NOT_FUZZED std::uint8_t GuardByte(std::size_t i) {
  return static_cast<std::uint8_t>((i * 2654435761u) >> 13);
}

[[noreturn]] void Fail(const char* what, const Geometry& g, long long detail) {
  std::fprintf(stderr, "fuzz_bmp_loader: %s (screen %ux%ux%u stride %zu, at %lld)\n", what, g.xres,
               g.yres, g.bits_per_pixel, g.stride, detail);
  std::abort();
}

FBSP_NOT_FUZZED std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The file as the loader must see it, worked out from the bytes alone.
struct Model {
  int status = 0;
  bool drawn_if_fits = false;  // status 0 and a positive width and height
  std::int64_t w = 0, h = 0, n = 0, stride = 0, offset = 0;
};

FBSP_NOT_FUZZED Model Expect(const std::uint8_t* data, std::size_t size) {
  Model m;
  if (size < kBmpHeadersSize) {
    m.status = kBmpError;  // no pixel buffer for a file shorter than its headers
    return m;
  }
  if (data[0] != 'B' || data[1] != 'M') {
    m.status = kBmpNotBmp;
    return m;
  }
  m.offset = Le32(data + 10);
  m.w = static_cast<std::int32_t>(Le32(data + 18));
  m.h = static_cast<std::int32_t>(Le32(data + 22));
  m.n = (data[28] | data[29] << 8) / 8;
  if (m.w <= 0 || m.h <= 0) {
    return m;
  }
  if (m.n == 0) {
    m.drawn_if_fits = true;
    return m;
  }
  const std::int64_t row = m.w * m.n;  // below 2^44
  if (row > INT_MAX) {
    m.status = kBmpBadSize;
    return m;
  }
  m.stride = (row + 3) / 4 * 4;
  const std::int64_t total = (m.h - 1) * m.stride + row;  // below 2^62
  const std::int64_t available = static_cast<std::int64_t>(size) - 54;
  if (total > INT_MAX || total > available) {
    m.status = kBmpBadSize;
    return m;
  }
  m.drawn_if_fits = true;
  return m;
}

// The block as it must be after the run: the pattern, with the picture's
// rectangle drawn into it from the file's bytes.
FBSP_NOT_FUZZED void Draw(Screen& screen, const Model& m, const std::uint8_t* data, std::size_t size,
                          std::int64_t left, std::int64_t top) {
  const Geometry& g = screen.geometry;
  const std::int64_t b = g.bits_per_pixel / 8;
  for (std::int64_t y = top; y < top + m.h; ++y) {
    const std::int64_t row = top + m.h - 1 - y;  // stored rows run bottom-up
    std::uint8_t* line = screen.expected.data() + kGuardBytes + static_cast<std::size_t>(y) * g.stride;
    for (std::int64_t x = 0; x < m.w; ++x) {
      for (std::int64_t k = 0; k < b; ++k) {
        std::uint8_t want = 255;  // a byte the picture pixel lacks
        if (k < m.n) {
          const std::int64_t at = m.offset + row * m.stride + x * m.n + k;
          want = at < static_cast<std::int64_t>(size) ? data[at] : 0;  // 0: past the end
        }
        line[(left + x) * b + k] = want;
      }
    }
  }
}

FBSP_NOT_FUZZED void Check(Screen& screen, const Model& m, const std::uint8_t* data, std::size_t size) {
  const Geometry& g = screen.geometry;
  const std::int64_t X = g.xres;
  const std::int64_t Y = g.yres;
  const bool drawn = m.drawn_if_fits && m.w <= X && m.h <= Y;
  // The rectangle: the right margin is (X - w) / 2, the top one (Y - h) / 2.
  const std::int64_t left = drawn ? X - m.w - (X - m.w) / 2 : 0;
  const std::int64_t top = drawn ? (Y - m.h) / 2 : 0;

  screen.expected = screen.pattern;
  if (drawn) Draw(screen, m, data, size, left, top);
  FBSP_UNPOISON(screen.block.data(), screen.block.size());
  if (screen.block == screen.expected) return;

  std::size_t i = 0;
  while (screen.block[i] == screen.expected[i]) ++i;
  if (i < kGuardBytes || i >= kGuardBytes + screen.size()) {
    Fail("guard byte around the screen changed", g, static_cast<long long>(i) - static_cast<long long>(kGuardBytes));
  }
  const std::int64_t offset = static_cast<std::int64_t>(i - kGuardBytes);
  const std::int64_t y = offset / static_cast<std::int64_t>(g.stride);
  const std::int64_t column_byte = offset % static_cast<std::int64_t>(g.stride);
  const std::int64_t b = g.bits_per_pixel / 8;
  const bool inside = drawn && y >= top && y < top + m.h && column_byte >= left * b &&
                      column_byte < (left + m.w) * b;
  Fail(inside ? "picture byte drawn wrongly" : "screen byte outside the picture changed", g, offset);
}

FBSP_NOT_FUZZED void Prepare(Screen& screen) {
  FBSP_UNPOISON(screen.block.data(), screen.block.size());
  screen.block = screen.pattern;
  FBSP_POISON(screen.block.data(), kGuardBytes);
  FBSP_POISON(screen.block.data() + kGuardBytes + screen.size(), kGuardBytes);
}

}  // namespace

// Every run opens the file six times and allocates a pixel buffer each time;
// AddressSanitizer's default 256 MB quarantine of freed blocks would alone
// take the process past the 256 MB limit the fuzzer is run with.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // The loader reports on standard output, once per step: keep it quiet.
  // libFuzzer's own reports go to standard error.
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) {
    std::perror("fuzz_bmp_loader: /dev/null");
    std::abort();
  }
  close(null_fd);

  // The picture lives in an anonymous memory file reached through its /proc
  // path: ShowBmp opens it by name like any other, and nothing is left behind.
  g_file = memfd_create("fuzz_bmp_loader", 0);
  if (g_file < 0) {
    std::perror("fuzz_bmp_loader: memfd_create");
    std::abort();
  }
  g_path = new std::string("/proc/self/fd/" + std::to_string(g_file));

  g_screens = new std::vector<Screen>();
  for (const Geometry& g : kGeometries) {
    Screen screen{g, {}, {}, {}, {}};
    screen.var.xres = g.xres;
    screen.var.yres = g.yres;
    screen.var.xres_virtual = g.xres;
    screen.var.yres_virtual = g.yres;
    screen.var.bits_per_pixel = g.bits_per_pixel;
    const std::size_t length = kGuardBytes + screen.size() + kGuardBytes;
    for (std::size_t i = 0; i < length; ++i) screen.pattern.push_back(GuardByte(i));
    screen.block = screen.pattern;
    g_screens->push_back(std::move(screen));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (ftruncate(g_file, 0) != 0 ||
      (size > 0 && pwrite(g_file, data, size, 0) != static_cast<ssize_t>(size))) {
    std::perror("fuzz_bmp_loader: writing the picture");
    std::abort();
  }
  const Model model = Expect(data, size);
  for (Screen& screen : *g_screens) {
    Prepare(screen);
    const int status = ShowBmp(g_path->c_str(), &screen.var, screen.memory(), screen.geometry.stride);
    if (status != model.status) Fail("unexpected status", screen.geometry, status);
    Check(screen, model, data, size);
  }
  return 0;
}
