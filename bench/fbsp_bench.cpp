// SPDX-License-Identifier: MIT
// Speed of the pixel converter and of a whole picture load, each measured
// against a plain copy of the same number of screen bytes in the same
// iteration, so that the ratio holds on a busy machine too.
//
//   Convert/<screen>/<full|half>/<n>to<B>  CursorBitmapFormatConvert of a
//       picture of n bytes per pixel onto a screen of B bytes per pixel,
//       against memcpy of the w * h * B screen bytes it writes, in one block
//       from where the picture area starts.
//   ShowBmp/1920x1080/<bits>bit  ShowBmp of a BMP file (page cache warm) into a
//       32-bpp screen in memory, against reading the same file into the heap
//       and memcpy of the screen's bytes.
//
// Counters: convert_us and memcpy_us (per iteration) and ratio = their
// quotient. After the usual report a table of the median ratios is printed,
// each with its target.
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <linux/fb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "bitmap_convert.h"
#include "bmp_fixture.h"
#include "bmp_loader.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::size_t Size(int value) { return static_cast<std::size_t>(value); }

// A byte pattern that is not constant along a row or down a column.
void Fill(std::vector<std::uint8_t>* bytes, unsigned seed) {
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    (*bytes)[i] = static_cast<std::uint8_t>((i * 131 + seed) >> 3);
  }
}

void SetCounters(benchmark::State& state, double convert, double copy) {
  const double iterations = static_cast<double>(state.iterations());
  if (iterations == 0 || copy <= 0) return;
  state.counters["convert_us"] = convert / iterations * 1e6;
  state.counters["memcpy_us"] = copy / iterations * 1e6;
  state.counters["ratio"] = convert / copy;
}

// Times `work` and then `baseline` in every iteration, the iteration's time
// being the work's, and sets the counters from both totals.
template <typename Work, typename Baseline>
void TimeAgainstBaseline(benchmark::State& state, const Work& work, const Baseline& baseline) {
  double convert = 0;
  double copy = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    work();
    benchmark::ClobberMemory();
    const Clock::time_point t1 = Clock::now();
    baseline();
    benchmark::ClobberMemory();
    const Clock::time_point t2 = Clock::now();
    convert += Seconds(t0, t1);
    copy += Seconds(t1, t2);
    state.SetIterationTime(Seconds(t0, t1));
  }
  SetCounters(state, convert, copy);
}

struct ConvertCase {
  int X, Y;
  bool half;  // a centred picture of half the screen's width and height
  int n, B;
};

void BM_Convert(benchmark::State& state, ConvertCase c) {
  const int w = c.half ? c.X / 2 : c.X;
  const int h = c.half ? c.Y / 2 : c.Y;
  // Rows as a BMP stores them: padded to 4 bytes, the last one without padding
  // and ending the buffer.
  const std::size_t picture_stride = (Size(w) * Size(c.n) + 3) / 4 * 4;
  std::vector<std::uint8_t> picture((Size(h) - 1) * picture_stride + Size(w) * Size(c.n));
  Fill(&picture, 7);
  const std::size_t screen_stride = Size(c.X) * Size(c.B);
  std::vector<std::uint8_t> screen(screen_stride * Size(c.Y), 0);
  // The baseline copies as many bytes as the converter writes, to where it
  // starts writing: the picture area's top-left byte. Where both copies land
  // matters on its own: the same memcpy into another part of the screen, from
  // another buffer, can take a third longer.
  const std::size_t written = Size(w) * Size(h) * Size(c.B);
  const std::size_t top = Size((c.Y - h) / 2);
  const std::size_t left = Size(c.X - w - (c.X - w) / 2);
  std::size_t area = top * screen_stride + left * Size(c.B);
  if (area + written > screen.size()) area = 0;
  std::vector<std::uint8_t> baseline(written);
  Fill(&baseline, 3);

  TimeAgainstBaseline(
      state,
      [&] {
        CursorBitmapFormatConvert(screen.data(), picture.data(), c.X, c.Y, c.B, w, h, c.n,
                                  screen_stride, picture_stride);
      },
      [&] {
        std::memcpy(screen.data() + area, baseline.data(), written);
        benchmark::DoNotOptimize(screen.data());
      });
}

// A 1920 x 1080 BMP file of 24 or 32 bits, bottom-up, written once per run.
std::string WriteBmp(const std::string& dir, int bits) {
  const fbsp_test::Bytes file =
      fbsp_test::MakeBmp({.width = 1920, .height = 1080, .bits = static_cast<std::uint16_t>(bits)});
  const std::string path = dir + "/picture" + std::to_string(bits) + ".bmp";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return std::string();
  const bool written = std::fwrite(file.data(), file.size(), 1, out) == 1;
  const bool closed = std::fclose(out) == 0;
  return written && closed ? path : std::string();
}

std::string g_bmp_dir;
std::map<int, std::string> g_bmp_paths;

