// Import of a picked picture, a 70 MB PNG and a 20 MB JPEG, against the floor
// of `cp` and an fsync of the copy, in the same run. The import is what
// `import_picked_asset` does with a picked file: the file read whole within
// the asset limit, then the store (hash, write, fsync, rename) with the
// picture check beside it. Each step runs in a child process of its own, so
// its peak resident memory is its own; every step runs five times,
// interleaved, and the median counts.
//
// Before them, the check alone on the files that cost most for their size
// (an animation of frames that fill a canvas at the limit in a few bytes
// each, JPEGs of scans that carry no data) and on real pictures at the
// limits: three runs each, the median counts, with its CPU time and peak.
//
// Then a screenshot checked while large pictures are being checked, as when
// one is pasted 0.4 s after a drop of three: its wait is the time from its
// paste to its verdict, the median of three runs (each in a child of its
// own, threads in it as the drop's commands would be).
//
// The pictures are written here by libpng, libjpeg and libwebp: smooth
// gradients with noise in their low bits, so that they compress as
// photographs do rather than as flat colour or as random bytes.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include "child_measure.h"
#include "lesson_bench_support.h"
#include "services/assets/asset_store.h"
#include "services/files/picture_check.h"
#include "support/encoded_pictures.h"
#include "support/pictures.h"
#include "support/process_status.h"
#include "util/read_file.h"

namespace fs = std::filesystem;
using namespace vellora;

