// The screen and game preference records: defaults, the verification
// tables, conversion, the most similar mode, the visited levels and the
// content lock's verifier.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "fake_window_system.h"
#include "game_preferences.h"
#include "screen_preferences.h"
#include "shell_screen.h"

namespace
{

// Runs the screen and game preference code against a fake window system and checks the records it
// returns. The screen tests share a fixture that registers the fake devices, queries them and
// fixes the memory size, because defaults and verification both depend on the devices last
// queried. A test that wants another machine sets report_opengl and queries again. The
// table-driven tests take a good record, spoil one part of it, verify it in place and look at what
// was kept or corrected. The game preference tests need no fixture, but the visited levels test
// works on the shared record and puts it back at the end.
device_info_opengl opengl_record = {(2 << 16) | 1, true, "llvmpipe", "Mesa"};
bool report_opengl = false;

void fake_opengl_query(void)
{
	// The flag is read when the devices are queried, not when this function is registered, so
	// changing it has no effect until query_for_screen_devices runs again.
	if (report_opengl) display_device_query_and_report_modes(_rasterizer_opengl, "OpenGL", &opengl_record);
}

class screen_preferences_test : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The window system, the OpenGL query and the modes must be in place before
		// query_for_screen_devices, which builds the device list that the tests rely on. The flag
		// is reset here because it is a global that outlives a test.
		register_fake_window_system();
		register_opengl_device_query(fake_opengl_query);
		report_opengl = false;
		// The order gives the mode indices the tests expect: 1024 x 768 is 0, the default, and 800
		// x 600 is 1.
		fake.modes = {{1024, 768}, {800, 600}, {640, 480}};
		query_for_screen_devices();
		set_screen_preferences_memory_size(1024);
	}

	// A good software record at 800 x 600.
	static screen_parameters software_record(void)
	{
		screen_parameters record;
		// Starts from the defaults so that the fields not set below are valid. mode_index keeps
		// the default's 0, which does not fit 800 x 600, so verification has to find mode 1 from
		// the size.
		default_screen_parameters(&record);
		record.rasterizer_id = make_tag("soft");
		snprintf(record.device_name, sizeof(record.device_name), "%s", "Software");
		record.width = 800;
		record.height = 600;
		return record;
	}
};

TEST_F(screen_preferences_test, defaults_follow_the_best_device_and_the_memory)
{
	screen_parameters record;
	default_screen_parameters(&record);
	EXPECT_EQ(record.device_index, 0);
	EXPECT_EQ(record.mode_index, 0);
	EXPECT_EQ(record.width, 1024);
	EXPECT_EQ(record.height, 768);
	EXPECT_EQ(record.flags, 0x002);
	EXPECT_EQ(record.gamma, 256);
	EXPECT_EQ(record.max_fps, -90);
	EXPECT_EQ(record.texture_cache_size, 144);
	EXPECT_EQ(record.rasterizer_id, 0u);

	// The expected sizes fit three eighths of the memory above 640, rounded down and held between
	// 12 and 512. For 700 that is 60 * 3 / 8 = 22, for 1024 it is 384 * 3 / 8 = 144, and 2047
	// would give 527 and is cut to 512.
	const std::pair<int32_t, uint16_t> memory[] = {{640, 12}, {700, 22}, {1024, 144}, {1536, 336}, {2047, 512}, {8192, 512}};
	for (const auto &[megabytes, cache] : memory) EXPECT_EQ(default_texture_cache_size(megabytes), cache) << megabytes;

	report_opengl = true;
	// A second query is needed for the OpenGL device to join the list. It comes in at index 1 and
	// is preferred over the software device at 0.
	query_for_screen_devices();
	default_screen_parameters(&record);
	EXPECT_EQ(record.device_index, 1);
	EXPECT_EQ(record.flags, 0x1EB) << "an OpenGL 2 device";
}

