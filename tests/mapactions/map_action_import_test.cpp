// A map's stored actions: hostile blocks refused without a write outside the
// area, identifiers kept or renumbered, the tool's map descriptions laid as
// the game stores them (import and export give the stored block back), the
// tool's dump rebuilding the same file, and the descriptions it refuses.
#include "../shapes/tagtool_plugin_test_support.h"
#include "map_action_test_support.h"
#include "mesh.h"

#include <algorithm>

namespace {

// A stored block written by hand: records, then the parameter area, big-endian.
struct stored_block
{
	// A record's offset counts from the start of the area, not of the block. The two parts are
	// kept separate so that offsets stay the same however many records are added.
	std::vector<uint8_t> records, area;
	int32_t count = 0;

	// The counts, size and offset are written as given and not compared with the area, so a record
	// may claim what is not there. Fields not set here stay zero.
	void add_record(int16_t identifier, int16_t parameter_count, int16_t parameters_size, int32_t offset, uint32_t action_tag = make_tag("test"))
	{
		uint8_t record[MAP_ACTION_SIZE] = {};
		store_be16(record, uint16_t(identifier));
		store_be32(record + 4, action_tag);
		store_be16(record + 20, uint16_t(parameter_count));
		store_be16(record + 22, uint16_t(parameters_size));
		store_be32(record + 24, uint32_t(offset));
		records.insert(records.end(), record, record + MAP_ACTION_SIZE);
		++count;
	}

	// The element count may disagree with the data that follows; several refused blocks are made
	// that way.
	void add_header(int16_t type, int16_t elements, uint32_t field_name)
	{
		uint8_t header[8];
		store_be16(header, uint16_t(type));
		store_be16(header + 2, uint16_t(elements));
		store_be32(header + 4, field_name);
		area.insert(area.end(), header, header + 8);
	}

	void add_integers(std::vector<int32_t> values)
	{
		for (int32_t value : values)
		{
			uint8_t bytes[4];
			store_be32(bytes, uint32_t(value));
			area.insert(area.end(), bytes, bytes + 4);
		}
	}

	std::vector<uint8_t> bytes() const
	{
		std::vector<uint8_t> all = records;
		all.insert(all.end(), area.begin(), area.end());
		return all;
	}
};

class map_action_import_test : public map_action_records_test
{
protected:
	// Imports `block` claiming `count` records and `size` bytes; the part of
	// the buffer past what the block may fill must stay as it was.
	int32_t import_guarded(const std::vector<uint8_t> &block, int32_t count, int32_t size, int32_t allowed)
	{
		// The pattern is laid from `allowed` to the buffer's end before the import and must still
		// be there afterwards. Below that point the import may write, even for a block it then
		// refuses.
		uint8_t *buffer = map_action_globals->parameter_buffer;
		const int32_t guarded = std::clamp(allowed, 0, int32_t(PARAMETER_BUFFER_SIZE));
		memset(buffer + guarded, 0xab, size_t(PARAMETER_BUFFER_SIZE - guarded));
		// The count and size are passed separately from the bytes, so a caller can claim more or
		// less than the block holds.
		const int32_t result = import_map_action_block(count, size, block.data(), true);
		const bool untouched = std::all_of(buffer + guarded, buffer + PARAMETER_BUFFER_SIZE, [](uint8_t b) { return b == 0xab; });
		EXPECT_TRUE(untouched) << "a write outside the area";
		return result;
	}
};

} // namespace

