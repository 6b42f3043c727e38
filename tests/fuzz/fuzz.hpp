#pragma once
// What the fuzz targets share: the check that stops a run on a broken
// invariant, a reader of structured values from the fuzzer's bytes, and the
// entry point each target declares. A target is one function; built with
// libFuzzer (QRN_LIBFUZZER) it becomes LLVMFuzzerTestOneInput of its own
// program, otherwise the replay driver calls it by name over kept inputs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qrn::fuzz {

// Stops the run (libFuzzer keeps the input as a crash) unless `ok`.
inline void Check(bool ok, const char* what, std::string_view detail = {}) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  if (!detail.empty())
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(std::min<size_t>(detail.size(), 2000)), detail.data());
  std::abort();
}

// Values read off the input in order; past its end, zeros and empty texts.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(reinterpret_cast<const char*>(data)), n_(size) {}
  bool Empty() const { return i_ >= n_; }
  uint8_t Byte() { return i_ < n_ ? static_cast<uint8_t>(p_[i_++]) : 0; }
  bool Bit() { return Byte() & 1; }
  // A number from 0 to n - 1 (n > 0).
  size_t Below(size_t n) { return Byte() % n; }
  // A text up to the next byte `end` (which is consumed) or the end of the input.
  std::string Until(char end) {
    std::string out;
    while (i_ < n_ && p_[i_] != end) out += p_[i_++];
    if (i_ < n_) ++i_;
    return out;
  }
  std::string Rest() {
    std::string out(p_ + std::min(i_, n_), p_ + n_);
    i_ = n_;
    return out;
  }

 private:
  const char* p_;
  size_t n_;
  size_t i_ = 0;
};

// The targets (tests/fuzz/<name>.cpp); each returns 0.
int Json(const uint8_t* data, size_t size);
int JsonPath(const uint8_t* data, size_t size);
int IRegexp(const uint8_t* data, size_t size);
int Config(const uint8_t* data, size_t size);
int UrlTrace(const uint8_t* data, size_t size);
int Cli(const uint8_t* data, size_t size);
int YamlInput(const uint8_t* data, size_t size);

}  // namespace qrn::fuzz

#ifdef QRN_LIBFUZZER
#define QRN_FUZZ_TARGET(fn) \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fn(data, size); }
#else
#define QRN_FUZZ_TARGET(fn)
#endif
