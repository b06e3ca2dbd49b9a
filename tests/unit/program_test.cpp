// SPDX-License-Identifier: MIT
// The whole program, run as a process against the preloaded framebuffer
// stand-in: its output, exit status and every call it makes on the device.
//   - the mapping's length, protection, flags and offset, from the device's
//     line length;
//   - two pans with FBIOPAN_DISPLAY to yoffset 0 (all else unchanged), one
//     before the picture is drawn and one after; the hold with the screen
//     mapped, the unmap after it;
//   - with the text console on the device (its repaint after a write-back of
//     the settings) and off it, the picture is what the screen holds at the end;
//   - a regular file, a FIFO, /dev/null and /dev/zero at /dev/fb0
//     (FAKE_FB_FILE): "Error: /dev/fb0 is not a framebuffer." at the first
//     query, no mapping, no wait;
//   - a picture too big leaves the screen; every line is out before the hold;
//     a closed pipe on standard output does not stop the picture.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bmp_fixture.h"

extern char** environ;

namespace {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
  std::string log;
  std::vector<std::uint8_t> screen;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the program with `args` and the stand-in configured by `fake`. With
// `reader_gone`, standard output is a pipe whose reader has already exited.
RunResult RunProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& fake,
                     const std::string& name, bool reader_gone = false) {
  const std::string dir = fbsp_test::TempDir();
  const std::string out_path = dir + "/" + name + ".out";
  const std::string err_path = dir + "/" + name + ".err";
  const std::string log_path = dir + "/" + name + ".log";
  const std::string dump_path = dir + "/" + name + ".screen";
  unlink(log_path.c_str());
  unlink(dump_path.c_str());

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("FAKE_FB_", 0) != 0 && entry.rfind("LD_PRELOAD=", 0) != 0) env.push_back(entry);
  }
  env.push_back(std::string("LD_PRELOAD=") + FBSP_FAKE_FB);
  env.push_back("FAKE_FB_LOG=" + log_path);
  env.push_back("FAKE_FB_DUMP=" + dump_path);
  for (const auto& [key, value] : fake) env.push_back("FAKE_FB_" + key + "=" + value);

  // FBSP_COMMAND starts the program: a cross-built one through the emulator.
  std::vector<char*> argv;
  for (const char* word : {FBSP_COMMAND}) argv.push_back(const_cast<char*>(word));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipe_ends[2] = {-1, -1};
  if (reader_gone) {
    if (pipe(pipe_ends) != 0) {
      ADD_FAILURE() << "no pipe";
      return {};
    }
    close(pipe_ends[0]);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  RunResult run;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (reader_gone) close(pipe_ends[1]);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << FBSP_PROGRAM;
    return run;
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1000 + WTERMSIG(wait_status);
  run.out = reader_gone ? "" : ReadAll(out_path);
  run.err = ReadAll(err_path);
  run.log = ReadAll(log_path);
  const std::string screen = ReadAll(dump_path);
  run.screen.assign(screen.begin(), screen.end());
  return run;
}

// A 4 x 2 24-bit picture: 78 bytes, one read of 24.
fbsp_test::Bytes PictureBytes() { return fbsp_test::MakeBmp({.width = 4, .height = 2}); }
std::string Picture() { return fbsp_test::WriteTempFile("logo.bmp", PictureBytes()); }

std::string LoaderLines(const std::string& path, int xres, int yres) {
  return "into ShowBmp function\npath = " + path +
         "\nflen is 78\nFileHead.cfSize =78 byte\nflen = 78\nwidth = 4, height = 2\n"
         " FileHead.cfoffBits = 54\n InfoHead.ciBitCount = 24\ntotal_length = 24\nret = 24\n"
         "left_right: " + std::to_string((xres - 4) / 2) + ", top_bottom: " +
         std::to_string((yres - 2) / 2) + "\nscreenXres: " + std::to_string(xres) +
         ", screenYres: " + std::to_string(yres) + "\nbmpWidth: 4, bmpHeight: 2\nshow logo return 0\n";
}

const char* kDeviceCalls =
    "open /dev/fb0 flags=O_RDWR -> 3\n"
    "ioctl FBIOGET_FSCREENINFO\n"
    "ioctl FBIOGET_VSCREENINFO\n";

