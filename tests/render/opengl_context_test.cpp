// The OpenGL context, its settings and GL texture objects, on Mesa's
// llvmpipe under a private Xvfb: the device probe, the forcing of the
// settings with their log lines, the entry points, uploads read back pixel
// for pixel, the read-back of the frame buffer and the colour-map texture.
#include "opengl_test_support.h"

#include <GL/gl.h>
#include <GL/glx.h>

#include <sstream>
#include <vector>

#include "collections.h"
#include "mesh_region.h"

namespace
{

// The lines of `text` that begin with "OpenGL: ".
std::vector<std::string> opengl_lines(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream stream(text);
	// Lines beginning with glGetProcAddress are kept as well. Searching backwards from position 0
	// can match only at the start of the line, which makes rfind a prefix test.
	for (std::string line; std::getline(stream, line);)
		if (line.rfind("OpenGL: ", 0) == 0 || line.rfind("glGetProcAddress", 0) == 0) lines.push_back(line);
	return lines;
}

// A global, because the registered service returns its address and it must outlive inject_device.
device_info_opengl injected_device;
device_info_opengl *the_injected_device(void) { return &injected_device; }

// Makes the context setup believe in a device of the given version, whatever the driver really
// offers. The major number sits above the low 16 bits: 0x10005 is 1.5, and from 0x20000 on the
// device counts as an OpenGL 2 one.
void inject_device(uint32_t version)
{
	injected_device = device_info_opengl{version, version >= 0x20000, "injected", "tests"};
	opengl_shell_services services{};
	services.active_opengl_device = the_injected_device;
	register_opengl_shell_services(&services);
}

const char *missing_name = nullptr; // the name the lookup below pretends not to know
// Hides one entry point by exact name, or both mipmap generators when missing_name holds the
// special phrase, which is no real GL name. A null missing_name hides nothing, and everything not
// hidden goes to GLX.
void *lookup_without(const char *name)
{
	if (missing_name && strcmp(name, missing_name) == 0) return nullptr;
	if (strcmp(name, "glGenerateMipmap") == 0 && missing_name && strcmp(missing_name, "both mipmap generators") == 0) return nullptr;
	if (strcmp(name, "glGenerateMipmapEXT") == 0 && missing_name && strcmp(missing_name, "both mipmap generators") == 0) return nullptr;
	return reinterpret_cast<void *>(glXGetProcAddressARB(reinterpret_cast<const GLubyte *>(name)));
}

// Stands in for an allocation that fails.
void *no_row_buffer(size_t) { return nullptr; }

// The two functions below give the hooks a preference to read and clear, so the test can see
// afterwards whether it was switched off.
bool highres_preference_set = true;
bool highres_preference(void) { return highres_preference_set; }
void clear_highres_preference(void) { highres_preference_set = false; }

// Must match the log line character for character, including the order of the settings.
const char *const initialized_line_15 = "OpenGL: initialized with ErasePreviousFrame=0, UseAppleClientStorage=1, UseATIGLEnableHack=0, "
	"UseDepthTest=1, UseMipMaps=0, UseNPO2Textures=0, UseShaders=0, UpdateCMapChunked=1, UseCMapTiles=0";

} // namespace

// The context's settings and the hidden entry point are globals, so both are put back before each
// test and no test inherits what an earlier one forced.
class opengl_context_test : public opengl_test
{
protected:
	void SetUp() override
	{
		opengl_test::SetUp();
		gl_prefs = opengl_preferences{}; // as at program start
		missing_name = nullptr;
	}
};

