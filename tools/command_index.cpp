// Build-time tool: prints the command index of qrn (src/qrn/commands.txt).
// Usage: command_index > src/qrn/commands.txt
#include <cstdio>

#include "qrn/doc/doc.hpp"
#include "qrn/root.hpp"

int main() {
  auto root = qrn::commands::BuildRoot();
  const std::string index = qrn::commands::doc::CommandIndex(*root);
  return std::fwrite(index.data(), 1, index.size(), stdout) == index.size() ? 0 : 1;
}
