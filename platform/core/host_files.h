// The host system's files beneath the KERNEL32 stand-ins, one file per host
// chosen by the build: host_files_posix.cpp (Linux, the browser's file
// system) and host_files_win32.cpp (the subset running on Windows itself,
// inside kmov.exe, which plays movies headless). Not seen by the player.
//
// Names are UTF-8. Descriptors are >= 0. Error codes are Windows' own
// (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ...),
// as CreateFileA reports them. This header includes no <windows.h>, so that
// the Windows host's file can include the real one.
#ifndef KMOV_PLATFORM_HOST_FILES_H
#define KMOV_PLATFORM_HOST_FILES_H

#include <cstdint>
#include <cstdio>
#include <string>

// Opens an existing file for reading in binary. -1 with *error set when it
// cannot be opened; a folder is refused with ERROR_ACCESS_DENIED.
int host_file_open_read(const char *name, uint32_t *error);
// Reads up to `count` bytes: the number read, 0 at the end, -1 on a failure.
int64_t host_file_read(int fd, void *buffer, uint32_t count);
// Moves to `offset` from SEEK_SET, SEEK_CUR or SEEK_END: the new position,
// or -1.
int64_t host_file_seek(int fd, int64_t offset, int whence);
// The file's size in bytes, or -1.
int64_t host_file_size(int fd);
void host_file_close(int fd);
// The running program's path, or false when it cannot be told.
bool host_module_path(std::string *path);
// fopen with a UTF-8 name.
FILE *host_fopen(const char *name, const char *mode);

#endif