TEST_F(opengl_context_test, probe_reports_one_opengl_device)
{
	open_probe_context();
	ASSERT_FALSE(HasFatalFailure());
	EXPECT_EQ(opengl_requested_depth_size(), 0); // the settings are not read yet
	const opengl_device_report *report = opengl_reported_device();
	EXPECT_STREQ(report->name, "OpenGL");
	// The report points at the global device description instead of holding its own copy, so the
	// checks below read opengl_device directly.
	EXPECT_EQ(report->device_extra, &opengl_device);
	EXPECT_TRUE(opengl_device.opengl2_device);
	EXPECT_LT(strlen(opengl_device.renderer), 64u);
	EXPECT_GT(strlen(opengl_device.vendor), 0u);
	EXPECT_EQ(opengl_device.opengl_version, getOpenGLVersion());

	// At most 63 characters of a string are kept.
	char short_copy[8];
	// Filled with 'x' so that a terminator can only come from the copy: a length of 7 shows the
	// string was cut to leave room for it in the last byte.
	memset(short_copy, 'x', sizeof(short_copy));
	copy_gl_string(short_copy, sizeof(short_copy), GL_RENDERER);
	EXPECT_EQ(strlen(short_copy), 7u);

	// "ForceSoftware" offers no device at all.
	register_opengl_shell_services(nullptr);
	poweruser_renderer.force_software = 1;
	query_opengl_devices();
	// -1 is the code of a report that offers no device.
	EXPECT_EQ(opengl_reported_device()->rasterizer_code, -1);
	EXPECT_NE(log_text().find("OpenGL: ForceSoftware=1"), std::string::npos);
}

