/*
 * Gives each GoogleTest test a scratch folder and supplies byte fixtures the tests share. A
 * TestFolders listener, registered during static initialisation, makes a folder as each test
 * starts, publishes it in KMOV_TEST_FOLDER for death-test children, and removes or keeps it as the
 * test ends; test_folder and every TempFile draw on it, with one program-wide folder outside
 * tests. The rest are standalone helpers: FNV-1a checksums, counting bytes, a fake PE template and
 * signature, a palette, file reading and running a shell command.
 */
#include "test_support.h"

#include "app/startup_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace kmov::test {

namespace {

namespace fs = std::filesystem;

// The variable that hands a test's folder to a death test's child that is
// started as a new process (it runs the test's start again).
constexpr const char *FOLDER_VARIABLE = "KMOV_TEST_FOLDER";

void set_folder_variable(const fs::path &folder) {
#ifdef _WIN32
    _putenv_s(FOLDER_VARIABLE, folder.string().c_str());
#else
    if (folder.empty())
        unsetenv(FOLDER_VARIABLE);
    else
        setenv(FOLDER_VARIABLE, folder.c_str(), 1);
#endif
}

// A test's name as a folder name: letters, digits, '.', '-' and '_' kept,
// anything else (the '/' of parameterised tests) as '_', at most 80 long.
std::string folder_label(const std::string &name) {
    std::string label;
    // Truncates first, then maps: "Suite/Param.Case/0" becomes "Suite_Param.Case_0".
    for (char c : name.substr(0, 80))
        label += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
    return label;
}

// Makes a new folder STEM-NUMBER in `parent` and returns its path.
fs::path make_unique_folder(const fs::path &parent, const std::string &stem) {
    static std::mt19937_64 random(std::random_device{}());
    // create_directory reports false for a name already taken, so a clash just draws a new number
    // below 10^9; after 100 failures it throws. The generator is seeded once per process.
    for (int attempt = 0; attempt < 100; attempt++) {
        fs::path folder = parent / (stem + "-" + std::to_string(random() % 1000000000));
        std::error_code code;
        if (fs::create_directory(folder, code))
            return folder;
    }
    throw std::runtime_error("cannot create a folder in " + parent.string());
}

// Removes a finished test's (or program's) folder, or keeps it and says where.
void finish_folder(const fs::path &folder, bool failed) {
    if (failed) {
        std::fprintf(stderr, "kmov-test: kept %s\n", folder.string().c_str());
        return;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Gives each test its folder as it starts and takes it away as it ends.
class TestFolders : public testing::EmptyTestEventListener {
  public:
    // Outside any test the program folder is made on first use and reused afterwards.
    const fs::path &current() {
        if (!test_.empty())
            return test_;
        if (program_.empty())
            program_ = make_unique_folder(fs::temp_directory_path(), "kmov-test-program");
        return program_;
    }

    void OnTestStart(const testing::TestInfo &test) override {
        const char *parent = std::getenv(FOLDER_VARIABLE);
        // A death-test child that finds the variable works in its parent's folder without owning
        // it, so only the parent removes it.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty() && parent != nullptr && *parent) {
            test_ = parent; // the parent removes it
            owned_ = false;
            return;
        }
        test_ = make_unique_folder(
            fs::temp_directory_path(),
            "kmov-test-" + folder_label(std::string(test.test_suite_name()) + "." + test.name()));
        owned_ = true;
        // Publishing the folder before the test body runs lets a child started as a new process
        // find it.
        set_folder_variable(test_);
    }

    void OnTestEnd(const testing::TestInfo &test) override {
        if (owned_) {
            finish_folder(test_, test.result()->Failed());
            set_folder_variable({});
        }
        // Clearing test_ sends later current() calls back to the program folder.
        test_.clear();
    }

    void OnTestProgramEnd(const testing::UnitTest &unit) override {
        if (!program_.empty())
            finish_folder(program_, unit.Failed());
    }

  private:
    fs::path test_; // the running test's folder
    bool owned_ = false;
    fs::path program_; // for what is made outside any test
};

TestFolders &test_folders() {
    // GoogleTest owns its listeners and deletes them at its end.
    static TestFolders *folders = [] {
        auto *made = new TestFolders;
        testing::UnitTest::GetInstance()->listeners().Append(made);
        return made;
    }();
    return *folders;
}
// Listening from the start, before the first test begins.
[[maybe_unused]] const bool listening = (test_folders(), true);

} // namespace

const std::filesystem::path &test_folder() {
    return test_folders().current();
}

// Each TempFile gets its own file-N folder, so two files of the same name never clash.
TempFile::TempFile(const std::string &name)
    : folder_(make_unique_folder(test_folder(), "file")), path_(folder_ / name) {}

TempFile::TempFile(const std::string &name, const std::vector<uint8_t> &bytes) : TempFile(name) {
    write(bytes);
}

TempFile::~TempFile() {
    // HasFailure looks at the running test's failures so far, so the file outlives its object once
    // the test has failed.
    if (testing::Test::HasFailure())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void TempFile::write(const std::vector<uint8_t> &bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<long>(bytes.size()));
    // A failed open or write both show here; an existing file is truncated first.
    if (!out)
        throw std::runtime_error("cannot write " + path_.string());
}

std::string checksum(const void *data, size_t size, int digits) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; i++)
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    std::string text(16, '0');
    // Digits are filled from the right, lowest nibble last; substr keeps the last `digits`, so 8
    // gives the low 32 bits.
    for (int i = 15; i >= 0; i--, hash >>= 4)
        text[static_cast<size_t>(i)] = "0123456789abcdef"[hash & 15];
    return text.substr(static_cast<size_t>(16 - digits));
}

