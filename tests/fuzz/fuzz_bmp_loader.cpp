// SPDX-License-Identifier: MIT
// libFuzzer target for the BMP loader and the converter behind it.
//
// Each input is the whole content of a picture file. It is handed to ShowBmp
// through a path, as the program does, and drawn into in-memory screens of
// several geometries. Besides the sanitizers' checks, every run is held to a
// model of what the loader must do:
//   - the status, worked out from the file's length and header fields in its
//     own way: by counting the stored rows the pixel buffer has room for;
//   - the screen, from the test fixture: every byte of the centred picture's
//     rectangle is the stored picture byte, 0 where the file ended early, or
//     255 where the picture pixel has no such byte, and no other byte changes,
//     neither in the screen (margins and line padding) nor in guard areas
//     before and after it.
// Any difference aborts, so libFuzzer keeps the input as a crash.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bmp_fixture.h"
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

FBSP_NOT_FUZZED std::int64_t Le(const std::uint8_t* p, int width) {
  std::int64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

// The status ShowBmp must return. The pixel buffer holds the file's bytes past
// its 14 + 40 header bytes; the pixel data fits when that buffer has room for
// all h stored rows, the last one needing only its w * n pixel bytes. (Inputs
// are far shorter than INT_MAX bytes, so the loader's int limits never decide.)
FBSP_NOT_FUZZED int ExpectedStatus(const std::uint8_t* data, std::size_t size) {
  if (size < 14 + 40) return kBmpError;  // no pixel buffer at all
  if (data[0] != 'B' || data[1] != 'M') return kBmpNotBmp;
  const std::int64_t w = static_cast<std::int32_t>(Le(data + 18, 4));
  const std::int64_t h = static_cast<std::int32_t>(Le(data + 22, 4));
  const std::int64_t n = Le(data + 28, 2) / 8;
  if (w <= 0 || h <= 0 || n == 0) return 0;  // nothing to read
  const std::int64_t room = static_cast<std::int64_t>(size) - (14 + 40);
  const std::int64_t row = w * n;  // below 2^44
  if (row > room) return kBmpBadSize;
  const std::int64_t rows_with_room = 1 + (room - row) / ((row + 3) / 4 * 4);
  return h <= rows_with_room ? 0 : kBmpBadSize;
}

// Compares the block with the pattern, the model's picture drawn into it.
FBSP_NOT_FUZZED void Check(Screen& screen, int status, const std::uint8_t* data, std::size_t size) {
  const Geometry& g = screen.geometry;
  screen.expected = screen.pattern;
  if (status == 0) {
    const fbsp_test::ScreenShape shape{g.xres, g.yres, g.bits_per_pixel / 8,
                                       static_cast<std::int64_t>(g.stride)};
    fbsp_test::DrawCentred(screen.expected.data() + kGuardBytes, shape, fbsp_test::PixelsOf(data, size));
  }
  FBSP_UNPOISON(screen.block.data(), screen.block.size());
  if (screen.block == screen.expected) return;

  std::size_t i = 0;
  while (screen.block[i] == screen.expected[i]) ++i;
  if (i < kGuardBytes || i >= kGuardBytes + screen.size()) {
    Fail("guard byte around the screen changed", g,
         static_cast<long long>(i) - static_cast<long long>(kGuardBytes));
  }
  Fail("screen byte differs from the model", g, static_cast<long long>(i - kGuardBytes));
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
  const int expected_status = ExpectedStatus(data, size);
  for (Screen& screen : *g_screens) {
    Prepare(screen);
    const int status = ShowBmp(g_path->c_str(), &screen.var, screen.memory(), screen.geometry.stride);
    if (status != expected_status) Fail("unexpected status", screen.geometry, status);
    Check(screen, status, data, size);
  }
  return 0;
}
