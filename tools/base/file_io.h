// Whole files in and out for the commands: read at once, written through a
// temporary file so that a failure leaves nothing, and the guard that keeps
// an output from replacing an input.
#ifndef KMOV_TOOLS_BASE_FILE_IO_H
#define KMOV_TOOLS_BASE_FILE_IO_H

#include "base/error.h"
#include "base/host.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kmov {

// The size of a file that can be opened for reading; a folder, or anything
// else that is not a regular file, is refused ("not a regular file"). Errors
// name the file.
Expected<uint64_t> regular_file_size(const std::string &path);

// Reads a whole file; a folder is refused. Errors name the file.
Expected<std::vector<uint8_t>> read_whole_file(const std::string &path);

// Writes `bytes` to a temporary file beside `path`, then renames it into
// place, so that a failure leaves neither a partial file nor the temporary.
// `executable` gives the file mode 0755 (else 0644). Errors name the file.
// A path made from text is made with utf8_path (base/host.h).
Status write_file_atomically(const std::filesystem::path &path, std::span<const uint8_t> bytes,
                             bool executable = false);

// Whether a file can be written at `path`: its folder is there, is a
// folder and takes new files. Checked before long work, so that an output
// that cannot be written is told at once rather than after it; the write
// itself still reports what goes wrong then. Errors name the file, as a
// failed write would ("cannot create: ...").
Status check_writable(const std::filesystem::path &path);

// A usage error when one of `outputs` is the same file as one of `inputs`:
// the same file (device and inode), so that another spelling of the path, a link
// or a hard link counts too. Writing the output would replace the input, so
// a command checks this before it reads anything. Empty names and names
// that are not there (yet) are passed over.
Status refuse_output_over_input(const std::vector<std::string> &outputs,
                                const std::vector<std::string> &inputs);

} // namespace kmov

#endif