// Each row changes some defaults, injects a version, sets up the context and compares the
// resulting settings, the log and the depth buffer. One forced setting can force the next: with
// UseDepthTest 0 the shaders go, and without shaders the mipmaps go too.
TEST_F(opengl_context_test, settings_are_forced_into_a_consistent_combination)
{
	open_probe_context();
	ASSERT_FALSE(HasFatalFailure());
	struct row
	{
		const char *name;
		uint32_t version;
		// A plain function pointer is enough, since lambdas without captures convert to one.
		void (*given)(poweruser_renderer_opengl_values &settings);
		// The values stand in the order in which opengl_preferences declares its fields.
		opengl_preferences expected;
		std::vector<std::string> forcing; // before the "initialized" line
		int32_t depth_size;
	};
	const char *shaders_15 = "OpenGL: Forcing UseShaders=0 because the device does not support OpenGL 2.0";
	const char *shaders_depth = "OpenGL: Forcing UseShaders=0 because UseDepthTest=0";
	const char *mipmaps = "OpenGL: Forcing UseMipMaps=0 because UseShaders=0";
	const char *tiles = "OpenGL: Forcing UseCMapTiles=0 because UpdateCMapChunked=0";
	// The forcing messages are listed in the order they are logged, because the vectors are
	// compared element by element.
	const row rows[] = {
		{"1.5 defaults", 0x10005, [](poweruser_renderer_opengl_values &) {}, {0, 0, 1, -0.5f, 1, 0, 1, 0, 0, 0, 1, 0}, {}, 24},
		{"shaders asked on 1.5", 0x10005, [](poweruser_renderer_opengl_values &s) { s.use_shaders = 1; },
			{0, 0, 1, -0.5f, 1, 0, 1, 0, 0, 0, 1, 0}, {shaders_15}, 24},
		{"mipmaps too", 0x10005, [](poweruser_renderer_opengl_values &s) { s.use_shaders = 1, s.use_mip_maps = 1; },
			{0, 0, 1, -0.5f, 1, 0, 1, 0, 0, 0, 1, 0}, {shaders_15, mipmaps}, 24},
		{"2.0 defaults", 0x20001, [](poweruser_renderer_opengl_values &) {}, {0, 0, 1, -0.5f, 1, 0, 1, 1, 1, 1, 1, 1}, {}, 24},
		{"UseDepthTest 0 on 2.0", 0x20001, [](poweruser_renderer_opengl_values &s) { s.use_depth_test = 0; },
			{0, 0, 1, -0.5f, 1, 0, 0, 0, 1, 0, 1, 1}, {shaders_depth, mipmaps}, 0},
		{"chunked updates off with tiles on", 0x20001, [](poweruser_renderer_opengl_values &s) { s.update_cmap_chunked = 0; },
			{0, 0, 1, -0.5f, 1, 0, 1, 1, 1, 1, 0, 0}, {tiles}, 24},
		{"ReuseContext 0 has no effect", 0x20001,
			[](poweruser_renderer_opengl_values &s) { s.reuse_context = 0, s.clear_color = 0x102030, s.texture_lod_bias = 1.25f; },
			{0x102030, 0, 1, 1.25f, 1, 0, 1, 1, 1, 1, 1, 1}, {}, 24},
	};
	for (const row &r : rows)
	{
		SCOPED_TRACE(r.name);
		// Starts from the defaults again, so a row's changes do not leak into the next.
		poweruser_renderer_opengl = default_poweruser_settings();
		r.given(poweruser_renderer_opengl);
		inject_device(r.version);
		// The log keeps growing, so only the text beyond this length belongs to the current row.
		const size_t log_start = log_text().size();
		ASSERT_TRUE(SetupOpenGLContext());
		// Compares the whole structure as bytes. That works for the floating-point bias because
		// -0.5 and 1.25 are exact in binary.
		EXPECT_EQ(memcmp(&gl_prefs, &r.expected, sizeof(gl_prefs)), 0)
			<< "shaders " << gl_prefs.UseShaders << " mipmaps " << gl_prefs.UseMipMaps << " npo2 " << gl_prefs.UseNPO2Textures << " tiles "
			<< gl_prefs.UseCMapTiles << " depth " << gl_prefs.UseDepthTest << " chunked " << gl_prefs.UpdateCMapChunked;
		std::vector<std::string> lines = opengl_lines(log_text().substr(log_start));
		ASSERT_FALSE(lines.empty());
		// The summary line must come last; once it is removed, what remains is exactly the forcing
		// messages.
		EXPECT_EQ(lines.back().rfind("OpenGL: initialized with ", 0), 0u) << lines.back();
		lines.pop_back();
		EXPECT_EQ(lines, r.forcing);
		EXPECT_EQ(opengl_requested_depth_size(), r.depth_size);
		// The context really has the depth buffer asked for, though the
		// probe's context had none.
		GLint depth_bits = 0;
		gl.GetIntegerv(GL_DEPTH_BITS, &depth_bits);
		// 24 bits are requested but 16 are accepted, since the driver chooses the actual size.
		// Rows that ask for none are not checked.
		if (r.depth_size > 0)
		{
			EXPECT_GE(depth_bits, 16);
		}
		// The shader entry points are present only when the final settings use shaders, even
		// though the driver could supply them for the 1.5 rows too.
		EXPECT_EQ(gl.UseProgram != nullptr, r.expected.UseShaders != 0);
	}
	// The whole line of the first row, and the hi-res sprites forced off
	// when shaders, mipmaps and NPO2 textures are not all on.
	shapes_hooks hooks{};
	// The preference starts out true, so the setup has something to switch off on a device without
	// shaders.
	hooks.screen_highres_sprites_preference = highres_preference;
	hooks.clear_screen_highres_sprites_preference = clear_highres_preference;
	shapes_set_hooks(&hooks);
	poweruser_renderer_opengl = default_poweruser_settings();
	inject_device(0x10005);
	const size_t log_start = log_text().size();
	ASSERT_TRUE(SetupOpenGLContext());
	EXPECT_EQ(opengl_lines(log_text().substr(log_start)),
		(std::vector<std::string>{initialized_line_15, "OpenGL: Forcing HiRes sprites off. UseShaders=1, UseMipMaps=1 and "
																	 "UseNPO2Textures=1 are required for HiRes sprites."}));
	EXPECT_FALSE(highres_preference_set);
	// The hooks structure is local to this test, so it is unregistered before going out of scope.
	shapes_set_hooks(nullptr);
}

// Two setups in a row on a 2.0 device: with only the core name hidden the EXT form takes over and
// mipmaps stay on; with both hidden they are forced off.
TEST_F(opengl_context_test, mipmap_generator_falls_back_to_its_ext_form)
{
	open_probe_context();
	ASSERT_FALSE(HasFatalFailure());
	inject_device(0x20001);
	opengl_set_lookup(lookup_without);
	missing_name = "glGenerateMipmap";
	size_t log_start = log_text().size();
	ASSERT_TRUE(SetupOpenGLContext());
	std::vector<std::string> lines = opengl_lines(log_text().substr(log_start));
	// The message about the generator and the closing summary line, with no other forcing.
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0], "OpenGL: glGenerateMipmap not found; using glGenerateMipmapEXT.");
	EXPECT_EQ(gl_prefs.UseMipMaps, 1);

	missing_name = "both mipmap generators";
	log_start = log_text().size();
	ASSERT_TRUE(SetupOpenGLContext());
	lines = opengl_lines(log_text().substr(log_start));
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0], "OpenGL: Forcing UseMipMaps=0 because glGenerateMipmap[EXT] was not found.");
	EXPECT_EQ(gl_prefs.UseMipMaps, 0);
	// The pointer found by the first setup must not survive into the second.
	EXPECT_EQ(gl.GenerateMipmap, nullptr);
}

