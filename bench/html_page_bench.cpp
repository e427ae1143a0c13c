// The preview page of a full user file: 4500 users on 40 levels, so 24 level panels and the
// "other levels" panel are drawn. The page is built and written to a file; the baseline writes
// a string of the same size to a file, the physical cost of the page's bytes alone. The same pair
// again as the program writes the page: a new file, flushed to the disk and renamed into place.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "platform/new_file.h"
#include "preview/html_page.h"
#include "tests/support/test_support.h"
#include "tools/sample/sample_page.h"

namespace keldran {
namespace {

constexpr int userCount = maxUserRecords;

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void BM_WritePreviewPage(benchmark::State& run) {
  const HtmlPageInput input = sample::largePageInput(userCount);
  testing::TempDir dir;
  size_t size = 0;
  for (auto _ : run) {
    const std::string page = htmlPage(input);
    writeFile(dir / "page.html", page);
    size = page.size();
  }
  run.counters["users"] = userCount;
  run.counters["page_bytes"] = static_cast<double>(size);
  run.SetBytesProcessed(static_cast<int64_t>(run.iterations() * size));
}

void BM_WriteBytesOfAPreviewPage(benchmark::State& run) {
  const std::string bytes(htmlPage(sample::largePageInput(userCount)).size(), 'x');
  testing::TempDir dir;
  for (auto _ : run) writeFile(dir / "page.html", bytes);
  run.counters["page_bytes"] = static_cast<double>(bytes.size());
  run.SetBytesProcessed(static_cast<int64_t>(run.iterations() * bytes.size()));
}

void BM_WritePreviewPageAsANewFile(benchmark::State& run) {
  const HtmlPageInput input = sample::largePageInput(userCount);
  testing::TempDir dir;
  const std::string path = (dir / "page.html").string();
  size_t size = 0;
  for (auto _ : run) {
    const std::string page = htmlPage(input);
    writeNewFileAtomically(path, page);
    size = page.size();
  }
  run.counters["page_bytes"] = static_cast<double>(size);
  run.SetBytesProcessed(static_cast<int64_t>(run.iterations() * size));
}

void BM_WriteBytesOfAPreviewPageAsANewFile(benchmark::State& run) {
  const std::string bytes(htmlPage(sample::largePageInput(userCount)).size(), 'x');
  testing::TempDir dir;
  const std::string path = (dir / "page.html").string();
  for (auto _ : run) writeNewFileAtomically(path, bytes);
  run.counters["page_bytes"] = static_cast<double>(bytes.size());
  run.SetBytesProcessed(static_cast<int64_t>(run.iterations() * bytes.size()));
}

BENCHMARK(BM_WritePreviewPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteBytesOfAPreviewPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePreviewPageAsANewFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteBytesOfAPreviewPageAsANewFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace keldran