TEST_F(screen_preferences_test, verification_keeps_corrects_or_replaces)
{
	// One way to spoil a good record. `kept` is the result expected from verification: true when
	// the record survives, perhaps with a field corrected, and false when the defaults take its
	// place. `check` may be null when there is nothing more to look at.
	struct case_data
	{
		const char *what;
		void (*spoil)(screen_parameters *record);
		bool kept;
		void (*check)(const screen_parameters &record);
	};
	// Two kinds of fault are told apart. A bad max_fps or cache size is corrected alone: the frame
	// limit goes by its magnitude, so 10 and -10 both become -90, while cache 5 rises to 12 and
	// cache 0 takes the size for the memory, 144. An unknown device, an unusable mode or a gamma
	// outside the range costs the whole record.
	const case_data cases[] = {
		{"a software record is found", [](screen_parameters *) {}, true,
			[](const screen_parameters &r) { EXPECT_EQ(r.mode_index, 1); }},
		{"the OpenGL device on a machine without it",
			[](screen_parameters *r) {
				r->rasterizer_id = make_tag("ogl\0");
				snprintf(r->device_name, sizeof(r->device_name), "%s", "OpenGL");
			},
			false, nullptr},
		{"a foreign identifier", [](screen_parameters *r) { r->rasterizer_id = make_tag("d3d\0"); }, false, nullptr},
		{"identifier 0 with its index in range",
			[](screen_parameters *r) {
				// Without an identifier the device is looked up by device_index, still 0 from the
				// defaults, and verification fills in the identifier it found.
				r->rasterizer_id = 0;
				memset(r->device_name, 0, sizeof(r->device_name));
			},
			true, [](const screen_parameters &r) { EXPECT_EQ(r.rasterizer_id, make_tag("soft")); }},
		{"identifier 0 with its index out of range",
			[](screen_parameters *r) {
				r->rasterizer_id = 0;
				r->device_index = 5;
			},
			false, nullptr},
		{"no size and a mode out of range",
			[](screen_parameters *r) {
				// Without a size the mode index is all that is left to go by, and 9 is past the
				// three fake modes.
				r->width = r->height = 0;
				r->mode_index = 9;
			},
			false, nullptr},
		{"max_fps 10", [](screen_parameters *r) { r->max_fps = 10; }, true, [](const screen_parameters &r) { EXPECT_EQ(r.max_fps, -90); }},
		{"max_fps -10", [](screen_parameters *r) { r->max_fps = -10; }, true, [](const screen_parameters &r) { EXPECT_EQ(r.max_fps, -90); }},
		{"max_fps 300", [](screen_parameters *r) { r->max_fps = 300; }, true, [](const screen_parameters &r) { EXPECT_EQ(r.max_fps, 300); }},
		{"max_fps 301", [](screen_parameters *r) { r->max_fps = 301; }, true, [](const screen_parameters &r) { EXPECT_EQ(r.max_fps, -90); }},
		{"max_fps -45 stays off", [](screen_parameters *r) { r->max_fps = -45; }, true,
			[](const screen_parameters &r) { EXPECT_EQ(r.max_fps, -45); }},
		{"cache 0", [](screen_parameters *r) { r->texture_cache_size = 0; }, true,
			[](const screen_parameters &r) { EXPECT_EQ(r.texture_cache_size, 144); }},
		{"cache 5", [](screen_parameters *r) { r->texture_cache_size = 5; }, true,
			[](const screen_parameters &r) { EXPECT_EQ(r.texture_cache_size, 12); }},
		{"cache 600", [](screen_parameters *r) { r->texture_cache_size = 600; }, true,
			[](const screen_parameters &r) { EXPECT_EQ(r.texture_cache_size, 512); }},
		{"gamma 127", [](screen_parameters *r) { r->gamma = 127; }, false, nullptr},
		{"gamma 342", [](screen_parameters *r) { r->gamma = 342; }, false, nullptr},
		{"gamma 341", [](screen_parameters *r) { r->gamma = 341; }, true, nullptr},
	};
	screen_parameters defaults;
	default_screen_parameters(&defaults);
	for (const case_data &entry : cases)
	{
		// A fresh record for each case, since both spoil and verify change it in place.
		screen_parameters record = software_record();
		entry.spoil(&record);
		EXPECT_EQ(verify_screen_parameters(&record), entry.kept) << entry.what;
		if (!entry.kept)
		{
			// Compares every byte, padding and the characters behind the device name's end
			// included, so a replacement has to overwrite the whole record and not just the
			// spoiled field.
			EXPECT_EQ(memcmp(&record, &defaults, sizeof(record)), 0) << entry.what;
		}
		if (entry.check) entry.check(record);
	}
}