namespace
{

// The log of the dying child, shown on its standard error for the parent.
void print_log_at_exit(void)
{
	// A death test matches its pattern against standard error only, while the messages go to the
	// log file, so the child copies the file across on its way out.
	const std::string text = read_file("vael_log.txt");
	fprintf(stderr, "%s", text.c_str());
}

} // namespace

TEST_F(opengl_context_test, a_missing_entry_point_ends_the_program)
{
	// The child is a fresh run of this test: no window shared with the parent.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// In the threadsafe style the child runs this test again from the top, so these lines also
	// prepare the device and the lookup there.
	inject_device(0x20001);
	opengl_set_lookup(lookup_without);
	missing_name = "glLinkProgram";
	// The exit handler has to be registered before the setup, which does not return. It runs only
	// on an ordinary exit, so the pattern also shows that the program ended that way. The
	// parentheses are escaped because the pattern is a regular expression.
	EXPECT_EXIT(
		{
			atexit(print_log_at_exit);
			SetupOpenGLContext();
		},
		testing::ExitedWithCode(255), "glGetProcAddress\\(glLinkProgram\\) failed!");
}

// ---------------------------------------------------------------- textures

namespace
{

// Each test zeroes the counters it needs just before the call it measures.
int32_t counted_tex_images, counted_sub_images, counted_mipmap_builds;
void (*real_tex_image)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *);
void (*real_sub_image)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void *);
GLint (*real_build)(GLenum, GLint, GLsizei, GLsizei, GLenum, GLenum, const void *);

// Counts and forwards, like the two below; the real pointers must be saved before any of them is
// installed.
void counting_tex_image(GLenum a, GLint b, GLint c, GLsizei d, GLsizei e, GLint f, GLenum g, GLenum h, const void *i)
{
	++counted_tex_images;
	real_tex_image(a, b, c, d, e, f, g, h, i);
}

void counting_sub_image(GLenum a, GLint b, GLint c, GLint d, GLsizei e, GLsizei f, GLenum g, GLenum h, const void *i)
{
	++counted_sub_images;
	real_sub_image(a, b, c, d, e, f, g, h, i);
}

GLint counting_build(GLenum a, GLint b, GLsizei c, GLsizei d, GLenum e, GLenum f, const void *g)
{
	++counted_mipmap_builds;
	return real_build(a, b, c, d, e, f, g);
}

// Describes a texture whose used size equals its allocated size; a test that wants padding raises
// the hardware size afterwards. The pixels are borrowed, so they must stay alive until the upload
// is done.
cached_texture_data texture_of(int16_t encoding, uint16_t width, uint16_t height, const void *pixels, uint16_t flags = 0)
{
	cached_texture_data texture{};
	texture.encoding = uint8_t(encoding);
	texture.adjusted_width = texture.hardware_width = width;
	texture.adjusted_height = texture.hardware_height = height;
	texture.pixels = const_cast<void *>(pixels);
	texture.flags = flags;
	return texture;
}

// Level 0 of the texture bound on unit 0 in the encoding's own format.
std::vector<uint8_t> read_texture(int16_t encoding, int32_t width, int32_t height, int32_t depth)
{
	const opengl_upload_format upload = opengl_texture_upload_format(encoding);
	// Here depth means bytes per texel. The 16 extra bytes are slack for the driver to write into
	// and are cut off before returning; the 0xA5 fill shows up in comparisons if texels were never
	// written.
	std::vector<uint8_t> out(size_t(width * height * depth) + 16, 0xA5);
	glGetTexImage(GL_TEXTURE_2D, 0, upload.format, upload.type, out.data());
	out.resize(size_t(width * height * depth));
	return out;
}

// Asks about the texture currently bound, so it must be called while the one under test still is.
// -1 is left when the query fails.
GLint level_width(GLint level)
{
	GLint width = -1;
	glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
	return width;
}

} // namespace

