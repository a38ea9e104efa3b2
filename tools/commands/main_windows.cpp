// kmov.exe's entry point: the wide command line turned into UTF-8, the
// console set to show it, and the file dropped on kmov.exe in Explorer
// made into a program.
#include "base/host.h"
#include "commands/kmov_main.h"

#include <windows.h>

#include <conio.h>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t *text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

// The console's output code page before kmov set UTF-8: the console may be
// a command prompt's, which goes on after kmov.
UINT console_code_page = 0;
void restore_console() {
    if (console_code_page != 0)
        SetConsoleOutputCP(console_code_page);
}

void prepare_console() {
    // Output is the same bytes as on Linux: UTF-8, lines ended by "\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (kmov::stderr_is_terminal() && GetConsoleOutputCP() != CP_UTF8) {
        console_code_page = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
        std::atexit(restore_console);
    }
}

// Waits for a key in the console window, or for a byte (or the end) of
// standard input when that is not the console.
void wait_for_key() {
    std::fputs("Press a key to close this window.\n", stderr);
    std::fflush(stderr);
    DWORD mode = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (GetConsoleMode(input, &mode)) {
        FlushConsoleInputBuffer(input);
        _getch();
    } else {
        char byte;
        DWORD got = 0;
        ReadFile(input, &byte, 1, &got, nullptr);
    }
}

// A file dropped on kmov.exe: Explorer starts it with the file's path alone.
// The program is made beside the file, named after it, with kmov make's
// defaults; the console window stays until a key is pressed, so that the
// outcome can be read, also after an error.
bool is_dropped_file(const std::vector<std::string> &arguments) {
    if (arguments.size() != 1 || arguments[0].empty() || arguments[0][0] == '-' ||
        kmov::is_command_name(arguments[0]))
        return false;
    std::error_code code;
    return std::filesystem::exists(kmov::utf8_path(arguments[0]), code);
}

int make_dropped(const std::string &file) {
    const std::filesystem::path input = kmov::utf8_path(file);
    std::filesystem::path output = input;
    output.replace_extension(".exe");
    const std::string out = kmov::path_text(output);
    std::fprintf(stderr, "kmov: making %s from %s\n", out.c_str(), file.c_str());
    std::fflush(stderr);
    int code = kmov::kmov_main({"make", file, "-o", out});
    if (code == 0)
        std::fprintf(stderr, "kmov: made %s\n", out.c_str());
    wait_for_key();
    return code;
}

} // namespace

int wmain(int argc, wchar_t **argv) {
    prepare_console();
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; i++)
        arguments.push_back(utf8(argv[i]));
    if (is_dropped_file(arguments))
        return make_dropped(arguments[0]);
    return kmov::kmov_main(arguments);
}
