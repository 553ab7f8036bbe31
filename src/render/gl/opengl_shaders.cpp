// opengl_shaders: see opengl_shaders.h.
//
// The generator follows its rows fragment by fragment: each call of
// shader_append is one slot of the builder, handed to OpenGL as one string
// of the source list, so the text compared by the tests is exactly what the
// driver compiles.

#include "opengl_shaders.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "errors.h"
#include "opengl_context.h"

// Turns the rows of the shader table into GLSL text and linked programs, and keeps a shadow of
// OpenGL's state through which drawing code switches modes and textures. The two halves share
// opengl_state: building a program makes it current through the same record that the mode switches
// compare against. reset_render_state_opengl has to run first, as it brings the driver and the
// shadow to one starting point, and the rows' state flags must be derived before a mode is set.
// Any OpenGL call that changes tracked state without updating the shadow makes later requests skip
// calls they need.
rendervert_t render_verts[RENDER_VERTS_COUNT];
tint_record current_tint_shader;

// One row a mode: texture_count, world_scale, color, vael_depth, tinting, lod_bias.
shader_data shaders[NUMBER_OF_SHADER_MODES] = {
	{0, 0, 0, 0, 0, 0, 0, 0, 0}, // _shader_none
	{2, 1, 1, 0, 0, 0, 0, 0, 0}, // _shader_fixed_multitexture
	{0, 0, 1, 0, 0, 0, 0, 0, 0}, // _shader_basic_color
	{1, 0, 1, 0, 0, 0, 0, 0, 0}, // _shader_basic_texture
	{1, 1, 0, 0, 1, 0, 0, 0, 0}, // _shader_world_texture
	{1, 1, 0, 1, 1, 1, 0, 0, 0}, // _shader_sprite
	{0, 1, 0, 1, 0, 0, 0, 0, 0}, // _shader_depth
	{1, 1, 0, 0, 0, 0, 0, 0, 0}, // _shader_mesh_0
	{2, 1, 0, 0, 0, 0, 0, 0, 0}, // _shader_mesh_1
	{3, 1, 0, 0, 0, 0, 0, 0, 0}, // _shader_mesh_2
	{4, 1, 0, 0, 0, 0, 0, 0, 0}, // _shader_mesh_3
};

// Filled in build order, not indexed by shader mode: entry 0 belongs to whichever row was built
// first. The row itself holds the program name that mode switches use.
shader_program programs[NUMBER_OF_SHADER_MODES];
int32_t program_count = 0;
opengl_render_state opengl_state;
opengl_statistics opengl_stats;

namespace
{

constexpr int16_t NUMBER_OF_TEXTURE_UNITS = 4;
constexpr int32_t INFO_LOG_SIZE = 2048;

bool shaders_on(void)
{
	return gl_prefs.UseShaders != 0;
}

void make_unit_active(int16_t unit)
{
	// The reset stores -1 here, which matches no unit, so the first request after it reaches the
	// driver.
	if (opengl_state.current_texture_unit == unit) return;
	++opengl_stats.state_changes_issued;
	gl.ActiveTexture(GLenum(GL_TEXTURE0 + unit));
	opengl_state.current_texture_unit = unit;
}

void make_client_unit_active(int16_t unit)
{
	if (opengl_state.current_client_texture_unit == unit) return;
	++opengl_stats.state_changes_issued;
	gl.ClientActiveTexture(GLenum(GL_TEXTURE0 + unit));
	opengl_state.current_client_texture_unit = unit;
}

void set_matrix_mode(GLenum mode)
{
	if (opengl_state.current_matrix_mode == mode) return;
	gl.MatrixMode(mode);
	opengl_state.current_matrix_mode = mode;
}

GLuint compile_shader(GLenum kind, const shader_builder &source)
{
	GLuint shader = gl.CreateShader(kind);
	// Null lengths tell OpenGL that each string ends at its terminating zero, which vsnprintf
	// guarantees for every fragment.
	gl.ShaderSource(shader, source.count, source.pointers, nullptr);
	gl.CompileShader(shader);
	return shader;
}

} // namespace

// ---------------------------------------------------------------- shader rows

