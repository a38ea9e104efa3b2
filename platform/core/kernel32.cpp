// KERNEL32 stand-ins: files over the host's descriptors (host_files.h), the
// last-error code, the running program's path, Sleep.
#include "backend.h"
#include "core.h"
#include "host_files.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <unordered_set>

namespace {

thread_local DWORD last_error = 0;
const char *module_path = nullptr; // stands in for the program's path when set

// A file handle: a heap record so that a handle is never confused with a
// descriptor number (0 is a valid descriptor, a null HANDLE is not a file).
// Open records are listed, so that a closed or foreign handle is recognised
// without reading memory it no longer owns.
// A record of the memory file has no descriptor (fd -1): its bytes and the
// read position stand in.
struct FileRecord {
    unsigned magic;
    int fd;
    const uint8_t *data;
    size_t size;
    size_t position;
};

struct MemoryFile {
    std::string name;
    const uint8_t *data = nullptr;
    size_t size = 0;
};
MemoryFile memory_file;
constexpr unsigned FILE_MAGIC = 0x6b46696cu;

std::unordered_set<FileRecord *> &live_files() {
    static std::unordered_set<FileRecord *> files;
    return files;
}

FileRecord *file_record(HANDLE handle) {
    FileRecord *record = static_cast<FileRecord *>(handle);
    if (record == nullptr || live_files().count(record) == 0)
        return nullptr;
    return record->magic == FILE_MAGIC ? record : nullptr;
}

} // namespace

void platform_set_error(DWORD code) {
    last_error = code;
}

void platform_set_module_path(const char *path) {
    module_path = path;
}

void platform_set_memory_file(const char *name, const uint8_t *data, size_t size) {
    memory_file.name = data != nullptr && name != nullptr ? name : "";
    memory_file.data = data;
    memory_file.size = data != nullptr ? size : 0;
}

DWORD GetLastError(void) {
    return last_error;
}

