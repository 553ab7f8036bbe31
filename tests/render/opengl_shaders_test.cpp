// The generated shaders, fragment for fragment, without a driver; every
// program compiling and linking on llvmpipe; and the render-mode tracker's
// OpenGL calls counted through a shim over the entry-point table.
#include "opengl_test_support.h"

#include <GL/glx.h>

#include <vector>

namespace
{

// Checks the shader generator and the render-mode tracker at three levels. The helpers assemble
// the expected GLSL as lists of strings, and the first test compares them with the generator's
// output for each mode, fog setting and texture bias listed. The fixture tests then open a real
// context, build the programs and query their status. For the tracker, the entries of the global
// gl table are swapped for counting wrappers that forward to the saved copy in real_api. The shim
// therefore has to go in after the context has filled gl, and come out before the programs are
// deleted.
typedef std::vector<std::string> fragments;

// Copies the builder's C strings into std::string, so that two lists compare by content and not by
// address, and a failure shows which fragment differs.
fragments fragments_of(const shader_builder &builder)
{
	return fragments(builder.pointers, builder.pointers + builder.count);
}

const std::string position = "gl_Position = gl_ProjectionMatrix * vec4(pos.xyz, 1.0);\n";
const std::string world = "vec4 pos = gl_Vertex*0.00195312;\n";
// Comes after the position line and replaces z alone: the depth is projected from pos.w, then
// scaled by pos.z/pos.w, while x, y and w stay as projected from pos.xyz. It has no newline; the
// closing brace follows it directly.
const std::string depth = "gl_Position.z = (gl_ProjectionMatrix * vec4(0, 0, pos.w, 1.0)).z*pos.z/pos.w;";
// The order matters: color is multiplied by the tint's alpha first, and the last line then reads
// the new color.a and color.rgb. With tint_kpqr = (1, 0, 0, 0) and gl_Color = (0, 0, 0, 1) the
// colour comes out unchanged.
const fragments tint_fragments = {"const vec3 L = vec3(0.4, 0.6, 0.2);\n", "vec4 tint_xyza = gl_Color;\n", "color *= tint_xyza.a;\n",
	"color.rgb = color.rgb*tint_kpqr.x + color.a*tint_kpqr.yzw + dot(L,color.rgb)*tint_xyza.xyz;\n"};

// Without fog the list is empty and join adds nothing. A factor of 1 keeps the colour and 0 gives
// full fog; a premultiplied colour has the fog weighted by its own alpha, so a texel of alpha 0
// receives no fog colour.
fragments fog_fragments(bool fog, bool premultiplied)
{
	if (!fog) return {};
	return {"float fogFactor = exp(-gl_Fog.density * (gl_FragCoord.z / gl_FragCoord.w));\n", "fogFactor = clamp(fogFactor, 0.0, 1.0);\n",
		premultiplied ? "color.rgb = mix(color.a*gl_Fog.color.rgb, color.rgb, fogFactor);\n" : "color.rgb = mix(gl_Fog.color.rgb, color.rgb, fogFactor);\n"};
}

fragments join(std::initializer_list<fragments> parts)
{
	fragments all;
	for (const fragments &part : parts) all.insert(all.end(), part.begin(), part.end());
	return all;
}

// The landscape with `layers` detail textures: the colour map and the layers.
void mesh_sources(int32_t layers, bool fog, fragments *vertex, fragments *fragment)
{
	// Layer i is weighted by colour channel i - 1, so the three letters allow at most three
	// layers.
	const char *letters = "rgb";
	*vertex = {"void main() {\n", "gl_TexCoord[0] = gl_MultiTexCoord0;\n"};
	// Indexing a GLSL matrix gives a column, and vec4 times vec4 works per component: column i of
	// texture matrix 0 scales the coordinates of layer i.
	for (int32_t i = 1; i <= layers; ++i)
		vertex->push_back("gl_TexCoord[" + std::to_string(i) + "] = gl_TextureMatrix[0][" + std::to_string(i) + "] * gl_MultiTexCoord0;\n");
	// The vertex colour is passed on only with layers, because the fragment shader reads gl_Color
	// nowhere but in the detail sum.
	if (layers) vertex->push_back("gl_FrontColor = gl_Color;\n");
	*vertex = join({*vertex, {world, position, "}"}});
	fragments samplers, details;
	// Runs from 0 to layers inclusive, as the colour map takes texture0: three layers need four
	// samplers.
	for (int32_t i = 0; i <= layers; ++i) samplers.push_back("uniform sampler2D texture" + std::to_string(i) + ";\n");
	if (layers)
	{
		for (int32_t i = 1; i <= layers; ++i)
		{
			const std::string n = std::to_string(i);
			// Maps a texel from 0..1 to -1..1, so a mid-grey detail of 0.5 adds nothing to the sum
			// and leaves the colour as it was.
			details.push_back("vec4 d" + n + " = 2.0*texture2D(texture" + n + ", gl_TexCoord[" + n + "].pq) - 1.0;\n");
		}
		details.push_back("vec4 detail = 1.0 + ");
		// All terms but the last end in " + "; the last one is pushed after the loop with its
		// semicolon. With one layer this loop does not run, and the sum is "1.0 + " followed by
		// the d1 term.
		for (int32_t i = 1; i < layers; ++i) details.push_back("d" + std::to_string(i) + " * gl_Color." + letters[i - 1] + " + ");
		details.push_back("d" + std::to_string(layers) + " * gl_Color." + letters[layers - 1] + ";\n");
		details.push_back("color *= detail;\n");
	}
	*fragment = join({samplers, {"void main() {\n", "vec4 color = texture2D(texture0, gl_TexCoord[0].st);\n"}, details,
		fog_fragments(fog, false), {"gl_FragColor = color;\n", "}"}});
}

} // namespace

