#include "i18n/i18n.hpp"
#include "pr/pr.hpp"

int main() {
  qrn::pr::Out(qrn::i18n::GetP("misc.version", {{"Version", QRN_VERSION}}) + "\n");
  return 0;
}
