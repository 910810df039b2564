// The notes store's two costs that the user feels: adding a note to a long book (the whole
// file is rewritten and flushed) and identifying a book (first time, then from the cache).
// Each prints its percentiles beside a reference measured in the same run on the same disk:
// the durable write of the same bytes alone, an in-memory SHA-256 of the bytes a fingerprint
// reads, and a bare metadata read.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "notes/corrections_store.h"
#include "store/file_store.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;
using Clock = std::chrono::steady_clock;

class BenchDir {
 public:
  BenchDir() {
    std::random_device entropy;
    path_ = fs::temp_directory_path() / ("ostrel-notes-bench-" + std::to_string(entropy()));
    fs::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

double percentile_us(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  const std::size_t index = std::min(samples.size() - 1, static_cast<std::size_t>(p * static_cast<double>(samples.size())));
  return samples[index];
}

template <class F>
double time_us(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void report(benchmark::State& state, const std::vector<double>& samples, const std::vector<double>& reference) {
  const double p50 = percentile_us(samples, 0.50);
  const double ref50 = percentile_us(reference, 0.50);
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = percentile_us(samples, 0.99);
  state.counters["ref_p50_us"] = ref50;
  state.counters["ref_p99_us"] = percentile_us(reference, 0.99);
  state.counters["p50_vs_ref"] = p50 / ref50;
}

notes::Note make_note(int i, const std::string& book) {
  return {"note-" + std::to_string(i), book, std::to_string(i / 30 + 1), std::to_string(i % 30 + 1), i * 2.5,
          "00:00:00", "A correction of ordinary length, about as long as a reviewer writes one.",
          1700000000000u + static_cast<std::uint64_t>(i)};
}

// The reference is the plain atomic write of the same bytes: the file the add just saved, read
// back, written to a temporary file, flushed and renamed over a target beside it. The save also
// flushes the folder after its rename, so that it survives a power loss; the second reference,
// the program's own replace_file_durably with those bytes, does that too, and the difference
// between it and the add is the store's own work. Each add is followed by its references, so
// the load of a shared machine falls on all of them alike.
void BM_AddNoteTo10000NoteBook(benchmark::State& state) {
  BenchDir dir;
  const fs::path book = dir / "book.m4b";
  std::ofstream(book) << "not really audio, but content all the same";
  notes::CorrectionsStore store(dir / "corrections");
  const auto identity = store.book_identity(book.string());
  notes::CorrectionsFile file{std::string(notes::kCorrectionsFormat), notes::kCorrectionsVersion, *identity, {}};
  for (int i = 0; i < 10000; ++i) file.notes.push_back(make_note(i, book.string()));
  const fs::path saved = store.book_file(identity->fingerprint);
  if (!store::save_json_atomic(saved, file)) state.SkipWithError("seed save failed");
  (void)store.get_notes(book.string());  // loaded once, as on the book's first use

  const fs::path target = dir / "reference.json";
  const fs::path temporary = dir / "reference.json.tmp";
  std::vector<double> samples, reference, with_folder_flush, serialise;
  std::string bytes;
  int next = 10000;
  for (auto _ : state) {
    // Spread through the book, so the sort has work to do.
    notes::Note note = make_note(next++, book.string());
    note.timestamp = std::fmod(next * 7919.0, 25000.0);
    samples.push_back(time_us([&] {
      if (!store.add_note(std::move(note))) state.SkipWithError("add_note failed");
    }));

    if (platform::read_whole_file(saved, bytes)) state.SkipWithError("reading the saved file failed");
    file.notes = store.get_notes(book.string());
    reference.push_back(time_us([&] {
      (void)platform::write_file_durably(temporary, bytes);
      (void)platform::rename_replacing(temporary, target);
    }));
    with_folder_flush.push_back(time_us([&] { (void)platform::replace_file_durably(target, bytes); }));
    // The text alone, made as the save makes it.
    serialise.push_back(time_us([&] {
      json::Writer writer(json::Writer::Style::Pretty, bytes.size() + 4096);
      json::Codec<notes::CorrectionsFile>::write(writer, file);
      benchmark::DoNotOptimize(writer.text().data());
    }));
  }
  report(state, samples, reference);
  const double p50 = percentile_us(samples, 0.50);
  state.counters["ref_folder_flush_p50_us"] = percentile_us(with_folder_flush, 0.50);
  state.counters["p50_vs_ref_folder_flush"] = p50 / percentile_us(with_folder_flush, 0.50);
  state.counters["serialise_p50_us"] = percentile_us(serialise, 0.50);
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_AddNoteTo10000NoteBook)->Iterations(300)->Unit(benchmark::kMillisecond);

fs::path make_sparse_book(const BenchDir& dir) {
  const fs::path book = dir / "sparse.m4b";
  std::ofstream(book) << "head";
  fs::resize_file(book, 4ull << 30);
  return book;
}

void BM_FingerprintSparse4GiBFirstTime(benchmark::State& state) {
  BenchDir dir;
  const fs::path book = make_sparse_book(dir);
  std::vector<double> samples;
  for (auto _ : state) {
    notes::CorrectionsStore store(dir / "corrections");  // an empty cache each time
    samples.push_back(time_us([&] { benchmark::DoNotOptimize(store.book_identity(book.string())); }));
  }
  const std::vector<unsigned char> bytes(2 * 1024 * 1024, 1);
  std::vector<double> reference;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    reference.push_back(
        time_us([&] { EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr); }));
    benchmark::DoNotOptimize(digest);
  }
  report(state, samples, reference);
}
BENCHMARK(BM_FingerprintSparse4GiBFirstTime)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_FingerprintSparse4GiBCached(benchmark::State& state) {
  BenchDir dir;
  const fs::path book = make_sparse_book(dir);
  notes::CorrectionsStore store(dir / "corrections");
  if (!store.book_identity(book.string())) state.SkipWithError("identity failed");
  std::vector<double> samples;
  for (auto _ : state) {
    samples.push_back(time_us([&] { benchmark::DoNotOptimize(store.book_identity(book.string())); }));
  }
  std::vector<double> reference;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    platform::FileMetadata metadata;
    reference.push_back(time_us([&] { benchmark::DoNotOptimize(platform::file_metadata(book, metadata)); }));
  }
  report(state, samples, reference);
}
BENCHMARK(BM_FingerprintSparse4GiBCached)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