// Each pass of the two outer loops builds a table of nine modes, so 2 x 2 x 9 = 36 pairs of
// sources are compared. Fragment boundaries count too: the same text split elsewhere fails.
TEST(opengl_shader_text, every_shader_fragment_for_fragment)
{
	derive_shader_state_flags_opengl();
	for (bool fog : {false, true})
		for (float bias : {-0.5f, 1.25f})
		{
			// The bias is expected with two decimals. Both values are exact in binary, so printing
			// them involves no rounding.
			const std::string bias_text = bias < 0 ? ", -0.50" : ", 1.25";
			// Shared by the world texture and the sprite; the sprite adds the depth line before
			// its closing brace.
			const fragments tinted_vertex_start = {"attribute vec4 in_tint_kpqr;\n", "varying vec4 tint_kpqr;\n", "void main() {\n",
				"tint_kpqr = in_tint_kpqr;\n", "gl_TexCoord[0] = gl_MultiTexCoord0;\n", "gl_FrontColor = gl_Color;\n", world, position};
			struct row
			{
				int16_t mode;
				fragments vertex, fragment;
			};
			// Only the sprite's sources change with the bias. The two tinted rows expect
			// premultiplied fog, and the depth row expects none even when fog is on.
			std::vector<row> rows = {
				{_shader_basic_color, {"void main() {\n", "gl_FrontColor = gl_Color;\n", "vec4 pos = gl_Vertex;\n", position, "}"},
					join({{"void main() {\n", "vec4 color = gl_Color;\n"}, fog_fragments(fog, false), {"gl_FragColor = color;\n", "}"}})},
				{_shader_basic_texture,
					{"void main() {\n", "gl_TexCoord[0] = gl_MultiTexCoord0;\n", "gl_FrontColor = gl_Color;\n", "vec4 pos = gl_Vertex;\n", position, "}"},
					join({{"uniform sampler2D texture0;\n", "void main() {\n", "vec4 color = gl_Color * texture2D(texture0, gl_TexCoord[0].st);\n"},
						fog_fragments(fog, false), {"gl_FragColor = color;\n", "}"}})},
				{_shader_world_texture, join({tinted_vertex_start, {"}"}}),
					join({{"uniform sampler2D texture0;\n", "varying vec4 tint_kpqr;\n", "void main() {\n",
							 "vec4 color = texture2D(texture0, gl_TexCoord[0].st);\n"},
						tint_fragments, fog_fragments(fog, true), {"gl_FragColor = color;\n", "}"}})},
				{_shader_sprite, join({tinted_vertex_start, {depth, "}"}}),
					join({{"uniform sampler2D texture0;\n", "varying vec4 tint_kpqr;\n", "void main() {\n",
							 "vec4 color = texture2D(texture0, gl_TexCoord[0].st" + bias_text + ");\n"},
						tint_fragments, fog_fragments(fog, true), {"gl_FragColor = color;\n", "}"}})},
				{_shader_depth, {"void main() {\n", world, position, depth, "}"}, {"void main() {\n", "gl_FragColor = vec4(0, 0, 0, 0);\n", "}"}},
			};
			for (int32_t layers = 0; layers <= 3; ++layers)
			{
				// The mesh modes have to be numbered consecutively from _shader_mesh_0. The cast
				// is needed because braces do not allow an int to narrow to int16_t.
				row mesh{int16_t(_shader_mesh_0 + layers), {}, {}};
				mesh_sources(layers, fog, &mesh.vertex, &mesh.fragment);
				rows.push_back(mesh);
			}
			for (const row &r : rows)
			{
				SCOPED_TRACE(testing::Message() << "mode " << r.mode << (fog ? " with fog" : "") << " bias " << bias);
				// New builders for each row, so fragments of the row before cannot show up in the
				// comparison.
				shader_builder vertex, fragment;
				shader_generate_sources(&shaders[r.mode], fog, bias, &vertex, &fragment);
				EXPECT_EQ(fragments_of(vertex), r.vertex);
				EXPECT_EQ(fragments_of(fragment), r.fragment);
			}
		}
	// The derived state flags: textures, fog for world rows, tint for tinted ones.
	EXPECT_EQ(shaders[_shader_none].state_flags, 0u);
	EXPECT_EQ(shaders[_shader_fixed_multitexture].state_flags, uint32_t(_texture_0_flag | _texture_1_flag | _fog_flag));
	EXPECT_EQ(shaders[_shader_sprite].state_flags, uint32_t(_texture_0_flag | _fog_flag | _tint_flag));
	// Three layers and the colour map use all four texture units, hence the whole mask.
	EXPECT_EQ(shaders[_shader_mesh_3].state_flags, uint32_t(_texture_x_mask | _fog_flag));
	// No fog flag here, although the source expected above contains fog when asked for: the fog
	// argument decides that text, not this flag.
	EXPECT_EQ(shaders[_shader_basic_texture].state_flags, uint32_t(_texture_0_flag));
}

