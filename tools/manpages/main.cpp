// Build-time tool: writes the manual pages of qrn into a folder.
// Usage: manpages <folder>   (writes <folder>/<page>.1)
// The build runs it with HOME in a fresh empty folder (cmake/generate.cmake).
// Pages are reproducible: dated only when SOURCE_DATE_EPOCH is set.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "manpages/manpages.hpp"
#include "pr/pr.hpp"
#include "qrn/doc/doc.hpp"
#include "qrn/root.hpp"

namespace {

namespace fs = std::filesystem;

std::string pageDate() {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr || *epoch == '\0') return {};
  char* end = nullptr;
  const long long seconds = std::strtoll(epoch, &end, 10);
  if (*end != '\0' || seconds < 0) throw std::runtime_error("SOURCE_DATE_EPOCH is not a number of seconds");
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

void writePages(const qrn::commands::doc::DocCommand& tree, const fs::path& folder) {
  fs::create_directories(folder);
  for (const auto& [name, text] : qrn::manpages::Pages(tree, pageDate())) {
    const fs::path file = folder / (name + ".1");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  try {
    auto root = qrn::commands::BuildRoot();
    // The parser adds its own commands (help, completion) when it reads a
    // command line; a hidden command of this tool reads the tree after that.
    auto writer = std::make_unique<qrn::cli::Command>();
    writer->use = "manpages";
    writer->hidden = true;
    const fs::path folder = argv[1];
    writer->run = [folder](qrn::cli::Command& self, const std::vector<std::string>&) {
      writePages(qrn::commands::doc::Walk(*self.Root()), folder);
    };
    root->Add(std::move(writer));
    if (const auto error = qrn::cli::Execute(*root, {"manpages"})) throw std::runtime_error(*error);
  } catch (const qrn::pr::Failure& f) {
    std::fprintf(stderr, "manpages: %s\n", f.message.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "manpages: %s\n", e.what());
    return 1;
  }
  return 0;
}
