#pragma once
// Small helpers shared by every layer.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qrn::utils {

// An unexpected failure: a program error, a transport failure, a file that
// cannot be created. The program's entry turns it into a crash report.
struct Unexpected : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs `hook` whenever the process ends through Exit (buffered output is
// flushed this way even when a command stops with a failure).
void OnExit(std::function<void()> hook);

// Ends the process with `code` after the exit hooks. Destructors of static
// objects do not run.
[[noreturn]] void Exit(int code);

// The call stack recorded at the most recent throw: sets `frames` and returns
// their number.
int LastThrowFrames(void* const** frames);

// A list of texts as a compact JSON array (["a","b"]).
std::string StringArrayToJson(const std::vector<std::string>& items);

// The text as a JSON string literal (with quotes), escaped as the JSON writer does.
std::string JsonQuote(std::string_view text);

}  // namespace qrn::utils