// ---------------------------------------------------------------- on llvmpipe

namespace
{

PFNGLGETSHADERIVPROC get_shader_iv(void)
{
	return reinterpret_cast<PFNGLGETSHADERIVPROC>(glXGetProcAddressARB(reinterpret_cast<const GLubyte *>("glGetShaderiv")));
}

// Plain totals, plus the capabilities in call order, so a test can tell which one was switched and
// not just how often.
struct call_counts
{
	int32_t enables, disables, binds, programs, blend_functions, depth_masks, active_textures, attribute_arrays;
	std::vector<GLenum> enabled, disabled;
} counts;
// The table as it was before the shim. A null Enable means that no shim is installed, which
// TearDown relies on.
opengl_api real_api;

// Each wrapper counts and then forwards, so the driver's state really changes and its error check
// at the end of the test stays meaningful.
void count_enable(GLenum what) { ++counts.enables, counts.enabled.push_back(what), real_api.Enable(what); }
void count_disable(GLenum what) { ++counts.disables, counts.disabled.push_back(what), real_api.Disable(what); }
void count_bind(GLenum target, GLuint texture) { ++counts.binds, real_api.BindTexture(target, texture); }
void count_program(GLuint program) { ++counts.programs, real_api.UseProgram(program); }
void count_blend(GLenum s, GLenum d) { ++counts.blend_functions, real_api.BlendFunc(s, d); }
void count_depth_mask(GLboolean flag) { ++counts.depth_masks, real_api.DepthMask(flag); }
void count_active(GLenum unit) { ++counts.active_textures, real_api.ActiveTexture(unit); }
void count_attribute_on(GLuint index) { ++counts.attribute_arrays, real_api.EnableVertexAttribArray(index); }
// Shares its counter with the enabling call: one switch on and one off make 2.
void count_attribute_off(GLuint index) { ++counts.attribute_arrays, real_api.DisableVertexAttribArray(index); }

void install_shim(void)
{
	// Has to come before the entries are replaced. A second install without restoring gl would
	// save the wrappers themselves, and each would then call itself without end.
	real_api = gl;
	gl.Enable = count_enable, gl.Disable = count_disable, gl.BindTexture = count_bind, gl.UseProgram = count_program;
	gl.BlendFunc = count_blend, gl.DepthMask = count_depth_mask, gl.ActiveTexture = count_active;
	gl.EnableVertexAttribArray = count_attribute_on, gl.DisableVertexAttribArray = count_attribute_off;
}

void reset_counts(void)
{
	counts = call_counts{};
}

} // namespace