void derive_shader_state_flags_opengl(void)
{
	for (shader_data &row : shaders)
	{
		// For example, _shader_sprite has one texture, world scale and tinting: 1 | 16 | 32 = 49.
		// _shader_mesh_3 has four textures and world scale: 15 | 16 = 31.
		row.state_flags = ((1u << row.texture_count) - 1) | (row.world_scale ? uint32_t(_fog_flag) : 0u) | (row.tinting ? uint32_t(_tint_flag) : 0u);
	}
}

// ---------------------------------------------------------------- the generator

void shader_append(shader_builder *builder, const char *format, ...)
{
	vassert(builder->count < MAXIMUM_SHADER_FRAGMENTS, "a shader has at most 64 fragments");
	// Once 64 fragments are used, further text is dropped rather than written past the array,
	// should the assertion let execution go on.
	if (builder->count >= MAXIMUM_SHADER_FRAGMENTS) return;
	char *slot = builder->fragments[builder->count];
	va_list arguments;
	va_start(arguments, format);
	// Longer text is cut without notice, which would leave broken GLSL, so keep each formatted
	// line under 128 characters.
	vsnprintf(slot, SHADER_FRAGMENT_SIZE, format, arguments);
	va_end(arguments);
	// The pointer leads into the builder's own storage, so a copied builder would still refer to
	// the original's fragments.
	builder->pointers[builder->count] = slot;
	++builder->count;
}

