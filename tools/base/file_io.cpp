/*
 * Reads and writes whole files for the commands and keeps an output from replacing an input. UTF-8
 * names reach the system through open_file and utf8_path. Failures come back as Errors naming the
 * file and are not printed here. A write goes to a temporary beside the target, and the target is
 * replaced only after every byte, the flush and the close have succeeded.
 */
#include "base/file_io.h"

#include "base/host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace kmov {

Expected<uint64_t> regular_file_size(const std::string &path) {
    // A folder first: Windows does not open one as a file at all.
    std::error_code code;
    if (std::filesystem::is_directory(utf8_path(path), code))
        return file_error(path, "not a regular file");
    // Opening proves the file can be read, with the system's reason when not; its kind and size
    // are then asked of the filesystem, and anything but a regular file, such as a device or a
    // pipe, is refused.
    FILE *file = open_file(path, "rb");
    if (file == nullptr)
        return file_error(path, std::strerror(errno));
    std::fclose(file);
    const std::filesystem::file_status status = std::filesystem::status(utf8_path(path), code);
    const uintmax_t size = std::filesystem::file_size(utf8_path(path), code);
    if (code || !std::filesystem::is_regular_file(status))
        return file_error(path, "not a regular file");
    return static_cast<uint64_t>(size);
}

Expected<std::vector<uint8_t>> read_whole_file(const std::string &path) {
    std::error_code code;
    if (std::filesystem::is_directory(utf8_path(path), code))
        return file_error(path, std::strerror(EISDIR));
    FILE *in = open_file(path, "rb");
    if (in == nullptr)
        return file_error(path, std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t got;
    // fread returns 0 at the end and on an error alike; ferror tells the two apart. A 150000-byte
    // file comes in as 65536, 65536 and 18928 bytes.
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed)
        return file_error(path, "read error");
    return bytes;
}

Status check_writable(const std::filesystem::path &path) {
    std::filesystem::path folder = path.parent_path();
    // A bare name such as "out.kmv" has no parent, so its folder is the current one.
    if (folder.empty())
        folder = ".";
    std::error_code code;
    int error = 0;
    if (!std::filesystem::exists(folder, code))
        error = ENOENT;
    else if (!std::filesystem::is_directory(folder, code))
        error = ENOTDIR;
    else
        error = folder_write_error(folder);
    if (error != 0)
        return file_error(path_text(path), std::string("cannot create: ") + std::strerror(error));
    return {};
}

Status write_file_atomically(const std::filesystem::path &target, std::span<const uint8_t> bytes,
                             bool executable) {
    const std::string path = path_text(target);
    // The temporary sits in the target's folder, e.g. "movie.kmv.part-4321", so the rename stays
    // within one filesystem and two processes writing the same target use different temporaries.
    const std::string temporary = path + ".part-" + std::to_string(process_id());
    FILE *file = open_file(temporary, "wb");
    if (file == nullptr)
        return file_error(path, std::string("cannot create: ") + std::strerror(errno));
    // An empty span may have no data pointer, which fwrite must not get.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The flush runs even after a short write, and errno is kept before fclose can change it;
    // fclose runs in every case so the handle is released.
    ok = std::fflush(file) == 0 && ok;
    int error = errno;
    ok = std::fclose(file) == 0 && ok;
    std::error_code code;
    if (!ok) {
        std::filesystem::remove(utf8_path(temporary), code);
        return file_error(path, std::string("cannot write: ") + std::strerror(error));
    }
    using std::filesystem::perms;
    const perms mode = executable ? perms::owner_all | perms::group_read | perms::group_exec |
                                        perms::others_read | perms::others_exec
                                  : perms::owner_read | perms::owner_write | perms::group_read |
                                        perms::others_read;
    std::filesystem::permissions(utf8_path(temporary), mode, code);
    // The rename replaces an existing target; when it fails the temporary is removed so nothing is
    // left beside the target.
    std::filesystem::rename(utf8_path(temporary), target, code);
    if (code) {
        std::filesystem::remove(utf8_path(temporary), code);
        return file_error(path, "cannot write: " + code.message());
    }
    return {};
}

Status refuse_output_over_input(const std::vector<std::string> &outputs,
                                const std::vector<std::string> &inputs) {
    for (const std::string &output : outputs) {
        std::error_code code;
        // An output that is not there yet cannot be an input, so it is passed over before
        // equivalent is asked.
        if (output.empty() || !std::filesystem::exists(utf8_path(output), code))
            continue;
        for (const std::string &input : inputs) {
            if (input.empty())
                continue;
            // An input that is missing makes equivalent false, so it passes.
            if (std::filesystem::equivalent(utf8_path(input), utf8_path(output), code))
                return usage_error(output + " is the input " + input +
                                   ": writing it would destroy the input; name another output");
        }
    }
    return {};
}

} // namespace kmov