class opengl_shaders_test : public opengl_test
{
protected:
	void TearDown() override
	{
		// Puts the driver's functions back only if they were saved; copying an empty real_api
		// would wipe the table that the deletion and the base class's error check still need.
		if (real_api.Enable) gl = real_api;
		delete_shaders_opengl();
		opengl_test::TearDown();
	}
};

TEST_F(opengl_shaders_test, every_program_compiles_and_links_with_empty_logs)
{
	open_map_context();
	// A failed ASSERT inside open_map_context returns from that helper only, so the test has to
	// stop itself here.
	ASSERT_FALSE(HasFatalFailure());
	ASSERT_TRUE(gl_prefs.UseShaders);
	PFNGLGETSHADERIVPROC shader_iv = get_shader_iv();
	for (bool fog : {false, true})
	{
		SCOPED_TRACE(fog ? "with fog" : "without fog");
		opengl_state.fog_can_be_enabled_opengl = fog;
		derive_shader_state_flags_opengl();
		// Remembers where the log ends, so that each pass searches only the text its own build
		// added.
		const size_t log_start = log_text().size();
		build_shaders_opengl(false);
		build_shaders_opengl(true);
		EXPECT_EQ(program_count, 9);
		for (int32_t i = 0; i < program_count; ++i)
		{
			GLint status = 0, length = 0;
			for (GLuint shader : {programs[i].vertex_shader, programs[i].fragment_shader})
			{
				shader_iv(shader, GL_COMPILE_STATUS, &status);
				EXPECT_EQ(status, GL_TRUE) << i;
				shader_iv(shader, GL_INFO_LOG_LENGTH, &length);
				// The length includes the terminating zero, so drivers may report an empty log as
				// 0 or 1.
				EXPECT_LE(length, 1) << i;
			}
			gl.GetProgramiv(programs[i].program, GL_LINK_STATUS, &status);
			EXPECT_EQ(status, GL_TRUE) << i;
		}
		for (int16_t mode = _shader_first_opengl2; mode < NUMBER_OF_SHADER_MODES; ++mode) EXPECT_NE(shaders[mode].program, 0u) << mode;
		EXPECT_EQ(log_text().substr(log_start).find("log:"), std::string::npos) << log_text().substr(log_start);
		// Deleted inside the loop so the pass with fog starts from zero programs; TearDown later
		// calls this again with nothing left to delete.
		delete_shaders_opengl();
		EXPECT_EQ(program_count, 0);
		EXPECT_EQ(shaders[_shader_sprite].program, 0u);
	}
}

