// Speed of the library search and of indexing one lesson.
//
// Two corpora, 10,000 and 100,000 lessons of about 300 Vietnamese words
// each, are generated deterministically and built once per run in a
// temporary folder (the larger one takes a minute or two). Word frequencies
// follow a Zipf law over a vocabulary of common lesson words followed by a
// long tail of generated syllables, so a query can ask for a common word
// (found in most lessons) or a rare one (found in a handful).
//
// Every iteration is one call; besides the mean that Google Benchmark
// prints, each benchmark reports the median, the 90th percentile and the
// worst call in milliseconds, and the number of lessons the search found.
// The search benchmarks also time the same prefix query run straight on the
// full-text table (`raw_median_ms`, the floor) and the search's median over
// it (`ratio`).
//
//   build/index_search_bench [--benchmark_filter=Search]
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "services/index_db/index_db.h"
#include "services/index_db/lessons.h"
#include "services/index_db/search.h"

namespace {

using namespace vellora;
using Clock = std::chrono::steady_clock;

// splitmix64: a fixed generator, so every run builds the same corpus.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// Words of school lessons, most frequent first.
const char* const kCommonWords[] = {
    "và",     "của",   "là",   "các",    "có",   "trong",  "bài",   "số",     "một",    "cho",   "học",   "được",
    "những",  "ta",    "với",  "này",    "khi",  "để",     "hình",  "bằng",   "ví",     "dụ",    "tập",   "giải",
    "phương", "trình", "tính", "em",     "hãy",  "điểm",   "đường", "thẳng",  "góc",    "tam",   "giác",  "vuông",
    "cạnh",   "diện",  "tích", "chu",    "vi",   "phân",   "đại",   "hàm",    "biến",   "đồ",    "thị",   "nghiệm",
    "hệ",     "bất",   "đẳng", "thức",   "câu",  "hỏi",    "trả",   "lời",    "sau",    "đây",   "nếu",   "thì",
    "vì",     "vậy",   "nên",  "ta",     "có",   "lớp",    "sách",  "giáo",   "khoa",   "trang", "ôn",    "kiểm",
    "tra",    "đề",    "thi",  "chương", "mục",  "định",   "lý",    "chứng",  "minh",   "suy",   "ra",    "tròn",
    "tâm",    "bán",   "kính", "song",   "song", "vectơ",  "tọa",   "độ",     "trục",   "hoành", "tung",  "giá",
    "trị",    "lớn",   "nhất", "nhỏ",    "tổng", "hiệu",   "tích",  "thương", "mẫu",    "tử",    "rút",   "gọn",
    "quy",    "đồng",  "vật",  "lý",     "hóa",  "sinh",   "lực",   "vận",    "tốc",    "khối",  "lượng", "năng",
    "nhiệt",  "điện",  "áp",   "dòng",   "mạch", "nguyên", "tử",    "phân",   "chất",   "phản",  "ứng",   "tế",
    "bào",    "cây",   "lịch", "sử",     "địa",  "văn",    "bản",   "thơ",    "truyện", "nhân",  "vật",
};

// A long tail of syllables: initial consonant, rhyme and tone.
std::vector<std::string> tail_syllables() {
  const char* initials[] = {"b",  "c",  "ch", "d",  "đ",  "g", "gh", "h", "k",  "kh", "l", "m", "n",
                            "ng", "nh", "p",  "ph", "qu", "r", "s",  "t", "th", "tr", "v", "x"};
  // Each rhyme with its six tones.
  const char* rhymes[][6] = {
      {"a", "à", "á", "ả", "ã", "ạ"},
      {"ai", "ài", "ái", "ải", "ãi", "ại"},
      {"an", "àn", "án", "ản", "ãn", "ạn"},
      {"ang", "àng", "áng", "ảng", "ãng", "ạng"},
      {"anh", "ành", "ánh", "ảnh", "ãnh", "ạnh"},
      {"ao", "ào", "áo", "ảo", "ão", "ạo"},
      {"ăn", "ằn", "ắn", "ẳn", "ẵn", "ặn"},
      {"âm", "ầm", "ấm", "ẩm", "ẫm", "ậm"},
      {"em", "èm", "ém", "ẻm", "ẽm", "ẹm"},
      {"ên", "ền", "ến", "ển", "ễn", "ện"},
      {"inh", "ình", "ính", "ỉnh", "ĩnh", "ịnh"},
      {"oi", "òi", "ói", "ỏi", "õi", "ọi"},
      {"ong", "òng", "óng", "ỏng", "õng", "ọng"},
      {"ôi", "ồi", "ối", "ổi", "ỗi", "ội"},
      {"ông", "ồng", "ống", "ổng", "ỗng", "ộng"},
      {"ơi", "ời", "ới", "ởi", "ỡi", "ợi"},
      {"ơn", "ờn", "ớn", "ởn", "ỡn", "ợn"},
      {"u", "ù", "ú", "ủ", "ũ", "ụ"},
      {"ung", "ùng", "úng", "ủng", "ũng", "ụng"},
      {"ưa", "ừa", "ứa", "ửa", "ữa", "ựa"},
      {"ưng", "ừng", "ứng", "ửng", "ững", "ựng"},
      {"ương", "ường", "ướng", "ưởng", "ưỡng", "ượng"},
      {"iên", "iền", "iến", "iển", "iễn", "iện"},
      {"uyên", "uyền", "uyến", "uyển", "uyễn", "uyện"},
      {"oan", "oàn", "oán", "oản", "oãn", "oạn"},
      {"ach", "ach", "ách", "ach", "ach", "ạch"},
      {"ươc", "ươc", "ước", "ươc", "ươc", "ược"},
      {"iêt", "iêt", "iết", "iêt", "iêt", "iệt"},
  };
  std::vector<std::string> out;
  for (const char* initial : initials) {
    for (const auto& rhyme : rhymes) {
      for (const char* toned : rhyme) {
        std::string s = std::string(initial) + toned;
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
      }
    }
  }
  // A fixed shuffle, so the tail's frequencies do not follow the alphabet.
  Rng rng{42};
  for (std::size_t i = out.size(); i > 1; --i) std::swap(out[i - 1], out[rng.below(i)]);
  return out;
}

struct Vocabulary {
  std::vector<std::string> words;
  std::vector<double> cdf;  // Zipf, exponent 1