// Writes both programs line by line as the row's bits ask. The counts are reset first, so a
// builder can be reused, and the order of the calls is the order of the GLSL lines.
void shader_generate_sources(const shader_data *data, bool fog, float lod_bias, shader_builder *vertex, shader_builder *fragment)
{
	const int32_t textures = int32_t(data->texture_count);
	vertex->count = 0;
	fragment->count = 0;

	if (data->tinting)
	{
		shader_append(vertex, "attribute vec4 in_tint_kpqr;\n");
		shader_append(vertex, "varying vec4 tint_kpqr;\n");
	}
	shader_append(vertex, "void main() {\n");
	if (data->tinting) shader_append(vertex, "tint_kpqr = in_tint_kpqr;\n");
	if (textures >= 1)
	{
		// All four components pass through: the fragment program reads s and t for the base
		// texture and p and q for the detail layers.
		shader_append(vertex, "gl_TexCoord[0] = gl_MultiTexCoord0;\n");
		// Column i of texture matrix 0 scales the incoming coordinates for layer i.
		for (int32_t i = 1; i < textures; ++i) shader_append(vertex, "gl_TexCoord[%d] = gl_TextureMatrix[0][%d] * gl_MultiTexCoord0;\n", i, i);
	}
	// The vertex colour is passed on only where the fragment program reads it: as a colour, as
	// tint_xyza, or as the weights of the detail layers.
	if (data->color || data->tinting || textures > 1) shader_append(vertex, "gl_FrontColor = gl_Color;\n");
	// The scale covers w as well, so pos.z and pos.w stay in the same unit for the depth line
	// further down.
	if (data->world_scale) shader_append(vertex, "vec4 pos = gl_Vertex*%.8f;\n", 1.0 / 512);
	else shader_append(vertex, "vec4 pos = gl_Vertex;\n");
	// The position's w may carry a depth instead of a homogeneous 1, so 1.0 takes its place here.
	// The depth override then multiplies by pos.z/pos.w because a perspective projection divides
	// by -pos.z: the product cancels that division and leaves the depth that a point at pos.w
	// would have.
	shader_append(vertex, "gl_Position = gl_ProjectionMatrix * vec4(pos.xyz, 1.0);\n");
	// Every vertex at the depth of the point at depth w.
	if (data->vael_depth) shader_append(vertex, "gl_Position.z = (gl_ProjectionMatrix * vec4(0, 0, pos.w, 1.0)).z*pos.z/pos.w;");
	shader_append(vertex, "}");

	// gl_Color has one meaning per program: plain colour, layer weights or tint. These checks
	// reject rows that would need two of them at once.
	vassert(!(data->color && data->texture_count > 1), "!(data->color && data->texture_count > 1)");
	vassert(!(data->color && data->tinting), "!(data->color && data->tinting)");

	for (int32_t i = 0; i < textures; ++i) shader_append(fragment, "uniform sampler2D texture%d;\n", i);
	if (data->tinting) shader_append(fragment, "varying vec4 tint_kpqr;\n");
	shader_append(fragment, "void main() {\n");
	// Of the rows that build_shaders_opengl builds, only _shader_depth comes here. Its colour is
	// constant, so it needs no fog lines either.
	if (!textures && !data->color)
	{
		shader_append(fragment, "gl_FragColor = vec4(0, 0, 0, 0);\n");
		shader_append(fragment, "}");
		return;
	}
	char bias[32] = "";
	// The bias becomes the optional third argument of texture2D; a value of -0.5 inserts ",
	// -0.50".
	if (data->lod_bias) snprintf(bias, sizeof(bias), ", %.2f", double(lod_bias));
	if (textures)
	{
		if (data->color) shader_append(fragment, "vec4 color = gl_Color * texture2D(texture0, gl_TexCoord[0].st%s);\n", bias);
		else shader_append(fragment, "vec4 color = texture2D(texture0, gl_TexCoord[0].st%s);\n", bias);
	}
	else
	{
		shader_append(fragment, "vec4 color = gl_Color;\n");
	}
	if (textures > 1)
	{
		// Detail layer i weighted by the vertex's red, green, blue.
		static const char weights[] = "rgb";
		// Maps a texel from 0..1 to -1..1, so mid-grey (0.5) gives 0 and leaves the base colour as
		// it is, while brighter and darker texels raise and lower it.
		for (int32_t f = 1; f < textures; ++f) shader_append(fragment, "vec4 d%d = 2.0*texture2D(texture%d, gl_TexCoord[%d].pq) - 1.0;\n", f, f, f);
		shader_append(fragment, "vec4 detail = 1.0 + ");
		// Writes every term but the last, each with a trailing plus. With four textures the sum is
		// d1 * r + d2 * g + d3 * b; with two the loop is skipped and only d1 * r remains.
		for (int32_t i = 1; i < textures - 1; ++i) shader_append(fragment, "d%d * gl_Color.%c + ", i, weights[i - 1]);
		shader_append(fragment, "d%d * gl_Color.%c;\n", textures - 1, weights[textures - 2]);
		shader_append(fragment, "color *= detail;\n");
	}
	if (data->tinting)
	{
		shader_append(fragment, "const vec3 L = vec3(0.4, 0.6, 0.2);\n");
		shader_append(fragment, "vec4 tint_xyza = gl_Color;\n");
		// Multiplying by alpha first keeps the colour premultiplied. In the next line tint_kpqr.x
		// scales the texel's own colour, yzw add a flat colour weighted by its alpha, and
		// tint_xyza colours its brightness. The weights in L add up to 1.2, so a white opaque
		// texel has a brightness above 1.
		shader_append(fragment, "color *= tint_xyza.a;\n");
		shader_append(fragment, "color.rgb = color.rgb*tint_kpqr.x + color.a*tint_kpqr.yzw + dot(L,color.rgb)*tint_xyza.xyz;\n");
	}
	if (fog)
	{
		// gl_FragCoord.w is the reciprocal of the clip-space w, so the quotient is the window
		// depth times that w, which grows with distance under a perspective projection.
		shader_append(fragment, "float fogFactor = exp(-gl_Fog.density * (gl_FragCoord.z / gl_FragCoord.w));\n");
		shader_append(fragment, "fogFactor = clamp(fogFactor, 0.0, 1.0);\n");
		// Premultiplied colours fog toward the fog colour scaled by their alpha.
		if (data->world_scale && data->tinting) shader_append(fragment, "color.rgb = mix(color.a*gl_Fog.color.rgb, color.rgb, fogFactor);\n");
		else shader_append(fragment, "color.rgb = mix(gl_Fog.color.rgb, color.rgb, fogFactor);\n");
	}
	shader_append(fragment, "gl_FragColor = color;\n");
	shader_append(fragment, "}");
}

