// Every row of every command table, with hostile values in each of the
// places its request puts a typed value (a positional name, a scope option):
// either nothing is sent and the command says why, or the one request that
// goes out addresses the row's own resource, with the value in exactly its
// own segments. The cases are made from the tables themselves, so a new row
// is checked the day it is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "qrn/rows.hpp"
#include "qrn/tables.hpp"

namespace fs = std::filesystem;
namespace rows = qrn::commands::rows;
using qrn::e2e::Home;
using qrn::e2e::Json;

namespace {

struct Value {
  std::string typed;
  std::optional<std::string> sent;  // as it stands in the path; nullopt: refused
};

// Hostile values and names that must keep working.
const std::vector<Value>& values() {
  static const std::vector<Value> v = {
      {"?", "%3F"},
      {"#", "%23"},
      {"a?b=1&c", "a%3Fb=1&c"},
      {"x#y", "x%23y"},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"%2e%2e", std::nullopt},
      {"..%2F", std::nullopt},
      {"%2F..", std::nullopt},
      {"..;", std::nullopt},
      {"..\\", std::nullopt},
      {"%5C..", std::nullopt},
      {"a/..;/..;/b", std::nullopt},
      {"", ""},  // refused for a positional name of a write (below)
      {"a/b", "a/b"},
      {"a%20b", "a%20b"},
      {"...", "..."},
      {".x", ".x"},
      // A path parameter is dropped by servlet containers: ";" is part of the name.
      {"a;b", "a%3Bb"},
      {"ADMIN;jsessionid=1", "ADMIN%3Bjsessionid=1"},
      {";", "%3B"},
  };
  return v;
}

int positionals(const qrn::cli::ArgRule& rule) {
  return rule.kind == qrn::cli::ArgRule::Exact || rule.kind == qrn::cli::ArgRule::Min ? rule.n : 0;
}

// The placeholders of a request's path, in order.
std::vector<rows::Piece> placeholders(const rows::Request& request) {
  std::vector<rows::Piece> out;
  for (const rows::Piece& p : request.path)
    if (p.Placeholder()) out.push_back(p);
  return out;
}

// A benign value of each placeholder.
std::string benign(const rows::Piece& p) { return p.kind == rows::Piece::Kind::Option ? "S1" : "n" + p.text; }

// The rows that put a typed value into their path, with their tables, in
// slices of a few rows: each slice is a test of its own, so that the suite
// spreads them over its jobs.
struct Slice {
  qrn::commands::Table table;
  std::vector<const rows::Row*> rows;
};
const std::vector<Slice>& slices() {
  static const std::vector<Slice> all = [] {
    constexpr size_t kRowsPerSlice = 6;
    std::vector<Slice> out;
    for (const qrn::commands::Table& t : qrn::commands::Tables()) {
      std::vector<const rows::Row*> candidates = {t.group};
      for (const rows::Row& r : *t.rows) candidates.push_back(&r);
      for (const rows::Row* r : candidates) {
        if (r->request.empty() || placeholders(rows::RequestOf(*r)).empty()) continue;
        if (out.empty() || out.back().table.rows != t.rows || out.back().rows.size() == kRowsPerSlice)
          out.push_back({t, {}});
        out.back().rows.push_back(r);
      }
    }
    return out;
  }();
  return all;
}

class Names : public ::testing::TestWithParam<size_t> {
 protected:
  static qrn::e2e::Sandbox& sb() { return qrn::e2e::SharedSandbox(); }
};

TEST_P(Names, ATypedValueStaysInItsOwnSegments) {
  const Slice& slice = slices().at(GetParam());
  const qrn::commands::Table& table = slice.table;
  Home apiKey, password;
  apiKey.WriteConfig(qrn::e2e::ApiKeyProfileYaml(sb()));
  password.WriteConfig(qrn::e2e::PasswordProfileYaml(sb()));
  const auto body = apiKey.WriteFile("body.json", "{}");
  const auto out = apiKey.Path() / "out";
  size_t checked = 0;

  for (const rows::Row* row : slice.rows) {
    const rows::Request request = rows::RequestOf(*row);
    const std::vector<rows::Piece> slots = placeholders(request);
    const std::string_view scope = rows::ScopeOptionName(qrn::commands::ScopeOf(table, *row));
    // DG takes no API keys; DM rows use one (nothing to refresh).
    const Home& home = request.root == "dg" ? password : apiKey;
    for (const rows::Piece& slot : slots) {
      for (const Value& v : values()) {
        const auto valueOf = [&](const rows::Piece& p) { return p.Written() == slot.Written() ? v.typed : benign(p); };
        std::vector<std::string> args;
        for (size_t i = 0, j; i < row->path.size(); i = j + 1) {
          j = row->path.find(' ', i);
          if (j == std::string::npos) j = row->path.size();
          args.push_back(row->path.substr(i, j - i));
        }
        for (int i = 1; i <= positionals(row->args); ++i)
          args.push_back(valueOf({.kind = rows::Piece::Kind::Argument, .text = std::to_string(i), .position = i}));
        if (!scope.empty())
          args.insert(args.end(), {"--" + std::string(scope),
                                   valueOf({.kind = rows::Piece::Kind::Option, .text = std::string(scope)})});
        for (const rows::Opt& o : row->options) {
          if (!o.required || o.kind == rows::Opt::Kind::Scope) continue;
          args.push_back("--" + o.name);
          args.push_back(o.kind == rows::Opt::Kind::Int ? "1" : o.choices.empty() ? "x" : o.choices.front());
        }
        if (row->body.kind == rows::Body::Kind::Input) args.insert(args.end(), {"-i", body.string()});
        if (row->transfer == rows::Transfer::Download) args.insert(args.end(), {"-o", out.string()});

        std::string line;
        for (const std::string& a : args) line += " '" + a + "'";
        SCOPED_TRACE(line);
        sb().ClearJournal();
        // No --force: a refusal must come before any confirmation.
        const auto r = home.Qrn(args, "\n\n");
        const std::vector<Json> sent = qrn::e2e::PlatformRequests(sb());

        const bool emptyRefused =
            v.typed.empty() && slot.kind == rows::Piece::Kind::Argument && request.method != "GET";
        if (!v.sent || emptyRefused) {
          EXPECT_EQ(r.status, 1);
          EXPECT_EQ(r.err, emptyRefused ? qrn::e2e::kEmptyName : qrn::e2e::DotSegment(v.typed));
          EXPECT_TRUE(sent.empty()) << sent.front().dump();
        } else {
          std::string path = qrn::e2e::ExpandRoot("{" + request.root + "}");
          for (const rows::Piece& p : request.path)
            path += !p.Placeholder() ? p.text : p.Written() == slot.Written() ? *v.sent : benign(p);
          ASSERT_EQ(sent.size(), 1u) << r.err;
          EXPECT_EQ(sent[0]["method"], request.method);
          EXPECT_EQ(sent[0]["path"], path);
        }
        ++checked;
      }
    }
  }
  sb().Reset();
  std::printf("%zu command lines from \"%s\" on checked\n", checked, slice.rows.front()->path.c_str());
}

INSTANTIATE_TEST_SUITE_P(EveryRow, Names, ::testing::Range<size_t>(0, slices().size()));

}  // namespace