  Vocabulary() {
    for (const char* w : kCommonWords) words.emplace_back(w);
    for (auto& s : tail_syllables()) {
      if (std::find(words.begin(), words.end(), s) == words.end()) words.push_back(std::move(s));
    }
    double total = 0;
    for (std::size_t rank = 1; rank <= words.size(); ++rank) {
      total += 1.0 / static_cast<double>(rank);
      cdf.push_back(total);
    }
    for (double& c : cdf) c /= total;
  }
  const std::string& pick(Rng& rng) const {
    auto at = std::lower_bound(cdf.begin(), cdf.end(), rng.unit()) - cdf.begin();
    return words[std::min<std::size_t>(static_cast<std::size_t>(at), words.size() - 1)];
  }
};

const Vocabulary& vocabulary() {
  static const Vocabulary v;
  return v;
}

LessonMeta lesson_meta(std::size_t n, Rng& rng) {
  const auto& vocab = vocabulary();
  LessonMeta m;
  char id[32];
  std::snprintf(id, sizeof id, "les_%020zx", n);
  m.id = id;
  m.title = "Bài " + std::to_string(n % 200 + 1) + ":";
  std::size_t title_words = 2 + rng.below(5);
  for (std::size_t i = 0; i < title_words; ++i) m.title += " " + vocab.pick(rng);
  m.board_mode = n % 7 == 0 ? "infinite" : "paged";
  m.paper_preset = "white";
  m.page_count = 1 + static_cast<std::int64_t>(rng.below(20));
  m.stroke_count = static_cast<std::int64_t>(rng.below(2000));
  m.checksum_sha256 = std::string(64, 'a');
  m.created_at_ms = 1'700'000'000'000 + static_cast<std::int64_t>(n) * 1000;
  m.updated_at_ms = m.created_at_ms;
  return m;
}

// About 300 words in sentences, with the odd number and punctuation. Two
// names stand for rare words: "Pytago" in one lesson of 200, "Thales" in one
// of 2,000.
std::string lesson_text(Rng& rng) {
  const auto& vocab = vocabulary();
  std::string text;
  if (rng.below(200) == 0) text += "Định lý Pytago. ";
  if (rng.below(2000) == 0) text += "Định lý Thales. ";
  std::size_t words = 270 + rng.below(61);
  for (std::size_t i = 0; i < words; ++i) {
    if (i > 0) text += rng.below(12) == 0 ? ". " : " ";
    if (rng.below(40) == 0) {
      text += std::to_string(rng.below(1000));
    } else {
      text += vocab.pick(rng);
    }
  }
  return text;
}

struct Corpus {
  std::filesystem::path dir;
  std::unique_ptr<IndexDb> db;
  std::size_t lessons = 0;
  double build_seconds = 0;

