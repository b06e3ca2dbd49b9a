// SPDX-License-Identifier: MIT
// A stand-in for /dev/fb0, preloaded into the real program by the program
// tests. It answers open, the screen requests, mmap, munmap, close and sleep
// for the device as a framebuffer driver would, logs each call, and passes
// every other call on to the C library. A request it does not model fails
// with EINVAL, as a driver's would.
//
// By default the kernel's text console is bound to the device, as it is on a
// stock kernel: every successful FBIOPUT_VSCREENINFO repaints the console over
// the whole screen (here: every mapped byte becomes 0xC0), even when the
// record written back is unchanged. FBIOPAN_DISPLAY only pans.
//
// Set through the environment:
//   FAKE_FB_LOG          file the calls are appended to, one line each
//   FAKE_FB_GEOMETRY     XRESxYRESxBPP, default 8x4x32
//   FAKE_FB_LINE_LENGTH  the line_length reported, default xres * bpp / 8
//   FAKE_FB_FAIL         open, fscreen, vscreen, mmap, put or pan: that call fails
//   FAKE_FB_FILE         a real file (a regular file, a FIFO, /dev/null) opened for
//                        the device: the kernel answers its calls, which are logged
//   FAKE_FB_CONSOLE      "off": no text console on the device (fbcon=map:9)
//   FAKE_FB_FD           the descriptor number handed out, default 3
//   FAKE_FB_DUMP         file the screen memory is written to at munmap
//   FAKE_FB_FILL         the byte the screen memory starts as, default 0x5a
//   FAKE_FB_KILL_IN_SLEEP  the process is killed during its hold
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct FakeDevice {
  int fd = -1;
  void* memory = nullptr;
  std::size_t length = 0;
  fb_var_screeninfo var{};
  bool configured = false;
  bool real = false;  // FAKE_FB_FILE: the kernel answers the calls
};

FakeDevice g_device;

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

const char* Env(const char* name) { return std::getenv(name); }

bool Fails(const char* what) {
  const char* fail = Env("FAKE_FB_FAIL");
  return fail != nullptr && std::strcmp(fail, what) == 0;
}