std::vector<uint8_t> counting_bytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; i++)
        bytes[i] = static_cast<uint8_t>(i % 251);
    return bytes;
}

namespace {
void put_le(std::vector<uint8_t> &bytes, size_t at, uint32_t value, int width) {
    for (int i = 0; i < width; i++)
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}
} // namespace

std::vector<uint8_t> fake_pe_template(size_t size, bool plus) {
    std::vector<uint8_t> bytes = counting_bytes(size);
    // Anything ending before the block's end throws; the zero fill then clears the header area,
    // the marker's place and the block.
    if (size < 0x300 + STARTUP_MARKER_SIZE + STARTUP_BLOCK_SIZE)
        throw std::invalid_argument("fake_pe_template: too small for its block");
    std::fill(bytes.begin(), bytes.begin() + 0x300 + STARTUP_MARKER_SIZE + STARTUP_BLOCK_SIZE, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    put_le(bytes, 0x3C, 0x80, 4);
    std::memcpy(bytes.data() + 0x80, "PE\0\0", 4);
    const size_t optional = 0x80 + 24;
    // 0xF0 and 0xE0 are the PE32+ and PE32 optional header sizes; NumberOfRvaAndSizes lies at 108
    // or 92 within them.
    put_le(bytes, 0x80 + 4 + 16, plus ? 0xF0 : 0xE0, 2); // SizeOfOptionalHeader
    put_le(bytes, optional, plus ? 0x20B : 0x10B, 2);
    put_le(bytes, optional + (plus ? 108 : 92), 16, 4); // NumberOfRvaAndSizes
    std::memcpy(bytes.data() + 0x300, STARTUP_MARKER, STARTUP_MARKER_SIZE);
    return bytes;
}

void fake_sign(std::vector<uint8_t> &program, size_t entry, size_t table) {
    // Rounds the size up to 8, so 1050 becomes 1056; that padded size is the table's offset
    // written at `entry`, its length goes at entry + 4, and the table bytes cycle 0x30 to 0x36.
    program.resize((program.size() + 7) / 8 * 8, 0);
    put_le(program, entry, static_cast<uint32_t>(program.size()), 4);
    put_le(program, entry + 4, static_cast<uint32_t>(table), 4);
    for (size_t i = 0; i < table; i++)
        program.push_back(static_cast<uint8_t>(0x30 + i % 7));
}

Palette test_palette() {
    Palette palette;
    for (size_t i = 0; i < palette.size(); i++)
        palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                      static_cast<uint8_t>((i * 7) % 256)};
    return palette;
}

std::vector<uint8_t> read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#ifndef _WIN32
ProgramRun run_program(const std::string &command_line) {
    TempFile err_file("stderr");
    // stderr goes to a TempFile and stdin reads /dev/null, so the command cannot wait on input;
    // stdout is read through the pipe until it closes.
    std::string command = command_line + " 2>" + err_file.path().string() + " </dev/null";
    ProgramRun run;
    FILE *pipe = popen(command.c_str(), "r");
    // If popen fails, status stays -1 and both outputs stay empty.
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, got);
    int status = pclose(pipe);
    // A command ended by a signal reports -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::vector<uint8_t> err = read_file(err_file.path());
    run.err.assign(err.begin(), err.end());
    return run;
}
#endif

} // namespace kmov::test
