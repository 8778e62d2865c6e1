// The record of what the pages a log changes held before it changed them.
//
// The record is a sequence of batches, one for each commit that changed a
// page for the first time in its log:
//   "KAVB", salt-1 and salt-2 of the log, the number of entries,
//   then per entry the page number and its fingerprint (8 bytes),
//   then a checksum of all of the batch before it (8 bytes);
// every number big-endian.  A batch is written whole, in one write, before
// the commit's last frame goes into the log, so that every committed page
// of the log has its entry; a batch cut off by a crash fails its checksum
// and ends the reading.

#include "platform/dao/internal/log_base.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dao/internal/file_header.h"

namespace dao::internal {

namespace {

constexpr unsigned char kBatchMagic[4] = {'K', 'A', 'V', 'B'};
constexpr size_t kBatchHeaderSize = 16;
constexpr size_t kEntrySize = 12;
constexpr size_t kChecksumSize = 8;
// A batch never holds more entries than a log has pages; this bound only
// keeps a damaged count from asking for memory without end.
constexpr uint32_t kMostEntries = 1u << 24;

// The page-1 header fields that hold no data: [from, to).
constexpr std::pair<size_t, size_t> kNoDataFields[] = {{18, 20}, {24, 28}, {92, 100}};

// SipHash with a key of the engine's own: fingerprints need no secret, only
// a hash in which a changed byte changes the result.
constexpr unsigned char kKey[crypto_shorthash_KEYBYTES] = {'k', 'a', 'v', '-', 'p', 'a', 'g', 'e',
                                                           '-', 'b', 'a', 's', 'e', '-', 'v', '1'};

uint64_t Hash(const unsigned char* bytes, size_t size) {
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, bytes, size, kKey);
  uint64_t value = 0;
  for (const unsigned char byte : out) value = (value << 8) | byte;
  return value;
}

void Put32(std::vector<unsigned char>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(value >> shift));
}

void Put64(std::vector<unsigned char>& out, uint64_t value) {
  Put32(out, static_cast<uint32_t>(value >> 32));
  Put32(out, static_cast<uint32_t>(value));
}

uint64_t BigEndian64(const unsigned char* p) {
  return (uint64_t{BigEndian32(p)} << 32) | BigEndian32(p + 4);
}

}  // namespace

std::string LogBasePath(const std::string& path) { return path + "-base"; }

uint64_t PageFingerprint(uint32_t page_number, const unsigned char* bytes, size_t size) {
  if (page_number != 1 || size < 100) return Hash(bytes, size);
  std::vector<unsigned char> page(bytes, bytes + size);
  for (const auto& [from, to] : kNoDataFields) std::memset(page.data() + from, 0, to - from);
  return Hash(page.data(), page.size());
}

bool AppendBaseEntries(int fd, uint32_t salt1, uint32_t salt2,
                       const std::vector<BaseEntry>& entries) {
  std::vector<unsigned char> batch(kBatchMagic, kBatchMagic + sizeof kBatchMagic);
  batch.reserve(kBatchHeaderSize + entries.size() * kEntrySize + kChecksumSize);
  Put32(batch, salt1);
  Put32(batch, salt2);
  Put32(batch, static_cast<uint32_t>(entries.size()));
  for (const BaseEntry& entry : entries) {
    Put32(batch, entry.page);
    Put64(batch, entry.fingerprint);
  }
  Put64(batch, Hash(batch.data(), batch.size()));
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return false;
  for (size_t put = 0; put < batch.size();) {
    const ssize_t n = ::pwrite(fd, batch.data() + put, batch.size() - put, end + put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    put += static_cast<size_t>(n);
  }
  return true;
}

std::map<uint32_t, std::vector<uint64_t>> ReadBaseEntries(int fd, uint32_t salt1, uint32_t salt2) {
  std::map<uint32_t, std::vector<uint64_t>> out;
  std::vector<unsigned char> batch;
  for (off_t at = 0;;) {
    unsigned char header[kBatchHeaderSize];
    if (!ReadAt(fd, at, header, sizeof header) ||
        std::memcmp(header, kBatchMagic, sizeof kBatchMagic) != 0) {
      break;
    }
    const uint32_t count = BigEndian32(header + 12);
    if (count > kMostEntries) break;
    const size_t size = kBatchHeaderSize + size_t{count} * kEntrySize + kChecksumSize;
    batch.resize(size);
    if (!ReadAt(fd, at, batch.data(), size) ||
        Hash(batch.data(), size - kChecksumSize) !=
            BigEndian64(batch.data() + size - kChecksumSize)) {
      break;
    }
    if (BigEndian32(header + 4) == salt1 && BigEndian32(header + 8) == salt2) {
      for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* entry = batch.data() + kBatchHeaderSize + size_t{i} * kEntrySize;
        out[BigEndian32(entry)].push_back(BigEndian64(entry + 4));
      }
    }
    at += static_cast<off_t>(size);
  }
  return out;
}

}  // namespace dao::internal
