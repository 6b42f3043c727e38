#include "api/trace.hpp"

#include <array>
#include <cctype>

namespace qrn::api {
namespace {

constexpr std::array<std::string_view, 2> kNames = {"authorization: ", "api-key: "};

char fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool endsWithName(std::string_view text, std::string_view name) {
  if (text.size() < name.size()) return false;
  text = text.substr(text.size() - name.size());
  for (size_t i = 0; i < name.size(); ++i)
    if (fold(text[i]) != name[i]) return false;
  return true;
}

bool beginsName(std::string_view text) {
  for (std::string_view name : kNames) {
    if (text.size() >= name.size()) continue;
    bool ok = true;
    for (size_t i = 0; i < text.size() && ok; ++i) ok = fold(text[i]) == name[i];
    if (ok) return true;
  }
  return false;
}

}  // namespace

void TraceText::emit(std::string_view data) {
  total_ += data.size();
  if (kept_.size() <= kTraceLimit) kept_.append(data.substr(0, kTraceLimit + 1 - kept_.size()));
}

void TraceText::Feed(std::string_view data) {
  if (!mask_) {
    emit(data);
    return;
  }
  for (char c : data) {
    // Past the limit only the fact of more text matters.
    if (kept_.size() > kTraceLimit) {
      ++total_;
      return;
    }
    if (skipping_) {
      if (c == '\n') {
        skipping_ = false;
        emit("\n");
      }
      continue;
    }
    pending_ += c;
    bool named = false;
    for (std::string_view name : kNames) named = named || endsWithName(pending_, name);
    if (named) {
      emit(pending_);
      emit(kMask);
      pending_.clear();
      skipping_ = true;
      continue;
    }
    // Keep the longest tail that may still grow into a name.
    size_t keep = pending_.size();
    while (keep > 0 && !beginsName(std::string_view(pending_).substr(pending_.size() - keep))) --keep;
    emit(std::string_view(pending_).substr(0, pending_.size() - keep));
    pending_.erase(0, pending_.size() - keep);
  }
}

std::string TraceText::Finish() {
  emit(pending_);
  pending_.clear();
  if (total_ <= kTraceLimit) return kept_;
  return kept_.substr(0, kTraceLimit) + std::string(kTruncated);
}

std::string TraceOf(std::string_view text, bool mask) {
  TraceText t(mask);
  t.Feed(text);
  return t.Finish();
}

}  // namespace qrn::api
