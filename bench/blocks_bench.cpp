// Block coding on one thread against all cores (plain program, not a test):
//
//   blocks_bench INPUT [RUNS [METHOD...]]
//
// Puts the disk file INPUT into a fresh storage with each METHOD (default
// 2 and 3: deflate and PPMd) and extracts it again, once with one thread
// coding the blocks and once with one per core, the two in turn RUNS times
// (default 3). Prints the median put and extract throughput (MB/s, wall
// clock, 10^6 bytes of input per second) of each and the ratio of the
// many-thread speed to the one-thread speed, median of the per-run ratios.
// Every extracted file is compared with the input.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compress/ZUZCompress.h"
#include "container/BlockWorkers.h"
#include "container/SingleFileSystem.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<char> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Times {
  double put = 0;
  double get = 0;
  bool same = false;
};

// One put and one extract of `input` with `method` and `workers` threads.
Times Run(const std::string& input, const std::vector<char>& original, uint8_t method, int32_t workers,
          const std::string& folder) {
  const std::string storage = folder + "/bench.vv";
  const std::string output = folder + "/out.bin";
  std::filesystem::remove(storage);
  std::filesystem::remove(output);
  Times t;
  TSingleFileSystem fs(storage, kModeCreate, "", "", "", method);
  {
    TSFSAdvancedFileStream stream(&fs, "f", kModeCreate, "", "", "", method);
    stream.BlockWorkers = workers;
    const double t0 = Now();
    stream.LoadFromFile(input);
    t.put = Now() - t0;
  }
  {
    TSFSAdvancedFileStream stream(&fs, "f", 0, "", "", "", 0);
    stream.BlockWorkers = workers;
    const double t0 = Now();
    stream.SaveToFile(output);
    t.get = Now() - t0;
  }
  t.same = ReadFile(output) == original;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: blocks_bench INPUT [RUNS [METHOD...]]\n");
    return 2;
  }
  const std::string input = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::vector<uint8_t> methods;
  for (int i = 3; i < argc; ++i) methods.push_back(static_cast<uint8_t>(std::atoi(argv[i])));
  if (methods.empty()) methods = {2, 3};
  const std::vector<char> original = ReadFile(input);
  const double mb = static_cast<double>(original.size()) / 1e6;
  const int32_t many = DefaultBlockWorkerCount();
  const std::string folder = (std::filesystem::temp_directory_path() / "vv_blocks_bench").string();
  std::filesystem::create_directories(folder);

  std::printf("blocks_bench: %s, %.1f MB; %d run(s), medians; %d threads against 1\n", input.c_str(), mb,
              runs, many);
  std::printf("%-7s %14s %14s %14s %14s %9s %9s\n", "method", "put 1 MB/s", "put N MB/s", "get 1 MB/s",
              "get N MB/s", "put N/1", "get N/1");
  int status = 0;
  try {
    for (uint8_t method : methods) {
      std::vector<double> put1, putN, get1, getN, putRatio, getRatio;
      for (int r = 0; r < runs; ++r) {
        const Times one = Run(input, original, method, 1, folder);
        const Times all = Run(input, original, method, many, folder);
        if (!one.same || !all.same) status = 1;
        put1.push_back(mb / one.put);
        putN.push_back(mb / all.put);
        get1.push_back(mb / one.get);
        getN.push_back(mb / all.get);
        putRatio.push_back(one.put / all.put);
        getRatio.push_back(one.get / all.get);
      }
      std::printf("%-7d %14.1f %14.1f %14.1f %14.1f %8.2fx %8.2fx%s\n", method, Median(put1), Median(putN),
                  Median(get1), Median(getN), Median(putRatio), Median(getRatio),
                  status ? "  EXTRACTED FILE DIFFERS" : "");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "blocks_bench: %s\n", e.what());
    status = 1;
  }
  std::filesystem::remove_all(folder);
  return status;
}
