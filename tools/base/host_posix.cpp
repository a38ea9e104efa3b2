// The tools on Linux: see host.h.
#include "host.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kmov {

// Linux names are bytes, so the UTF-8 text goes to fopen as it is.
std::FILE *open_file(const std::string &path, const char *mode) {
    return std::fopen(path.c_str(), mode);
}

std::filesystem::path program_folder() {
    std::error_code code;
    // /proc/self/exe links to the running program; when it cannot be read the folder comes back
    // empty.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", code);
    return code ? std::filesystem::path() : self.parent_path();
}

int folder_write_error(const std::filesystem::path &folder) {
    // Adding an entry to a folder needs both write and search (execute) permission on it; the
    // errno left by access is the reason.
    return access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) != 0;
}

int process_id() {
    return static_cast<int>(getpid());
}

const char *const PLAY_PLAYER_NAME = "Linux";
const char *const PLAY_TEMPLATE_OUTPUT = "play";
const char *const PLAY_PRESET = "native";
const char *const PLAY_REQUIREMENT = "Needs a display (DISPLAY or WAYLAND_DISPLAY).";

// The scale plays no part on Linux. A display variable that is set but empty counts as unset.
std::optional<Error> play_unavailable(int) {
    const char *display = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0'))
        return Error{"no display to play on (neither DISPLAY nor WAYLAND_DISPLAY is set); kmov "
                     "frames and kmov audio extract without one"};
    return std::nullopt;
}

namespace {

// Writes `program` to a new private file in the temporary folder; returns
// its path, or an error.
Expected<std::string> write_temporary_program(const std::vector<uint8_t> &program) {
    const char *folder = std::getenv("TMPDIR");
    std::string path =
        std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/kmov-play-XXXXXX";
    // mkstemp replaces the X's in `path` itself and creates the file with owner-only access, so
    // `path` holds the new name afterwards.
    int fd = mkstemp(path.data());
    if (fd < 0)
        return Error{"cannot make a temporary program in " + path + ": " + std::strerror(errno)};
    size_t written = 0;
    // write may take fewer bytes than asked, so the loop resumes where it stopped; an interrupted
    // call is retried, and a write of nothing or a failed one removes the file.
    while (written < program.size()) {
        ssize_t n = write(fd, program.data() + written, program.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Kept before close and unlink can change errno.
            std::string reason = std::strerror(errno);
            close(fd);
            unlink(path.c_str());
            return Error{"cannot write the temporary program " + path + ": " + reason};
        }
        written += static_cast<size_t>(n);
    }
    // Mode 0700 makes the file runnable by its owner alone.
    if (fchmod(fd, 0700) != 0 || close(fd) != 0) {
        unlink(path.c_str());
        return Error{"cannot finish the temporary program " + path};
    }
    return path;
}

// Runs the program with the window scale set; its exit code (1 when it did
// not exit by itself). Ctrl-C ends the player; kmov waits for it and tidies.
int run_program(const std::string &path, int scale) {
    struct sigaction ignore = {}, old_int = {}, old_quit = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    pid_t child = fork();
    if (child == 0) {
        // Ignored signals stay ignored across exec, so the child restores the old handlers first
        // or Ctrl-C could not stop the player.
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
        setenv("KMOV_PLAYER_SCALE", std::to_string(scale).c_str(), 1);
        execl(path.c_str(), path.c_str(), static_cast<char *>(nullptr));
        std::fprintf(stderr, "kmov play: cannot run the player: %s\n", std::strerror(errno));
        // _exit leaves unflushed the stdio buffers the child copied from the parent.
        _exit(1);
    }
    int status = 0, code = 1;
    if (child > 0) {
        // waitpid is retried when a signal interrupts it; a player ended by a signal gives 1.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    } else {
        std::fprintf(stderr, "kmov play: cannot start the player: %s\n", std::strerror(errno));
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return code;
}

} // namespace

Expected<int> run_temporary_program(const std::vector<uint8_t> &program, int scale) {
    Expected<std::string> temporary = write_temporary_program(program);
    if (!temporary)
        return temporary.error();
    int code = run_program(*temporary, scale);
    // The program is removed whatever its exit code.
    unlink(temporary->c_str());
    return code;
}

} // namespace kmov