TEST_F(map_action_import_test, hostile_blocks_are_refused)
{
	struct hostile_case
	{
		const char *what;
		stored_block block;
		int32_t count_delta = 0; // added to the record count the caller claims
		int32_t size_delta = 0; // added to the block size the caller claims
	};
	std::vector<hostile_case> cases;
	{
		// Type 21 is one past the last known type: the next test loads an empty parameter of type
		// 20.
		hostile_case c{"a parameter of type 21", {}};
		c.block.add_record(1, 1, 8, 0);
		c.block.add_header(21, 0, make_tag("bad "));
		cases.push_back(c);
	}
	{
		hostile_case c{"a record count of -1", {}};
		c.block.add_record(1, 0, 0, 0);
		// One record was added, so 1 - 2 claims a count of -1.
		c.count_delta = -2;
		cases.push_back(c);
	}
	{
		hostile_case c{"a block size below 64 for each record", {}};
		c.block.add_record(1, 0, 0, 0);
		c.block.add_record(2, 0, 0, 0);
		// Two records take 128 bytes and the claim is 127, so the second would be cut off by a
		// byte.
		c.size_delta = -1;
		cases.push_back(c);
	}
	{
		hostile_case c{"a block past the area's end", {}};
		// The block would span bytes 8 to 16, while the area ends after the single 8-byte header.
		c.block.add_record(1, 1, 8, 8);
		c.block.add_header(5, 0, make_tag("valu"));
		cases.push_back(c);
	}
	{
		hostile_case c{"a walk past its block", {}};
		// The first parameter uses up all 12 bytes of the block, so the second header lies outside
		// it, though still inside the 24-byte area. Checking against the area alone would miss
		// this.
		c.block.add_record(1, 2, 12, 0);
		c.block.add_header(5, 1, make_tag("valu"));
		c.block.add_integers({7});
		c.block.add_header(5, 1, make_tag("next"));
		c.block.add_integers({8});
		cases.push_back(c);
	}
	{
		hostile_case c{"elements past the area's end", {}};
		c.block.add_record(1, 1, 8, 0);
		// Ten integers need 40 bytes behind the header, but the area stops right after it.
		c.block.add_header(5, 10, make_tag("valu"));
		cases.push_back(c);
	}
	{
		hostile_case c{"a header past the area's end", {}};
		c.block.add_record(1, 0, 0, 0);
		// The record has no parameters and a block of 0 bytes, so it is the area itself that is at
		// fault: four bytes cannot hold an 8-byte header.
		c.block.area = {0, 5, 0, 0};
		cases.push_back(c);
	}
	{
		hostile_case c{"a block off its 4-byte boundary", {}};
		// The offset of 2 must be refused even though the block has no parameters and no size.
		c.block.add_record(1, 0, 0, 2);
		c.block.add_header(5, 0, make_tag("valu"));
		cases.push_back(c);
	}
	{
		hostile_case c{"a parameter count of -1", {}};
		c.block.add_record(1, 1, 8, 0);
		c.block.add_header(5, -1, make_tag("valu"));
		cases.push_back(c);
	}
	for (const hostile_case &c : cases)
	{
		SCOPED_TRACE(c.what);
		const std::vector<uint8_t> bytes = c.block.bytes();
		const int32_t area = int32_t(c.block.area.size());
		// The limit given is the area's own size, so the bytes behind it must keep their pattern
		// even where a header or count points further.
		EXPECT_EQ(import_guarded(bytes, c.block.count + c.count_delta, int32_t(bytes.size()) + c.size_delta, area), 0);
		// A refused import leaves no actions and no used bytes, so the next block starts from an
		// empty table.
		EXPECT_EQ(get_map_action_count(), 0);
		EXPECT_EQ(get_map_action_parameter_buffer_size(), 0);
	}

	// An area of 98304 bytes cannot be held (and is not copied in).
	stored_block full;
	full.add_record(1, 0, 0, 0);
	// The area is as large as the whole buffer, which is one byte more than may be in use. The
	// limit of 0 in the call below means that no byte of the buffer may change.
	full.area.assign(PARAMETER_BUFFER_SIZE, 0);
	const std::vector<uint8_t> bytes = full.bytes();
	EXPECT_EQ(import_guarded(bytes, 1, int32_t(bytes.size()), 0), 0);
}

