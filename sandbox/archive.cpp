/*
 * Builds ZIP archives as byte strings and computes the checksums they need. Entries are stored
 * uncompressed, so sizes are known before a byte is written and a header can precede its data. A
 * small archive is assembled whole in memory. A generated one keeps only its head and tail, and
 * its data is one shared block repeated, so a read at some offset is answered by arithmetic. Its
 * header needs the CRC of data that is never built, which is why CRCs can be combined by length
 * here. An uploaded body is counted and hashed as it passes through.
 */
#include "archive.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace sandbox {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;  // reflected CRC-32

// Entry n is the register after byte n has gone through eight single-bit steps. For n = 128, seven
// shifts leave 1 and the eighth step gives kPolynomial itself. The table is built on the first
// call.
const std::array<uint32_t, 256>& crcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? kPolynomial ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// Combining CRCs: appending n zero bits to a message is a linear map on the
// 32-bit CRC register, so the map for a length is built by squaring the map
// of one bit (32x32 matrices over GF(2), one column per word).
uint32_t matrixTimes(const uint32_t* matrix, uint32_t vector) {
  // XORs together the columns chosen by the set bits of the vector: for 5 (binary 101) these are
  // columns 0 and 2.
  uint32_t sum = 0;
  for (; vector != 0; vector >>= 1, ++matrix)
    if (vector & 1) sum ^= *matrix;
  return sum;
}

// Column n of the square is the map applied to its own column n. The two arrays must be distinct,
// because the source is read until the last column.
void matrixSquare(uint32_t* square, const uint32_t* matrix) {
  for (int n = 0; n < 32; ++n) square[n] = matrixTimes(matrix, matrix[n]);
}

// The DOS time and date every entry carries: 2025-04-01 12:00:00.
constexpr uint16_t kDosTime = 12 << 11;
constexpr uint16_t kDosDate = ((2025 - 1980) << 9) | (4 << 5) | 1;
constexpr uint16_t kUtf8Names = 0x0800;

// ZIP numbers are little-endian whatever the host: put32 of 0x04034b50 writes the bytes 50 4b 03
// 04, which begin with "PK".
void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct Written {
  std::string name;
  uint32_t crc;
  uint32_t size;
  uint32_t offset;
};

// Takes 30 bytes plus the name; MinimumSize counts on that. CRC and sizes stand before the data,
// so the caller must know them already.
std::string localHeader(const std::string& name, uint32_t crc, uint32_t size) {
  std::string h;
  put32(h, 0x04034b50);
  put16(h, 20);  // version needed: 2.0
  put16(h, kUtf8Names);
  put16(h, 0);  // stored
  put16(h, kDosTime);
  put16(h, kDosDate);
  put32(h, crc);
  put32(h, size);  // compressed = uncompressed
  put32(h, size);
  put16(h, static_cast<uint16_t>(name.size()));
  put16(h, 0);  // no extra field
  return h + name;
}

// Writes 46 bytes plus the name for each entry, then the 22-byte end record. The offset is where
// this directory starts, that is, the length of all that precedes it.
std::string centralDirectory(const std::vector<Written>& entries, uint32_t offset) {
  std::string cd;
  for (const Written& e : entries) {
    const bool folder = !e.name.empty() && e.name.back() == '/';
    put32(cd, 0x02014b50);
    put16(cd, (3 << 8) | 20);  // made by: Unix, 2.0
    put16(cd, 20);
    put16(cd, kUtf8Names);
    put16(cd, 0);
    put16(cd, kDosTime);
    put16(cd, kDosDate);
    put32(cd, e.crc);
    put32(cd, e.size);
    put32(cd, e.size);
    put16(cd, static_cast<uint16_t>(e.name.size()));
    put16(cd, 0);  // extra
    put16(cd, 0);  // comment
    put16(cd, 0);  // disk
    put16(cd, 0);  // internal attributes
    // The high 16 bits hold the Unix mode, a directory with 755 or a regular file with 644; 0x10
    // is the DOS directory flag.
    put32(cd, folder ? (040755u << 16) | 0x10 : 0100644u << 16);
    put32(cd, e.offset);
    cd += e.name;
  }
  // Taken before the end record is appended, since the size must cover the entries alone.
  const uint32_t cdSize = static_cast<uint32_t>(cd.size());
  put32(cd, 0x06054b50);
  put16(cd, 0);
  put16(cd, 0);
  put16(cd, static_cast<uint16_t>(entries.size()));
  put16(cd, static_cast<uint16_t>(entries.size()));
  put32(cd, cdSize);
  put32(cd, offset);
  put16(cd, 0);  // no comment
  return cd;
}

constexpr size_t kBlock = 64 * 1024;

// The bytes a generated archive repeats: pseudo-random, so that they do not
// compress, and the same at every start.
const std::string& generatedBlock() {
  static const std::string block = [] {
    std::string b(kBlock, '\0');
    // The state must not start at zero: shifts and XORs would keep it zero, and the whole block
    // with it.
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (char& c : b) {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      c = static_cast<char>(s >> 56);
    }
    return b;
  }();
  return block;
}

}  // namespace

