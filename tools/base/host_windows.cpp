// The tools on Windows (kmov.exe): see host.h. UTF-8 names become UTF-16 for
// the wide calls, which take any name whatever the system's code page.
#include "host.h"

#include <windows.h>

#include <io.h>
#include <process.h>

namespace kmov {

namespace {

std::wstring wide(const std::string &text) {
    if (text.empty())
        return std::wstring();
    int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

} // namespace

std::FILE *open_file(const std::string &path, const char *mode) {
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

std::filesystem::path program_folder() {
    std::wstring buffer(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size())
        return std::filesystem::path();
    buffer.resize(length);
    return std::filesystem::path(buffer).parent_path();
}

int folder_write_error(const std::filesystem::path &) {
    return 0;
}

bool stderr_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int process_id() {
    return static_cast<int>(GetCurrentProcessId());
}

const char *const PLAY_PLAYER_NAME = "Windows";
const char *const PLAY_TEMPLATE_OUTPUT = "play.exe";
const char *const PLAY_PRESET = "windows";
const char *const PLAY_REQUIREMENT =
    "--scale is the Linux player's; on Windows the window is the movie's size.";

std::optional<Error> play_unavailable(int scale) {
    if (scale != 1)
        return usage_error("--scale is the Linux player's; the Windows player shows the movie "
                           "at its own size");
    return std::nullopt;
}

Expected<int> run_temporary_program(const std::vector<uint8_t> &program, int) {
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH)
        return Error{"cannot find the temporary folder"};
    // A name of its own: the process and a counter, made with CREATE_NEW.
    std::wstring path;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 1000 && file == INVALID_HANDLE_VALUE; attempt++) {
        path = std::wstring(folder) + L"kmov-play-" + std::to_wstring(GetCurrentProcessId()) +
               L"-" + std::to_wstring(attempt) + L".exe";
        file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    const std::string shown = path_text(std::filesystem::path(path));
    if (file == INVALID_HANDLE_VALUE)
        return Error{"cannot make a temporary program " + shown};
    size_t written = 0;
    bool ok = true;
    while (ok && written < program.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(program.size() - written, 1u << 30));
        DWORD done = 0;
        ok = WriteFile(file, program.data() + written, chunk, &done, nullptr) != 0 && done > 0;
        written += done;
    }
    if (CloseHandle(file) == 0 || !ok) {
        DeleteFileW(path.c_str());
        return Error{"cannot write the temporary program " + shown};
    }

    std::wstring command_line = L"\"" + path + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        DeleteFileW(path.c_str());
        return Error{"cannot start the player " + shown};
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The program's image may be held a moment after it has ended.
    for (int attempt = 0; attempt < 50 && !DeleteFileW(path.c_str()); attempt++)
        Sleep(100);
    return static_cast<int>(code);
}

} // namespace kmov
