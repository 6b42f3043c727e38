// Build-time tool: turns the message catalog (nested YAML mappings of texts)
// into a C++ table sorted by identifier, so lookups are a binary search and the
// program never parses YAML for its messages.
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

void walk(const YAML::Node& node, const std::string& prefix, Entries& out) {
  for (const auto& item : node) {
    const auto key = item.first.as<std::string>();
    if (key.find('.') != std::string::npos) {
      throw std::runtime_error("catalog key holds a '.': " + prefix + key);
    }
    const std::string id = prefix.empty() ? key : prefix + "." + key;
    if (item.second.IsMap()) {
      walk(item.second, id, out);
    } else if (item.second.IsScalar()) {
      out.emplace_back(id, item.second.as<std::string>());
    } else {
      throw std::runtime_error("catalog value is neither a text nor a mapping: " + id);
    }
  }
}

std::string literal(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      r += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      r += buf;
    }
  }
  return r + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: catalog_gen en.yaml out.cpp\n";
    return 2;
  }
  try {
    Entries entries;
    walk(YAML::LoadFile(argv[1]), "", entries);
    std::sort(entries.begin(), entries.end());
    for (size_t i = 1; i < entries.size(); ++i) {
      if (entries[i].first == entries[i - 1].first) {
        throw std::runtime_error("duplicate catalog key: " + entries[i].first);
      }
    }
    std::ofstream out(argv[2]);
    out << "// Generated from en.yaml by catalog_gen; do not edit.\n"
           "#include \"i18n/catalog_table.hpp\"\n"
           "namespace qrn::i18n::detail {\n"
           "constinit const Entry kEntries[] = {\n";
    for (const auto& [k, v] : entries) {
      out << "  {" << literal(k) << ", " << literal(v) << "},\n";
    }
    out << "};\nconst std::size_t kEntryCount = " << entries.size() << ";\n}\n";
    return out.good() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "catalog_gen: " << e.what() << "\n";
    return 1;
  }
}