TEST_F(screen_preferences_test, only_version_three_converts_and_loses_its_device_name)
{
	screen_parameters stored = software_record();
	// Differs from the 144 that the defaults give for this memory size, so the check after the
	// conversion can tell a stored cache size from a default one.
	stored.texture_cache_size = 77;
	uint8_t bytes[SCREEN_PREFERENCES_SIZE];
	byte_swap_move("test", bytes, &stored, SCREEN_PREFERENCES_SIZE, 1, screen_parameters_byte_swapping_data);
	EXPECT_EQ(load_be16(bytes + 12), 800) << "the width is big-endian at 12";

	screen_parameters record;
	default_screen_parameters(&record);
	// The last argument is the stored version. Versions on both sides of 3 are refused, and so is
	// version 3 when the data is shorter than a record.
	EXPECT_FALSE(convert_screen_parameters(bytes, sizeof(bytes), &record, 5));
	EXPECT_FALSE(convert_screen_parameters(bytes, sizeof(bytes), &record, 2));
	EXPECT_FALSE(convert_screen_parameters(bytes, 40, &record, 3)) << "too short";
	ASSERT_TRUE(convert_screen_parameters(bytes, sizeof(bytes), &record, 3));
	EXPECT_EQ(record.width, 800);
	EXPECT_EQ(record.texture_cache_size, 144);
	// With the identifier and the name cleared, the verification below has to take the path by
	// device index, as in the "identifier 0" case above.
	EXPECT_EQ(record.rasterizer_id, 0u);
	EXPECT_EQ(record.device_name[0], 0);
	EXPECT_TRUE(verify_screen_parameters(&record)) << "found again by its index";
	EXPECT_EQ(record.rasterizer_id, make_tag("soft"));
}

TEST_F(screen_preferences_test, the_most_similar_mode_needs_a_strictly_better_score)
{
	device_info device = {};
	device.mode_count = 4;
	device.modes[0] = {0, 800, 600, 32, 0};
	device.modes[1] = {0, 1024, 768, 32, 0};
	device.modes[2] = {0, 1024, 768, 32, 0}; // the same again: the first keeps it
	// An exact match for the size asked for in `big`, so it would win if its flag were ignored.
	device.modes[3] = {_device_mode_invalid_flag, 1280, 1024, 32, 0};
	// Neither a valid index nor the -1 reported on failure, so a result that was not written shows
	// up.
	int16_t mode = -9;
	// Off by 24 and 8 from 1024 x 768 but by 200 and 160 from 800 x 600. Modes 1 and 2 score the
	// same, and the earlier one must stay chosen.
	const device_mode_info near_1024 = {0, 1000, 760, -1, -1};
	ASSERT_TRUE(find_mode_similar_to(&device, &near_1024, &mode));
	EXPECT_EQ(mode, 1);
	const device_mode_info big = {0, 1280, 1024, -1, -1};
	ASSERT_TRUE(find_mode_similar_to(&device, &big, &mode));
	EXPECT_EQ(mode, 1) << "the invalid mode is never chosen";
	device.mode_count = 0;
	EXPECT_FALSE(find_mode_similar_to(&device, &big, &mode));
	EXPECT_EQ(mode, -1);
}

// ---------------------------------------------------------------- game preferences

