#include "startup_block.h"

#include <string.h>

// Not const, so the compiler cannot fold the values the packer writes
// later into the code; `used` keeps it in the image.
__attribute__((used)) StartupRecord startup_record = {
    STARTUP_MARKER,
    {0, 0, "kmov"},
    {STARTUP_OPTIONS_MARK, 0, 0, {0}},
};

StartupOptions startup_options(void) {
    StartupOptions options;
    memset(&options, 0, sizeof options);
    if (memcmp(startup_record.options.mark, STARTUP_OPTIONS_MARK, STARTUP_OPTIONS_MARK_SIZE) == 0)
        options = startup_record.options;
    return options;
}
