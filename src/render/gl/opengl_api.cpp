// opengl_api: see opengl_api.h.

#include "opengl_api.h"

#include <cstdlib>

#include <GL/glu.h>
#include <GL/glx.h>

#include "errors.h"

namespace
{

// GLU takes `const void *` pixels; the table's form adds nothing else.
GLint build_2d_mipmaps(GLenum target, GLint internal_format, GLsizei width, GLsizei height, GLenum format, GLenum type, const void *pixels)
{
	return gluBuild2DMipmaps(target, internal_format, width, height, format, type, pixels);
}

void *glx_lookup(const char *name)
{
	// GLX may return an address even for a function the driver does not support, so a result that
	// is not null is no proof of support.
	return reinterpret_cast<void *>(glXGetProcAddressARB(reinterpret_cast<const GLubyte *>(name)));
}

// Never null: it starts with the GLX lookup, and opengl_set_lookup puts that back when given none.
// opengl_lookup can therefore call it unchecked.
opengl_lookup_proc lookup_procedure = glx_lookup;

} // namespace

// Filled by position, so the order must match the members of opengl_api exactly. The nulls at the
// end stand for the eighteen OpenGL 2.0 entries and GenerateMipmap.
opengl_api gl = {
	glEnable, glDisable, glIsEnabled, glEnableClientState, glDisableClientState, glActiveTexture, glClientActiveTexture, glBindTexture,
	glGenTextures, glDeleteTextures, glTexParameteri, glTexParameterf, glTexImage2D, glTexSubImage2D, glTexEnvi, glPixelStorei,
	glReadPixels, glGetFloatv, glGetIntegerv, glGetString, glGetError, glClearColor, glClear, glViewport, glMatrixMode, glLoadIdentity,
	glLoadMatrixf, glOrtho, glFrustum, glScalef, glDepthMask, glDepthFunc, glBlendFunc, glColorMask, glVertexPointer, glColorPointer,
	glTexCoordPointer, glDrawArrays, glFogi, glFogf, glFogfv, glFinish, build_2d_mipmaps,
	// fetched by name
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr};

// Runs parallel to the slots in fetch_opengl2_entry_points. The casts there hide the types, so a
// name out of place would put a function into the wrong slot without a compile error.
const char *const opengl2_entry_point_names[NUMBER_OF_OPENGL2_ENTRY_POINTS] = {"glAttachShader", "glCompileShader", "glCreateProgram",
	"glDeleteProgram", "glCreateShader", "glDeleteShader", "glGetProgramInfoLog", "glGetProgramiv", "glGetShaderInfoLog",
	"glGetUniformLocation", "glLinkProgram", "glShaderSource", "glUniform1i", "glUseProgram", "glBindAttribLocation",
	"glEnableVertexAttribArray", "glDisableVertexAttribArray", "glVertexAttribPointer"};

// Affects later lookups only; entries already fetched into the table stay as they are.
void opengl_set_lookup(opengl_lookup_proc lookup)
{
	lookup_procedure = lookup ? lookup : glx_lookup;
}

void *opengl_lookup(const char *name)
{
	return lookup_procedure(name);
}

void fetch_opengl2_entry_points(void)
{
	// The table's slots in the order of the names.
	void **slots[NUMBER_OF_OPENGL2_ENTRY_POINTS] = {reinterpret_cast<void **>(&gl.AttachShader),
		reinterpret_cast<void **>(&gl.CompileShader), reinterpret_cast<void **>(&gl.CreateProgram),
		reinterpret_cast<void **>(&gl.DeleteProgram), reinterpret_cast<void **>(&gl.CreateShader),
		reinterpret_cast<void **>(&gl.DeleteShader), reinterpret_cast<void **>(&gl.GetProgramInfoLog),
		reinterpret_cast<void **>(&gl.GetProgramiv), reinterpret_cast<void **>(&gl.GetShaderInfoLog),
		reinterpret_cast<void **>(&gl.GetUniformLocation), reinterpret_cast<void **>(&gl.LinkProgram),
		reinterpret_cast<void **>(&gl.ShaderSource), reinterpret_cast<void **>(&gl.Uniform1i), reinterpret_cast<void **>(&gl.UseProgram),
		reinterpret_cast<void **>(&gl.BindAttribLocation), reinterpret_cast<void **>(&gl.EnableVertexAttribArray),
		reinterpret_cast<void **>(&gl.DisableVertexAttribArray), reinterpret_cast<void **>(&gl.VertexAttribPointer)};
	for (int i = 0; i < NUMBER_OF_OPENGL2_ENTRY_POINTS; ++i)
	{
		*slots[i] = opengl_lookup(opengl2_entry_point_names[i]);
		// The first missing name ends the program, so once this loop is done all eighteen entries
		// are set.
		if (!*slots[i])
		{
			log_message(nullptr, 0, "glGetProcAddress(%s) failed!", opengl2_entry_point_names[i]);
			exit(-1);
		}
	}
	// Unlike the eighteen, this one may be absent: the core name is tried first, then the EXT
	// name, and if both fail the entry stays null. Callers must test it before use.
	gl.GenerateMipmap = reinterpret_cast<PFNGLGENERATEMIPMAPPROC>(opengl_lookup("glGenerateMipmap"));
	if (!gl.GenerateMipmap)
	{
		gl.GenerateMipmap = reinterpret_cast<PFNGLGENERATEMIPMAPPROC>(opengl_lookup("glGenerateMipmapEXT"));
		if (gl.GenerateMipmap) log_message(nullptr, 0, "OpenGL: glGenerateMipmap not found; using glGenerateMipmapEXT.");
	}
}

const char *gl_error_name(GLenum error)
{
	static const char *const names[] = {"GL_INVALID_ENUM", "GL_INVALID_VALUE", "GL_INVALID_OPERATION", "GL_STACK_OVERFLOW",
		"GL_STACK_UNDERFLOW", "GL_OUT_OF_MEMORY"};
	// The codes are consecutive, so the offset from 0x500 is the index: 0x502 gives
	// GL_INVALID_OPERATION.
	return error >= 0x500 && error <= 0x505 ? names[error - 0x500] : "(unknown error)";
}

bool gl_debug(const char *function, const char *file, int line)
{
	// Reading the error also clears it, and an error stays recorded until read. Call this right
	// after the function named, or an earlier call's error is logged under the wrong name.
	const GLenum error = gl.GetError();
	if (error == GL_NO_ERROR) return false;
	log_message(nullptr, 0, "OpenGL error: %s generated %s at %s:%d", function, gl_error_name(error), file, line);
	return true;
}