void link_program_opengl(GLuint program, GLuint vertex_shader, GLuint fragment_shader)
{
	gl.LinkProgram(program);
	GLint linked = GL_FALSE;
	gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
	if (linked == GL_TRUE) return;
	char text[INFO_LOG_SIZE + 1];
	GLsizei length = 0;
	// Emptied before each query so that a call that writes nothing cannot cause the previous log
	// to be printed again.
	text[0] = 0;
	gl.GetProgramInfoLog(program, INFO_LOG_SIZE, &length, text);
	text[INFO_LOG_SIZE] = 0;
	if (text[0]) log_message(nullptr, 0, "program log:\n%s", text);
	text[0] = 0;
	gl.GetShaderInfoLog(vertex_shader, INFO_LOG_SIZE, &length, text);
	if (text[0]) log_message(nullptr, 0, "vertex shader log:\n%s", text);
	text[0] = 0;
	gl.GetShaderInfoLog(fragment_shader, INFO_LOG_SIZE, &length, text);
	if (text[0]) log_message(nullptr, 0, "fragment shader log:\n%s", text);
}

// Takes the next free entry of `programs`, generates and compiles both sources, links them, and
// points the samplers at their units. The fog lines and the bias are baked into the text, so a
// later change to either needs a rebuild.
void build_shader(shader_data *data)
{
	++program_count;
	vael_assert(program_count <= NUMBER_OF_SHADER_MODES);
	// The modulo keeps the index inside the table even if execution goes on past the assertion.
	shader_program &row = programs[(program_count - 1) % NUMBER_OF_SHADER_MODES];

	// Static because each builder holds more than 8 KB of text. The next build may overwrite them,
	// since glShaderSource copies the strings.
	static shader_builder vertex, fragment;
	shader_generate_sources(data, opengl_state.fog_can_be_enabled_opengl, gl_prefs.TextureLodBias, &vertex, &fragment);
	row.vertex_shader = compile_shader(GL_VERTEX_SHADER, vertex);
	row.fragment_shader = compile_shader(GL_FRAGMENT_SHADER, fragment);
	row.program = gl.CreateProgram();
	gl.AttachShader(row.program, row.vertex_shader);
	gl.AttachShader(row.program, row.fragment_shader);
	// An attribute location takes effect at the next link, so it has to be bound before linking.
	if (data->tinting) gl.BindAttribLocation(row.program, TINT_ATTRIBUTE_INDEX, "in_tint_kpqr");
	link_program_opengl(row.program, row.vertex_shader, row.fragment_shader);

	if (data->texture_count)
	{
		vassert(gl_prefs.UseShaders, "gl_prefs.UseShaders");
		// glUniform1i writes to the current program, so this one is made current first, and the
		// shadow is updated with it.
		if (opengl_state.current_program != GLint(row.program))
		{
			gl.UseProgram(row.program);
			opengl_state.current_program = GLint(row.program);
		}
		static const char *const names[] = {"texture0", "texture1", "texture2", "texture3"};
		for (uint32_t i = 0; i < data->texture_count; ++i)
		{
			const GLint location = gl.GetUniformLocation(row.program, names[i]);
			// Sampler i reads texture unit i. A location of -1 means the linked program has no
			// active uniform of that name.
			if (location != -1) gl.Uniform1i(location, GLint(i));
		}
	}
	data->program = row.program;
}

void build_shaders_opengl(bool world_scale)
{
	// Fog is read while the text is generated, so fog_can_be_enabled_opengl must hold the map's
	// value before the world-scale rows are built.
	for (int16_t mode = _shader_first_opengl2; mode < NUMBER_OF_SHADER_MODES; ++mode)
	{
		if (bool(shaders[mode].world_scale) == world_scale) build_shader(&shaders[mode]);
	}
}

