// Files on a POSIX system: descriptors, names passed through as bytes.
#include "host_files.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Windows' code for a failed open: a missing file in an existing folder is
// ERROR_FILE_NOT_FOUND, a path whose folder is missing ERROR_PATH_NOT_FOUND.
uint32_t open_error(const char *name, int error) {
    // Turns a POSIX errno from a failed open into the Windows code that CreateFileA reports; any
    // errno not listed becomes ERROR_INVALID_PARAMETER.
    switch (error) {
    case ENOENT: {
        const char *slash = strrchr(name, '/');
        // With no slash, or only a leading one (as in "data.bin" or "/data.bin"), the folder is
        // the current one or the root, so only the file can be missing.
        if (slash == nullptr || slash == name)
            return ERROR_FILE_NOT_FOUND;
        char folder[4096];
        size_t length = static_cast<size_t>(slash - name);
        // A folder name too long for the buffer is reported as a missing path instead of being
        // stat'ed.
        if (length >= sizeof folder)
            return ERROR_PATH_NOT_FOUND;
        memcpy(folder, name, length);
        folder[length] = 0;
        struct stat info;
        // For "a/b/c.dat" this stats "a/b": if it is a folder, the file alone is missing;
        // otherwise the folder is.
        if (stat(folder, &info) == 0 && S_ISDIR(info.st_mode))
            return ERROR_FILE_NOT_FOUND;
        return ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

} // namespace

int host_file_open_read(const char *name, uint32_t *error) {
    // O_CLOEXEC keeps the descriptor out of any program this process executes.
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = open_error(name, errno);
        return -1;
    }
    struct stat info;
    // POSIX lets a folder be opened read-only, so fstat is what refuses it, as Windows would.
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    return fd;
}

int64_t host_file_read(int fd, void *buffer, uint32_t count) {
    for (;;) {
        ssize_t got = read(fd, buffer, count);
        // A read cut short by a signal before any byte arrived is retried, not reported as a
        // failure.
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

int64_t host_file_seek(int fd, int64_t offset, int whence) {
    return lseek(fd, static_cast<off_t>(offset), whence);
}

int64_t host_file_size(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

void host_file_close(int fd) {
    close(fd);
}

bool host_module_path(std::string *path) {
    char buffer[4096];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length < 0)
        return false;
    // readlink writes no terminator, so its returned length bounds the copy.
    path->assign(buffer, static_cast<size_t>(length));
    return true;
}

FILE *host_fopen(const char *name, const char *mode) {
    return fopen(name, mode);
}