TEST_F(map_action_import_test, the_last_type_loads_and_identifiers_are_kept_or_renumbered)
{
	stored_block block;
	block.add_record(5, 1, 8, 0);
	block.add_header(20, 0, make_tag("anim"));
	block.add_record(5, 1, 12, 8); // the identifier is taken: the next free one
	block.add_header(5, 1, make_tag("valu"));
	block.add_integers({-3});
	// These records point at offset 20, the very end of the area. With a size of 0 that is
	// allowed. They bring the total to 1032, more than the table takes, and the import still
	// answers 1.
	for (int32_t n = 0; n < 1030; ++n) block.add_record(int16_t(100 + n), 0, 0, 20);
	const std::vector<uint8_t> bytes = block.bytes();
	ASSERT_EQ(import_guarded(bytes, block.count, int32_t(bytes.size()), int32_t(block.area.size())), 1);
	EXPECT_EQ(get_map_action_count(), MAXIMUM_MAP_ACTIONS_PER_MAP) << "records past the table are dropped";
	EXPECT_EQ(get_map_action_identifier(0), 5);
	// The second record also asked for 5. It must receive some other number, and not 0, but which
	// one is not fixed here.
	EXPECT_NE(get_map_action_identifier(1), 5);
	EXPECT_NE(get_map_action_identifier(1), 0);
	int32_t value = 0;
	// Reading -3 back shows that the big-endian elements are converted with their sign, and that a
	// renumbered action keeps its parameters.
	EXPECT_EQ(get_indexed_long_integer_parameter(1, make_tag("valu"), _parameter_integer, &value, 0), 1);
	EXPECT_EQ(value, -3);
	EXPECT_TRUE(get_map_action_parameter(nullptr, 0, _return_empty_arrays_flag, make_tag("anim"), _parameter_model_animation_identifier));
}

namespace {

// The tool and the game's own import run in one test here: the tool writes a plugin, the stored
// block is taken out of it, and the game's functions read that block.
class map_action_tagtool_test : public tagtool_kinds_test
{
protected:
	void SetUp() override
	{
		// The base fixture is set up first and torn down last, with the action table made and
		// released in between.
		tagtool_kinds_test::SetUp();
		ASSERT_TRUE(initialize_map_action_records());
		ASSERT_TRUE(initialize_map_action_records_for_new_map());
	}

	void TearDown() override
	{
		dispose_map_action_records_from_old_map();
		tagtool_kinds_test::TearDown();
	}

	// Builds a plugin of one map whose description holds `actions` (the JSON
	// of a "map_actions" list); the tool's status, its messages in `messages`.
	int build(const std::string &actions, std::string *messages = nullptr)
	{
		// The two unnumbered markers are known to actions as 1000, counted separately for each
		// type, so both monster 1000 and sound source 1000 exist. Marker 40 is a unit and no sound
		// source. The script relies on this, and so do two of the refusals.
		write_file("maps/script.json", R"({"submeshes": [1, 1], "team_count": 2,
			"palette": [{"type": "unit", "tag": "swrd", "team": 0}, {"type": "sound_source", "tag": "wind"}],
			"markers": [{"type": "unit", "position": [3, 3]}, {"type": "unit", "position": [4, 4], "identifier": 40},
			            {"type": "sound_source", "palette_index": 0, "position": [5, 5]}],
			"map_actions": )" + actions + "}");
		write_file("source.json", R"({"type": "plugin", "tags": [{"group": "mesh", "subgroup": "scrp", "name": "script", "map": "maps/script.json"}]})");
		return run("build source.json plugin", messages);
	}

	// The mesh tag's stored map-action block and count.
	bool stored_actions(const char *file, std::vector<uint8_t> *block, int32_t *count)
	{
		std::string errors;
		// A failed extraction answers false and leaves both outputs as they were.
		if (run(std::string("extract '") + file + "' mesh scrp extracted", &errors) != 0) return false;
		const std::string bytes = read_file("extracted");
		mesh_header header;
		mesh_data_contents contents;
		// The extracted file begins with the mesh header, and the data decoded next starts at the
		// offset that header gives.
		decode_mesh_header(bytes_of(bytes), &header);
		char error[64];
		if (!decode_mesh_data(&header, bytes_of(bytes) + header.data_offset, header.data_size, &contents, error, sizeof(error))) return false;
		*block = contents.map_actions;
		*count = header.map_action_count;
		return true;
	}