void delete_shaders_opengl(void)
{
	// With no programs built, no shader entry point is called.
	if (program_count > 0)
	{
		// OpenGL only marks a program for deletion while it is current, so it is released first.
		// An unknown program (-1) passes this test too.
		if (opengl_state.current_program != 0)
		{
			gl.UseProgram(0);
			opengl_state.current_program = 0;
		}
		for (int32_t i = 0; i < program_count && i < NUMBER_OF_SHADER_MODES; ++i)
		{
			gl.DeleteProgram(programs[i].program);
			gl.DeleteShader(programs[i].fragment_shader);
			gl.DeleteShader(programs[i].vertex_shader);
			programs[i] = shader_program{0, 0, 0};
		}
	}
	// Clears the names just deleted so that a later mode switch cannot make one current.
	for (shader_data &row : shaders) row.program = 0;
	program_count = 0;
}

// ---------------------------------------------------------------- the tracker

void bind_texture_unit_opengl(int16_t texture_unit, GLint texture)
{
	// Compares the request with two shadows, the unit's enable bit and its bound name, and changes
	// each only when needed. Disabling leaves the name recorded, so turning the same texture back
	// on costs an enable but no bind.
	++opengl_stats.state_changes_requested;
	const uint32_t flag = 1u << texture_unit;
	const bool wanted = texture != -1;
	// With the unit's bit set and texture -1 this is true != false, a switch off; with the bit set
	// and a real texture it is true != true, no switch.
	const bool enable_switch = ((opengl_state.shader_state_flags_opengl & flag) != 0) != wanted;
	const bool texture_switch = texture != -1 && texture != opengl_state.current_texture[texture_unit];
	if (!enable_switch && !texture_switch) return;

	make_unit_active(texture_unit);
	if (enable_switch)
	{
		// Units 1-3 under shaders take their coordinates from unit 0's through
		// the texture matrix: their arrays stay off.
		if (texture_unit == 0 || !shaders_on())
		{
			make_client_unit_active(texture_unit);
			if (wanted) gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
			else gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
		}
		if (wanted)
		{
			// The assertions check that the shadow bit agrees with the driver; a failure means
			// something switched the unit outside the tracker.
			vassert(!gl.IsEnabled(GL_TEXTURE_2D), "!glIsEnabled(GL_TEXTURE_2D)");
			gl.Enable(GL_TEXTURE_2D);
		}
		else
		{
			vassert(gl.IsEnabled(GL_TEXTURE_2D), "glIsEnabled(GL_TEXTURE_2D)");
			gl.Disable(GL_TEXTURE_2D);
		}
		// Toggling is enough, because this branch runs only when the bit differs from the wanted
		// state.
		opengl_state.shader_state_flags_opengl ^= flag;
		opengl_stats.state_changes_issued += 2;
	}
	if (texture_switch)
	{
		++opengl_stats.state_changes_issued;
		++opengl_stats.texture_binds;
		gl.BindTexture(GL_TEXTURE_2D, GLuint(texture));
		opengl_state.current_texture[texture_unit] = texture;
	}
}

void bind_texture_unit_for_update_opengl(int16_t texture_unit, GLint texture)
{
	// The bind returns early when the texture is already in place, without selecting the unit. An
	// upload goes to the active unit, so it is selected here in any case.
	make_unit_active(texture_unit);
	bind_texture_unit_opengl(texture_unit, texture);
}

void reset_texture_matrix_opengl(void)
{
	make_unit_active(0);
	// Leaves the matrix mode at GL_TEXTURE; code that loads another matrix must select its own
	// mode, as set_render_mode_opengl does.
	set_matrix_mode(GL_TEXTURE);
	gl.LoadIdentity();
}