// Each encoding goes through creation, read-back, update and deletion, with source rows wider than
// the texture to show that the row length is respected.
TEST_F(opengl_context_test, uploads_read_back_pixel_for_pixel_in_every_format)
{
	open_map_context();
	ASSERT_FALSE(HasFatalFailure());
	struct row
	{
		int16_t encoding;
		int32_t depth;
		uint32_t read_back_ones; // bits the internal format reads back set (a missing alpha)
	};
	const row rows[] = {
		{_16bit_xrgb_1555_texture_encoding, 2, 0x8000}, {_16bit_argb_1555_texture_encoding, 2, 0},
		{_16bit_argb_4444_texture_encoding, 2, 0}, {_32bit_xrgb_8888_texture_encoding, 4, 0xFF000000u},
		{_32bit_argb_8888_texture_encoding, 4, 0}, {_24bit_rgb_888_texture_encoding, 3, 0},
	};
	for (const row &r : rows)
	{
		SCOPED_TRACE(testing::Message() << "encoding " << r.encoding);
		// 5 x 3 texels, given in rows of 7 (row_pixels).
		std::vector<uint8_t> source(size_t(7 * 3 * r.depth));
		// The encoding is mixed into the bytes, so texels left over from the previous row's
		// texture would not match.
		for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 37 + 11 + r.encoding);
		cached_texture_data texture = texture_of(r.encoding, 5, 3, source.data());
		// The second row of texels starts at index 7, not 5. Taking the rows as tightly packed
		// would shift everything after the first row.
		texture.row_pixels = 7;
		const uintptr_t name = new_cached_texture_opengl(nullptr, nullptr, &texture);
		ASSERT_NE(name, 0u);
		std::vector<uint8_t> back = read_texture(r.encoding, 5, 3, r.depth);
		for (int32_t y = 0; y < 3; ++y)
			for (int32_t x = 0; x < 5; ++x)
			{
				// Cleared first because only two, three or four bytes are copied in, and the rest
				// must compare equal.
				uint32_t expected = 0, got = 0;
				// The strides differ: 7 texels a row in the source, 5 in what was read back.
				memcpy(&expected, &source[size_t((y * 7 + x) * r.depth)], size_t(r.depth));
				memcpy(&got, &back[size_t((y * 5 + x) * r.depth)], size_t(r.depth));
				// Formats without alpha return those bits set, so 0x1234 in the xrgb 1555 encoding
				// is expected back as 0x9234.
				EXPECT_EQ(got, expected | r.read_back_ones) << x << ", " << y;
			}
		GLint row_length = -1;
		glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
		// The row length is state of the context; left at 7, it would skew the next upload that
		// has tight rows.
		EXPECT_EQ(row_length, 0);
		// An update keeps the name.
		texture.user_data = name;
		EXPECT_EQ(update_cached_texture_opengl(nullptr, nullptr, &texture), name);
		delete_cached_texture_opengl(nullptr, name);
	}
}