// The calls after the queries: the display is panned to the first page before
// the picture is drawn (a DRM driver's emulation shows only what is drawn
// after its first pan) and again after it, with FBIOPAN_DISPLAY, which unlike
// FBIOPUT_VSCREENINFO does not make the text console repaint the screen.
std::string Tail(std::size_t length, bool drawn = true) {
  return "mmap length=" + std::to_string(length) +
         " prot=READ|WRITE flags=SHARED offset=0\n"
         "ioctl FBIOPAN_DISPLAY yoffset=0 rest=unchanged screen=as-filled\n"
         "ioctl FBIOPAN_DISPLAY yoffset=0 rest=unchanged screen=" +
         (drawn ? "written" : "as-filled") +
         "\n"
         "sleep 1 mapped\n"
         "munmap length=" + std::to_string(length) + "\nclose 3\n";
}

// With the text console on the device (the kernel's default) and off it
// (fbcon=map:9), the picture is what the screen holds at the end.
TEST(Program, CompleteRun) {
  const std::string path = Picture();
  for (const char* console : {"on", "off"}) {
    SCOPED_TRACE(console);
    const RunResult run =
        RunProgram({path}, {{"GEOMETRY", "8x4x32"}, {"CONSOLE", console}}, "complete");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "fbfd = 3\n8x4, 32bpp\nscreensize=128 byte\nsizeof file header=14\n" +
                           LoaderLines(path, 8, 4));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.log, kDeviceCalls + Tail(128));

    // The picture sits in columns 2..5 of rows 1..2, its first stored row lowest.
    std::vector<std::uint8_t> expected(128, 0x5a);
    const fbsp_test::Bytes picture = PictureBytes();
    fbsp_test::DrawAt(expected.data(), {8, 4, 4, 32}, fbsp_test::PixelsOf(picture), 2, 1);
    EXPECT_EQ(run.screen, expected);
  }
}

struct ScreenCase {
  const char* name;
  const char* geometry;
  const char* line_length;  // nullptr: xres * bpp / 8
  std::size_t screensize;   // what is printed, mapped and unmapped
  std::size_t stride;
  int bytes_per_pixel;
};

// The mapped length follows the device's line length when it is at least a
// packed row; the picture is drawn with that stride.
TEST(Program, MapsTheScreenTheDeviceDescribes) {
  const ScreenCase cases[] = {
      {"packed_32", "8x4x32", nullptr, 128, 32, 4},
      {"aligned_lines", "6x4x32", "32", 128, 32, 4},
      {"line_length_zero", "6x4x32", "0", 96, 24, 4},
      {"line_length_short", "6x4x32", "16", 96, 24, 4},
      {"sixteen_bit", "6x3x16", nullptr, 36, 12, 2},
      {"sixteen_bit_aligned", "5x3x16", "16", 48, 16, 2},
      {"twenty_four_bit", "6x4x24", nullptr, 72, 18, 3},
  };
  const std::string path = Picture();
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> fake{{"GEOMETRY", c.geometry}};
    if (c.line_length != nullptr) fake["LINE_LENGTH"] = c.line_length;
    const RunResult run = RunProgram({path}, fake, c.name);
    unsigned xres = 0, yres = 0, bpp = 0;
    std::sscanf(c.geometry, "%ux%ux%u", &xres, &yres, &bpp);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "fbfd = 3\n" + std::to_string(xres) + "x" + std::to_string(yres) + ", " +
                           std::to_string(bpp) + "bpp\nscreensize=" + std::to_string(c.screensize) +
                           " byte\nsizeof file header=14\n" +
                           LoaderLines(path, static_cast<int>(xres), static_cast<int>(yres)));
    EXPECT_EQ(run.log, kDeviceCalls + Tail(c.screensize));

    std::vector<std::uint8_t> expected(c.screensize, 0x5a);
    const fbsp_test::Bytes picture = PictureBytes();
    fbsp_test::DrawCentred(expected.data(),
                           {xres, yres, c.bytes_per_pixel, static_cast<std::int64_t>(c.stride)},
                           fbsp_test::PixelsOf(picture));
    EXPECT_EQ(run.screen, expected);
  }
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::string> fake;
  int status;
  std::string out;
  std::string log;
};

const std::string kHead = "fbfd = 3\n8x4, 32bpp\nscreensize=128 byte\n";
const std::string kNotFramebuffer = "fbfd = 3\nError: /dev/fb0 is not a framebuffer.\n";