void set_shader_mode_opengl(int16_t shader_mode)
{
	++opengl_stats.state_changes_requested;
	if (shader_mode == opengl_state.current_shader_mode) return;
	const uint32_t wanted = shaders[shader_mode].state_flags;
	// Going from _shader_mesh_3 with all units on (15) to _shader_sprite (49) gives 62: units 1 to
	// 3 go off and the tint array goes on. The fog bit also differs but is ignored under shaders.
	// The unit loop alters only texture bits, so the fog and tint tests may still use this value.
	const uint32_t changed = wanted ^ opengl_state.shader_state_flags_opengl;

	// Units the new mode does not sample go off; the drawing code's binds
	// turn on those it needs.
	for (int16_t unit = 0; unit < NUMBER_OF_TEXTURE_UNITS; ++unit)
	{
		const uint32_t flag = 1u << unit;
		if ((changed & flag) && !(wanted & flag)) bind_texture_unit_opengl(unit, -1);
	}
	// Under shaders fog is part of the program text, so GL_FOG and its tracked bit are left alone.
	if (opengl_state.use_fixed_function_fog && (changed & _fog_flag))
	{
		opengl_state.shader_state_flags_opengl ^= _fog_flag;
		if (wanted & _fog_flag) gl.Enable(GL_FOG);
		else gl.Disable(GL_FOG);
	}
	if (shaders_on())
	{
		if (changed & _tint_flag)
		{
			opengl_state.shader_state_flags_opengl ^= _tint_flag;
			if (wanted & _tint_flag) gl.EnableVertexAttribArray(TINT_ATTRIBUTE_INDEX);
			else gl.DisableVertexAttribArray(TINT_ATTRIBUTE_INDEX);
		}
		// A row without a program holds 0, which selects fixed-function drawing.
		const GLint program = GLint(shaders[shader_mode].program);
		if (opengl_state.current_program != program)
		{
			++opengl_stats.state_changes_issued;
			gl.UseProgram(GLuint(program));
			opengl_state.current_program = program;
		}
	}
	opengl_state.current_shader_mode = shader_mode;
}

void set_render_mode_opengl(int16_t shader, int16_t projection, int16_t depth, int16_t blend)
{
	set_shader_mode_opengl(shader);
	opengl_stats.state_changes_requested += 3;

	vassert(projection != _projection_mode_none, "mode != _projection_mode_none");
	if (projection != _projection_mode_none && projection != opengl_state.current_projection_mode)
	{
		// The viewport and both matrices belong together, so the projection's record must be
		// filled before it is requested. A record changed while its mode is current is not loaded
		// again until the mode changes.
		const projection_mode_data &data = opengl_state.projections[projection];
		gl.Viewport(data.viewport[0], data.viewport[1], data.viewport[2], data.viewport[3]);
		set_matrix_mode(GL_PROJECTION);
		gl.LoadMatrixf(data.proj_mat);
		set_matrix_mode(GL_MODELVIEW);
		gl.LoadMatrixf(data.view_mat);
		opengl_state.current_projection_mode = projection;
		opengl_stats.state_changes_issued += 3;
	}

	// Without a depth buffer the depth state is never touched.
	if (gl_prefs.UseDepthTest && depth != opengl_state.current_depth_mode)
	{
		const int16_t old = opengl_state.current_depth_mode;
		// Only differing bits cost a call: from test (1) to full (3) the difference is 2, so the
		// test stays on and only writing is enabled.
		if ((old ^ depth) & _depth_mode_test)
		{
			if (old & _depth_mode_test) gl.Disable(GL_DEPTH_TEST);
			else gl.Enable(GL_DEPTH_TEST);
		}
		if ((old ^ depth) & _depth_mode_write) gl.DepthMask((old & _depth_mode_write) ? GL_FALSE : GL_TRUE);
		opengl_state.current_depth_mode = depth;
		++opengl_stats.state_changes_issued;
	}

	if (blend != opengl_state.current_blend_mode)
	{
		if (blend == _blend_mode_replace)
		{
			// The blend function is still remembered, so returning to the same blend mode needs
			// only the enable.
			gl.Disable(GL_BLEND);
		}
		else
		{
			if (opengl_state.current_blend_mode == _blend_mode_replace || opengl_state.current_blend_mode == _blend_mode_unset)
				gl.Enable(GL_BLEND);
			if (blend != opengl_state.current_blend_func)
			{
				// The tinting program has already multiplied colour by alpha, so a source factor
				// of GL_ONE avoids applying alpha twice. With fixed-function fog that program does
				// not run, and the ordinary alpha function is used.
				if (blend == _blend_mode_premultiplied_alpha && !opengl_state.use_fixed_function_fog) gl.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
				else gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
				opengl_state.current_blend_func = blend;
			}
		}
		opengl_state.current_blend_mode = blend;
		++opengl_stats.state_changes_issued;
	}
}