	// The script covers many parameter types in one action. It also refers forward to action 11
	// before that one is described, links to -1 for no action, and gives the mode once by name and
	// once as a number.
	static constexpr const char *script = R"([
		{"id": 10, "tag": "move", "flags": ["initially_active", "no_initial_delay"], "mode": "successful_execution", "delay": [60, 30],
		 "parameters": [["name", "text", "march north"], ["subj", "monster_identifier", 1000, 40], ["wayp", "world_point2d", [1024, 2048]],
		                ["acos", "action_identifier", 11], ["debg", "flag"], ["time", "fixed", 2.5], ["soun", "sound_source_identifier", 1000],
		                ["proj", "projectile_tag", "arrw"], ["what", "field_name", "mons"], ["box ", "world_rectangle2d", [0, 0, 512, 512]],
		                ["pt3d", "world_point3d", [1, -2, 3]], ["faci", "angle", 49152], ["raw ", "character", 1, 2, 250]]},
		{"id": 11, "tag": "none", "indent": 2, "parameters": [["link", "action_identifier", 10, -1]]},
		{"id": 12, "tag": "acli", "mode": 3}
	])";
};

} // namespace

TEST_F(map_action_tagtool_test, a_described_script_imports_and_exports_as_stored)
{
	std::string messages;
	ASSERT_EQ(build(script, &messages), 0) << messages;
	std::vector<uint8_t> block;
	int32_t count = 0;
	ASSERT_TRUE(stored_actions("plugin", &block, &count));
	ASSERT_EQ(count, 3);
	// The tool's bytes go straight into the game's import, so the checks below show that both
	// sides agree on the layout.
	ASSERT_EQ(import_map_action_block(count, int32_t(block.size()), block.data(), true), 1);

	EXPECT_EQ(get_map_action_identifier(0), 10);
	EXPECT_EQ(get_map_action(0)->flags, _map_action_initially_active_flag | _map_action_no_initial_delay_flag);
	EXPECT_EQ(get_map_action(0)->deactivation_mode, _map_action_deactivates_on_successful_execution);
	EXPECT_STREQ(get_map_action_name(0), "march north");
	int32_t fixed = 0;
	EXPECT_TRUE(get_indexed_long_integer_parameter(0, make_tag("time"), _parameter_fixed, &fixed, 0));
	// 2.5 * 65536 is 0x28000.
	EXPECT_EQ(fixed, 0x28000);
	world_point2d point{};
	EXPECT_TRUE(get_indexed_world_point2d_parameter(0, make_tag("wayp"), &point, 0));
	EXPECT_EQ(point.x, 1024);
	EXPECT_EQ(point.y, 2048);
	EXPECT_EQ(get_map_action(1)->visual_indent, 2);
	// "none" in the description stands for the empty tag, not for a tag spelled with those
	// letters.
	EXPECT_EQ(get_map_action_tag(1), NONE_TAG);
	EXPECT_STREQ(get_map_action_name(1), "<unnamed action>") << "the name is the action's own, links not followed";

	int32_t exported_count = 0, exported_size = 0;
	uint8_t *exported = export_map_actions(&exported_count, &exported_size);
	ASSERT_NE(exported, nullptr);
	EXPECT_EQ(exported_count, count);
	// The comparison is byte for byte, so the order of records, the offsets and the padding must
	// all come back as the tool laid them.
	EXPECT_EQ(std::vector<uint8_t>(exported, exported + exported_size), block);
	// The exported block belongs to the caller, who must release it.
	dispose_pointer(exported);
}