TEST(Program, FailuresAndEdges) {
  const std::string path = Picture();
  const FailureCase cases[] = {
      {"device_missing", {path}, {{"FAIL", "open"}}, 255,
       "Error: cannot open framebuffer device.\n", "open /dev/fb0 flags=O_RDWR -> -1\n"},
      {"no_argument", {}, {}, 0,
       kHead + "sizeof file header=14\ninto ShowBmp function\npath Error,return\n",
       kDeviceCalls + Tail(128, false)},
      {"mapping_fails", {path}, {{"FAIL", "mmap"}}, 0,
       kHead + "Error: failed to map framebuffer device to memory.\n",
       kDeviceCalls + std::string("mmap length=128 prot=READ|WRITE flags=SHARED offset=0\nclose 3\n")},
      {"fixed_query_fails", {path}, {{"FAIL", "fscreen"}}, 0, kNotFramebuffer,
       "open /dev/fb0 flags=O_RDWR -> 3\nioctl FBIOGET_FSCREENINFO\nclose 3\n"},
      {"variable_query_fails", {path}, {{"FAIL", "vscreen"}}, 0, kNotFramebuffer,
       kDeviceCalls + std::string("close 3\n")},
      // A driver that cannot pan refuses the request and shows the first page.
      {"pan_fails_is_ignored", {path}, {{"FAIL", "pan"}}, 0,
       kHead + "sizeof file header=14\n" + LoaderLines(path, 8, 4), kDeviceCalls + Tail(128)},
      {"picture_unreadable", {"/nonexistent/logo.bmp"}, {}, 0,
       kHead + "sizeof file header=14\ninto ShowBmp function\npath = /nonexistent/logo.bmp\n"
               "load cursor file open failed\n",
       kDeviceCalls + Tail(128, false)},
      {"descriptor_zero", {path}, {{"FD", "0"}}, 0,
       "fbfd = 0\n8x4, 32bpp\nscreensize=128 byte\nsizeof file header=14\n" + LoaderLines(path, 8, 4),
       "open /dev/fb0 flags=O_RDWR -> 0\nioctl FBIOGET_FSCREENINFO\nioctl FBIOGET_VSCREENINFO\n"
       "mmap length=128 prot=READ|WRITE flags=SHARED offset=0\n"
       "ioctl FBIOPAN_DISPLAY yoffset=0 rest=unchanged screen=as-filled\n"
       "ioctl FBIOPAN_DISPLAY yoffset=0 rest=unchanged screen=written\n"
       "sleep 1 mapped\nmunmap length=128\nclose 0\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = RunProgram(c.args, c.fake, c.name);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.log, c.log);
  }
}

// Whatever else sits at /dev/fb0 opens, and the kernel refuses the first
// screen query: the run says so, neither maps nor waits (a FIFO without a
// writer included) and exits with 0.
TEST(Program, DeviceThatIsNotAFramebuffer) {
  const std::string dir = fbsp_test::TempDir();
  const std::string fifo = dir + "/fb0.fifo";
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string files[] = {fbsp_test::WriteTempFile("fb0.file", PictureBytes()), fifo, "/dev/null",
                               "/dev/zero"};
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const RunResult run = RunProgram({Picture()}, {{"FILE", file}}, "not_framebuffer");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kNotFramebuffer);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.log,
              "open /dev/fb0 flags=O_RDWR -> 3\nioctl FBIOGET_FSCREENINFO -> -1 ENOTTY\nclose 3\n");
  }
}

// A picture too big for the screen leaves it exactly as it was, and the run
// still pans, holds and exits with 0.
TEST(Program, TooBigPictureLeavesTheScreen) {
  const std::string path =
      fbsp_test::WriteTempFile("wide.bmp", fbsp_test::MakeBmp({.width = 9, .height = 2}));
  const RunResult run = RunProgram({path}, {{"GEOMETRY", "8x4x32"}}, "too_big");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("error: BMP is too big, screen X: 8, Y: 4, bmp width: 9, height: 2\n"
                         "show logo return 0\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.log, kDeviceCalls + Tail(128, false));
  EXPECT_EQ(run.screen, std::vector<std::uint8_t>(128, 0x5a));
}

// Killed during its hold with its output in a file (fully buffered unless the
// program says otherwise), the run has still written every line.
TEST(Program, EveryLineIsOutBeforeTheHold) {
  const std::string path = Picture();
  const RunResult run = RunProgram({path}, {{"KILL_IN_SLEEP", "1"}}, "killed");
  EXPECT_EQ(run.status, 1000 + SIGKILL);
  EXPECT_EQ(run.out, kHead + "sizeof file header=14\n" + LoaderLines(path, 8, 4));
}

// Nobody reads the output any more (a pipe to `head`, a logger that exited):
// the lines are lost, but the picture is still drawn, panned to and held.
TEST(Program, OutputNobodyReadsDoesNotStopThePicture) {
  const std::string path = Picture();
  const RunResult shown = RunProgram({path}, {}, "reader_present");
  const RunResult run = RunProgram({path}, {}, "reader_gone", true);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.log, kDeviceCalls + Tail(128));
  EXPECT_EQ(run.screen, shown.screen);
  EXPECT_NE(run.screen, std::vector<std::uint8_t>(128, 0x5a));
}

}  // namespace
