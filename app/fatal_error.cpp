#include "fatal_error.h"

#include <windows.h>

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int fatal_error_shown = 0;
char fatal_error_text[FATAL_ERROR_TEXT_SIZE];

// A lead byte of a two-byte code page 932 character.
static int is_cp932_lead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

void fatal_error_format(char *buffer, size_t size, const char *format, va_list arguments) {
    if (size == 0)
        return;
    int wanted = vsnprintf(buffer, size, format, arguments);
    if (wanted < 0) {
        buffer[0] = 0;
        return;
    }
    if ((size_t)wanted < size)
        return;
    // Cut short: drop a dangling lead byte at the end.
    size_t length = size - 1;
    size_t i = 0;
    while (i < length) {
        if (is_cp932_lead((unsigned char)buffer[i])) {
            if (i + 1 >= length) {
                buffer[i] = 0;
                return;
            }
            i += 2;
        } else {
            i += 1;
        }
    }
}

// What each message means, said to the person who started the program, in
// English and in Japanese (code page 932 bytes, as every message). The box
// shows it above the message itself, which names the failing call for
// whoever is asked for help; the half-width katakana of the messages read
// as empty boxes where the system's font lacks them.
typedef struct FatalMeaning {
    const char *format; // the format fatal_error is called with
    const char *english;
    const char *japanese;
} FatalMeaning;

static const char DAMAGED_EN[] = "The movie in this program is damaged: its bytes do not match "
                                 "the checksum stored with it.";
static const char DAMAGED_JA[] =
    "このプログラムのムービーが壊れています（チェックサムが一致しません）。";
static const char UNREADABLE_EN[] = "The movie in this program could not be read.";
static const char UNREADABLE_JA[] = "このプログラムのムービーを読み込めませんでした。";
static const char WINDOW_EN[] = "The player's window could not be made: the system is short of "
                                "resources.";
static const char WINDOW_JA[] =
    "プレーヤーのウィンドウを作れませんでした（システムのリソースが足りません）。";
static const char MEMORY_EN[] = "There is not enough memory to play this movie.";
static const char MEMORY_JA[] = "このムービーを再生するためのメモリが足りません。";
static const char FORM_EN[] = "The movie in this program holds data this player does not know; "
                              "it may be damaged.";
static const char FORM_JA[] =
    "このムービーにはプレーヤーの扱えないデータがあります（壊れている可能性があります）。";
static const char INTERNAL_EN[] = "The player ran into an internal error.";
static const char INTERNAL_JA[] = "プレーヤーの内部でエラーが起きました。";

static const FatalMeaning fatal_meanings[] = {
    {"ﾃﾞｰﾀが正しくありません", DAMAGED_EN, DAMAGED_JA},
    {"ﾃﾞｰﾀのｵｰﾌﾟﾝに失敗しました", UNREADABLE_EN, UNREADABLE_JA},
    {"%s: オープンできません (%d)", UNREADABLE_EN, UNREADABLE_JA},
    {"リードエラー(%d)", UNREADABLE_EN, UNREADABLE_JA},
    {"%s: not a kmov file", DAMAGED_EN, DAMAGED_JA},
    {"ﾘｿｰｽが足りません (RegisterClassEx %d)", WINDOW_EN, WINDOW_JA},
    {"ﾘｿｰｽが足りません (CreateWindow %d)", WINDOW_EN, WINDOW_JA},
    {"CreateDIBSection %d", MEMORY_EN, MEMORY_JA},
    {"memory insufficient", MEMORY_EN, MEMORY_JA},
    {"memory error %d", MEMORY_EN, MEMORY_JA},
    {"waveOutPrepareHeader %d", "The sound output could not be prepared.",
     "サウンド出力を準備できませんでした。"},
    {"ldp %d not supported", FORM_EN, FORM_JA},
    {"kmov_cmd = 0x%x", FORM_EN, FORM_JA},
    {"イベント 0x%08" PRIxPTR " を登録できません。MAXEVENTの値を増やしてください", INTERNAL_EN,
     INTERNAL_JA},
    {"event_delete: イベント 0x%08" PRIxPTR " が見つかりません", INTERNAL_EN, INTERNAL_JA},
};

const char *fatal_error_meaning(const char *format, int japanese) {
    for (size_t i = 0; i < sizeof fatal_meanings / sizeof fatal_meanings[0]; i++)
        if (strcmp(fatal_meanings[i].format, format) == 0)
            return japanese ? fatal_meanings[i].japanese : fatal_meanings[i].english;
    return NULL;
}

// Appends `bytes` (code page 932) to the wide text at *length; 0 when they
// do not convert.
static int append_wide(WCHAR *text, int size, int *length, const char *bytes) {
    if (bytes[0] == 0)
        return 1;
    int units =
        MultiByteToWideChar(MESSAGE_CODE_PAGE, 0, bytes, -1, text + *length, size - *length);
    if (units == 0)
        return 0;
    *length += units - 1; // the terminator is written, not counted
    return 1;
}

void fatal_error(const char *format, ...) {
    if (fatal_error_shown)
        return;
    fatal_error_shown = 1;
    va_list arguments;
    va_start(arguments, format);
    fatal_error_format(fatal_error_text, sizeof fatal_error_text, format, arguments);
    va_end(arguments);
    const UINT style = MB_SETFOREGROUND | MB_TASKMODAL | MB_ICONERROR;
    // The meaning, a blank line, then the message. Code page 932 never takes
    // more UTF-16 units than bytes, so the text fits with room for the
    // meaning and the line breaks.
    static WCHAR text[FATAL_ERROR_TEXT_SIZE + FATAL_ERROR_MEANING_SIZE];
    static const WCHAR title[] = {'E', 'r', 'r', 'o', 'r', 0};
    static const char blank_line[] = "\r\n\r\n";
    int japanese = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
    const char *meaning = fatal_error_meaning(format, japanese);
    int length = 0;
    text[0] = 0;
    if (meaning != NULL &&
        (!append_wide(text, (int)(sizeof text / sizeof text[0]), &length, meaning) ||
         !append_wide(text, (int)(sizeof text / sizeof text[0]), &length, blank_line)))
        length = 0;
    if (append_wide(text, (int)(sizeof text / sizeof text[0]), &length, fatal_error_text)) {
        MessageBoxW(NULL, text, title, style);
        exit(1);
    }
    // A message that does not convert (a system without code page 932) is
    // shown as its own bytes through the ANSI box, never as an empty box,
    // under the English meaning, which reads in any code page.
    static char narrow[FATAL_ERROR_TEXT_SIZE + FATAL_ERROR_MEANING_SIZE];
    const char *english = fatal_error_meaning(format, 0);
    snprintf(narrow, sizeof narrow, "%s%s%s", english != NULL ? english : "",
             english != NULL ? blank_line : "", fatal_error_text);
    MessageBoxA(NULL, narrow, "Error", style);
    exit(1);
}

void fatal_error_file_name(const WCHAR *name, char *out, int size) {
    out[0] = 0;
    if (name == NULL)
        return;
    int full = 0;
    while (name[full] != 0)
        full++;
    // A name too long for `out` is cut by whole characters until it fits
    // (never between the two halves of a surrogate pair).
    for (int length = full; length > 0; length--) {
        if (length < full && (name[length - 1] & 0xFC00) == 0xD800)
            continue;
        int written =
            WideCharToMultiByte(MESSAGE_CODE_PAGE, 0, name, length, out, size - 1, NULL, NULL);
        if (written > 0) {
            out[written] = 0;
            return;
        }
    }
}
