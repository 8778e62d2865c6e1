// The file system layer the engine opens every SQLite file through
// (recording_vfs.cc): SQLite's default one, which beside each log the
// engine writes also keeps the record of what the pages it changes held
// before (log_base.h).

#ifndef KAV_PLATFORM_DAO_INTERNAL_RECORDING_VFS_H_
#define KAV_PLATFORM_DAO_INTERNAL_RECORDING_VFS_H_

namespace dao::internal {

// The name to open connections with (sqlite3_open_v2's last argument); the
// layer is registered at the first call.
const char* RecordingVfsName();

// Forgets what this process's merges wrote into the database file
// `database`: from here on the pages a log changes first are read from the
// file.  Called as the engine keeps other processes out again, after they
// may have written the file.
void ForgetMergedPages(const char* database);

}  // namespace dao::internal

#endif  // KAV_PLATFORM_DAO_INTERNAL_RECORDING_VFS_H_