TEST_F(map_action_tagtool_test, the_dump_rebuilds_the_file_and_takes_edits)
{
	std::string messages;
	ASSERT_EQ(build(script, &messages), 0) << messages;
	ASSERT_EQ(run("source plugin dump.json", &messages), 0) << messages;
	const std::string dump = read_file("dump.json");
	EXPECT_NE(dump.find("\"map_actions\""), std::string::npos);
	EXPECT_NE(dump.find("march north"), std::string::npos);
	// The rebuilt plugin goes into a directory of its own, so that the first one is still there to
	// compare with.
	std::filesystem::create_directory("again");
	ASSERT_EQ(run("build dump.json again/plugin", &messages), 0) << messages;
	EXPECT_EQ(read_file("again/plugin"), read_file("plugin"));

	// An edited list replaces the stored actions.
	std::string edited = dump;
	const size_t name = edited.find("march north");
	// The edit replaces 11 characters with 11 and touches nothing else in the dump.
	edited.replace(name, 11, "march south");
	write_file("edited.json", edited);
	ASSERT_EQ(run("build edited.json again/plugin", &messages), 0) << messages;
	std::vector<uint8_t> block;
	int32_t count = 0;
	// The block is read from the rebuilt plugin, not the first one, so finding "march south"
	// proves that the edited list was used.
	ASSERT_TRUE(stored_actions("again/plugin", &block, &count));
	ASSERT_EQ(import_map_action_block(count, int32_t(block.size()), block.data(), true), 1);
	EXPECT_STREQ(get_map_action_name(0), "march south");
}

TEST_F(map_action_tagtool_test, descriptions_the_game_cannot_hold_are_refused)
{
	std::string many = "[";
	// 1025 actions are one more than the table holds.
	for (int n = 1; n <= 1025; ++n) many += std::string(n > 1 ? "," : "") + "{\"id\": " + std::to_string(n) + "}";
	many += "]";
	std::string integers = "";
	// 298 integers and their header make 8 + 1192 = 1200 bytes, the largest block allowed; the
	// second case adds one integer to pass that limit.
	for (int n = 0; n < 298; ++n) integers += ", " + std::to_string(n);
	std::string heavy = "[";
	// Each of these blocks is allowed by itself, but 82 * 1200 = 98400 bytes exceed the buffer's
	// 98304, while 81 of them would still fit.
	for (int n = 1; n <= 82; ++n) heavy += std::string(n > 1 ? "," : "") + "{\"id\": " + std::to_string(n) + ", \"parameters\": [[\"valu\", \"integer\"" + integers + "]]}";
	heavy += "]";
	// Each row breaks one rule and names a part of the message it must bring. The identifiers 0
	// and 32768 lie just outside the range on either side. Flags of 32 set bit 5, the first one
	// refused. 0.1 * 65536 is 6553.6, which 16.16 cannot hold exactly, whereas the 2.5 of the
	// script can be stored.
	const struct
	{
		std::string actions;
		const char *complaint;
	} cases[] = {
		{many, "at most 1024"},
		{R"([{"id": 1, "parameters": [["valu", "integer")" + integers + ", 1]]}]", "1200 bytes"},
		{heavy, "98304"},
		{R"([{"id": 1, "parameters": [["valu", "vector", 1]]}])", "unknown parameter type"},
		{R"([{"id": 0}])", "1 to 32767"},
		{R"([{"id": 32768}])", "1 to 32767"},
		{R"([{"id": 3}, {"id": 3}])", "given twice"},
		{R"([{"id": 1, "parameters": [["acos", "action_identifier", 2]]}])", "names no action 2"},
		{R"([{"id": 1, "parameters": [["subj", "monster_identifier", 1001]]}])", "marker 1001"},
		{R"([{"id": 1, "parameters": [["soun", "sound_source_identifier", 40]]}])", "marker 40"},
		{R"([{"id": 1, "flags": 32}])", "flags 5 to 8"},
		{R"([{"id": 1, "parameters": [["#glo", "character", 0]]}])", "handler state"},
		{R"([{"id": 1, "parameters": [["time", "fixed", 0.1]]}])", "1/65536"},
	};
	for (const auto &c : cases)
	{
		std::string messages;
		// The status must be exactly 1, and the text is checked as well, so that a row refused for
		// some other reason does not pass.
		EXPECT_EQ(build(c.actions, &messages), 1) << c.complaint;
		EXPECT_NE(messages.find(c.complaint), std::string::npos) << messages;
	}
}