void reset_render_state_opengl(void)
{
	gl.DepthFunc(GL_LEQUAL);
	gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
	// These values match no real unit or matrix mode, so the helpers below issue their calls
	// instead of trusting what the shadow held before.
	opengl_state.current_texture_unit = -1;
	opengl_state.current_client_texture_unit = -1;
	opengl_state.current_matrix_mode = 0;
	reset_texture_matrix_opengl();
	for (int16_t unit = NUMBER_OF_TEXTURE_UNITS - 1; unit >= 0; --unit)
	{
		make_unit_active(unit);
		gl.Disable(GL_TEXTURE_2D);
		make_client_unit_active(unit);
		gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
		opengl_state.current_texture[unit] = 0;
	}
	gl.Disable(GL_FOG);
	// The entry point is tested first because it can be null.
	if (gl.DisableVertexAttribArray && shaders_on()) gl.DisableVertexAttribArray(TINT_ATTRIBUTE_INDEX);
	opengl_state.current_shader_mode = _shader_none;
	// As -1 is no program name, the first switch to a different shader mode under shaders calls
	// glUseProgram even for program 0.
	opengl_state.current_program = -1;
	opengl_state.shader_state_flags_opengl = 0;
	opengl_state.current_depth_mode = _depth_mode_none;
	gl.DepthMask(GL_FALSE);
	gl.Disable(GL_DEPTH_TEST);
	opengl_state.current_blend_mode = _blend_mode_unset;
	opengl_state.current_blend_func = _blend_mode_unset;
	opengl_state.current_projection_mode = _projection_mode_none;
}

void disable_texture_units_opengl(void)
{
	// Going through the tracker means that only units recorded as enabled cost any calls.
	for (int16_t unit = NUMBER_OF_TEXTURE_UNITS - 1; unit >= 0; --unit) bind_texture_unit_opengl(unit, -1);
}

void disable_fog_opengl(void)
{
	// Switched off directly, whatever the current mode. If use_fixed_function_fog is set, a later
	// switch to a mode with the fog flag turns it on again.
	gl.Disable(GL_FOG);
	opengl_state.shader_state_flags_opengl &= ~_fog_flag;
}

void enable_texture_2d_for_mipmaps_opengl(void)
{
	// Acts on the active unit without recording it, so that unit should already be tracked as
	// enabled; otherwise its next enabling bind trips the assertion there.
	gl.Enable(GL_TEXTURE_2D);
}

void active_texture_unit_opengl(int16_t texture_unit)
{
	make_unit_active(texture_unit);
}

void client_texture_unit_opengl(int16_t texture_unit)
{
	make_client_unit_active(texture_unit);
}

void load_texture_matrix_opengl(const float matrix[16])
{
	// All detail layers take their scales from columns of unit 0's matrix, so that unit is
	// selected whichever was active.
	make_unit_active(0);
	set_matrix_mode(GL_TEXTURE);
	gl.LoadMatrixf(matrix);
}

void reset_frame_depth_state_opengl(void)
{
	if (!gl_prefs.UseDepthTest)
	{
		opengl_state.current_depth_mode = _depth_mode_none;
		return;
	}
	// The depth buffer is cleared through its write mask: writes on, the test
	// off, as the tracker then knows it.
	gl.DepthMask(GL_TRUE);
	gl.Disable(GL_DEPTH_TEST);
	opengl_state.current_depth_mode = _depth_mode_write;
}

void set_color_mask_opengl(bool red, bool green, bool blue, bool alpha)
{
	gl.ColorMask(red, green, blue, alpha);
}

void reset_opengl_statistics(void)
{
	opengl_stats = opengl_statistics{};
}

void draw_arrays_opengl(GLenum mode, int32_t vertex_count)
{
	if (vertex_count <= 0) return;
	++opengl_stats.draw_calls;
	// Twelve vertices count as 4 separate triangles, while a fan of 4 counts as 2. Other primitive
	// kinds add to the draw calls only.
	if (mode == GL_TRIANGLES) opengl_stats.triangles += uint64_t(vertex_count / 3);
	else if (mode == GL_TRIANGLE_FAN) opengl_stats.triangles += uint64_t(vertex_count - 2);
	gl.DrawArrays(mode, 0, vertex_count);
}
