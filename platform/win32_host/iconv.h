// iconv for builds that run on Windows itself (kmov.exe), whose C runtime
// has none: the conversions the subset and the tools ask for, between
// UTF-8, UTF-16LE and code page 932 ("CP932", "SHIFT_JIS"), code page 932
// through the system's own table. Behaves as glibc's where its callers
// look: a sequence the source cannot hold or the target cannot show stops
// the call with EILSEQ at its first byte, a cut one at the end with
// EINVAL, a full output with E2BIG; a null input resets.
#ifndef KMOV_WIN32_HOST_ICONV_H
#define KMOV_WIN32_HOST_ICONV_H

#include <stddef.h>

typedef void *iconv_t;

iconv_t iconv_open(const char *to, const char *from);
size_t iconv(iconv_t cd, char **in, size_t *in_left, char **out, size_t *out_left);
int iconv_close(iconv_t cd);

#endif