TEST(game_preferences_test, defaults_and_the_verification_table)
{
	game_preferences_data defaults;
	default_game_preferences(&defaults);
	EXPECT_EQ(defaults.flags, 0x13Eu);
	EXPECT_EQ(defaults.difficulty_level, 2);
	EXPECT_EQ(defaults.number_of_solo_levels_visited, 1);
	EXPECT_EQ(defaults.solo_levels_visited[0], make_tag("l1  "));
	EXPECT_EQ(defaults.overhead_map_scale_relative_to_default, 1.0f);

	// There is no `kept` here as there is for the screen record: verification returns true in all
	// these cases and repairs the field in place.
	struct case_data
	{
		const char *what;
		void (*spoil)(game_preferences_data *record);
		void (*check)(const game_preferences_data &record);
	};
	// A NaN compares false with every number, so a plain test for zero or less would let it
	// through; it has its own case for that reason. The count is compared as unsigned, which makes
	// -2 a huge value that is reset to 0 just like 301.
	const case_data cases[] = {
		{"difficulty 7", [](game_preferences_data *r) { r->difficulty_level = 7; },
			[](const game_preferences_data &r) { EXPECT_EQ(r.difficulty_level, 4); }},
		{"difficulty -1", [](game_preferences_data *r) { r->difficulty_level = -1; },
			[](const game_preferences_data &r) { EXPECT_EQ(r.difficulty_level, 0); }},
		{"count 301", [](game_preferences_data *r) { r->number_of_solo_levels_visited = 301; },
			[](const game_preferences_data &r) {
				EXPECT_EQ(r.number_of_solo_levels_visited, 0);
				EXPECT_EQ(r.solo_levels_visited[0], make_tag("l1  ")) << "the tags stay";
			}},
		{"count -2 (read unsigned)", [](game_preferences_data *r) { r->number_of_solo_levels_visited = -2; },
			[](const game_preferences_data &r) { EXPECT_EQ(r.number_of_solo_levels_visited, 0); }},
		{"count 300 stays", [](game_preferences_data *r) { r->number_of_solo_levels_visited = 300; },
			[](const game_preferences_data &r) { EXPECT_EQ(r.number_of_solo_levels_visited, 300); }},
		{"zoom 0", [](game_preferences_data *r) { r->overhead_map_scale_relative_to_default = 0.0f; },
			[](const game_preferences_data &r) { EXPECT_EQ(r.overhead_map_scale_relative_to_default, 1.0f); }},
		{"zoom NaN", [](game_preferences_data *r) { r->overhead_map_scale_relative_to_default = std::numeric_limits<float>::quiet_NaN(); },
			[](const game_preferences_data &r) { EXPECT_EQ(r.overhead_map_scale_relative_to_default, 1.0f); }},
		{"zoom 2.5 stays", [](game_preferences_data *r) { r->overhead_map_scale_relative_to_default = 2.5f; },
			[](const game_preferences_data &r) { EXPECT_EQ(r.overhead_map_scale_relative_to_default, 2.5f); }},
		{"static menu off", [](game_preferences_data *r) { r->flags &= ~uint32_t(_game_pref_static_main_menu_flag); },
			[](const game_preferences_data &r) { EXPECT_TRUE(r.flags & _game_pref_static_main_menu_flag); }},
		{"a lock field without its zero", [](game_preferences_data *r) { memset(r->no_blood_password, 'x', NO_BLOOD_PASSWORD_SIZE); },
			[](const game_preferences_data &r) {
				// The last byte is forced to zero so that string functions stop inside the field.
				// The byte before it is untouched, so a full field loses one character and no
				// more.
				EXPECT_EQ(r.no_blood_password[NO_BLOOD_PASSWORD_SIZE - 1], 0);
				EXPECT_EQ(r.no_blood_password[NO_BLOOD_PASSWORD_SIZE - 2], 'x');
			}},
	};
	for (const case_data &entry : cases)
	{
		game_preferences_data record = defaults;
		entry.spoil(&record);
		EXPECT_TRUE(verify_game_preferences(&record)) << entry.what;
		entry.check(record);
	}
}

