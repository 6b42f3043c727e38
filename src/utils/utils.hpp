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

// How a text is escaped into a JSON string.
enum class JsonEscape {
  // As the answers are rendered: also "<", ">", "&" and U+2028/9 escaped,
  // and every byte that is not UTF-8 written \ufffd (json::JsonQuote).
  Answer,
  // As request bodies carry what the user typed: only the quote, the
  // backslash and control characters are escaped; every other byte, even
  // one that is not UTF-8, goes as it is.
  Body,
};

// The text as a JSON string literal (with quotes).
std::string JsonQuote(std::string_view text, JsonEscape escape = JsonEscape::Answer);

// A list of texts as a compact JSON array (["a","b"]), escaped as answers are.
std::string StringArrayToJson(const std::vector<std::string>& items);

// A JSON object built in code, member by member, in a fixed layout: each
// request body keeps the spacing it has always had ({"a":1} for most, or
// { "a": 1 }), so the layout belongs to the body, not to the writer. Texts
// are escaped as bodies are (JsonEscape::Body).
struct JsonLayout {
  std::string_view open = "{", colon = ":", comma = ",", close = "}";
};
class JsonObject {
 public:
  explicit JsonObject(JsonLayout layout = {}) : layout_(layout), text_(layout.open) {}
  JsonObject& Text(std::string_view name, std::string_view value);
  JsonObject& Int(std::string_view name, long long value);
  // A value that is JSON already (an array, an object, a document read from a file).
  JsonObject& Json(std::string_view name, std::string_view json);
  std::string Done() const { return text_ + std::string(layout_.close); }

 private:
  JsonObject& member(std::string_view name);
  JsonLayout layout_;
  std::string text_;
  bool first_ = true;
};

}  // namespace qrn::utils
