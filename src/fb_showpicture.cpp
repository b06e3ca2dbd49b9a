// SPDX-License-Identifier: MIT
// fb_showpicture: draws a BMP picture, centred and unscaled, into the screen
// memory of the first framebuffer device and pans the display to it.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "bmp_loader.h"

namespace {

constexpr const char* kDevice = "/dev/fb0";

// The screen's row stride and mapped length. Drivers that align their lines
// report a line_length longer than the visible row; one that reports less
// (or 0) gets rows packed back to back.
void ScreenLayout(const fb_fix_screeninfo* fix, const fb_var_screeninfo* var, std::uint64_t* stride,
                  std::uint64_t* screensize) {
  const std::uint64_t xres = var->xres;
  const std::uint64_t yres = var->yres;
  const std::uint64_t bits = var->bits_per_pixel;
  const std::uint64_t packed_row = xres * bits / 8;
  if (fix->line_length != 0 && fix->line_length >= packed_row) {
    *stride = fix->line_length;
    *screensize = static_cast<std::uint64_t>(fix->line_length) * yres;
  } else {
    *stride = xres * (bits / 8);
    *screensize = xres * yres * bits >> 3;
  }
}

}  // namespace

// Pans the display to the first page, the one the picture is drawn into.
// FBIOPAN_DISPLAY rather than writing the settings back: the kernel follows
// every successful FBIOPUT_VSCREENINFO with a repaint of the text console over
// the whole screen, even when nothing changed. A driver that cannot pan
// refuses the request and is showing the first page already.
int FbUpdate(int fbfd, fb_var_screeninfo* vinfo) {
  vinfo->yoffset = 0;
  return ioctl(fbfd, FBIOPAN_DISPLAY, vinfo);
}

int ShowPicture(int fbfd, const char* path) {
  std::printf("fbfd = %d\n", fbfd);
  if (fbfd == -1) {
    return -1;
  }

  // A regular file, a FIFO or another device at the path opens all the same;
  // only a framebuffer answers the screen queries.
  fb_fix_screeninfo finfo{};
  fb_var_screeninfo vinfo{};
  if (ioctl(fbfd, FBIOGET_FSCREENINFO, &finfo) != 0 || ioctl(fbfd, FBIOGET_VSCREENINFO, &vinfo) != 0) {
    std::puts("Error: /dev/fb0 is not a framebuffer.");
    return -1;
  }
  std::printf("%dx%d, %dbpp\n", static_cast<int>(vinfo.xres), static_cast<int>(vinfo.yres),
              static_cast<int>(vinfo.bits_per_pixel));

  std::uint64_t stride = 0;
  std::uint64_t screensize = 0;
  ScreenLayout(&finfo, &vinfo, &stride, &screensize);
  std::printf("screensize=%ld byte\n", static_cast<long>(screensize));

  void* fbp = mmap(nullptr, static_cast<std::size_t>(screensize), PROT_READ | PROT_WRITE, MAP_SHARED,
                   fbfd, 0);
  if (fbp == MAP_FAILED) {
    std::puts("Error: failed to map framebuffer device to memory.");
    return -1;
  }
  std::printf("sizeof file header=%ld\n", static_cast<long>(kFileHeadSize));

  // Pan before drawing too: a DRM driver's fbdev emulation that nobody has set
  // a mode on starts showing its memory at the first pan, and shows only what
  // is written after it.
  FbUpdate(fbfd, &vinfo);
  ShowBmp(path, &vinfo, static_cast<std::uint8_t*>(fbp), static_cast<std::size_t>(stride));
  FbUpdate(fbfd, &vinfo);
  sleep(1);

  munmap(fbp, static_cast<std::size_t>(screensize));
  return 0;
}

int main(int argc, char** argv) {
  // Line-buffered even into a pipe or the journal, so that no line is lost when
  // the program is stopped during its hold.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // When the reader of the output has gone (a pipe to `head`, a logger that
  // exited), the lines are lost but the picture is still drawn.
  std::signal(SIGPIPE, SIG_IGN);

  const int fbfd = open(kDevice, O_RDWR);
  if (fbfd == -1) {
    std::puts("Error: cannot open framebuffer device.");
    return -1;
  }
  // Without a picture argument the loader is given a null path and says so.
  ShowPicture(fbfd, argc > 1 ? argv[1] : nullptr);
  close(fbfd);
  return 0;
}
