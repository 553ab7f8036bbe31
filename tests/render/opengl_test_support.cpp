// The LeakSanitizer suppressions of the OpenGL tests, from opengl_lsan.supp
// (the build writes its text into the header below).
#include "opengl_lsan_suppressions.h"

extern "C" const char *__lsan_default_suppressions(void)
{
	return VAEL_OPENGL_LSAN_SUPPRESSIONS;
}
