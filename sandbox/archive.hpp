// Archives as the platform serves and takes them: small ZIP and JAR files
// made from a resource's document, large ZIP files generated on the fly
// (any size, constant memory), and the record of an uploaded body (its size
// and SHA-256 taken as it arrives, its bytes only when it is small).
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

// CRC-32 (ISO-HDLC, as in ZIP) of `data`, continuing from `crc`.
uint32_t Crc32(uint32_t crc, std::string_view data);
// The CRC-32 of A followed by B, from the CRC-32 of each and B's length.
uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB);

// SHA-256 taken piece by piece.
class Sha256 {
 public:
  Sha256();
  void Update(std::string_view data);
  std::string HexDigest();  // once, at the end

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};
std::string Sha256Hex(std::string_view data);

struct ZipEntry {
  std::string name;  // "lib1/descriptor.json"; a name ending in "/" is a folder
  std::string data;
};
// A ZIP archive holding the entries uncompressed (stored), in order.
std::string MakeZip(const std::vector<ZipEntry>& entries);

// A ZIP archive of exactly `size` bytes holding one stored file `name` of
// generated (incompressible, repeatable) bytes, written piece by piece.
class GeneratedZip {
 public:
  GeneratedZip(std::string name, uint64_t size);
  // The smallest size for a file name of this length.
  static uint64_t MinimumSize(size_t nameLength);
  uint64_t Size() const { return size_; }
  // Up to `length` bytes from `offset`, appended to `out`.
  void Read(uint64_t offset, size_t length, std::string& out) const;

 private:
  std::string name_;
  uint64_t size_;
  uint64_t dataSize_;
  std::string head_, tail_;  // local header; central directory and its end
};

// An uploaded body as it arrives: counted, hashed, and its first bytes kept.
struct Upload {
  explicit Upload(size_t keep) : keep(keep) {}
  void Feed(std::string_view chunk);
  size_t keep;
  uint64_t size = 0;
  std::string prefix;  // the first `keep` bytes
  Sha256 hash;
  std::string sha256;  // set by Finish()
  void Finish() { sha256 = hash.HexDigest(); }
  bool Whole() const { return prefix.size() == size; }
};

}  // namespace sandbox
