// The map cache and the entry-point list on the fixture tag files of
// tools/tagtool/tests/map_cache: which maps each filter lists, in level
// order, with Shift, visits and level ranges; plugin lists handed to the
// cache; display names; reloads.
#include "dialog_harness.h"

#include <set>

#include "collections.h"
#include "mesh.h"
#include "plugins.h"
#include "services_shell.h"
#include "string_lists.h"
#include "fonts.h"

namespace fs = std::filesystem;

namespace {

std::set<tag> visited_levels;
bool shift_held = false;
int16_t level_range[2] = {-32768, 32767};

bool test_visited(tag mesh_tag) { return visited_levels.count(mesh_tag) != 0; }
void test_level_range(int16_t *first, int16_t *last)
{
	*first = level_range[0];
	*last = level_range[1];
}
bool test_key_down(int16_t key) { return key == _key_shift && shift_held; }

constexpr uint32_t SINGLE_PLAYER = _mesh_is_single_player_entry_point_flag;

class map_cache : public dialog_test
{
protected:
	void SetUp() override
	{
		dialog_test::SetUp();
		visited_levels.clear();
		shift_held = false;
		level_range[0] = -32768, level_range[1] = 32767;
		dialog_shell_services services = {};
		services.solo_level_visited = test_visited;
		services.get_level_range = test_level_range;
		register_dialog_shell_services(&services);
		shell_services shell = {};
		shell.key_down = test_key_down;
		register_shell_services(&shell);

		std::vector<packed_tag> tags = {bina("maps", {0, 0, 300, 300}, {{make_tag("lstm"), 1, {10, 10, 290, 290}}})};
		tags.push_back({make_tag(".256"), INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG, "dialog elements", COLLECTION_VERSION_NUMBER, baie_bytes()});
		open_tags(tags);
		const fs::path fixtures = fs::path(VAEL_TAGTOOL_FIXTURES) / "map_cache";
		fs::copy_file(fixtures / "tags" / "medium install", folder / "tags" / "medium install", fs::copy_options::overwrite_existing);
		fs::copy(fixtures / "plugins", folder / "plugins", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
		ASSERT_TRUE(tag_files_initialize());
		ASSERT_TRUE(tag_files_open(false, nullptr, 0, -1));
		ASSERT_TRUE(tag_files_update_available_plugins());
		reset_error_state();
		initialize_string_definitions_for_new_map();
		initialize_font_definitions_for_new_map();
		initialize_shapes_for_new_map();
		ASSERT_TRUE(initialize_entry_point_cache());
		dialog = new_dialog(make_tag("maps"), nullptr, nullptr, -1, 0);
		ASSERT_TRUE(dialog);
	}
	void TearDown() override
	{
		dispose_dialog(dialog);
		terminate_entry_point_cache();
		dialog_test::TearDown();
	}

	int16_t plugin_named(const char *name)
	{
		for (int16_t i = 0; i < tag_file_get_plugin_count(); ++i)
		{
			plugin_info info;
			if (tag_file_indexed_plugin_get(i, &info) && strcmp(info.name, name) == 0) return i;
		}
		ADD_FAILURE() << name << " is not installed";
		return NONE;
	}
	std::string plugin_list(std::initializer_list<int16_t> plugins)
	{
		std::vector<int16_t> indexes(plugins);
		std::string bytes(MAXIMUM_ENCODED_PLUGIN_BUFFER_SIZE, '\0');
		tag_file_plugins_encode(indexes.data(), int16_t(indexes.size()), bytes.data());
		return bytes;
	}

	// The listed maps' names, in row order.
	std::vector<std::string> listed(uint32_t filter, tag default_scenario = NONE_TAG, bool allow_all_maps = true)
	{
		int16_t count = append_entry_points_to_list(dialog, 1, filter, default_scenario, allow_all_maps);
		std::vector<std::string> names;
		char name[128];
		for (int16_t row = 0; get_entry_point_item_name(dialog, 1, row, name); ++row) names.push_back(name);
		EXPECT_EQ(count, int16_t(names.size()));
		return names;
	}

	dialog_data *dialog = nullptr;
};

using names = std::vector<std::string>;

TEST_F(map_cache, single_player_lists_follow_visits_shift_and_the_level_range)
{
	// Without visits: the first level of each campaign (and the secret map of level 301); never the training map.
	EXPECT_EQ(listed(SINGLE_PLAYER), (names{"First Steps", "Second Dawn", "Hidden Pass"}));
	visited_levels = {make_tag("c102")};
	EXPECT_EQ(listed(SINGLE_PLAYER), (names{"First Steps", "The Ford", "Second Dawn", "Hidden Pass"}));

	// Shift: incomplete and unvisited maps too, but the secret ones still only once visited.
	shift_held = true;
	EXPECT_EQ(listed(SINGLE_PLAYER), (names{"First Steps", "The Ford", "Beyond", "Unfinished", "Second Dawn", "Hidden Pass", "The High Pass"}));
	visited_levels.insert(SECRET_MAP_MESH_TAG1);
	EXPECT_EQ(listed(SINGLE_PLAYER).size(), 8u);
	EXPECT_EQ(listed(SINGLE_PLAYER, NONE_TAG, false), (names{"First Steps", "The Ford", "Second Dawn", "Hidden Glade", "Hidden Pass"}));
	shift_held = false;

	level_range[0] = 100, level_range[1] = 199;
	EXPECT_EQ(listed(SINGLE_PLAYER), (names{"First Steps", "The Ford"}));
	// The range holds for single-player maps only.
	EXPECT_EQ(listed(0xFFFFFFFF), (names{"Net Skirmish", "First Steps", "The Ford"}));
}

TEST_F(map_cache, filters_choose_the_maps_and_the_default_row)
{
	// Filtered by every bit, the tutorial '00tm' joins; the network map has level 0.
	EXPECT_EQ(listed(0xFFFFFFFF), (names{"Net Skirmish", "Tutorial", "First Steps", "Second Dawn", "Hidden Pass"}));
	EXPECT_EQ(listed(0xFFFF), (names{"Net Skirmish"}));
	EXPECT_EQ(listed(_mesh_supports_veterans_flag), names{});
	EXPECT_EQ(get_entry_point_list_value(dialog, 1), NONE_TAG);
	EXPECT_EQ(get_entry_point_list_mesh_flags(dialog, 1), MESH_FLAGS_NOT_READ);

	listed(SINGLE_PLAYER, make_tag("c201"));
	EXPECT_EQ(get_entry_point_list_value(dialog, 1), make_tag("c201"));
	char name[128];
	ASSERT_TRUE(get_entry_point_list_selected_name(dialog, 1, name));
	EXPECT_STREQ(name, "Second Dawn");
	EXPECT_EQ(get_entry_point_list_selected_plugin_index(dialog, 1), NONE);
	EXPECT_EQ(get_entry_point_list_mesh_flags(dialog, 1), SINGLE_PLAYER | _mesh_is_complete_flag);
	// A default that is not listed selects row 0.
	listed(SINGLE_PLAYER, make_tag("c305"));
	EXPECT_EQ(get_entry_point_list_value(dialog, 1), make_tag("c101"));
	EXPECT_FALSE(get_entry_point_item_name(dialog, 1, 3, name));
	EXPECT_EQ(get_entry_point_item_plugin_index(dialog, 1, 3), NONE);

	// The required plugin, read from the map's header.
	char plugin[MAXIMUM_REQUIRED_PLUGIN_NAME_LENGTH + 1];
	EXPECT_FALSE(get_entry_point_list_mesh_required_plugin(dialog, 1, plugin));
	EXPECT_STREQ(plugin, "");
	visited_levels = {make_tag("c103")};
	listed(SINGLE_PLAYER, make_tag("c103"));
	ASSERT_TRUE(get_entry_point_list_mesh_required_plugin(dialog, 1, plugin));
	EXPECT_STREQ(plugin, "Cache Map Plugin");

	// Type-ahead finds a row by its name's prefix.
	param_control_key_verb key = {key_action(_key_h, 'h')};
	ASSERT_TRUE(entry_point_list_control_def_proc(_control_key_verb, dialog, 1, &key));
	EXPECT_EQ(get_entry_point_list_value(dialog, 1), SECRET_MAP_MESH_TAG2);
}

TEST_F(map_cache, plugin_lists_validate_their_map_plugins_only)
{
	const int16_t maps = plugin_named("Cache Map Plugin"), strings = plugin_named("Cache Strings Plugin");
	// Plugin entries are read only when their plugin is first validated.
	int16_t read = 0;
	for (uint16_t i = 0; i < entry_point_cache.entry_point_count; ++i)
	{
		const entry_point_list_data &entry = entry_point_cache.ep_data[i];
		if (entry.plugin_index == maps)
		{
			EXPECT_EQ(entry.mesh_flags, MESH_FLAGS_NOT_READ);
		}
		else
		{
			read += entry.mesh_flags != MESH_FLAGS_NOT_READ;
		}
		// The training map never becomes valid.
		if (entry.mesh_flags != MESH_FLAGS_NOT_READ && (entry.mesh_flags & _mesh_is_training_map_flag))
		{
			EXPECT_FALSE(entry.index_is_valid);
		}
	}
	EXPECT_EQ(read, 11);

	std::string list = plugin_list({maps});
	cache_entrypoints_for_plugin_data(list.data(), int32_t(list.size()));
	// Rows of one level: the newest first.
	EXPECT_EQ(listed(0xFFFF), (names{"Net Skirmish Remade", "Plugin Arena", "Net Skirmish"}));
	EXPECT_EQ(get_entry_point_item_plugin_index(dialog, 1, 1), maps);
	EXPECT_EQ(listed(SINGLE_PLAYER), (names{"First Steps", "Second Dawn", "Hidden Pass", "Plugin Valley"}));
	EXPECT_EQ(get_plugin_index_for_entry_point(make_tag("p501")), maps);

	// Every entry point of a mesh tag, within the array given.
	int16_t indexes[4] = {99, 99, 99, 99}, count = 0;
	get_plugin_indexes_for_mesh_subgroup(make_tag("nskm"), indexes, 4, &count);
	EXPECT_EQ(count, 2);
	EXPECT_EQ(indexes[0], NONE);
	EXPECT_EQ(indexes[1], maps);
	get_plugin_indexes_for_mesh_subgroup(make_tag("nskm"), indexes, 1, &count);
	EXPECT_EQ(count, 1);
	EXPECT_EQ(indexes[1], maps);

	// A plugin without maps adds none; an undecodable list or none counts as empty.
	std::string without = plugin_list({strings});
	std::string garbage(MAXIMUM_ENCODED_PLUGIN_BUFFER_SIZE, '\xff');
	for (const std::string *given : {&without, &garbage})
	{
		cache_entrypoints_for_plugin_data(given->data(), int32_t(given->size()));
		EXPECT_EQ(listed(0xFFFF), (names{"Net Skirmish"}));
	}
	cache_entrypoints_for_plugin_data(nullptr, 0);
	EXPECT_EQ(listed(0xFFFF), (names{"Net Skirmish"}));
	// Validated once, the plugin's maps stay read.
	cache_entrypoints_for_plugin_data(list.data(), 7);
	EXPECT_EQ(listed(0xFFFF), (names{"Net Skirmish"}));
	cache_entrypoints_for_plugin_data(list.data(), int32_t(list.size()));
	EXPECT_EQ(listed(0xFFFF).size(), 3u);
}

TEST_F(map_cache, display_names_as_a_plugin_list_sees_them)
{
	const int16_t maps = plugin_named("Cache Map Plugin"), strings = plugin_named("Cache Strings Plugin");
	std::string with_maps = plugin_list({strings, maps}), without = plugin_list({strings}), none = plugin_list({});
	struct
	{
		const char *subgroup;
		const std::string *list;
		const char *expected; // "" for not found
	} cases[] = {
		{"c101", &none, "First Steps"},
		{"c101", &with_maps, "First Steps"},
		{"pnet", &with_maps, "Plugin Arena"},
		{"pnet", &without, ""},
		{"nskm", &with_maps, "Net Skirmish"},
		{"xxxx", &with_maps, ""},
	};
	for (auto &c : cases)
	{
		tag subgroup = make_tag(c.subgroup[0], c.subgroup[1], c.subgroup[2], c.subgroup[3]);
		char name[64] = "stale";
		EXPECT_EQ(entry_point_cache_display_name_in_plugin_list(subgroup, name, sizeof(name), c.list->data(), int32_t(c.list->size())),
			c.expected[0] != 0) << c.subgroup;
		EXPECT_STREQ(name, c.expected) << c.subgroup;
		// The world asks through its service.
		EXPECT_EQ(get_mesh_display_name_in_plugin_list(subgroup, name, sizeof(name), c.list->data(), int32_t(c.list->size())), c.expected[0] != 0);
		EXPECT_STREQ(name, c.expected) << c.subgroup;
	}
	// A garbage list counts as empty; a null buffer only tests; names are cut to the buffer.
	std::string garbage(40, '\x7f');
	EXPECT_TRUE(entry_point_cache_display_name_in_plugin_list(make_tag("c102"), nullptr, 0, garbage.data(), int32_t(garbage.size())));
	EXPECT_FALSE(entry_point_cache_display_name_in_plugin_list(make_tag("pnet"), nullptr, 0, garbage.data(), int32_t(garbage.size())));
	char short_name[6];
	EXPECT_TRUE(get_mesh_display_name(make_tag("pnet"), short_name, sizeof(short_name)));
	EXPECT_STREQ(short_name, "Plugi");
	EXPECT_FALSE(get_mesh_display_name(make_tag("xxxx"), short_name, sizeof(short_name)));
	EXPECT_STREQ(short_name, "");
}

TEST_F(map_cache, reloads_rebuild_the_cache_from_the_base_data)
{
	const uint16_t count = entry_point_cache.entry_point_count;
	const int16_t maps = plugin_named("Cache Map Plugin");
	std::string list = plugin_list({maps});
	cache_entrypoints_for_plugin_data(list.data(), int32_t(list.size()));
	for (int pass = 0; pass < 2; ++pass)
	{
		ASSERT_TRUE(reload_entry_point_cache(false)) << pass;
		EXPECT_TRUE(entry_point_cache.initialized);
		EXPECT_EQ(entry_point_cache.entry_point_count, count);
		EXPECT_EQ(listed(0xFFFF), (names{"Net Skirmish"})) << pass;
		EXPECT_EQ(listed(SINGLE_PLAYER), (names{"First Steps", "Second Dawn", "Hidden Pass"})) << pass;
	}
	// The plugin is read again after a rebuild.
	cache_entrypoints_for_plugin_data(list.data(), int32_t(list.size()));
	EXPECT_EQ(listed(0xFFFF).size(), 3u);
	terminate_entry_point_cache();
	EXPECT_FALSE(entry_point_cache.initialized);
	EXPECT_EQ(listed(0xFFFF), names{});
	EXPECT_EQ(get_plugin_index_for_entry_point(make_tag("c101")), NONE);
}

} // namespace
