// Replays kept fuzz inputs through a target in the ordinary build (no libFuzzer
// needed): every file of the given folders, one after another. A broken
// invariant aborts, so CTest reports the input named last.
// usage: fuzz_replay TARGET DIR...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz.hpp"

namespace fs = std::filesystem;

namespace {

struct Entry {
  const char* name;
  int (*run)(const uint8_t*, size_t);
};

const Entry kTargets[] = {
    {"json", qrn::fuzz::Json},
    {"jsonpath", qrn::fuzz::JsonPath},
    {"iregexp", qrn::fuzz::IRegexp},
    {"config", qrn::fuzz::Config},
    {"url_trace", qrn::fuzz::UrlTrace},
    {"cli", qrn::fuzz::Cli},
    {"yaml_input", qrn::fuzz::YamlInput},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TARGET DIR...\n", argv[0]);
    return 2;
  }
  const Entry* target = nullptr;
  for (const Entry& e : kTargets)
    if (std::strcmp(e.name, argv[1]) == 0) target = &e;
  if (target == nullptr) {
    std::fprintf(stderr, "no target %s\n", argv[1]);
    return 2;
  }
  std::vector<fs::path> files;
  for (int i = 2; i < argc; ++i) {
    // A folder that is missing is a mistake in the test, not an empty corpus.
    if (!fs::is_directory(argv[i])) {
      std::fprintf(stderr, "no folder %s\n", argv[i]);
      return 1;
    }
    for (const auto& f : fs::directory_iterator(argv[i]))
      if (f.is_regular_file() && !f.path().filename().string().starts_with(".")) files.push_back(f.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no inputs for %s\n", argv[1]);
    return 1;
  }
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s\n", f.c_str());
    std::fflush(stderr);
    target->run(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  std::fprintf(stderr, "%zu inputs passed\n", files.size());
  return 0;
}
