#include "jpeg_errors.h"

namespace imaging {

namespace {

void errorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegErrorManager *>(cinfo->err)->jump, 1); }
void silentOutput(j_common_ptr) {}
void ignoreMessage(j_common_ptr, int) {}

} // namespace

void useJpegErrorManager(jpeg_common_struct *cinfo, JpegErrorManager &err)
{
    cinfo->err = jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.output_message = silentOutput;
    err.pub.emit_message = ignoreMessage;
}

} // namespace imaging
