// Reading file headers through descriptors of our own.

#include "platform/dao/internal/file_header.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dao::internal {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // The self-move guard keeps the object from closing the very descriptor it is about to take. The
  // source is left at -1 so it never closes it too.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void FileDescriptor::Close() {
  // Close can be repeated: after the first call the descriptor is -1 and nothing more is closed.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FileDescriptor OpenRegularFile(const std::string& path, int flags, struct stat* status) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
  // writer for ever.  It changes nothing for a regular file.
  FileDescriptor fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  // Anything other than a regular file, such as a directory or FIFO, yields an empty descriptor,
  // and the caller's `status` is left untouched.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (status != nullptr) *status = st;
  return fd;
}

bool ReadAt(int fd, off_t at, void* out, size_t n) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (n > 0) {
    // pread may return fewer bytes than asked for and never moves the file offset. EINTR retries,
    // while end of file (0) or an error fails the whole read.
    const ssize_t got = ::pread(fd, bytes, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    at += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool ReadAt(const std::string& path, off_t at, void* out, size_t n) {
  const FileDescriptor fd = OpenRegularFile(path);
  return fd.valid() && ReadAt(fd.get(), at, out, n);
}

off_t RegularFileSize(const std::string& path) {
  struct stat st;
  // A missing, unreadable or non-regular path reports 0, the same as an empty file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
}

DatabaseHeader::DatabaseHeader(const std::string& path)
    : DatabaseHeader(OpenRegularFile(path).get()) {}

DatabaseHeader::DatabaseHeader(int fd) {
  if (fd < 0) return;
  // A file shorter than kSize stops at end of file with size_ below kSize, and each accessor
  // checks size_ before reading.
  while (size_ < kSize) {
    const ssize_t got = ::pread(fd, bytes_ + size_, kSize - size_, size_);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size_ += static_cast<size_t>(got);
  }
}

bool DatabaseHeader::HasSqliteSignature() const {
  // The comparison spans 16 bytes: the 15 characters plus the literal's terminating NUL.
  return size_ >= 16 && std::memcmp(bytes_, "SQLite format 3", 16) == 0;
}

uint32_t DatabaseHeader::PageSize() const {
  if (size_ < 18) return 0;
  const uint32_t field = (uint32_t{bytes_[16]} << 8) | bytes_[17];
  // The field is big-endian, so bytes 0x10 0x00 give 4096. A 1 stands for 65536, which does not
  // fit in 16 bits. Anything that is not a power of two from 512 to 65536 yields 0.
  const uint32_t size = field == 1 ? 65536 : field;
  return size >= 512 && size <= 65536 && (size & (size - 1)) == 0 ? size : 0;
}

bool DatabaseHeader::SaysWalMode() const {
  return size_ >= 20 && (bytes_[18] == 2 || bytes_[19] == 2);
}

uint32_t DatabaseHeader::PageCount() const {
  // The page count at offset 28 is trusted only where the change counter at 24 equals the copy at
  // 92; otherwise 0 is returned.
  if (size_ < kSize || std::memcmp(bytes_ + 24, bytes_ + 92, 4) != 0) return 0;
  return BigEndian32(bytes_ + 28);
}

std::string DatabaseHeader::SizeFault(off_t size) const {
  if (size_ < kSize) return "it ends within its header";
  const uint32_t page_size = PageSize();
  if (page_size == 0) return "its header gives no page size";
  if (size % page_size != 0) {
    return "it is cut short: it ends within a page, holding " + std::to_string(size) +
           " bytes in pages of " + std::to_string(page_size);
  }
  // With pages of 4096 and a count of 3, a 8192-byte file falls short of 12288. A 10000-byte file
  // fails the earlier check, leaving 1808 bytes. A count of 0 gives an expected size of 0, and a
  // larger file is not a fault.
  const auto expected = static_cast<off_t>(PageCount()) * page_size;
  if (size < expected) {
    return "it is cut short: it holds " + std::to_string(size) + " bytes of the " +
           std::to_string(expected) + " its header gives";
  }
  return {};
}

}  // namespace dao::internal
