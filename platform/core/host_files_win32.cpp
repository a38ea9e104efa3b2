// Files on Windows itself (the subset inside kmov.exe): UTF-8 names turned
// into UTF-16 for the C runtime's wide calls, which take any name whatever
// the system's code page; descriptors opened in binary; 64-bit offsets.
#include "host_files.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

namespace {

std::wstring wide(const char *utf8) {
    // With a length of -1, the first call returns the size including the terminator, or 0 when the
    // conversion fails.
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), length);
    // Drops the terminator counted by the -1 length; an empty name and a failed conversion both
    // leave an empty string.
    out.resize(static_cast<size_t>(length - 1));
    return out;
}

} // namespace

int host_file_open_read(const char *name, uint32_t *error) {
    const std::wstring path = wide(name);
    // An empty name is refused here with ERROR_FILE_NOT_FOUND, without calling the runtime.
    if (path.empty()) {
        *error = ERROR_FILE_NOT_FOUND;
        return -1;
    }
    // The runtime keeps the system's own code for a failed open.
    _doserrno = 0;
    int fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        DWORD code = static_cast<DWORD>(_doserrno);
        *error = code != 0 ? code : ERROR_ACCESS_DENIED;
        return -1;
    }
    struct _stati64 info;
    // _fstati64 gives a 64-bit size; a folder is refused with ERROR_ACCESS_DENIED, as the header
    // promises.
    if (_fstati64(fd, &info) != 0 || (info.st_mode & _S_IFDIR) != 0) {
        _close(fd);
        *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    return fd;
}

int64_t host_file_read(int fd, void *buffer, uint32_t count) {
    return _read(fd, buffer, count);
}

int64_t host_file_seek(int fd, int64_t offset, int whence) {
    // _lseeki64 takes and returns 64-bit offsets, so positions past 2 GiB are kept.
    return _lseeki64(fd, offset, whence);
}

int64_t host_file_size(int fd) {
    struct _stati64 info;
    return _fstati64(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

void host_file_close(int fd) {
    _close(fd);
}

bool host_module_path(std::string *path) {
    // 32768 units holds the longest extended-length Windows path.
    std::wstring buffer(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A result equal to the buffer size means the name was cut short, so it is refused.
    if (length == 0 || length >= buffer.size())
        return false;
    // The first call asks for the UTF-8 size and the second fills the string; the length excludes
    // the terminator, so none is stored.
    int size = WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(length), nullptr, 0,
                                   nullptr, nullptr);
    path->assign(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(length), path->data(), size,
                        nullptr, nullptr);
    return true;
}

FILE *host_fopen(const char *name, const char *mode) {
    const std::wstring path = wide(name), how = wide(mode);
    // An empty name fails with ENOENT, as fopen would on a missing file; the mode is widened too.
    if (path.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    return _wfopen(path.c_str(), how.c_str());
}