  ~Corpus() {
    db.reset();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

Corpus& corpus(std::size_t lessons) {
  static std::map<std::size_t, std::unique_ptr<Corpus>> built;
  auto& slot = built[lessons];
  if (slot) return *slot;
  slot = std::make_unique<Corpus>();
  // VELLORA_BENCH_DIR keeps the corpora between runs and reuses them (delete
  // the files there to build them again).
  std::filesystem::path file;
  if (const char* keep = std::getenv("VELLORA_BENCH_DIR")) {
    file = std::filesystem::path(keep) / ("index-" + std::to_string(lessons) + ".sqlite");
  } else {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vellora-bench-XXXXXX").string();
    slot->dir = ::mkdtemp(tmpl.data());
    file = slot->dir / "index.sqlite";
  }
  bool reuse = std::filesystem::exists(file);
  auto open_start = Clock::now();
  auto opened = index_open(file);
  if (!opened) {
    std::fprintf(stderr, "index_open: %s\n", opened.error().message.c_str());
    std::exit(1);
  }
  slot->db = std::make_unique<IndexDb>(std::move(*opened));
  slot->lessons = lessons;

  if (reuse) {
    // Opening a kept corpus written by an older build also brings it up to
    // date, once; this is that step's time.
    std::fprintf(stderr, "corpus of %zu lessons opened in %.3f s\n", lessons,
                 std::chrono::duration<double>(Clock::now() - open_start).count());
    return *slot;
  }
  auto start = Clock::now();
  Rng rng{lessons};
  constexpr std::size_t kBatch = 1000;
  for (std::size_t n = 0; n < lessons; ++n) {
    if (n % kBatch == 0 && !slot->db->exec("BEGIN")) std::exit(1);
    auto m = lesson_meta(n, rng);
    if (auto done = index_upsert_lesson(*slot->db, m, lesson_text(rng)); !done) {
      std::fprintf(stderr, "index_upsert_lesson: %s\n", done.error().message.c_str());
      std::exit(1);
    }
    if ((n + 1) % kBatch == 0 || n + 1 == lessons) {
      if (!slot->db->exec("COMMIT")) std::exit(1);
    }
  }
  (void)slot->db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  slot->build_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::fprintf(stderr, "corpus of %zu lessons built in %.1f s (%.0f MB)\n", lessons, slot->build_seconds,
               static_cast<double>(std::filesystem::file_size(file)) / 1e6);
  return *slot;
}

struct Query {
  const char* name;
  std::string text;
};

// Queries by kind. Every word is a prefix term, so a short or common word
// pulls in many index terms; "t" and "ph" are what typing into the search
// box sends first, and a word found nowhere is what it often meets.
const std::vector<Query>& queries() {
  static const std::vector<Query> list = [] {
    const auto& words = vocabulary().words;
    return std::vector<Query>{
        {"common_word", "và"},
        {"common_two_words", "phương trình"},
        {"common_three_words", "tam giác vuông"},
        {"title_without_marks", "dai so"},
        {"mid_word", words[words.size() / 10]},
        {"rare_word", "pytago"},
        {"very_rare_word", "Thales"},
        {"rare_and_common", "pytago và"},
        {"one_letter", "t"},
        {"two_letters", "ph"},
        {"no_match", "xyzzyq"},
    };
  }();
  return list;
}

void report(benchmark::State& state, std::vector<double>& ms, std::size_t found) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
  state.counters["median_ms"] = at(0.5);
  state.counters["p90_ms"] = at(0.9);
  state.counters["max_ms"] = ms.back();
  state.counters["found"] = static_cast<double>(found);
}

// The floor: the same prefix query straight on the full-text table, best
// BM25 first, rowids only. Statement prepared once, as the search's are.
std::size_t raw_fts_search(IndexDb& db, const std::string& fts_query, std::int64_t limit,
                           std::vector<std::int64_t>& rowids) {
  rowids.clear();
  auto st = db.prepare("SELECT rowid FROM lessons_fts WHERE lessons_fts MATCH ?1 ORDER BY bm25(lessons_fts) LIMIT ?2");
  if (!st) return 0;
  st->bind(1, std::string_view(fts_query)).bind(2, limit);
  while (true) {
    auto row = st->step();
    if (!row || !*row) return rowids.size();
    auto rowid = st->integer(0);
    benchmark::DoNotOptimize(rowid);
    if (rowid) rowids.push_back(*rowid);
  }
}

// What a search adds to the floor at the least: reading the records of the
// floor's rows, in its order, into the records a reply is made of (one
// statement for all, as the search reads them; like the floor, a read of
// the file of its own). The lesson rows sit under the rowids of their
// full-text rows.
std::size_t read_records(IndexDb& db, const std::vector<std::int64_t>& rowids) {
  if (rowids.empty()) return 0;
  std::string list = "[";
  for (std::int64_t rowid : rowids) list += (list.size() > 1 ? "," : "") + std::to_string(rowid);
  list += ']';
  auto st = db.prepare("SELECT " + std::string(kLessonMetaColumnsL) +
                       " FROM json_each(?1) r JOIN lessons_index l ON l.rowid = r.value");
  if (!st) return 0;
  st->bind(1, std::string_view(list));
  std::vector<LessonMeta> records;
  records.reserve(rowids.size());
  while (true) {
    auto row = st->step();
    if (!row || !*row) break;
    if (!read_lesson_row(*st, records.emplace_back())) return 0;
  }
  benchmark::DoNotOptimize(records.data());
  return records.size();
}

// CPU time of this thread, which other programs on the machine disturb far
// less than the wall clock.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median_of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// Each iteration calls the search and then the raw query, so both see the
// same load; `raw_median_ms` is the floor and `ratio` the search's median
// over it. `cpu_ratio` compares the medians of the thread's CPU time;
// `records_cpu_ms` is what reading the floor's records takes on its own, and
// `cpu_ratio_with_records` the search over the floor and those records.
// With `after_write:1` every search follows a commit that changes another
// lesson (the first search after the teacher saved one), and with
// `after_write:2` a commit that rewrites every record the search found the
// time before (each left as it was), so the search meets none of the records
// it read before.
void BM_Search(benchmark::State& state) {
  auto& c = corpus(static_cast<std::size_t>(state.range(0)));
  const auto& q = queries()[static_cast<std::size_t>(state.range(1))];
  state.SetLabel(q.name);
  const std::string fts_query = build_fts_query(q.text).value_or("");
  constexpr std::int64_t kLimit = 50;
  std::vector<double> ms;
  std::vector<double> raw_ms;
  std::vector<double> cpu_ms;
  std::vector<double> raw_cpu_ms;
  std::vector<double> records_cpu_ms;
  std::vector<std::int64_t> rowids;
  std::size_t found = 0;
  const std::int64_t after_write = state.range(2);
  for (auto _ : state) {
    if (after_write != 0) {
      state.PauseTiming();
      std::string rows = "(SELECT min(fts_rowid) FROM lessons_index)";
      if (after_write == 2) {
        rows = "-1";
        for (std::int64_t rowid : rowids) rows += "," + std::to_string(rowid);
      }
      if (!c.db->exec("UPDATE lessons_index SET updated_at_ms = updated_at_ms WHERE fts_rowid IN (" + rows + ")")) {
        state.SkipWithError("write");
        return;
      }
      state.ResumeTiming();
    }
    auto start = Clock::now();
    double cpu_start = thread_cpu_ms();
    auto result = index_search(*c.db, q.text, kLimit);
    double cpu_middle = thread_cpu_ms();
    auto middle = Clock::now();
    benchmark::DoNotOptimize(raw_fts_search(*c.db, fts_query, kLimit, rowids));
    auto end = Clock::now();
    double cpu_end = thread_cpu_ms();
    double cpu_records = thread_cpu_ms();
    benchmark::DoNotOptimize(read_records(*c.db, rowids));
    records_cpu_ms.push_back(thread_cpu_ms() - cpu_records);
    ms.push_back(std::chrono::duration<double, std::milli>(middle - start).count());
    raw_ms.push_back(std::chrono::duration<double, std::milli>(end - middle).count());
    cpu_ms.push_back(cpu_middle - cpu_start);
    raw_cpu_ms.push_back(cpu_end - cpu_middle);
    if (!result) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    found = result->size();
    benchmark::DoNotOptimize(result);
  }
  double raw = median_of(raw_ms);
  double cpu = median_of(cpu_ms);
  double raw_cpu = median_of(raw_cpu_ms);
  report(state, ms, found);
  state.counters["raw_median_ms"] = raw;
  state.counters["ratio"] = raw > 0 ? state.counters["median_ms"] / raw : 0;
  state.counters["cpu_ratio"] = raw_cpu > 0 ? cpu / raw_cpu : 0;
  // The search's CPU time split into the floor's share and the rest, with
  // what reading the floor's records alone costs beside it.
  double records_cpu = median_of(records_cpu_ms);
  state.counters["records_cpu_ms"] = records_cpu;
  state.counters["cpu_over_floor_ms"] = cpu - raw_cpu;
  state.counters["cpu_ratio_with_records"] = raw_cpu + records_cpu > 0 ? cpu / (raw_cpu + records_cpu) : 0;
}

// Re-indexing one lesson of the corpus (what a save does), each call its own
// transaction. The lesson is written back in its first form afterwards, so
// the search figures do not depend on the order in which benchmarks run.
void BM_UpsertLesson(benchmark::State& state) {
  auto& c = corpus(static_cast<std::size_t>(state.range(0)));
  Rng rng{7};
  auto m = lesson_meta(c.lessons / 2, rng);
  std::vector<std::string> texts;
  for (int i = 0; i < 16; ++i) texts.push_back(lesson_text(rng));
  std::vector<double> ms;
  std::size_t i = 0;
  for (auto _ : state) {
    m.updated_at_ms += 1;
    auto start = Clock::now();
    auto done = index_upsert_lesson(*c.db, m, texts[i++ % texts.size()]);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!done) {
      state.SkipWithError(done.error().message.c_str());
      return;
    }
  }
  Rng original{c.lessons};
  for (std::size_t n = 0; n <= c.lessons / 2; ++n) {
    auto meta = lesson_meta(n, original);
    auto text = lesson_text(original);
    if (n == c.lessons / 2) (void)index_upsert_lesson(*c.db, meta, text);
  }
  report(state, ms, 1);
}

void search_args(benchmark::internal::Benchmark* b) {
  for (std::int64_t size : {10'000, 100'000}) {
    for (std::size_t q = 0; q < queries().size(); ++q) b->Args({size, static_cast<std::int64_t>(q), 0});
  }
  for (std::int64_t write : {1, 2}) {
    for (std::size_t q = 0; q < queries().size(); ++q) b->Args({100'000, static_cast<std::int64_t>(q), write});
  }
}

}  // namespace

BENCHMARK(BM_UpsertLesson)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Search)
    ->Apply(search_args)
    ->ArgNames({"lessons", "query", "after_write"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

BENCHMARK_MAIN();
