// Load and save of a large table file through the real file system.
//
//   build/release/bench/o2t_table_bench [--benchmark_filter=...]
//
// The table (100 MB, 14 columns of short Windows-1251 Cyrillic cells, CR LF)
// is generated once into $O2T_BENCH_DIR (default /tmp/o2t-bench). Besides
// the throughput it reports the peak resident memory of the process
// against the size of the file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/FileSystem.h"
#include "table/TableFile.h"

namespace {

constexpr std::size_t kTableBytes = 100u << 20;
constexpr int kColumns = 14;

std::string BenchDirectory() {
  const char* dir = std::getenv("O2T_BENCH_DIR");
  return dir != nullptr ? dir : "/tmp/o2t-bench";
}

// Cells of 2 to 12 Cyrillic letters (Windows-1251 0xC0..0xFF).
std::string MakeTable(const std::string& path) {
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) >= kTableBytes) {
    return path;
  }
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937 random(42);
  std::uniform_int_distribution<int> length(2, 12);
  std::uniform_int_distribution<int> letter(0xC0, 0xFF);
  std::string line;
  std::size_t written = 0;
  while (written < kTableBytes) {
    line.clear();
    for (int c = 0; c < kColumns; ++c) {
      const int n = length(random);
      for (int i = 0; i < n; ++i) line += static_cast<char>(letter(random));
      line += c + 1 < kColumns ? "\t" : "\r\n";
    }
    out << line;
    written += line.size();
  }
  return path;
}

// Peak resident memory of this process in bytes (Linux).
double PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      double kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

void BM_LoadAndSave(benchmark::State& state) {
  const std::string source = MakeTable(BenchDirectory() + "/general.dat");
  const std::string target = BenchDirectory() + "/general.out.dat";
  const auto size = static_cast<double>(std::filesystem::file_size(source));
  auto fs = o2t::CreateSystemFileSystem();
  for (auto _ : state) {
    o2t::TCellTable table;
    o2t::LoadTableFile(*fs, source, table);
    o2t::SaveTableFile(*fs, target, table, o2t::Durability::kDeferred);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
  state.counters["peak_memory_per_file_size"] = PeakResidentBytes() / size;
  std::filesystem::remove(target);
}
BENCHMARK(BM_LoadAndSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Load(benchmark::State& state) {
  const std::string source = MakeTable(BenchDirectory() + "/general.dat");
  const auto size = static_cast<double>(std::filesystem::file_size(source));
  auto fs = o2t::CreateSystemFileSystem();
  for (auto _ : state) {
    o2t::TCellTable table;
    o2t::LoadTableFile(*fs, source, table);
    benchmark::DoNotOptimize(table.RowCount());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
