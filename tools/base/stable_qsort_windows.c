/* qsort for kmov.exe's own code and the libraries linked into it
 * (libimagequant): a stable sort, so that elements that compare equal keep
 * their order, as with the C library kmov is built with on Linux (glibc
 * sorts by merging). libimagequant sorts its palette by popularity and its
 * channels by variance; with Windows' own qsort the ties came out in
 * another order and kmov.exe chose other palettes than kmov. The arrays it
 * sorts are small (at most a palette): a binary insertion sort, with no
 * memory of its own. FFmpeg's DLLs keep the system's qsort. */
#include <stddef.h>
#include <string.h>

void qsort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *));

static void rotate_right(unsigned char *first, unsigned char *last, size_t size) {
    /* Moves the element at `last` to `first`, shifting [first, last) up by one. */
    unsigned char held[256];
    while (size > 0) {
        size_t chunk = size < sizeof held ? size : sizeof held;
        memcpy(held, last, chunk);
        memmove(first + chunk, first, (size_t)(last - first));
        memcpy(first, held, chunk);
        first += chunk;
        last += chunk;
        size -= chunk;
    }
}

void qsort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *)) {
    unsigned char *items = (unsigned char *)base;
    for (size_t i = 1; i < count; i++) {
        unsigned char *item = items + i * size;
        /* The first place whose element is greater than the item: after every
         * equal one, which keeps the sort stable. */
        size_t low = 0, high = i;
        while (low < high) {
            size_t middle = low + (high - low) / 2;
            if (compare(items + middle * size, item) <= 0)
                low = middle + 1;
            else
                high = middle;
        }
        if (low < i)
            rotate_right(items + low * size, item, size);
    }
}