void BM_ShowBmp(benchmark::State& state, int bits) {
  const std::string& path = g_bmp_paths[bits];
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0) {
    state.SkipWithError("the BMP file could not be written");
    return;
  }
  const std::size_t file_size = static_cast<std::size_t>(info.st_size);
  fb_var_screeninfo var{};
  var.xres = 1920;
  var.yres = 1080;
  var.bits_per_pixel = 32;
  const std::size_t stride = Size(1920) * 4;
  const std::size_t screen_bytes = stride * 1080;
  std::vector<std::uint8_t> screen(screen_bytes, 0);
  std::vector<std::uint8_t> baseline(screen_bytes);
  Fill(&baseline, 5);

  TimeAgainstBaseline(
      state, [&] { ShowBmp(path.c_str(), &var, screen.data(), stride); },
      [&] {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        auto* heap = static_cast<std::uint8_t*>(std::malloc(file_size));
        if (file == nullptr || heap == nullptr ||
            std::fread(heap, 1, file_size, file) != file_size) {
          state.SkipWithError("the BMP file could not be read back");
        }
        if (file != nullptr) std::fclose(file);
        benchmark::DoNotOptimize(heap);
        std::memcpy(screen.data(), baseline.data(), screen_bytes);
        benchmark::DoNotOptimize(screen.data());
        benchmark::ClobberMemory();
        std::free(heap);
      });
}

// Target ratio of each case, by name.
std::map<std::string, double> g_targets;

double ConvertTarget(int n, int b) {
  if (n == b) return 1.2;
  if (n == 3 && b == 4) return 1.6;
  return 2.5;
}

double Median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The console report, followed by a table of the median ratios.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  explicit SummaryReporter(std::ostream* out) : ConsoleReporter(OO_Tabular), out_(out) {
    SetOutputStream(out);
    SetErrorStream(out);
  }

  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      if (names_.empty() || names_.back() != name) names_.push_back(name);
      Column& column = columns_[name];
      const auto value = [&run](const char* counter) {
        const auto found = run.counters.find(counter);
        return found == run.counters.end() ? std::nan("") : found->second.value;
      };
      if (run.run_type == Run::RT_Iteration) {
        column.ratio.push_back(value("ratio"));
        column.convert.push_back(value("convert_us"));
        column.copy.push_back(value("memcpy_us"));
      } else if (run.aggregate_name == "median") {
        column.median_ratio = value("ratio");
        column.median_convert = value("convert_us");
        column.median_copy = value("memcpy_us");
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::ostream& out = *out_;
    char line[160];
    std::snprintf(line, sizeof line, "\n%-34s %12s %12s %7s %7s  %s\n", "case (median)", "convert us",
                  "baseline us", "ratio", "target", "result");
    out << line;
    int missed = 0;
    for (const std::string& name : names_) {
      const Column& c = columns_[name];
      const double ratio = std::isnan(c.median_ratio) ? Median(c.ratio) : c.median_ratio;
      const double convert = std::isnan(c.median_convert) ? Median(c.convert) : c.median_convert;
      const double copy = std::isnan(c.median_copy) ? Median(c.copy) : c.median_copy;
      const double target = g_targets[name];
      const bool met = ratio <= target;
      missed += met ? 0 : 1;
      std::snprintf(line, sizeof line, "%-34s %12.1f %12.1f %6.2fx %6.1fx  %s\n", name.c_str(),
                    convert, copy, ratio, target, met ? "met" : "MISSED");
      out << line;
    }
    out << (missed == 0 ? "all targets met\n" : std::to_string(missed) + " targets missed\n");
    out.flush();
  }

 private:
  struct Column {
    std::vector<double> ratio, convert, copy;
    double median_ratio = std::nan("");
    double median_convert = std::nan("");
    double median_copy = std::nan("");
  };
  std::ostream* out_;
  std::vector<std::string> names_;
  std::map<std::string, Column> columns_;
};

void RegisterAll() {
  const int screens[][2] = {{1920, 1080}, {800, 480}};
  const int depths[][2] = {{4, 4}, {3, 4}, {2, 2}, {4, 2}, {3, 2}, {1, 4}};
  for (const auto& screen : screens) {
    for (const bool half : {false, true}) {
      for (const auto& depth : depths) {
        const ConvertCase c{screen[0], screen[1], half, depth[0], depth[1]};
        const std::string name = "Convert/" + std::to_string(c.X) + "x" + std::to_string(c.Y) +
                                 (half ? "/half/" : "/full/") + std::to_string(c.n) + "to" +
                                 std::to_string(c.B);
        g_targets[name] = ConvertTarget(c.n, c.B);
        benchmark::RegisterBenchmark(name.c_str(), BM_Convert, c)->UseManualTime();
      }
    }
  }
  for (const int bits : {24, 32}) {
    const std::string name = "ShowBmp/1920x1080/" + std::to_string(bits) + "bit";
    g_targets[name] = 1.3;
    benchmark::RegisterBenchmark(name.c_str(), BM_ShowBmp, bits)->UseManualTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // The converter's and the loader's diagnostic lines go to /dev/null; the
  // report goes to a copy of the original standard output.
  std::fflush(stdout);
  const int report_fd = dup(STDOUT_FILENO);
  if (report_fd < 0 || std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::perror("redirecting standard output");
    return 1;
  }
  __gnu_cxx::stdio_filebuf<char> report_buffer(report_fd, std::ios::out);
  std::ostream report(&report_buffer);

  const char* tmpdir = std::getenv("TMPDIR");
  const std::string pattern =
      std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/fbsp_bench.XXXXXX";
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  if (mkdtemp(dir.data()) != nullptr) {
    g_bmp_dir = dir.data();
    for (const int bits : {24, 32}) g_bmp_paths[bits] = WriteBmp(g_bmp_dir, bits);
  }

  RegisterAll();
  SummaryReporter reporter(&report);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  for (const auto& entry : g_bmp_paths) {
    if (!entry.second.empty()) std::remove(entry.second.c_str());
  }
  if (!g_bmp_dir.empty()) rmdir(g_bmp_dir.c_str());
  return 0;
}