void SetLastError(DWORD code) {
    last_error = code;
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD attributes, HANDLE template_file) {
    (void)share;
    (void)security;
    (void)attributes;
    (void)template_file;
    if (name == nullptr || access != GENERIC_READ || disposition != OPEN_EXISTING) {
        last_error = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    if (memory_file.data != nullptr && memory_file.name == name) {
        FileRecord *record = static_cast<FileRecord *>(malloc(sizeof(FileRecord)));
        if (record == nullptr) {
            last_error = ERROR_NOT_ENOUGH_MEMORY;
            return INVALID_HANDLE_VALUE;
        }
        *record = {FILE_MAGIC, -1, memory_file.data, memory_file.size, 0};
        live_files().insert(record);
        last_error = ERROR_SUCCESS;
        return record;
    }
    uint32_t error = 0;
    int fd = host_file_open_read(name, &error);
    if (fd < 0) {
        last_error = error;
        return INVALID_HANDLE_VALUE;
    }
    FileRecord *record = static_cast<FileRecord *>(malloc(sizeof(FileRecord)));
    if (record == nullptr) {
        host_file_close(fd);
        last_error = ERROR_NOT_ENOUGH_MEMORY;
        return INVALID_HANDLE_VALUE;
    }
    *record = {FILE_MAGIC, fd, nullptr, 0, 0};
    live_files().insert(record);
    last_error = ERROR_SUCCESS;
    return record;
}

// The wide name in the system's UTF-8, the bytes GetModuleFileNameW escaped
// restored, so that the name it gave opens again.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD attributes, HANDLE template_file) {
    if (name == nullptr) {
        last_error = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(platform_utf8_from_wide(name, 1).c_str(), access, share, security,
                       disposition, attributes, template_file);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD count_read,
              LPOVERLAPPED overlapped) {
    (void)overlapped;
    if (count_read != nullptr)
        *count_read = 0;
    FileRecord *record = file_record(file);
    if (record == nullptr) {
        last_error = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (record->fd < 0) {
        size_t left = record->size - std::min(record->position, record->size);
        DWORD got = static_cast<DWORD>(std::min<size_t>(count, left));
        if (got > 0)
            memcpy(buffer, record->data + record->position, got);
        record->position += got;
        if (count_read != nullptr)
            *count_read = got;
        return TRUE;
    }
    // Like ReadFile on a disk file, keep reading until the count is met or
    // the end of the file is reached.
    DWORD total = 0;
    while (total < count) {
        int64_t got =
            host_file_read(record->fd, static_cast<char *>(buffer) + total, count - total);
        if (got < 0) {
            if (count_read != nullptr)
                *count_read = total;
            last_error = ERROR_READ_FAULT;
            return FALSE;
        }
        if (got == 0)
            break;
        total += static_cast<DWORD>(got);
    }
    if (count_read != nullptr)
        *count_read = total;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD method) {
    FileRecord *record = file_record(file);
    if (record == nullptr) {
        last_error = ERROR_INVALID_HANDLE;
        return INVALID_SET_FILE_POINTER;
    }
    int64_t offset = distance;
    if (distance_high != nullptr)
        offset = static_cast<int64_t>(
            (static_cast<uint64_t>(static_cast<uint32_t>(*distance_high)) << 32) |
            static_cast<uint32_t>(distance));
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    if (method > FILE_END) {
        last_error = ERROR_INVALID_PARAMETER;
        return INVALID_SET_FILE_POINTER;
    }
    if (record->fd < 0) {
        // As a disk file: a position past the end is allowed, reads there
        // give nothing.
        int64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<int64_t>(record->position)
                                            : static_cast<int64_t>(record->size);
        if (base + offset < 0) {
            last_error = ERROR_NEGATIVE_SEEK;
            return INVALID_SET_FILE_POINTER;
        }
        record->position = static_cast<size_t>(base + offset);
        if (distance_high != nullptr)
            *distance_high = static_cast<LONG>(static_cast<uint64_t>(record->position) >> 32);
        last_error = ERROR_SUCCESS;
        return static_cast<DWORD>(record->position);
    }
    int64_t base = whence == SEEK_SET ? 0 : host_file_seek(record->fd, 0, whence);
    if (base + offset < 0) {
        last_error = ERROR_NEGATIVE_SEEK;
        return INVALID_SET_FILE_POINTER;
    }
    int64_t now = host_file_seek(record->fd, base + offset, SEEK_SET);
    if (now < 0) {
        last_error = ERROR_INVALID_PARAMETER;
        return INVALID_SET_FILE_POINTER;
    }
    if (distance_high != nullptr)
        *distance_high = static_cast<LONG>(static_cast<uint64_t>(now) >> 32);
    last_error = ERROR_SUCCESS;
    return static_cast<DWORD>(now);
}

DWORD GetFileSize(HANDLE file, LPDWORD size_high) {
    FileRecord *record = file_record(file);
    int64_t length = record == nullptr ? -1
                     : record->fd < 0  ? static_cast<int64_t>(record->size)
                                       : host_file_size(record->fd);
    if (length < 0) {
        last_error = ERROR_INVALID_HANDLE;
        return INVALID_FILE_SIZE;
    }
    uint64_t size = static_cast<uint64_t>(length);
    if (size_high != nullptr)
        *size_high = static_cast<DWORD>(size >> 32);
    last_error = ERROR_SUCCESS;
    return static_cast<DWORD>(size);
}

BOOL CloseHandle(HANDLE object) {
    FileRecord *record = file_record(object);
    if (record == nullptr) {
        last_error = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (record->fd >= 0)
        host_file_close(record->fd);
    live_files().erase(record);
    record->magic = 0;
    free(record);
    return TRUE;
}

namespace {

// The running program's path in the system's bytes, or false.
bool module_file_name(std::string *path) {
    if (module_path != nullptr) {
        *path = module_path;
        return true;
    }
    return host_module_path(path);
}

// As on Windows: a path that does not fit is cut to size - 1 units plus the
// terminator, and the result is size with ERROR_INSUFFICIENT_BUFFER.
template <typename Unit>
DWORD copy_module_name(const Unit *path, size_t length, Unit *buffer, DWORD size) {
    if (length >= size) {
        memcpy(buffer, path, (size - 1) * sizeof(Unit));
        buffer[size - 1] = 0;
        last_error = ERROR_INSUFFICIENT_BUFFER;
        return size;
    }
    memcpy(buffer, path, length * sizeof(Unit));
    buffer[length] = 0;
    last_error = ERROR_SUCCESS;
    return static_cast<DWORD>(length);
}

} // namespace

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    (void)module;
    if (buffer == nullptr || size == 0) {
        last_error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    std::string path;
    if (!module_file_name(&path)) {
        last_error = ERROR_FILE_NOT_FOUND;
        buffer[0] = 0;
        return 0;
    }
    return copy_module_name(path.data(), path.size(), buffer, size);
}

// The path as UTF-16; bytes of it that are not UTF-8 come as the lone
// surrogates that CreateFileW and _wfopen turn back into them.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    (void)module;
    if (buffer == nullptr || size == 0) {
        last_error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    std::string path;
    if (!module_file_name(&path)) {
        last_error = ERROR_FILE_NOT_FOUND;
        buffer[0] = 0;
        return 0;
    }
    std::u16string wide = platform_wide_from_utf8(path.c_str(), 1);
    return copy_module_name(wide.data(), wide.size(), buffer, size);
}

LANGID GetUserDefaultUILanguage(void) {
    // The primary language with the default sublanguage (SUBLANG_DEFAULT, 1).
    return (LANGID)(backend_ui_language() | (1 << 10));
}

void Sleep(DWORD milliseconds) {
    backend_sleep(milliseconds);
}