TEST_F(opengl_shaders_test, the_tracker_issues_only_the_calls_that_change_state)
{
	open_map_context();
	ASSERT_FALSE(HasFatalFailure());
	derive_shader_state_flags_opengl();
	build_shaders_opengl(false);
	build_shaders_opengl(true);
	reset_render_state_opengl();
	opengl_state.projections[_projection_mode_ortho] = projection_mode_data{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
		{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 640, 480}, 0, 0};
	GLuint names[2];
	glGenTextures(2, names);
	// Installed after the programs are built and the state is reset, so none of that work reaches
	// the counters.
	install_shim();

	// Mesh 1 to mesh 0 disables unit 1 only and leaves unit 0 bound.
	set_shader_mode_opengl(_shader_mesh_1);
	// The two units get different names, so the check on unit 0 below cannot be met by unit 1's
	// texture.
	bind_texture_unit_opengl(0, GLint(names[0]));
	bind_texture_unit_opengl(1, GLint(names[1]));
	reset_counts();
	set_shader_mode_opengl(_shader_mesh_0);
	EXPECT_EQ(counts.disables, 1);
	EXPECT_EQ(counts.enables, 0);
	EXPECT_EQ(counts.binds, 0);
	EXPECT_EQ(counts.programs, 1);
	EXPECT_EQ(opengl_state.current_texture[0], GLint(names[0]));
	EXPECT_EQ(opengl_state.shader_state_flags_opengl & _texture_x_mask, uint32_t(_texture_0_flag));

	// A repeated bind issues nothing.
	reset_counts();
	bind_texture_unit_opengl(0, GLint(names[0]));
	set_shader_mode_opengl(_shader_mesh_0);
	// No counter can be negative, so a sum of 0 means that each one is 0, the texture unit
	// selection included.
	EXPECT_EQ(counts.binds + counts.enables + counts.disables + counts.programs + counts.active_textures, 0);

	// The first blended draw turns blending on and sets the function; alpha
	// to premultiplied changes only the function; the same mode nothing.
	reset_counts();
	set_render_mode_opengl(_shader_basic_color, _projection_mode_ortho, _depth_mode_none, _blend_mode_alpha);
	// Looks for GL_BLEND alone, because leaving the mesh shader may enable other things in the
	// same call.
	EXPECT_EQ(std::count(counts.enabled.begin(), counts.enabled.end(), GLenum(GL_BLEND)), 1);
	EXPECT_EQ(counts.blend_functions, 1);
	reset_counts();
	set_render_mode_opengl(_shader_basic_color, _projection_mode_ortho, _depth_mode_none, _blend_mode_premultiplied_alpha);
	EXPECT_EQ(counts.enables, 0);
	EXPECT_EQ(counts.blend_functions, 1);
	reset_counts();
	set_render_mode_opengl(_shader_basic_color, _projection_mode_ortho, _depth_mode_none, _blend_mode_premultiplied_alpha);
	EXPECT_EQ(counts.enables + counts.disables + counts.blend_functions + counts.programs, 0);
	// Replace turns blending off; back to alpha turns it on again with its function.
	reset_counts();
	set_render_mode_opengl(_shader_basic_color, _projection_mode_ortho, _depth_mode_none, _blend_mode_replace);
	set_render_mode_opengl(_shader_basic_color, _projection_mode_ortho, _depth_mode_none, _blend_mode_alpha);
	EXPECT_EQ(counts.disabled, std::vector<GLenum>{GL_BLEND});
	EXPECT_EQ(counts.enabled, std::vector<GLenum>{GL_BLEND});
	// One call for both switches together: replace sets no blend function, and only the return to
	// alpha does.
	EXPECT_EQ(counts.blend_functions, 1);

	// Depth: full from none turns the test on and writes on; test only turns writes off.
	reset_counts();
	set_render_mode_opengl(_shader_basic_color, _projection_mode_ortho, _depth_mode_full, _blend_mode_alpha);
	EXPECT_EQ(counts.enabled, std::vector<GLenum>{GL_DEPTH_TEST});
	EXPECT_EQ(counts.depth_masks, 1);
	reset_counts();
	set_render_mode_opengl(_shader_basic_color, _projection_mode_ortho, _depth_mode_test, _blend_mode_alpha);
	EXPECT_EQ(counts.enables + counts.disables, 0);
	EXPECT_EQ(counts.depth_masks, 1);

	// The tint attribute follows the shader's tint flag.
	reset_counts();
	set_shader_mode_opengl(_shader_sprite);
	set_shader_mode_opengl(_shader_world_texture);
	// Both shaders are tinted, so only the first switch enables the attribute; the untinted one
	// below disables it, bringing the total to 2.
	EXPECT_EQ(counts.attribute_arrays, 1);
	set_shader_mode_opengl(_shader_basic_texture);
	EXPECT_EQ(counts.attribute_arrays, 2);

	// Without a depth buffer the depth state is never touched.
	gl_prefs.UseDepthTest = 0;
	reset_counts();
	// The last depth mode set was the test mode, so asking for none is a real change that would
	// otherwise reach the driver.
	set_render_mode_opengl(_shader_basic_color, _projection_mode_ortho, _depth_mode_none, _blend_mode_alpha);
	EXPECT_EQ(counts.enables + counts.disables + counts.depth_masks, 0);
	gl_prefs.UseDepthTest = 1;

	// A deleted texture is forgotten: its name, given out again, is bound anew.
	gl = real_api;
	// Emptied so that TearDown sees no shim and leaves the restored table alone.
	real_api = opengl_api{};
	delete_cached_texture_opengl(nullptr, names[0]);
	EXPECT_EQ(opengl_state.current_texture[0], 0);
	glDeleteTextures(1, &names[1]);
}
