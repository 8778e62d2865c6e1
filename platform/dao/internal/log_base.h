// The record the engine keeps beside a log it writes ("-base", log_base.cc):
// for every page the log changes, a fingerprint of the page as the log's
// writer found it in the file.  With it, a log the engine left can be
// shown to lose nothing when it is played into the file as it stands.

#ifndef KAV_PLATFORM_DAO_INTERNAL_LOG_BASE_H_
#define KAV_PLATFORM_DAO_INTERNAL_LOG_BASE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dao::internal {

// The name of the record kept beside the log of the database `path`.
std::string LogBasePath(const std::string& path);

// A fingerprint of page `page_number`, `size` bytes at `bytes`.  On the first
// page, the header's fields that hold no data are left out: the journal
// mode bytes (18 and 19), the change counter (24), the number it is valid
// for (92) and the SQLite version that wrote it (96); every program
// changes them on its own.
uint64_t PageFingerprint(uint32_t page_number, const unsigned char* bytes, size_t size);

// One entry of the record: page `page` held `fingerprint` before the log
// whose salts are `salt1`, `salt2` first changed it.
struct BaseEntry {
  uint32_t page = 0;
  uint64_t fingerprint = 0;
};

// Appends to the record open as `fd` the entries of one commit of the log
// with salts `salt1`, `salt2`, in one write, with a checksum that shows a
// batch cut off by a crash for what it is.  False on a write that fails,
// with errno set.
bool AppendBaseEntries(int fd, uint32_t salt1, uint32_t salt2,
                       const std::vector<BaseEntry>& entries);

// Every entry of the record open as `fd` for the log with salts `salt1`,
// `salt2`: the fingerprints recorded for each page.  Reading stops at the
// first batch whose checksum does not hold.
std::map<uint32_t, std::vector<uint64_t>> ReadBaseEntries(int fd, uint32_t salt1, uint32_t salt2);

}  // namespace dao::internal

#endif  // KAV_PLATFORM_DAO_INTERNAL_LOG_BASE_H_