void Log(const char* format, ...) {
  const char* path = Env("FAKE_FB_LOG");
  if (path == nullptr) return;
  std::FILE* log = std::fopen(path, "a");
  if (log == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(log, format, args);
  va_end(args);
  std::fputc('\n', log);
  std::fclose(log);
}

// A screen with recognisable values in every field, panned to its second page,
// so that a write-back that changes more than yoffset shows.
void Configure() {
  if (g_device.configured) return;
  g_device.configured = true;
  unsigned xres = 8, yres = 4, bpp = 32;
  if (const char* geometry = Env("FAKE_FB_GEOMETRY")) {
    std::sscanf(geometry, "%ux%ux%u", &xres, &yres, &bpp);
  }
  fb_var_screeninfo& var = g_device.var;
  std::memset(&var, 0, sizeof var);
  var.xres = xres;
  var.yres = yres;
  var.xres_virtual = xres;
  var.yres_virtual = yres * 2;
  var.xoffset = 0;
  var.yoffset = yres;
  var.bits_per_pixel = bpp;
  var.red = {16, 8, 0};
  var.green = {8, 8, 0};
  var.blue = {0, 8, 0};
  var.transp = {24, 8, 0};
  var.height = 0xFFFFFFFFu;
  var.width = 0xFFFFFFFFu;
  var.pixclock = 39721;
  var.left_margin = 40;
  var.right_margin = 24;
  var.upper_margin = 32;
  var.lower_margin = 11;
  var.hsync_len = 96;
  var.vsync_len = 2;
  var.vmode = FB_VMODE_NONINTERLACED;
}

unsigned PackedRow() { return g_device.var.xres * g_device.var.bits_per_pixel / 8; }

unsigned LineLength() {
  if (const char* text = Env("FAKE_FB_LINE_LENGTH")) {
    return static_cast<unsigned>(std::strtoul(text, nullptr, 0));
  }
  return PackedRow();
}

// The device memory: both pages, in rows at least as long as the visible one
// (a driver reporting a line_length of 0 still has memory behind its rows).
std::size_t MemoryLength() {
  const unsigned line = LineLength();
  return std::size_t{line > PackedRow() ? line : PackedRow()} * g_device.var.yres_virtual;
}

// Logs a write-back or pan request: the yoffset asked for and whether the
// rest of the record is what the device reported.
void LogRecord(const char* request, const void* argument, const char* screen = nullptr) {
  fb_var_screeninfo given;
  std::memcpy(&given, argument, sizeof given);
  fb_var_screeninfo expected = g_device.var;
  expected.yoffset = given.yoffset;
  const bool same = std::memcmp(&given, &expected, sizeof given) == 0;
  Log("ioctl %s yoffset=%u rest=%s%s%s", request, given.yoffset, same ? "unchanged" : "changed",
      screen != nullptr ? " screen=" : "", screen != nullptr ? screen : "");
}

void SetYoffset(const void* argument) {
  g_device.var.yoffset = static_cast<const fb_var_screeninfo*>(argument)->yoffset;
}

int FillByte() {
  const char* fill = Env("FAKE_FB_FILL");
  return fill != nullptr ? static_cast<int>(std::strtol(fill, nullptr, 0)) : 0x5a;
}

// Whether the mapped screen still holds only the byte it started as.
bool AsFilled() {
  const auto* bytes = static_cast<const unsigned char*>(g_device.memory);
  const int fill = FillByte();
  for (std::size_t i = 0; i < g_device.length; ++i) {
    if (bytes[i] != fill) return false;
  }
  return true;
}

bool ConsoleOnDevice() {
  const char* console = Env("FAKE_FB_CONSOLE");
  return console == nullptr || std::strcmp(console, "off") != 0;
}

int OpenDevice(const char* path, int flags) {
  Configure();
  if (Fails("open")) {
    Log("open %s flags=%s -> -1", path, (flags & O_ACCMODE) == O_RDWR ? "O_RDWR" : "other");
    errno = ENOENT;
    return -1;
  }
  using OpenFunction = int (*)(const char*, int, ...);
  const char* file = Env("FAKE_FB_FILE");
  g_device.real = file != nullptr;
  const int null_fd = Next<OpenFunction>("open")(file != nullptr ? file : "/dev/null", flags);
  if (null_fd == -1) {
    Log("open %s flags=%s -> -1", path, (flags & O_ACCMODE) == O_RDWR ? "O_RDWR" : "other");
    return -1;
  }
  const char* wanted_text = Env("FAKE_FB_FD");
  const int wanted = wanted_text != nullptr ? std::atoi(wanted_text) : 3;
  int fd = null_fd;
  if (null_fd != wanted) {
    fd = dup2(null_fd, wanted);
    Next<int (*)(int)>("close")(null_fd);
  }
  g_device.fd = fd;
  Log("open %s flags=%s -> %d", path, (flags & O_ACCMODE) == O_RDWR ? "O_RDWR" : "other", fd);
  return fd;
}

// Any other file goes to the C library's `name`, with its mode when it has one.
int OpenOther(const char* name, const char* path, int flags, va_list args) {
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
  return Next<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

bool IsDevice(const char* path) { return path != nullptr && std::strcmp(path, "/dev/fb0") == 0; }

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  if (IsDevice(path)) return OpenDevice(path, flags);
  va_list args;
  va_start(args, flags);
  const int fd = OpenOther("open", path, flags, args);
  va_end(args);
  return fd;
}

int open64(const char* path, int flags, ...) {
  if (IsDevice(path)) return OpenDevice(path, flags);
  va_list args;
  va_start(args, flags);
  const int fd = OpenOther("open64", path, flags, args);
  va_end(args);
  return fd;
}

int __open_2(const char* path, int flags) {
  if (IsDevice(path)) return OpenDevice(path, flags);
  return Next<int (*)(const char*, int)>("__open_2")(path, flags);
}

int __open64_2(const char* path, int flags) {
  if (IsDevice(path)) return OpenDevice(path, flags);
  return Next<int (*)(const char*, int)>("__open64_2")(path, flags);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (fd != g_device.fd || fd < 0) {
    return Next<int (*)(int, unsigned long, void*)>("ioctl")(fd, request, argument);
  }
  if (g_device.real) {
    const int result = Next<int (*)(int, unsigned long, void*)>("ioctl")(fd, request, argument);
    const int error = errno;
    Log("ioctl %s -> %d%s", request == FBIOGET_FSCREENINFO   ? "FBIOGET_FSCREENINFO"
                            : request == FBIOGET_VSCREENINFO ? "FBIOGET_VSCREENINFO"
                                                             : "other",
        result, result == -1 && error == ENOTTY ? " ENOTTY" : "");
    errno = error;
    return result;
  }
  switch (request) {
    case FBIOGET_FSCREENINFO: {
      Log("ioctl FBIOGET_FSCREENINFO");
      if (Fails("fscreen")) return -1;
      fb_fix_screeninfo fix{};
      std::strncpy(fix.id, "fake fb", sizeof fix.id - 1);
      fix.smem_len = static_cast<__u32>(MemoryLength());
      fix.type = FB_TYPE_PACKED_PIXELS;
      fix.visual = FB_VISUAL_TRUECOLOR;
      fix.ypanstep = 1;
      fix.line_length = LineLength();
      std::memcpy(argument, &fix, sizeof fix);
      return 0;
    }
    case FBIOGET_VSCREENINFO:
      Log("ioctl FBIOGET_VSCREENINFO");
      if (Fails("vscreen")) return -1;
      std::memcpy(argument, &g_device.var, sizeof g_device.var);
      return 0;
    case FBIOPUT_VSCREENINFO:
      LogRecord("FBIOPUT_VSCREENINFO", argument);
      if (Fails("put")) return -1;
      SetYoffset(argument);
      if (ConsoleOnDevice() && g_device.memory != nullptr) {
        std::memset(g_device.memory, 0xC0, g_device.length);
      }
      return 0;
    case FBIOPAN_DISPLAY:
      // Whether the screen was drawn before this pan: a DRM driver's fbdev
      // emulation that nobody has set a mode on shows only what is drawn
      // after its first pan.
      // Looked at only when the calls are logged, so that timed runs pay
      // nothing for it.
      if (Env("FAKE_FB_LOG") != nullptr) {
        LogRecord("FBIOPAN_DISPLAY", argument, g_device.memory == nullptr ? "unmapped"
                                               : AsFilled()              ? "as-filled"
                                                                         : "written");
      }
      if (Fails("pan")) {
        errno = EINVAL;
        return -1;
      }
      SetYoffset(argument);
      return 0;
    default:
      Log("ioctl 0x%lx", request);
      errno = EINVAL;
      return -1;
  }
}

void* mmap(void* address, std::size_t length, int prot, int flags, int fd, off_t offset) noexcept {
  if (fd != g_device.fd || fd < 0 || g_device.real) {
    return Next<void* (*)(void*, std::size_t, int, int, int, off_t)>("mmap")(address, length, prot,
                                                                           flags, fd, offset);
  }
  Log("mmap length=%zu prot=%s flags=%s offset=%lld", length,
      prot == (PROT_READ | PROT_WRITE) ? "READ|WRITE" : "other",
      flags == MAP_SHARED ? "SHARED" : "other", static_cast<long long>(offset));
  if (Fails("mmap") || length == 0 || offset != 0 || length > MemoryLength()) {
    errno = Fails("mmap") ? ENOMEM : EINVAL;
    return MAP_FAILED;
  }
  void* memory = Next<void* (*)(void*, std::size_t, int, int, int, off_t)>("mmap")(
      nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return memory;
  std::memset(memory, FillByte(), length);
  g_device.memory = memory;
  g_device.length = length;
  return memory;
}

int munmap(void* address, std::size_t length) noexcept {
  if (address == nullptr || address != g_device.memory) {
    return Next<int (*)(void*, std::size_t)>("munmap")(address, length);
  }
  Log("munmap length=%zu", length);
  if (const char* path = Env("FAKE_FB_DUMP")) {
    if (std::FILE* dump = std::fopen(path, "wb")) {
      std::fwrite(address, 1, g_device.length, dump);
      std::fclose(dump);
    }
  }
  g_device.memory = nullptr;
  return Next<int (*)(void*, std::size_t)>("munmap")(address, g_device.length);
}

int close(int fd) {
  if (fd == g_device.fd && fd >= 0) {
    Log("close %d%s", fd, g_device.memory != nullptr ? " (still mapped)" : "");
    g_device.fd = -1;
  }
  return Next<int (*)(int)>("close")(fd);
}

// The hold is logged, not taken, so that the tests run quickly.
unsigned int sleep(unsigned int seconds) {
  Log("sleep %u %s", seconds, g_device.memory != nullptr ? "mapped" : "unmapped");
  if (Env("FAKE_FB_KILL_IN_SLEEP") != nullptr) raise(SIGKILL);
  return 0;
}

}  // extern "C"
