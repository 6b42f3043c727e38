#pragma once
// SHA-256 (FIPS 180-4), for fingerprints of secrets that must be recognised
// again without being kept: the digest tells whether a stored credential is
// still the one a cached value was made for.
#include <string>
#include <string_view>

namespace qrn::utils {

// The SHA-256 digest of `data` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

}  // namespace qrn::utils