namespace {

constexpr int kRounds = 5, kCheckRounds = 3;

// One row of RGB pixels: a gradient over the picture, noise in the low bits.
void fill_row(std::vector<unsigned char>& row, std::uint32_t width, std::uint32_t y, std::mt19937& rng,
              unsigned noise_bits) {
  for (std::uint32_t x = 0; x < width; ++x) {
    unsigned noise = rng() & ((1u << noise_bits) - 1);
    row[3 * x] = static_cast<unsigned char>((x * 255 / width) ^ noise);
    row[3 * x + 1] = static_cast<unsigned char>((y * 7) ^ noise);
    row[3 * x + 2] = static_cast<unsigned char>(((x + y) >> 3) ^ (noise >> 1));
  }
}

void write_png(const fs::path& path, std::uint32_t width, std::uint32_t height, unsigned noise_bits = 5) {
  FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (!f || !png || !info || setjmp(png_jmpbuf(png))) std::abort();
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::mt19937 rng(7);
  std::vector<unsigned char> row(std::size_t{width} * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    fill_row(row, width, y, rng, noise_bits);
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

void write_jpeg(const fs::path& path, std::uint32_t width, std::uint32_t height, bool progressive = false) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::mt19937 rng(7);
  std::vector<unsigned char> row(std::size_t{width} * 3);
  while (c.next_scanline < height) {
    fill_row(row, width, c.next_scanline, rng, 6);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

Measure cp_fsync(const fs::path& from, const fs::path& to) {
  return in_child([&] {
    pid_t pid = ::fork();
    if (pid == 0) {
      std::string tool = "cp", a = from.string(), b = to.string();
      char* argv[] = {tool.data(), a.data(), b.data(), nullptr};
      ::execvp(argv[0], argv);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  });
}

Measure import(const fs::path& picture, const fs::path& lesson_dir) {
  return in_child([&] {
    Config config;
    AssetStore assets(config);
    auto bytes = read_file_capped(picture, assets.max_bytes(), assets.too_large());
    if (!bytes) return false;
    auto check = [&] { return check_picture_file(*bytes, picture); };
    return assets.put(lesson_dir, *bytes, picture.extension().string().substr(1), check).has_value();
  });
}

void run(const fs::path& root, const fs::path& picture, const char* what, std::uint32_t width, std::uint32_t height) {
  double file_mb = static_cast<double>(fs::file_size(picture)) / 1048576.0;
  std::vector<Measure> ours, floor;
  for (int round = 0; round < kRounds; ++round) {
    fs::path lesson = root / ("lesson" + std::to_string(round));
    ours.push_back(import(picture, lesson));
    floor.push_back(cp_fsync(picture, root / "copy"));
    fs::remove_all(lesson);
    fs::remove(root / "copy");
  }
  Measure m = median(ours), f = median(floor);
  // The CPU time is what the work cost; a busy machine stretches the wall
  // time of both far more than it.
  std::printf(
      "%-4s %5u x %5u %6.1f MB | import %6.3f s (cpu %6.3f s) %6.1f MB peak | cp + fsync %6.3f s (cpu %6.3f s) %5.1f "
      "MB "
      "peak | ratio %.2f%s\n",
      what, width, height, file_mb, m.seconds, m.cpu_seconds, m.peak_rss_kb / 1024.0, f.seconds, f.cpu_seconds,
      f.peak_rss_kb / 1024.0, m.seconds / f.seconds, m.ok && f.ok ? "" : "  (FAILED)");
}

// An animation of `frames` frames of `width` × `height`, written by libwebp
// from gradients that move from frame to frame.
std::string animated_webp(int width, int height, int frames) {
  std::vector<std::string> chunks;
  std::mt19937 rng(7);
  std::vector<unsigned char> rgb(std::size_t(width) * height * 3), row(std::size_t(width) * 3);
  for (int f = 0; f < frames; ++f) {
    for (int y = 0; y < height; ++y) {
      fill_row(row, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(y + f * 4), rng, 2);
      std::copy(row.begin(), row.end(), rgb.begin() + std::ptrdiff_t(y) * width * 3);
    }
    std::uint8_t* out = nullptr;
    std::size_t size = WebPEncodeRGB(rgb.data(), width, height, width * 3, 75, &out);
    chunks.push_back(test::webp_chunks(std::string(reinterpret_cast<const char*>(out), size)));
    WebPFree(out);
  }
  return test::animated_webp(width, height, chunks);
}

// A lossless still of `width` × `height` written by libwebp's own lossless
// encoder (transforms, colour cache and an entropy image of its choosing).
std::string lossless_webp(std::uint32_t width, std::uint32_t height) {
  std::mt19937 rng(7);
  std::vector<unsigned char> rgb(std::size_t(width) * height * 3), row(std::size_t(width) * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    fill_row(row, width, y, rng, 3);
    std::copy(row.begin(), row.end(), rgb.begin() + std::ptrdiff_t(y) * width * 3);
  }
  std::uint8_t* out = nullptr;
  std::size_t size = WebPEncodeLosslessRGB(rgb.data(), static_cast<int>(width), static_cast<int>(height),
                                           static_cast<int>(width) * 3, &out);
  std::string webp(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return webp;
}

// The check alone: whether the picture is taken, what it cost.
void check(const char* what, const std::string& bytes) {
  std::vector<Measure> runs;
  for (int round = 0; round < kCheckRounds; ++round)
    runs.push_back(in_child([&] { return check_picture_bytes(bytes).has_value(); }));
  Measure m = median(runs);
  std::printf("%-66s %9zu B | check %7.3f s (cpu %7.3f s) %7.1f MB peak | %s\n", what, bytes.size(), m.seconds,
              m.cpu_seconds, m.peak_rss_kb / 1024.0, m.ok ? "taken" : "refused");
}

// The check alone, with the most its child had mapped beyond what it had
// before: libwebp allocates its tables whole, but only the parts it writes
// count as resident.
void check_mapped(const char* what, const std::string& bytes) {
  std::vector<Measure> runs;
  std::vector<long> mapped_kib;
  for (int round = 0; round < kCheckRounds; ++round) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) std::abort();
    runs.push_back(in_child([&] {
      long before = test::status_kib("VmPeak");
      bool taken = check_picture_bytes(bytes).has_value();
      long grown = test::status_kib("VmPeak") - before;
      return ::write(pipe_ends[1], &grown, sizeof grown) == sizeof grown && taken;
    }));
    long grown = 0;
    if (::read(pipe_ends[0], &grown, sizeof grown) != sizeof grown) grown = -1;
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    mapped_kib.push_back(grown);
  }
  Measure m = median(runs);
  std::printf("%-66s %9zu B | check %7.3f s (cpu %7.3f s) %7.1f MB peak, %7.1f MB mapped | %s\n", what, bytes.size(),
              m.seconds, m.cpu_seconds, m.peak_rss_kb / 1024.0, *std::ranges::max_element(mapped_kib) / 1024.0,
              m.ok ? "taken" : "refused");
}

// Lossless WebPs whose groups of codes cost libwebp more than their pixels,
// and a real one as large as a teacher's scan, whose header the check now
// reads before libwebp does.
void check_lossless_webp() {
  check_mapped("lossless webp of 1,024², its entropy image naming 60,000 groups",
               test::webp_of_chunks(test::many_groups_vp8l_chunk(60000)));
  check_mapped("lossless webp of 1,024², its entropy image naming 20,000 groups",
               test::webp_of_chunks(test::many_groups_vp8l_chunk(20000)));
  check_mapped("real lossless webp of 4,000 × 3,000", lossless_webp(4000, 3000));
  check_mapped("lossless webp of 4,096², transforms and entropy image at their finest",
               test::webp_of_chunks(test::finest_side_images_vp8l_chunk(4096)));
}

std::string file_bytes(const fs::path& path) { return read_file(path).value_or(""); }

// A black PNG of 16-bit RGBA at the pixel limit, 16,384², as zlib writes it
// at its best compression: 2 GiB of rows in 2 MB, the most rows a PNG of
// its size unpacks to. Interlaced, its rows come in Adam7's seven passes.
std::string black_rgba16_limit_png(bool interlaced) {
  constexpr std::uint32_t kSide = 16384, kPixelBytes = 8;
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) std::abort();
  std::string data;
  std::vector<unsigned char> out(1 << 20);
  auto put = [&](const std::vector<unsigned char>& row, int flush) {
    z.next_in = const_cast<unsigned char*>(row.data());
    z.avail_in = static_cast<uInt>(row.size());
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      data.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  auto rows = [&](std::uint64_t across, std::uint64_t down) {
    std::vector<unsigned char> row(1 + across * kPixelBytes, 0);  // filter none, then black
    for (std::uint64_t y = 0; y < down; ++y) put(row, Z_NO_FLUSH);
  };
  if (!interlaced) {
    rows(kSide, kSide);
  } else {
    constexpr std::uint32_t x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1};
    constexpr std::uint32_t dx[] = {8, 8, 4, 4, 2, 2, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
    for (int p = 0; p < 7; ++p) rows((kSide - x0[p] + dx[p] - 1) / dx[p], (kSide - y0[p] + dy[p] - 1) / dy[p]);
  }
  put({}, Z_FINISH);
  deflateEnd(&z);
  std::string header = test::detail::u32be(kSide) + test::detail::u32be(kSide);
  header += std::string("\x10\x06\x00\x00", 4) + static_cast<char>(interlaced ? 1 : 0);
  std::string png = "\x89PNG\r\n\x1a\n" + test::detail::png_chunk("IHDR", header);
  for (std::size_t at = 0; at < data.size(); at += 1 << 20)
    png += test::detail::png_chunk("IDAT", std::string_view(data).substr(at, 1 << 20));
  return png + test::detail::png_chunk("IEND", "");
}

// A screenshot checked 0.4 s after three large pictures began to be: the
// time until its verdict.
void small_after_large(const char* what, const std::string& large, const std::string& small) {
  std::vector<double> waits;
  bool ok = true;
  for (int round = 0; round < kCheckRounds; ++round) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) std::abort();
    Measure m = in_child([&] {
      std::vector<std::thread> drop;
      for (int i = 0; i < 3; ++i) drop.emplace_back([&] { (void)check_picture_bytes(large); });
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      auto start = std::chrono::steady_clock::now();
      bool taken = check_picture_bytes(small).has_value();
      double wait = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      for (auto& t : drop) t.join();
      return taken && ::write(pipe_ends[1], &wait, sizeof wait) == sizeof wait;
    });
    double wait = 0;
    ok = ok && m.ok && ::read(pipe_ends[0], &wait, sizeof wait) == sizeof wait;
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    waits.push_back(wait);
  }
  std::ranges::sort(waits);
  std::printf("%-66s %9zu B | screenshot's verdict %7.3f s after its paste (runs %.3f-%.3f s)%s\n", what, large.size(),
              waits[waits.size() / 2], waits.front(), waits.back(), ok ? "" : "  (FAILED)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "lossless-webp") {
    check_lossless_webp();
    return 0;
  }
  fs::path root = bench::fresh_dir("picture-import");
  check("animated webp, 10 frames of 16,383², a dozen bytes each",
        test::animated_webp(16383, 16383, std::vector<std::string>(10, test::one_colour_vp8l_chunk(16383))));
  check("progressive arithmetic jpeg at the pixel limit, 100 empty scans", test::empty_progressive_jpeg(16384, 3, 100));
  check("the same with a 101st scan", test::empty_progressive_jpeg(16384, 3, 101));
  check("progressive arithmetic jpeg of 6,144², 100 empty scans", test::empty_progressive_jpeg(6144, 3, 100));
  write_jpeg(root / "limit.jpg", 16384, 16384, true);
  check("real 10-scan progressive jpeg at the pixel limit, 16,384²", file_bytes(root / "limit.jpg"));
  fs::remove(root / "limit.jpg");
  write_jpeg(root / "48mp.jpg", 8000, 6000, true);
  check("real progressive jpeg of 48 MP, 8,000 × 6,000", file_bytes(root / "48mp.jpg"));
  fs::remove(root / "48mp.jpg");
  write_png(root / "limit.png", 16384, 16384, 2);
  check("real png at the pixel limit, 16,384²", file_bytes(root / "limit.png"));
  fs::remove(root / "limit.png");
  check("black 16-bit rgba png at the pixel limit, 16,384² (zlib -9)", black_rgba16_limit_png(false));
  check("the same interlaced", black_rgba16_limit_png(true));
  check("real animated webp, 100 frames of 640 × 480", animated_webp(640, 480, 100));
  check("png of 64 × 48 behind 1,200 compressed texts", test::png_behind_texts(1200));
  const std::string still = test::one_colour_vp8l_chunk(16383, false);
  check("lossless webp still of 16,383², no palette", test::webp_of_chunks(still));
  check("animated webp whose first frame is that still", test::animated_webp(16383, 16383, {still}));
  check_lossless_webp();
  constexpr std::uint32_t kPngWidth = 6000, kPngHeight = 6000, kJpegWidth = 6400, kJpegHeight = 4200;
  write_png(root / "big.png", kPngWidth, kPngHeight);
  write_jpeg(root / "big.jpg", kJpegWidth, kJpegHeight);
  write_png(root / "screenshot.png", 1920, 1080, 3);
  const std::string screenshot = file_bytes(root / "screenshot.png");
  std::printf("screenshot: %zu B\n", screenshot.size());
  small_after_large("screenshot after three real pngs of 6,000² (big.png)", file_bytes(root / "big.png"), screenshot);
  small_after_large("screenshot after three progressive arithmetic jpegs of 6,144², 100 empty scans",
                    test::empty_progressive_jpeg(6144, 3, 100), screenshot);
  run(root, root / "big.png", "png", kPngWidth, kPngHeight);
  run(root, root / "big.jpg", "jpeg", kJpegWidth, kJpegHeight);
  fs::remove_all(root);
  return 0;
}
