// Stand-in for libFuzzer's driver in the plain host build: runs the target
// over every file of the corpus directories (or files) named on the command
// line, so CI replays each corpus and every regression input in it. A crash
// or a hang names the input that caused it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fakes/CrashReport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      for (const auto &entry : std::filesystem::directory_iterator(path))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else if (std::filesystem::is_regular_file(path)) {
      files.push_back(path);
    } else {
      std::fprintf(stderr, "no such corpus: %s\n", argv[i]);
      return 2;
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "empty corpus\n");
    return 2;
  }
  std::sort(files.begin(), files.end());
  fakes::InstallCrashReport();
  for (const auto &file : files) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fakes::SetRunning(("corpus input " + file.string()).c_str());
    fakes::ArmWatchdog();
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    fakes::DisarmWatchdog();
  }
  fakes::SetRunning("");
  std::printf("replayed %zu inputs\n", files.size());
  return 0;
}