TEST_F(opengl_context_test, power_of_two_textures_and_mipmaps_built_by_glu)
{
	open_map_context();
	ASSERT_FALSE(HasFatalFailure());
	// The real functions are saved first and put back at the end of the test, because the gl table
	// outlives it.
	real_tex_image = gl.TexImage2D, real_sub_image = gl.TexSubImage2D, real_build = gl.Build2DMipmaps;
	gl.TexImage2D = counting_tex_image, gl.TexSubImage2D = counting_sub_image, gl.Build2DMipmaps = counting_build;

	// 5 x 3 on a device without non-power-of-two textures: an 8 x 4 texture, the bitmap at its corner.
	std::vector<uint32_t> pixels(15);
	for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | uint32_t(i * 0x010305);
	cached_texture_data texture = texture_of(_32bit_argb_8888_texture_encoding, 5, 3, pixels.data());
	// 8 x 4 are the smallest powers of two that hold 5 x 3.
	texture.hardware_width = 8, texture.hardware_height = 4;
	counted_tex_images = counted_sub_images = 0;
	const uintptr_t name = new_cached_texture_opengl(nullptr, nullptr, &texture);
	// One call allocates the full 8 x 4 texture, and a second one places the 5 x 3 bitmap in its
	// corner.
	EXPECT_EQ(counted_tex_images, 1);
	EXPECT_EQ(counted_sub_images, 1);
	EXPECT_EQ(level_width(0), 8);
	std::vector<uint8_t> back = read_texture(_32bit_argb_8888_texture_encoding, 8, 4, 4);
	for (int32_t y = 0; y < 3; ++y)
		for (int32_t x = 0; x < 5; ++x)
		{
			uint32_t got;
			// Rows are 8 texels apart in the texture but 5 in the source.
			memcpy(&got, &back[size_t((y * 8 + x) * 4)], 4);
			EXPECT_EQ(got, pixels[size_t(y * 5 + x)]);
		}
	delete_cached_texture_opengl(nullptr, name);

	// A 24-bit mipmapped texture (a detail texture) without a generator: GLU
	// builds it at its own size, every level there.
	PFNGLGENERATEMIPMAPPROC generator = gl.GenerateMipmap;
	// A null pointer is how the upload code learns that no generator exists; the real one is kept
	// for the last part.
	gl.GenerateMipmap = nullptr;
	std::vector<uint8_t> rgb(8 * 4 * 3, 0x7F);
	texture = texture_of(_24bit_rgb_888_texture_encoding, 8, 4, rgb.data(), _texture_mipmaps_flag | _texture_repeat_flag);
	counted_tex_images = counted_mipmap_builds = 0;
	const uintptr_t detail = new_cached_texture_opengl(nullptr, nullptr, &texture);
	EXPECT_EQ(counted_mipmap_builds, 1);
	// GLU uploads the levels itself, without going through the replaced entry in the gl table.
	EXPECT_EQ(counted_tex_images, 0);
	// From a width of 8 the levels are 8, 4, 2 and 1 wide, so level 3 is the last.
	EXPECT_EQ(level_width(1), 4);
	EXPECT_EQ(level_width(3), 1);
	GLint wrap = 0, minify = 0;
	glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
	glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minify);
	EXPECT_EQ(wrap, GL_REPEAT);
	EXPECT_EQ(minify, GL_LINEAR_MIPMAP_LINEAR);
	delete_cached_texture_opengl(nullptr, detail);

	// With the generator, the levels come from it.
	gl.GenerateMipmap = generator;
	texture = texture_of(_32bit_argb_8888_texture_encoding, 4, 4, pixels.data(), _texture_mipmaps_flag | _texture_clamp_to_border_flag);
	counted_mipmap_builds = 0;
	const uintptr_t generated = new_cached_texture_opengl(nullptr, nullptr, &texture);
	EXPECT_EQ(counted_mipmap_builds, 0);
	EXPECT_EQ(level_width(2), 1);
	glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap);
	EXPECT_EQ(wrap, GL_CLAMP_TO_BORDER);
	delete_cached_texture_opengl(nullptr, generated);
	gl.TexImage2D = real_tex_image, gl.TexSubImage2D = real_sub_image, gl.Build2DMipmaps = real_build;
}

