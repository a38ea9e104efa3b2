// The StartupBlock: where the appended movie starts, its checksum and the
// window title, in the program's initialised data. `kmov pack` finds it by
// the marker laid in front of it and writes the three values.
#ifndef KMOV_APP_STARTUP_BLOCK_H
#define KMOV_APP_STARTUP_BLOCK_H

#include <stdint.h>

enum {
    STARTUP_MARKER_SIZE = 16,
    STARTUP_TITLE_SIZE = 256, // NUL-terminated; the bytes behind it are zero
    STARTUP_BLOCK_SIZE = 8 + STARTUP_TITLE_SIZE,
};

// Sixteen bytes found exactly once in a player template: in front of the
// block. Nothing else in the program holds them.
#define STARTUP_MARKER "\x7fkMovSP-startup" // 15 bytes and the terminator

// The mark in front of a window title stored as UTF-8 (a byte-order mark);
// a title without it is code page 932, in which these bytes are no
// character.
#define UTF8_MARK "\xEF\xBB\xBF"
enum { UTF8_MARK_SIZE = 3 };

// Little-endian on every target this program has.
typedef struct StartupBlock {
    uint32_t movie_offset;   // file offset of the movie: the length of the image before it
    uint32_t movie_checksum; // verify_movie_checksum's sum over the movie
    char window_title[STARTUP_TITLE_SIZE]; // caption: code page 932, or UTF8_MARK + UTF-8
} StartupBlock;

// The program's options, right behind the block: what the packer stores
// for this one program (kmov pack --loop). The template carries the mark,
// so a packer knows the record is there to be written, and zeros in every
// option, so a program packed by a kmov that writes only the block behaves
// as without options.
enum {
    STARTUP_OPTIONS_MARK_SIZE = 8,
    STARTUP_OPTIONS_SIZE = STARTUP_OPTIONS_MARK_SIZE + 8,
};
#define STARTUP_OPTIONS_MARK "kMovOpt" // 7 bytes and the terminator, when written
typedef struct StartupOptions {
    char mark[STARTUP_OPTIONS_MARK_SIZE]; // STARTUP_OPTIONS_MARK: the record is there
    uint8_t scale;                        // reserved for whole-pixel scaling; 0: none
    uint8_t loop;                         // 1: the end rewinds and plays again at once
    uint8_t reserved[6];                  // zero
} StartupOptions;
static_assert(sizeof(StartupOptions) == STARTUP_OPTIONS_SIZE, "the record's size is its layout");

typedef struct StartupRecord {
    char marker[STARTUP_MARKER_SIZE];
    StartupBlock block;
    StartupOptions options;
} StartupRecord;

// The options in effect: those stored behind the block when its mark is
// there, else none (every field 0), as in a program whose record was
// overwritten or never there.
StartupOptions startup_options(void);

// The program's own block (app/startup_block.cpp). Only read at run time.
extern StartupRecord startup_record;
#define startup_block (startup_record.block)

#endif
