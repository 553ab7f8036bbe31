// opengl_api: every OpenGL call of the hardware back end goes through this
// one table of entry points.
//
// The OpenGL 1.x functions (and GLU's mipmap builder) are the GL library's
// own, filled in at start; the eighteen OpenGL 2.0 shader and vertex
// attribute entry points and the mipmap generator are null until
// SetupOpenGLContext fetches them by name through the lookup procedure
// (glXGetProcAddress, or one a test installs). Tests wrap entries to count
// what the back end asks of the driver.
//
// Rule of the back end: state changes (enabling and disabling, texture
// binds, programs) are made only by the render-mode tracker
// (opengl_shaders.h), which filters them against the state it knows.
//
// State: `gl` and the lookup live for the run. Main thread only.
#pragma once

#include <cstdint>

#include <GL/gl.h>
#include <GL/glext.h>

struct opengl_api
{
	// OpenGL 1.x
	void (*Enable)(GLenum capability);
	void (*Disable)(GLenum capability);
	GLboolean (*IsEnabled)(GLenum capability);
	void (*EnableClientState)(GLenum array);
	void (*DisableClientState)(GLenum array);
	void (*ActiveTexture)(GLenum unit);
	void (*ClientActiveTexture)(GLenum unit);
	void (*BindTexture)(GLenum target, GLuint texture);
	void (*GenTextures)(GLsizei count, GLuint *textures);
	void (*DeleteTextures)(GLsizei count, const GLuint *textures);
	void (*TexParameteri)(GLenum target, GLenum name, GLint value);
	void (*TexParameterf)(GLenum target, GLenum name, GLfloat value);
	void (*TexImage2D)(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height, GLint border, GLenum format,
		GLenum type, const void *pixels);
	void (*TexSubImage2D)(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
		const void *pixels);
	void (*TexEnvi)(GLenum target, GLenum name, GLint value);
	void (*PixelStorei)(GLenum name, GLint value);
	void (*ReadPixels)(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void *pixels);
	void (*GetFloatv)(GLenum name, GLfloat *values);
	void (*GetIntegerv)(GLenum name, GLint *values);
	const GLubyte *(*GetString)(GLenum name);
	GLenum (*GetError)(void);
	void (*ClearColor)(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha);
	void (*Clear)(GLbitfield mask);
	void (*Viewport)(GLint x, GLint y, GLsizei width, GLsizei height);
	void (*MatrixMode)(GLenum mode);
	void (*LoadIdentity)(void);
	void (*LoadMatrixf)(const GLfloat *matrix);
	void (*Ortho)(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble near_value, GLdouble far_value);
	void (*Frustum)(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble near_value, GLdouble far_value);
	void (*Scalef)(GLfloat x, GLfloat y, GLfloat z);
	void (*DepthMask)(GLboolean flag);
	void (*DepthFunc)(GLenum function);
	void (*BlendFunc)(GLenum source, GLenum destination);
	void (*ColorMask)(GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha);
	void (*VertexPointer)(GLint size, GLenum type, GLsizei stride, const void *pointer);
	void (*ColorPointer)(GLint size, GLenum type, GLsizei stride, const void *pointer);
	void (*TexCoordPointer)(GLint size, GLenum type, GLsizei stride, const void *pointer);
	void (*DrawArrays)(GLenum mode, GLint first, GLsizei count);
	void (*Fogi)(GLenum name, GLint value);
	void (*Fogf)(GLenum name, GLfloat value);
	void (*Fogfv)(GLenum name, const GLfloat *values);
	void (*Finish)(void);
	// GLU
	GLint (*Build2DMipmaps)(GLenum target, GLint internal_format, GLsizei width, GLsizei height, GLenum format, GLenum type,
		const void *pixels);

	// OpenGL 2.0, in the order SetupOpenGLContext fetches them
	PFNGLATTACHSHADERPROC AttachShader;
	PFNGLCOMPILESHADERPROC CompileShader;
	PFNGLCREATEPROGRAMPROC CreateProgram;
	PFNGLDELETEPROGRAMPROC DeleteProgram;
	PFNGLCREATESHADERPROC CreateShader;
	PFNGLDELETESHADERPROC DeleteShader;
	PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog;
	PFNGLGETPROGRAMIVPROC GetProgramiv;
	PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog;
	PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation;
	PFNGLLINKPROGRAMPROC LinkProgram;
	PFNGLSHADERSOURCEPROC ShaderSource;
	PFNGLUNIFORM1IPROC Uniform1i;
	PFNGLUSEPROGRAMPROC UseProgram;
	PFNGLBINDATTRIBLOCATIONPROC BindAttribLocation;
	PFNGLENABLEVERTEXATTRIBARRAYPROC EnableVertexAttribArray;
	PFNGLDISABLEVERTEXATTRIBARRAYPROC DisableVertexAttribArray;
	PFNGLVERTEXATTRIBPOINTERPROC VertexAttribPointer;
	PFNGLGENERATEMIPMAPPROC GenerateMipmap; // or its EXT form; null when neither exists
};

extern opengl_api gl;

enum
{
	NUMBER_OF_OPENGL2_ENTRY_POINTS = 18
};

// The entry point of a name, none when the driver lacks it.
typedef void *(*opengl_lookup_proc)(const char *name);
// The procedure SetupOpenGLContext fetches with; none restores glXGetProcAddress.
void opengl_set_lookup(opengl_lookup_proc lookup);
void *opengl_lookup(const char *name);

// Names of the eighteen OpenGL 2.0 entry points, in fetch order.
extern const char *const opengl2_entry_point_names[NUMBER_OF_OPENGL2_ENTRY_POINTS];
// Fetches the eighteen; the first one missing logs "glGetProcAddress(%s)
// failed!" and ends the program with status -1. Then the mipmap generator.
void fetch_opengl2_entry_points(void);

// Logs "OpenGL error: %s generated %s at %s:%d" when the driver reports one;
// answers whether it did.
bool gl_debug(const char *function, const char *file, int line);
// The name of an error code ("(unknown error)" outside 0x500-0x505).
const char *gl_error_name(GLenum error);
