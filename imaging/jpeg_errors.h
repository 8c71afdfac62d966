#pragma once

// libjpeg's error handling for our decoder and encoder alike: libjpeg reports
// a fatal error by calling error_exit, which jumps back to the setjmp of the
// small function that called into it; warnings and trace messages are dropped
// (nothing of libjpeg's reaches the terminal).
#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>

namespace imaging {

struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Sets up `err` and makes it the error manager of `cinfo`.
void useJpegErrorManager(jpeg_common_struct *cinfo, JpegErrorManager &err);

} // namespace imaging
