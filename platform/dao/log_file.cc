// Reading a log as SQLite's recovery reads it (walIndexRecover in wal.c),
// so that what the engine judges is what SQLite would play.
//
// A log is a 32-byte header (magic number, version, page size, checkpoint
// sequence, salt-1, salt-2, checksum), then frames of a 24-byte header
// (page number, the database's size after a commit or 0, the salts, the
// checksum) and a page.  A frame counts while it carries the header's
// salts, a page number and the checksum that runs on from the frame before
// over its header's first 8 bytes and its page; the frames up to the last
// commit among them are the ones SQLite plays.

#include "platform/dao/internal/log_file.h"

#include <sys/stat.h>

#include <utility>

#include "platform/dao/internal/file_header.h"
#include "platform/dao/internal/log_base.h"

namespace dao::internal {

namespace {

constexpr uint32_t kWalMagic = 0x377f0682;  // the lowest bit: big-endian checksums
constexpr uint32_t kWalVersion = 3007000;
constexpr off_t kWalHeaderSize = 32;
constexpr off_t kFrameHeaderSize = 24;

// The log's checksum of the bytes at `bytes` (a multiple of 8), run on from
// `s1`, `s2`, reading 32-bit words in the byte order the magic number gives.
void Checksum(const unsigned char* bytes, size_t size, bool big_endian, uint32_t& s1,
              uint32_t& s2) {
  auto word = [&](size_t at) {
    const unsigned char* p = bytes + at;
    return big_endian ? BigEndian32(p)
                      : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) |
                            uint32_t{p[0]};
  };
  for (size_t at = 0; at + 8 <= size; at += 8) {
    s1 += word(at) + s2;
    s2 += word(at + 4) + s1;
  }
}

bool PowerOfTwoIn(uint32_t value, uint32_t low, uint32_t high) {
  return value >= low && value <= high && (value & (value - 1)) == 0;
}

}  // namespace

bool ReadLogFile(int fd, LogFile& out) {
  out = LogFile{};
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_size <= kWalHeaderSize) return true;  // SQLite reads no header: an empty log
  unsigned char header[kWalHeaderSize];
  if (!ReadAt(fd, 0, header, sizeof header)) return false;
  const uint32_t magic = BigEndian32(header);
  const uint32_t page_size = BigEndian32(header + 8);
  if ((magic & ~1u) != kWalMagic || !PowerOfTwoIn(page_size, 512, 65536)) return true;
  const bool big_endian = (magic & 1) != 0;
  uint32_t s1 = 0, s2 = 0;
  Checksum(header, 24, big_endian, s1, s2);
  if (s1 != BigEndian32(header + 24) || s2 != BigEndian32(header + 28)) return true;
  if (BigEndian32(header + 4) != kWalVersion) {
    out.unknown_version = true;
    return true;
  }
  out.valid = true;
  out.page_size = page_size;
  out.salt1 = BigEndian32(header + 16);
  out.salt2 = BigEndian32(header + 20);

  const off_t frame_size = kFrameHeaderSize + page_size;
  const off_t frames = (st.st_size - kWalHeaderSize) / frame_size;
  std::vector<unsigned char> frame(static_cast<size_t>(frame_size));
  // The frames since the last commit, which count only once one follows.
  std::vector<std::pair<uint32_t, uint64_t>> uncommitted;
  for (off_t i = 0; i < frames; ++i) {
    if (!ReadAt(fd, kWalHeaderSize + i * frame_size, frame.data(), frame.size())) return false;
    const unsigned char* page = frame.data() + kFrameHeaderSize;
    const uint32_t page_number = BigEndian32(frame.data());
    if (BigEndian32(frame.data() + 8) != out.salt1 || BigEndian32(frame.data() + 12) != out.salt2 ||
        page_number == 0) {
      break;
    }
    Checksum(frame.data(), 8, big_endian, s1, s2);
    Checksum(page, page_size, big_endian, s1, s2);
    if (s1 != BigEndian32(frame.data() + 16) || s2 != BigEndian32(frame.data() + 20)) break;
    uncommitted.emplace_back(page_number, PageFingerprint(page_number, page, page_size));
    if (const uint32_t pages_after = BigEndian32(frame.data() + 4); pages_after != 0) {
      for (const auto& [number, fingerprint] : uncommitted) {
        out.versions[number].push_back(fingerprint);
      }
      uncommitted.clear();
      out.pages_after = pages_after;
      out.frames = static_cast<uint64_t>(i) + 1;
    }
  }
  return true;
}

uint32_t CommitSizeAtFrame(const std::string& wal, uint32_t page_size, uint64_t frame) {
  unsigned char header[kFrameHeaderSize];
  if (frame == 0 ||
      !ReadAt(wal, kWalHeaderSize + static_cast<off_t>(frame - 1) * (kFrameHeaderSize + page_size),
              header, sizeof header)) {
    return 0;
  }
  return BigEndian32(header + 4);
}

uint64_t MostPagesAfterMerge(uint64_t file_size, uint64_t frames, uint32_t page_size) {
  return (file_size + 65536) / page_size + frames;
}

}  // namespace dao::internal