TEST(game_preferences_test, visited_levels_are_listed_once_and_at_most_300)
{
	game_preferences_data *record = get_game_preferences();
	// The functions under test work on the one shared record, so it is copied here and restored at
	// the end. The checks in between are EXPECTs, which do not leave the test early and skip the
	// restore.
	const game_preferences_data saved = *record;
	EXPECT_TRUE(solo_level_visited(make_tag("l1  ")));
	EXPECT_FALSE(solo_level_visited(make_tag("l2  ")));
	shell_mark_solo_level_as_visited(make_tag("l2  "));
	shell_mark_solo_level_as_visited(make_tag("l2  "));
	EXPECT_EQ(record->number_of_solo_levels_visited, 2) << "a duplicate is not added";
	EXPECT_TRUE(solo_level_visited(make_tag("l2  ")));
	// Sets the count alone to reach the limit without adding levels one by one.
	record->number_of_solo_levels_visited = 300;
	shell_mark_solo_level_as_visited(make_tag("zzzz"));
	EXPECT_EQ(record->number_of_solo_levels_visited, 300) << "no 301st";
	EXPECT_FALSE(solo_level_visited(make_tag("zzzz")));
	*record = saved;
}

// Searches the raw bytes of the whole record, since a string search would stop at the first zero
// byte and miss text in later fields.
bool record_holds(const game_preferences_data &record, const char *text)
{
	const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&record);
	const size_t length = strlen(text);
	// Adding the length to i, rather than subtracting it from the size, keeps the unsigned
	// arithmetic from wrapping when the text is longer than the record.
	for (size_t i = 0; i + length <= sizeof(record); ++i)
		if (memcmp(bytes + i, text, length) == 0) return true;
	return false;
}

TEST(game_preferences_test, the_lock_stores_a_verifier_never_the_password)
{
	game_preferences_data record;
	default_game_preferences(&record);
	EXPECT_FALSE(no_blood_password_is_set(&record));

	ASSERT_TRUE(set_no_blood_password(&record, "blood moon 77"));
	EXPECT_TRUE(no_blood_password_is_set(&record));
	EXPECT_EQ(uint8_t(record.no_blood_password[0]), NO_BLOOD_VERIFIER_MARKER);
	// The verifier is a bcrypt string behind the marker byte: "$2b$10$" names the variant and a
	// cost of 10, followed by 22 characters of salt and 31 of hash, which makes 60.
	EXPECT_EQ(std::string(record.no_blood_password + 1, 7), "$2b$10$");
	EXPECT_EQ(strlen(record.no_blood_password + 1), 60u);
	// The marker takes byte 0 and the string bytes 1 to 60, so from 61 on the field must be zero,
	// with no remains of an earlier value.
	for (int i = 61; i < NO_BLOOD_PASSWORD_SIZE; ++i) EXPECT_EQ(record.no_blood_password[i], 0) << i;
	EXPECT_FALSE(record_holds(record, "blood moon 77"));
	EXPECT_FALSE(record_holds(record, "blood"));

	EXPECT_TRUE(no_blood_password_matches(&record, "blood moon 77"));
	EXPECT_FALSE(no_blood_password_matches(&record, "blood moon 78")) << "refused";
	EXPECT_FALSE(no_blood_password_matches(&record, ""));
	// Each lock takes a new salt.
	game_preferences_data again = record;
	ASSERT_TRUE(set_no_blood_password(&again, "blood moon 77"));
	EXPECT_NE(memcmp(again.no_blood_password, record.no_blood_password, NO_BLOOD_PASSWORD_SIZE), 0);

	// Lifting without a password: an empty field.
	ASSERT_TRUE(set_no_blood_password(&record, ""));
	EXPECT_FALSE(no_blood_password_is_set(&record));

	// The older plain form is accepted as text once, then stored as its verifier.
	snprintf(record.no_blood_password, NO_BLOOD_PASSWORD_SIZE, "%s", "swordfish");
	EXPECT_TRUE(no_blood_password_matches(&record, "swordfish"));
	// A leading part of the password is not enough: the plain form is compared over its full
	// length.
	EXPECT_FALSE(no_blood_password_matches(&record, "swordfis"));
	store_plain_no_blood_password_as_verifier(&record);
	EXPECT_EQ(uint8_t(record.no_blood_password[0]), NO_BLOOD_VERIFIER_MARKER);
	EXPECT_FALSE(record_holds(record, "swordfish"));
	EXPECT_TRUE(no_blood_password_matches(&record, "swordfish"));
}

} // namespace