// OpenGL counts rows from the bottom and the bitmap from the top, so three differently coloured
// rows show whether the copy turns them over.
TEST_F(opengl_context_test, read_back_flips_rows_and_needs_its_row_buffer)
{
	open_map_context();
	ASSERT_FALSE(HasFatalFailure());
	// Screen rows 10, 11 and 12 (from the top) red, green and blue.
	glEnable(GL_SCISSOR_TEST);
	const float colours[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
	for (int row = 0; row < 3; ++row)
	{
		// Screen row 10 becomes 480 - 1 - 10 = 469 in OpenGL's coordinates, and the scissor limits
		// the clear to that single row.
		glScissor(0, 480 - 1 - (10 + row), 640, 1);
		glClearColor(colours[row][0], colours[row][1], colours[row][2], 1);
		glClear(GL_COLOR_BUFFER_BIT);
	}
	glDisable(GL_SCISSOR_TEST);
	glClearColor(0, 0, 0, 0);

	// Rows 10 to 12 and columns 5 to 8, which gives the size of 4 x 3 checked below.
	const rectangle2d bounds = {10, 5, 13, 9};
	bitmap_data *bitmap = copy_bits_from_opengl_render_buffer(&bounds);
	ASSERT_NE(bitmap, nullptr);
	EXPECT_EQ(bitmap->width, 4);
	EXPECT_EQ(bitmap->height, 3);
	EXPECT_EQ(bitmap->encoding, _32bit_encoding);
	const uint32_t expected[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
	for (int row = 0; row < 3; ++row)
	{
		uint32_t pixel;
		// Eight bytes in is the third pixel of the row.
		memcpy(&pixel, bitmap->row_addresses[row] + 8, 4);
		EXPECT_EQ(pixel, expected[row]) << row;
	}
	dispose_pointer(bitmap);

	// With no buffer for the rows, the copy must report failure by returning null.
	opengl_set_row_buffer_allocator(no_row_buffer);
	EXPECT_EQ(copy_bits_from_opengl_render_buffer(&bounds), nullptr);
	// Null brings back the default allocator, which later tests rely on.
	opengl_set_row_buffer_allocator(nullptr);
}

TEST_F(opengl_context_test, clear_colour_colour_map_texture_and_extensions)
{
	open_map_context();
	ASSERT_FALSE(HasFatalFailure());
	// The colour is packed as 0xRRGGBB: red 0xFF becomes 1.0, green 0x80 becomes 128 / 255, and
	// blue is 0.
	set_clear_color_opengl(0x00FF8000);
	GLfloat clear[4];
	glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
	EXPECT_FLOAT_EQ(clear[0], 1.0f);
	EXPECT_NEAR(clear[1], 128.0 / 255, 1e-6);
	EXPECT_FLOAT_EQ(clear[2], 0);
	clear_opengl_backbuffer();
	glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
	// Clearing the back buffer changes the clear colour as well, so the orange set above does not
	// last.
	EXPECT_FLOAT_EQ(clear[0], 0);

	// The colour map: 2048 x 2048 with tiles, 512 x 512 without.
	initialize_texture_cache_for_new_map_opengl();
	for (int16_t mode : {_maps_mode_tiles, _maps_mode_volatile})
	{
		SCOPED_TRACE(mode);
		// Chosen before the texture is made, because its size and the texture coordinate scale
		// follow the mode.
		set_global_maps_mode(mode);
		initialize_volatile_cmap_texture_opengl();
		ASSERT_NE(volatile_cmap_texture_opengl.user_data, 0u);
		bind_texture_unit_for_update_opengl(0, GLint(volatile_cmap_texture_opengl.user_data));
		EXPECT_EQ(level_width(0), mode == _maps_mode_tiles ? 2048 : 512);
		// Both scales come to 8 texels a unit: 2048 / 256 and 512 / 64.
		EXPECT_FLOAT_EQ(mesh_texcoord_scale, mode == _maps_mode_tiles ? 1.0f / 256 : 1.0f / 64);
		EXPECT_EQ(volatile_cmap_texture_opengl.bitmap, nullptr); // made empty
		// Disposed of within the loop, so that the next mode creates its texture from nothing.
		dispose_preallocated_texture(&volatile_cmap_texture_opengl);
	}
	dispose_texture_cache_from_old_map_opengl();
	set_global_maps_mode(_maps_mode_volatile);

	struct row
	{
		// A name must match a whole word of the list. GL_BB merely starts with GL_B and GL_AGL_B
		// merely ends with it, so neither counts.
		const char *name, *extensions;
		bool found;
	};
	const row rows[] = {
		{"GL_A", "GL_A GL_B", true}, {"GL_B", "GL_A GL_B", true}, {"GL_B", "GL_A GL_B GL_C", true},
		{"GL_B", "GL_BB GL_A", false}, {"GL_B", "GL_AGL_B", false}, {"GL_B", "", false},
	};
	for (const row &r : rows) EXPECT_EQ(poorManCheckExtension(r.name, r.extensions), r.found) << r.name << " in '" << r.extensions << "'";
	// A null list is answered with false and an assertion in the log, and the program carries on.
	EXPECT_FALSE(poorManCheckExtension("GL_A", nullptr));
	EXPECT_NE(log_text().find("assert: extString"), std::string::npos);
}
