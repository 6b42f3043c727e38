// Times the I-Regexp matcher behind the JSONPath functions match and search
// on generated texts: megabytes per second for each pattern and text size.
// Used by bench/regex/run.sh.
// usage: regex_bench [MAX_BYTES]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "json/iregexp.hpp"

namespace {

constexpr int kRuns = 3;  // the best of

// CPU time of the process: the machine is shared, wall time moves with the load.
double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Case {
  const char* pattern;
  bool search;                    // search, else match (whole text)
  std::string (*text)(size_t n);  // a text of about n bytes
};

std::string letters(size_t n) { return std::string(n, 'a'); }

std::string words(size_t n) {
  static const char* w[] = {"data", "location", "probe", "workflow", "engine", "harvest", "queue", "Poller"};
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < n) {
    s += w[rng() % 8];
    s += ' ';
  }
  s.resize(n);
  return s;
}

std::string ab(size_t n) {
  std::mt19937 rng(11);
  std::string s(n, 'a');
  for (char& c : s) c = rng() % 2 ? 'a' : 'b';
  return s;
}

std::string cyrillic(size_t n) {
  std::string s;
  while (s.size() + 2 <= n) s += (s.size() % 20 == 18) ? " " : "ж";
  return s;
}

// Searches that find nothing, so every byte is read.
const Case kCases[] = {
    {"(.*.*.*.*.*.*.*.*.*.*){1000}x", true, letters},
    {"(.*.*.*.*.*.*.*.*.*.*){60}x", true, letters},
    {"harvester", true, words},
    {"[0-9]{4}-[0-9]{2}-[0-9]{2}", true, words},
    {"[a-zA-Z ]*", false, words},
    {"(\\p{Ll}+ ?)*", false, cyrillic},
    {".*a[ab]{20}", false, ab},
    {".*a[ab]{200}", false, ab},
    {".*a[ab]{0,1000}", false, ab},
};

}  // namespace

int main(int argc, char** argv) {
  const size_t maxBytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1 << 20;
  std::printf("| pattern | op | text bytes | CPU seconds (best of %d) | MB/s |\n|---|---|---|---|---|\n", kRuns);
  for (const Case& c : kCases) {
    auto re = qrn::json::iregexp::Compile(c.pattern);
    if (!re) {
      std::printf("| `%s` | - | - | does not compile | - |\n", c.pattern);
      continue;
    }
    // Each run on a fresh program: no states cached from an earlier one.
    for (size_t n = 10000; n <= maxBytes; n *= 10) {
      const std::string text = c.text(n);
      bool r = false;
      double s = 1e9;
      for (int run = 0; run < kRuns; ++run) {
        auto fresh = qrn::json::iregexp::Compile(c.pattern);
        const double t0 = cpuSeconds();
        r = c.search ? qrn::json::iregexp::Search(*fresh, text) : qrn::json::iregexp::FullMatch(*fresh, text);
        s = std::min(s, cpuSeconds() - t0);
        if (s > 5) break;
      }
      std::printf("| `%s` | %s%s | %zu | %.4f | %.1f |\n", c.pattern, c.search ? "search" : "match", r ? " (true)" : "",
                  text.size(), s, text.size() / s / 1e6);
      std::fflush(stdout);
      if (s > 30) break;  // the next size would take ten times as long
    }
  }
}
