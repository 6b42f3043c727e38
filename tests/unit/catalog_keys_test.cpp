// Every catalog key the code names is in the catalog: an unknown key prints
// the empty text (i18n::Get never fails), so a misspelt or removed key would
// otherwise show only as a blank message in front of a user. The sources are
// read as text: every string literal of a key's form ("error.", "misc.",
// "qrn." and a name) in src and tools, comments included, names a key or a
// family of keys (a row's key, whose ".short", ".long" and option texts the
// tree test checks). Keys the code builds at run time are checked where they
// are built: each such call of i18n::Get or GetP is listed below with the
// test that covers what it can build, and a new one fails here until it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.hpp"

namespace fs = std::filesystem;

namespace {

struct Source {
  std::string path;  // from the source tree's root
  std::string text;
};

std::vector<Source> sources() {
  std::vector<Source> out;
  for (const char* folder : {"src", "tools"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(QRN_SOURCE_DIR) / folder)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      out.push_back({fs::relative(entry.path(), QRN_SOURCE_DIR).generic_string(), text.str()});
    }
  }
  return out;
}

// Whether `name` is a key of the catalog, or the prefix of some ("qrn.dm.admin"
// for the texts of that command, "qrn.profiles." for those built below it).
bool namesKeys(const std::string& name) {
  if (qrn::i18n::Has(name)) return true;
  const std::string prefix = name.ends_with(".") ? name : name + ".";
  for (std::string_view k : qrn::i18n::Keys())
    if (k.starts_with(prefix)) return true;
  return false;
}

TEST(CatalogKeys, EveryKeyTheCodeNamesIsInTheCatalog) {
  const std::regex literal(R"re("((?:error|misc|qrn)\.[^"\s]*)")re");
  std::set<std::string> seen;
  for (const Source& s : sources()) {
    if (s.path.starts_with("src/i18n/")) continue;  // the catalog itself
    for (std::sregex_iterator m(s.text.begin(), s.text.end(), literal), end; m != end; ++m) {
      const std::string name = (*m)[1];
      seen.insert(name);
      EXPECT_TRUE(namesKeys(name)) << s.path << " names \"" << name << "\", which is no key of src/i18n/en.yaml";
    }
  }
  // The scan reads what the code names (else a change of quoting or layout
  // would leave nothing to check).
  for (const char* known : {"error.read_only", "misc.rest_api_success", "misc.delete_warning"})
    EXPECT_TRUE(seen.contains(known)) << known;
}

// The calls that pass the catalog a key made at run time, by file and
// argument, and where what they can make is checked.
const std::map<std::pair<std::string, std::string>, std::string> kBuiltKeys = {
    {{"src/api/progress.cpp", "sent ? \"misc.progress_sent\" : \"misc.progress_received\""}, "literals, above"},
    {{"src/api/progress.cpp", "sent ? \"misc.progress_sent_of\" : \"misc.progress_received_of\""}, "literals, above"},
    {{"src/cmd/cmd.cpp", "c.short_"}, "Tree.EveryCommandAndOptionHasItsTexts"},
    {{"src/cmd/cmd.cpp", "longKey"}, "Tree.EveryCommandAndOptionHasItsTexts"},
    {{"src/cmd/cmd.cpp", "key"}, "Tree.EveryCommandAndOptionHasItsTexts (option texts)"},
    {{"src/cmd/cmd.cpp", "linkKey"}, "Catalog.DocGroupsAndRestLinksBelongToCommands, Tree.RestLinksOnly..."},
    {{"src/qrn/doc/doc.cpp", "*it + \".\" + suffix"}, "Catalog.DocGroupsAndRestLinksBelongToCommands"},
    {{"src/io/yaml_input.cpp", "key"}, "literals passed to refuse(), above; YamlInput.WhatIsRefusedAndWhere"},
};

TEST(CatalogKeys, KeysBuiltAtRunTimeAreCheckedWhereTheyAreBuilt) {
  // i18n::Get( or GetP( and a first argument that is not a plain literal.
  const std::regex call(R"re(i18n::GetP?\(\s*((?:[^"(),]|"[^"]*")+?)\s*[,)])re");
  for (const Source& s : sources()) {
    if (s.path.starts_with("src/i18n/")) continue;
    for (std::sregex_iterator m(s.text.begin(), s.text.end(), call), end; m != end; ++m) {
      const std::string argument = (*m)[1];
      if (std::regex_match(argument, std::regex(R"("[^"]*")"))) continue;
      EXPECT_TRUE(kBuiltKeys.contains({s.path, argument}))
          << s.path << " passes the catalog a key made at run time: " << argument
          << "\n  check every key it can make in a test, and list it in kBuiltKeys";
    }
  }
}

}  // namespace