// The register is inverted on entry and again on return, so a result can be passed back in to
// continue: start with 0 and feed the pieces in order.
uint32_t Crc32(uint32_t crc, std::string_view data) {
  const auto& table = crcTable();
  crc = ~crc;
  for (unsigned char c : data) crc = table[(crc ^ c) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
  if (lengthB == 0) return crcA;
  uint32_t even[32], odd[32];
  // A set bit 0 is shifted out and brings in the polynomial; any other bit n just moves to n - 1,
  // so column n is 1 << (n - 1).
  odd[0] = kPolynomial;  // one zero bit
  for (uint32_t n = 1, row = 1; n < 32; ++n, row <<= 1) odd[n] = row;
  matrixSquare(even, odd);  // two zero bits
  matrixSquare(odd, even);  // four
  // Each round squares once more (a byte, two bytes, four...) and applies the
  // map when that bit of the length is set.
  do {
    // For lengthB = 5 the one-byte map and the four-byte map are applied and the two-byte map is
    // skipped. The arrays swap roles because a square cannot be built in place.
    matrixSquare(even, odd);
    if (lengthB & 1) crcA = matrixTimes(even, crcA);
    lengthB >>= 1;
    if (lengthB == 0) break;
    matrixSquare(odd, even);
    if (lengthB & 1) crcA = matrixTimes(odd, crcA);
    lengthB >>= 1;
  } while (lengthB != 0);
  return crcA ^ crcB;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

void Sha256::Update(std::string_view data) { EVP_DigestUpdate(ctx_.get(), data.data(), data.size()); }

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest, &length);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.HexDigest();
}

std::string MakeZip(const std::vector<ZipEntry>& entries) {
  std::string out;
  std::vector<Written> written;
  for (const ZipEntry& e : entries) {
    const uint32_t crc = Crc32(0, e.data);
    // Recorded before the header is appended: out.size() is at this point the offset of the
    // entry's local header.
    written.push_back({e.name, crc, static_cast<uint32_t>(e.data.size()), static_cast<uint32_t>(out.size())});
    out += localHeader(e.name, crc, static_cast<uint32_t>(e.data.size()));
    out += e.data;
  }
  return out + centralDirectory(written, static_cast<uint32_t>(out.size()));
}

// Local header, directory entry and end record, with the name written twice: an 8-byte name gives
// 98 + 16 = 114.
uint64_t GeneratedZip::MinimumSize(size_t nameLength) { return 30 + 46 + 22 + 2 * nameLength; }

GeneratedZip::GeneratedZip(std::string name, uint64_t size) : name_(std::move(name)), size_(size) {
  if (size < MinimumSize(name_.size()) || size > 0xFFFFFFFFull)
    throw std::invalid_argument("a generated archive is between " + std::to_string(MinimumSize(name_.size())) +
                                " bytes and 4 GiB");
  dataSize_ = size - MinimumSize(name_.size());
  // The CRC of whole blocks by doubling, then of the rest.
  const std::string& block = generatedBlock();
  // power is the CRC of 1, 2, 4... blocks, and crc covers those taken so far. As the blocks are
  // identical, their order does not matter: five blocks are one plus four.
  uint32_t crc = 0, power = Crc32(0, block);
  uint64_t powerLength = kBlock;
  for (uint64_t blocks = dataSize_ / kBlock; blocks != 0; blocks >>= 1) {
    if (blocks & 1) crc = Crc32Combine(crc, power, powerLength);
    power = Crc32Combine(power, power, powerLength);
    powerLength *= 2;
  }
  // The data ends with the start of a block, just as Read restarts the block at each multiple of
  // kBlock.
  const size_t rest = dataSize_ % kBlock;
  crc = Crc32Combine(crc, Crc32(0, std::string_view(block).substr(0, rest)), rest);
  head_ = localHeader(name_, crc, static_cast<uint32_t>(dataSize_));
  tail_ = centralDirectory({{name_, crc, static_cast<uint32_t>(dataSize_), 0}},
                           static_cast<uint32_t>(head_.size() + dataSize_));
}

// Each pass copies from one region and moves offset on, so a range may span head, data and tail.
// The end is cut to size_; an offset at or past it appends nothing.
void GeneratedZip::Read(uint64_t offset, size_t length, std::string& out) const {
  const uint64_t end = std::min<uint64_t>(size_, offset + length);
  const std::string& block = generatedBlock();
  const uint64_t dataStart = head_.size(), dataEnd = dataStart + dataSize_;
  while (offset < end) {
    if (offset < dataStart) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(end, dataStart) - offset);
      out.append(head_, static_cast<size_t>(offset), n);
      offset += n;
    } else if (offset < dataEnd) {
      // Data byte 70000 is byte 4464 of the block. A copy stops at the end of the block, of the
      // data or of the request, whichever comes first.
      const uint64_t at = offset - dataStart;
      const size_t inBlock = static_cast<size_t>(at % kBlock);
      const size_t n =
          static_cast<size_t>(std::min<uint64_t>(end - offset, std::min<uint64_t>(kBlock - inBlock, dataEnd - offset)));
      out.append(block, inBlock, n);
      offset += n;
    } else {
      const size_t n = static_cast<size_t>(end - offset);
      out.append(tail_, static_cast<size_t>(offset - dataEnd), n);
      offset += n;
    }
  }
}

// With keep = 10, chunks of 6 and 8 bytes leave a prefix of 10 and a size of 14, so Whole() is
// false.
void Upload::Feed(std::string_view chunk) {
  size += chunk.size();
  hash.Update(chunk);
  if (prefix.size() < keep) prefix.append(chunk.substr(0, keep - prefix.size()));
}

}  // namespace sandbox
