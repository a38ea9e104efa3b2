// fatal_error: one box titled "Error", exit code 1, a second call while the
// box is up returns, and formatting never leaves the buffer.
#include "app/fatal_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "headless.h"

#include <cstring>
#include <string>

using testing::HasSubstr;

namespace {

void second_failure_while_the_box_is_up(const HeadlessMessageBox &) {
    fatal_error("second %d", 2);
    // Reaching this line means the second call returned.
    fprintf(stderr, "second call returned; boxes %zu\n", headless_message_boxes().size());
}

TEST(FatalErrorDeath, ShowsOneBoxAndExitsWithCodeOne) {
    EXPECT_EXIT(fatal_error("CreateDIBSection %d", 8), testing::ExitedWithCode(1),
                HasSubstr("MessageBoxA [Error] 0x00012010 There is not enough memory to play "
                          "this movie.\r\n\r\nCreateDIBSection 8\n"));
}

// Prints the box's text and the formatted bytes between brackets.
void print_box(const HeadlessMessageBox &box) {
    fprintf(stderr, "box [%s] bytes [%s]\n", box.text.c_str(), fatal_error_text);
}

void report_damage(WORD language, int code_page_932) {
    headless_set_message_box_echo(0);
    headless_set_message_box_hook(print_box);
    headless_set_ui_language(language);
    headless_set_code_page_932(code_page_932);
    fatal_error("ﾃﾞｰﾀが正しくありません");
}

// The box says what the message means in the user's language above the
// message's own bytes, which stay exactly as formatted; where code page 932
// cannot be converted, the ANSI box shows the bytes under the English
// meaning instead of an empty box. A message the player never reports
// (here "first") shows alone.
TEST(FatalErrorDeath, TheMeaningInTheUsersLanguageStandsAboveTheMessage) {
    const struct {
        const char *what;
        WORD language;
        int code_page_932;
        const char *meaning;
    } cases[] = {
        {"English", LANG_ENGLISH, 1,
         "The movie in this program is damaged: its bytes do not match the checksum stored with "
         "it."},
        {"Japanese", LANG_JAPANESE, 1,
         "このプログラムのムービーが壊れています（チェックサムが一致しません）。"},
        {"no code page 932: the English meaning", LANG_JAPANESE, 0,
         "The movie in this program is damaged: its bytes do not match the checksum stored with "
         "it."},
    };
    for (const auto &c : cases)
        EXPECT_EXIT(report_damage(c.language, c.code_page_932), testing::ExitedWithCode(1),
                    HasSubstr(std::string("box [") + c.meaning +
                              "\r\n\r\nﾃﾞｰﾀが正しくありません] bytes [ﾃﾞｰﾀが正しくありません]"))
            << c.what;
    EXPECT_EXIT(
        {
            headless_set_message_box_hook(print_box);
            fatal_error("first");
        },
        testing::ExitedWithCode(1), HasSubstr("box [first] bytes [first]"));
}

TEST(FatalErrorDeath, ASecondCallWhileTheBoxIsUpReturnsAtOnce) {
    EXPECT_EXIT(
        {
            headless_set_message_box_hook(second_failure_while_the_box_is_up);
            fatal_error("first");
        },
        testing::ExitedWithCode(1),
        testing::AllOf(HasSubstr("MessageBoxA [Error] 0x00012010 first\nsecond call returned; "
                                 "boxes 1\n"),
                       testing::Not(HasSubstr("second 2"))));
}

std::string format(size_t size, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
std::string format(size_t size, const char *fmt, ...) {
    std::string buffer(size + 16, '#');
    va_list arguments;
    va_start(arguments, fmt);
    fatal_error_format(buffer.data(), size, fmt, arguments);
    va_end(arguments);
    EXPECT_EQ(buffer.substr(size), std::string(16, '#')) << "wrote past the buffer";
    return std::string(buffer.c_str());
}

TEST(FatalError, FormattingStaysInsideTheBuffer) {
    EXPECT_EQ(format(64, "%s: %d", "name", 3), "name: 3");
    std::string long_name(5000, 'a');
    EXPECT_EQ(format(FATAL_ERROR_TEXT_SIZE, "%s: x", long_name.c_str()).size(),
              FATAL_ERROR_TEXT_SIZE - 1u);
    // "オ" is two bytes (0x83 0x49): a cut never keeps its lead byte alone.
    EXPECT_EQ(format(4, "aaオ"), "aa");
    EXPECT_EQ(format(5, "aaオ"), "aaオ");
    EXPECT_EQ(format(4, "ｱｲｳｴ"), "ｱｲｳ") << "half-width katakana are one byte each";
    EXPECT_EQ(format(1, "anything"), "");
}

} // namespace
