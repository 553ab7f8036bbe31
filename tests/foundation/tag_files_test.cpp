// The tag-file system on files written for each test: opening, shadowing,
// lookups, reads with and without read-ahead, local tags, the cache and the
// single-instance lock.
#include "tag_files_test_support.h"

#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace {

// Each test writes tag files or raw local tags into a test folder, opens the set, and checks what
// a lookup by group and subgroup then finds. Files written before an opening are picked up by that
// opening, so the tests write first and open after, and open a second time to see what really
// reached the disk. Tags are known by an index, and calls that may move a tag to another index
// take a pointer to it and update it. The last tests leave the tag set aside and fork child
// processes that compete for the lock file, steered step by step through pipes.
const tag STLI = make_tag("stli");
const tag RECO = make_tag("reco");
const tag PREF = make_tag("pref");

std::string visible_data(const std::string &subgroup)
{
	int32_t tag_index = tag_file_open(STLI, four(subgroup.c_str()));
	return tag_index == NONE ? "<none>" : tag_data(tag_index);
}

// Relies on the default set holding one tag per foundation file, with subgroup "fnd" plus the
// file's number. File 2, for example, must give the tag "foundation 2" with the body "data of
// foundation 2".
TEST_F(tag_files_fixture, opens_the_foundation_files_and_finds_their_tags)
{
	ASSERT_TRUE(open_default());
	EXPECT_TRUE(tag_files_all_foundation_files_present());
	for (int i = 0; i < NUMBER_OF_FOUNDATION_TAG_FILES; ++i)
	{
		std::string subgroup = "fnd" + std::to_string(i);
		int32_t tag_index = tag_file_open(STLI, four(subgroup.c_str()));
		ASSERT_NE(tag_index, NONE) << subgroup;
		EXPECT_STREQ(tag_file_name_get(tag_index), ("foundation " + std::to_string(i)).c_str());
		EXPECT_EQ(tag_data(tag_index), "data of foundation " + std::to_string(i));
		EXPECT_EQ(tag_file_get_tag_file_type(tag_index), _tag_file_type_foundation);
	}
	// No file holds this subgroup, so the lookup gives NONE. The two name getters accept NONE as
	// well and answer with fixed texts rather than a null pointer.
	EXPECT_EQ(tag_file_open(STLI, four("none")), NONE);
	EXPECT_STREQ(tag_file_name_get(NONE), "<unknown>");
	EXPECT_STREQ(tag_file_full_filename_get(NONE), "error");
}

// The first opening has the complete set; only then is one file taken away. The second opening
// must still succeed, and the missing file shows only through the presence check and its own tag.
TEST_F(tag_files_fixture, a_later_opening_accepts_a_missing_foundation_file)
{
	ASSERT_TRUE(open_default());
	std::filesystem::remove(folder / "tags" / "large install");
	EXPECT_TRUE(open_default());
	EXPECT_FALSE(tag_files_all_foundation_files_present());
	// "large install" is foundation file 2, so fnd2 is lost while fnd3, from the file after it,
	// keeps its place.
	EXPECT_EQ(tag_file_open(STLI, four("fnd2")), NONE);
	EXPECT_NE(tag_file_open(STLI, four("fnd3")), NONE);
}

TEST_F(tag_files_fixture, local_tag_shadows_a_plugin_tag_until_it_is_deleted)
{
	// Both tags have group stli and subgroup abcd, which is the pair that shadowing goes by. The
	// differing bodies tell which of them a lookup has reached.
	ASSERT_TRUE(write_tag_file("plugins", "Plain Plugin", _tag_file_type_plugin, -1, {{"stli", "abcd", "shared", "plugin data"}}));
	write_raw_local_tag("local/string lists", "shared", local_header("stli", "abcd", "shared"), "local data");
	ASSERT_TRUE(scan_and_open({"Plain Plugin"}));

	int32_t visible = tag_file_open(STLI, four("abcd"));
	EXPECT_EQ(tag_file_get_tag_file_type(visible), _tag_file_type_local);
	EXPECT_EQ(tag_data(visible), "local data");

	// Deleting the local tag removes its file and uncovers the plugin's tag at once, with no
	// reopening in between.
	ASSERT_TRUE(tag_file_delete(visible));
	EXPECT_FALSE(std::filesystem::exists(folder / "local/string lists/shared"));
	visible = tag_file_open(STLI, four("abcd"));
	EXPECT_EQ(tag_file_get_tag_file_type(visible), _tag_file_type_plugin);
	EXPECT_EQ(tag_data(visible), "plugin data");

	// A tag held in a file is not deleted.
	EXPECT_FALSE(tag_file_delete(visible));
	// The refused deletion must change nothing: the lookup still gives the very same index.
	EXPECT_EQ(tag_file_open(STLI, four("abcd")), visible);
}

TEST_F(tag_files_fixture, of_two_patches_at_one_level_the_one_opened_later_wins)
{
	// Both patches carry level 2, so the level cannot decide between them and the order of opening
	// does. "onea" exists in Patch A alone and shows that a patch loses just the tags that
	// collide, not all it holds.
	ASSERT_TRUE(write_tag_file("plugins", "Patch A", _tag_file_type_patch, 2, {{"stli", "same", "same", "from A"}, {"stli", "onea", "only a", "a"}}));
	ASSERT_TRUE(write_tag_file("plugins", "Patch B", _tag_file_type_patch, 2, {{"stli", "same", "same", "from B"}}));
	ASSERT_TRUE(scan_and_open());
	EXPECT_EQ(tag_data(tag_file_open(STLI, four("same"))), "from B");
	EXPECT_TRUE(tag_file_exists(STLI, four("same")));
	EXPECT_EQ(tag_data(tag_file_open(STLI, four("onea"))), "a");

	// The shadowed tag answers nothing but existence.
	tag_file_info info;
	tag_file_info_new(&info);
	info.group_tag = STLI;
	info.subgroup_tag = four("same");
	// A null array with a maximum of -1 only counts. The answer is 1 although two files hold the
	// pair, because the shadowed tag is left out.
	EXPECT_EQ(tag_file_enumerate(&info, nullptr, -1), 1);
}

TEST_F(tag_files_fixture, shadows_prefer_a_chosen_file_on_request)
{
	ASSERT_TRUE(write_tag_file("plugins", "Patch A", _tag_file_type_patch, 2, {{"stli", "same", "same", "from A"}}));
	ASSERT_TRUE(write_tag_file("plugins", "Patch B", _tag_file_type_patch, 2, {{"stli", "same", "same", "from B"}}));
	ASSERT_TRUE(scan_and_open());
	// The slot a patch lands in is not fixed by the test, so it is searched for by the name in the
	// header. A slot without a file gives a null header and is passed over.
	int16_t file_of_a = NONE;
	for (int16_t i = 0; i < MAXIMUM_SIMULTANEOUS_TAG_FILES; ++i)
	{
		const tag_file_header *header = tag_files_get_tag_file_header(i);
		if (header && strcmp(header->name, "Patch A") == 0) file_of_a = i;
	}
	ASSERT_NE(file_of_a, NONE);
	// Naming an owner lets that file's tag win against the usual order. The plain update below
	// works the winner out afresh, so the preference does not outlast it and Patch B is back on
	// top.
	update_tag_header_shadows_for_owner_index(STLI, four("same"), file_of_a);
	EXPECT_EQ(tag_data(tag_file_open(STLI, four("same"))), "from A");
	update_tag_header_shadows(STLI, four("same"));
	EXPECT_EQ(tag_data(tag_file_open(STLI, four("same"))), "from B");
}

// Builds the expected winner of each subgroup alongside the files, by a simple restatement of the
// rule, and then compares it with what the tag system finds. The fixed seed gives the same set on
// each run.
TEST_F(tag_files_fixture, winners_follow_the_shadowing_rule_on_a_random_set)
{
	// Three plugins opened in order and some local tags, over a small set of
	// subgroups so that many pairs collide, within files too.
	std::mt19937 generator(3);
	const int SUBGROUPS = 40;
	// Makes a four-character subgroup from a number: 0 gives "raa " and 27 gives "rbb ". The
	// closing space fills the fourth place.
	auto subgroup_of = [](int s) { return std::string("r") + char('a' + s / 26) + char('a' + s % 26) + " "; };
	std::vector<std::string> expected(SUBGROUPS, "<none>");
	// Starts at -1 so that file 0 already counts as later than no file at all.
	std::vector<int> winner_file(SUBGROUPS, -1);
	std::vector<std::string> names;
	std::vector<std::vector<std::string>> subgroup_texts(3);
	for (int file = 0; file < 3; ++file)
	{
		std::vector<test_tag> tags;
		// Sixty tags over forty subgroups cannot all differ, so each file is certain to hold pairs
		// that collide within itself.
		for (int t = 0; t < 60; ++t)
		{
			int s = int(generator() % SUBGROUPS);
			subgroup_texts[size_t(file)].push_back(subgroup_of(s));
			std::string data = "file " + std::to_string(file) + " tag " + std::to_string(t);
			// The subgroup stays null here and is filled in after the loop, because the tag keeps
			// a bare pointer to text owned by subgroup_texts.
			tags.push_back({"stli", nullptr, "n" + std::to_string(file) + "_" + std::to_string(t), data});
			// A later file takes the pair; within a file the first stays.
			if (winner_file[size_t(s)] < file)
			{
				winner_file[size_t(s)] = file;
				expected[size_t(s)] = data;
			}
		}
		// The pointers are taken only now that the vector has stopped growing. A later push_back
		// could move the strings and leave earlier pointers dangling.
		for (size_t t = 0; t < tags.size(); ++t) tags[t].subgroup = subgroup_texts[size_t(file)][t].c_str();
		names.push_back("Random Plugin " + std::to_string(file));
		ASSERT_TRUE(write_tag_file("plugins", names.back(), _tag_file_type_plugin, -1, tags));
	}
	// Every third subgroup also gets a local tag, which must win over all three plugins. For s = 3
	// the file is named "local 3" and its body reads "local local 3".
	for (int s = 0; s < SUBGROUPS; s += 3)
	{
		std::string name = "local " + std::to_string(s);
		write_raw_local_tag("local/string lists", name, local_header("stli", subgroup_of(s).c_str(), name.c_str()), "local " + name);
		expected[size_t(s)] = "local " + name;
	}
	// The names are passed in the order 0, 1, 2, which is the order the expected winners were
	// worked out for.
	ASSERT_TRUE(scan_and_open({names[0].c_str(), names[1].c_str(), names[2].c_str()}));
	for (int s = 0; s < SUBGROUPS; ++s)
	{
		EXPECT_EQ(visible_data(subgroup_of(s)), expected[size_t(s)]) << subgroup_of(s);
	}
}

TEST_F(tag_files_fixture, refuses_unusable_local_tag_files)
{
	struct case_data
	{
		const char *file_name;
		// Damages a single field of a header that is otherwise right, so that each refusal has one
		// cause. "good" and ".hidden" leave the header as it is.
		void (*spoil)(tag_header *);
	};
	const case_data cases[] = {
		{"good", [](tag_header *) {}},
		{"offset 128", [](tag_header *header) { header->offset = 128; }},
		{"other group", [](tag_header *header) { header->group_tag = make_tag("text"); }},
		{"owned", [](tag_header *header) { header->owner_index = 2; }},
		{"foundation 5", [](tag_header *header) { header->foundation_tag_file_index = 5; }},
		{"signature", [](tag_header *header) { header->signature = make_tag("nope"); }},
		{"not local", [](tag_header *header) { header->type = _tag_file_type_plugin; }},
		{".hidden", [](tag_header *) {}},
	};
	uint32_t subgroup = make_tag("lc00");
	for (const case_data &entry : cases)
	{
		tag_header header = local_header("stli", "lc00", entry.file_name);
		// Each file gets a subgroup of its own. With a shared one, a file could be missing from
		// the count below through shadowing rather than refusal.
		header.subgroup_tag = subgroup++;
		entry.spoil(&header);
		write_raw_local_tag("local/string lists", entry.file_name, header, "x");
	}
	// The power-user settings live beside the preferences' tags: no tag, no refusal.
	std::filesystem::create_directories(folder / "preferences");
	std::ofstream(folder / "preferences" / "poweruser.txt") << "[UI]\n";
	ASSERT_TRUE(open_default());
	tag_file_info info;
	tag_file_info_new(&info);
	info.group_tag = STLI;
	info.type = _tag_file_type_local;
	int32_t found[8];
	// Filtering by local type leaves the foundation tags of the same group out, so the one
	// remaining match has to be "good".
	ASSERT_EQ(tag_file_enumerate(&info, found, 8), 1);
	EXPECT_STREQ(tag_file_name_get(found[0]), "good");
	// Each refused file is named in the log; the hidden one is not looked at.
	for (const case_data &entry : cases)
	{
		// The line ends with the quote and colon but not with the reason, so the wording of the
		// reason may change without breaking the check.
		const std::string line = "refused the local tag file '" + (folder / "local" / "string lists" / entry.file_name).string() + "': ";
		const bool refused = std::string(entry.file_name) != "good" && entry.file_name[0] != '.';
		// Compares in both directions: a spoiled file must be in the log, while "good" and
		// ".hidden" must not be.
		EXPECT_EQ(log_text().find(line) != std::string::npos, refused) << entry.file_name << "\n" << log_text();
	}
	EXPECT_EQ(log_text().find("poweruser.txt'"), std::string::npos) << log_text();
}

TEST_F(tag_files_fixture, film_with_a_long_file_name_is_read_renamed_and_deleted)
{
	// Forty characters are more than the tag's name can hold, which makes the shortened name and
	// the full file name two different things.
	const std::string long_name = "a film whose name has forty characters!!";
	ASSERT_EQ(long_name.size(), 40u);
	write_raw_local_tag("recordings", long_name, local_header("reco", "film", "ignored"), "film body");
	ASSERT_TRUE(open_default());

	int32_t film = tag_file_open(RECO, four("film"));
	ASSERT_NE(film, NONE);
	// The name is the first 31 characters of the file's name. The header's own name, "ignored",
	// has no say in it. The full file name is kept apart, since the shortened one would not find
	// the file on disk.
	EXPECT_EQ(std::string(tag_file_name_get(film)), long_name.substr(0, 31));
	EXPECT_EQ(std::string(tag_file_full_filename_get(film)), long_name);
	EXPECT_EQ(tag_data(film), "film body");
	EXPECT_NE(get_tag_modification_date(film)[0], 0);

	// Renaming to a short name moves the file itself, and the kept full file name has to follow,
	// or the read and the deletion below would look for a file that is gone.
	ASSERT_TRUE(tag_file_name_set(&film, "short film"));
	EXPECT_TRUE(std::filesystem::exists(folder / "recordings" / "short film"));
	EXPECT_FALSE(std::filesystem::exists(folder / "recordings" / long_name));
	EXPECT_STREQ(tag_file_full_filename_get(film), "short film");
	EXPECT_EQ(tag_data(film), "film body");

	ASSERT_TRUE(tag_file_delete(film));
	EXPECT_FALSE(std::filesystem::exists(folder / "recordings" / "short film"));
	EXPECT_EQ(tag_file_open(RECO, four("film")), NONE);
}

// Films are not shadowed by one another the way string lists are. The second one loaded moves to
// the next free subgroup, here "film" plus one, so both recordings stay reachable.
TEST_F(tag_files_fixture, duplicate_film_subgroups_are_renamed_on_loading)
{
	write_raw_local_tag("recordings", "first", local_header("reco", "film", "first"), "1");
	write_raw_local_tag("recordings", "second", local_header("reco", "film", "second"), "2");
	ASSERT_TRUE(open_default());
	int32_t one = tag_file_open(RECO, four("film"));
	int32_t two = tag_file_open(RECO, four("film") + 1);
	ASSERT_NE(one, NONE);
	ASSERT_NE(two, NONE);
	// The test does not fix which file is loaded first, so it only asks that the two tags are
	// different ones.
	EXPECT_NE(std::string(tag_file_name_get(one)), std::string(tag_file_name_get(two)));
}

TEST_F(tag_files_fixture, new_tags_derive_their_subgroup_from_the_name)
{
	ASSERT_TRUE(open_default());
	struct case_data
	{
		const char *name;
		const char *subgroup;
	};
	// Three words give two letters of the first and one of each other: Red River Crossing becomes
	// "rerc". Two words give two letters each, one word gives up to four. Places left empty become
	// spaces, as in "x yz", where the first word has only one letter. Punctuation separates or is
	// dropped, and capitals become small.
	const case_data cases[] = {
		{"Red River Crossing", "rerc"},
		{"ash", "ash "},
		{"(Big) [Hill]", "bihi"},
		{"x-y-z", "x yz"},
	};
	for (const case_data &entry : cases)
	{
		int32_t tag_index = tag_file_new(STLI, entry.name, 1);
		ASSERT_NE(tag_index, NONE) << entry.name;
		EXPECT_EQ(tag_file_get_header_subgroup(tag_index), four(entry.subgroup)) << entry.name;
	}
	// A taken subgroup tag counts up.
	int32_t second = tag_file_new(STLI, "ashes", 1);
	EXPECT_EQ(tag_file_get_header_subgroup(second), four("ashe"));
	int32_t third = tag_file_new(STLI, "ashen", 1);
	EXPECT_EQ(tag_file_get_header_subgroup(third), four("ashe") + 1);
	// Neither name has a letter to build a subgroup from, so no tag is made.
	EXPECT_EQ(tag_file_new(STLI, "", 1), NONE);
	EXPECT_EQ(tag_file_new(STLI, "...", 1), NONE);
}

TEST_F(tag_files_fixture, new_tag_of_an_existing_name_replaces_it)
{
	ASSERT_TRUE(open_default());
	int32_t old_index = tag_file_new(PREF, "game", 3);
	ASSERT_NE(old_index, NONE);
	ASSERT_TRUE(tag_file_write(&old_index, 0, 5, "saved"));
	EXPECT_EQ(tag_data(old_index), "saved");
	tag old_subgroup = tag_file_get_header_subgroup(old_index);

	// The name differs only in case, so it counts as the same tag. The new tag takes over the old
	// subgroup, which keeps references by subgroup working, but starts empty.
	int32_t new_index = tag_file_new(PREF, "GAME", 3);
	ASSERT_NE(new_index, NONE);
	EXPECT_EQ(tag_file_get_header_subgroup(new_index), old_subgroup);
	EXPECT_EQ(tag_file_get_header_data_size(new_index), 0);
	EXPECT_EQ(tag_file_open(PREF, old_subgroup), new_index);
	// The file under the old spelling must be gone, or the next opening would load two tags for
	// one name. The check needs a file system that tells capitals from small letters.
	EXPECT_FALSE(std::filesystem::exists(folder / "preferences" / "game"));
	// An empty tag is just its header on disk.
	EXPECT_EQ(read_file(folder / "preferences" / "GAME").size(), size_t(TAG_HEADER_SIZE));

	// Reopening finds exactly the new one.
	ASSERT_TRUE(open_default());
	tag_file_info info;
	tag_file_info_new(&info);
	info.group_tag = PREF;
	EXPECT_EQ(tag_file_enumerate(&info, nullptr, -1), 1);
}

TEST_F(tag_files_fixture, failed_new_tag_leaves_the_old_one_whole)
{
	ASSERT_TRUE(open_default());
	int32_t old_index = tag_file_new(PREF, "game", 3);
	ASSERT_TRUE(tag_file_write(&old_index, 0, 5, "saved"));
	// Flushed before the test meddles with the folder behind the tag system's back and later reads
	// the file directly.
	tag_files_flush();
	// The temporary file cannot be made: a folder is in its way.
	std::filesystem::create_directories(folder / "preferences" / ".game.new");

	// The replacement is built in a temporary file first, so a failure there comes before the old
	// tag is touched. Its index, its body in the set and its file must all still be good.
	EXPECT_EQ(tag_file_new(PREF, "game", 3), NONE);
	EXPECT_EQ(tag_data(tag_file_open(PREF, tag_file_get_header_subgroup(old_index))), "saved");
	EXPECT_EQ(read_file(folder / "preferences" / "game").substr(TAG_HEADER_SIZE), "saved");
}

// The subgroup cannot be known beforehand, so the value held in memory is compared with the one
// decoded from the file.
TEST_F(tag_files_fixture, random_subgroup_tag_is_written_as_it_is_held)
{
	ASSERT_TRUE(open_default());
	for (int i = 0; i < 20; ++i)
	{
		std::string name = "film " + std::to_string(i);
		int32_t tag_index = tag_file_new_with_random_subgroup_tag(RECO, name.c_str(), 3);
		ASSERT_NE(tag_index, NONE);
		tag subgroup = tag_file_get_header_subgroup(tag_index);
		for (int shift = 0; shift < 32; shift += 8)
		{
			// Takes the four characters of the subgroup one byte at a time; each must be a
			// printable ASCII character.
			uint8_t character = uint8_t(subgroup >> shift);
			EXPECT_GE(character, ' ');
			EXPECT_LE(character, '~');
		}
		std::string bytes = read_file(folder / "recordings" / name);
		// Nothing has been written into the tag yet, so the file is exactly one header long and
		// can be decoded from its first byte.
		ASSERT_EQ(bytes.size(), size_t(TAG_HEADER_SIZE));
		tag_header on_disk;
		tag_header_decode(reinterpret_cast<const uint8_t *>(bytes.data()), &on_disk);
		EXPECT_EQ(on_disk.subgroup_tag, subgroup);
		EXPECT_EQ(on_disk.group_tag, RECO);
		EXPECT_EQ(on_disk.version, 3);
	}
	// Reloading keeps all twenty under the subgroups they were given.
	ASSERT_TRUE(open_default());
	tag_file_info info;
	tag_file_info_new(&info);
	info.group_tag = RECO;
	// Twenty visible tags also mean that no two were given the same subgroup, or a reload would
	// not keep them all as they were.
	EXPECT_EQ(tag_file_enumerate(&info, nullptr, -1), 20);
}

TEST_F(tag_files_fixture, writing_into_a_plugin_tag_makes_a_local_copy)
{
	ASSERT_TRUE(write_tag_file("plugins", "Plain Plugin", _tag_file_type_plugin, -1,
		{{"stli", "wrtb", "writable", "0123456789", 77, 4, 3}, {"stli", "blkd", "blocked", "b"}}));
	// This local tag has another subgroup, so it does not shadow "blocked" from the plugin. It
	// only occupies the file name that a local copy would need.
	write_raw_local_tag("local/string lists", "blocked", local_header("stli", "othr", "blocked"), "local");
	ASSERT_TRUE(scan_and_open({"Plain Plugin"}));

	int32_t tag_index = tag_file_open(STLI, four("wrtb"));
	int32_t original = tag_index;
	// Three bytes from offset 2 replace "234", giving "01abc56789". The plugin file is not
	// changed: the tag is copied to a local one first, and the index is moved on to the copy.
	ASSERT_TRUE(tag_file_write(&tag_index, 2, 3, "abc"));
	EXPECT_NE(tag_index, original);
	EXPECT_EQ(tag_file_open(STLI, four("wrtb")), tag_index);
	EXPECT_EQ(tag_file_get_tag_file_type(tag_index), _tag_file_type_local);
	EXPECT_EQ(tag_data(tag_index), "01abc56789");
	EXPECT_EQ(tag_file_get_header_user_data(tag_index), 77u);
	EXPECT_EQ(tag_file_get_header_version(tag_index), 4);
	EXPECT_EQ(tag_file_get_tag_file_foundation_tag_file_index(tag_index), 3);
	EXPECT_EQ(tag_file_get_header_group(original), NONE_TAG); // now shadowed

	// Writing past the end grows the tag.
	ASSERT_TRUE(tag_file_write(&tag_index, 10, 2, "!!"));
	EXPECT_EQ(tag_data(tag_index), "01abc56789!!");

	// Another local tag already bears the name: no copy.
	int32_t blocked = tag_file_open(STLI, four("blkd"));
	// A second variable goes into the write so that the untouched index is still at hand for
	// comparing afterwards.
	int32_t blocked_copy = blocked;
	EXPECT_FALSE(tag_file_write(&blocked_copy, 0, 1, "z"));
	EXPECT_EQ(tag_file_open(STLI, four("blkd")), blocked);
	EXPECT_EQ(tag_data(blocked), "b");
}

// Writes that cannot finish (a file-size limit stands in for a full disk)
// leave every tag as it was, in the set and on disk: copying a plugin's tag
// leaves no local copy to shadow it, and rewriting a local tag keeps its body.
TEST_F(tag_files_fixture, a_failed_whole_write_leaves_the_old_tag)
{
	// Each body is longer than the limit of 1000 bytes used below, so none of them can be written
	// in full while it holds.
	const std::string plugin_body(4000, 'p'), local_body(3000, 'l'), bigger(5000, 'n');
	ASSERT_TRUE(write_tag_file("plugins", "Plain Plugin", _tag_file_type_plugin, -1, {{"stli", "plgn", "from plugin", plugin_body}}));
	write_raw_local_tag("local/string lists", "kept", local_header("stli", "kept", "kept"), local_body);
	ASSERT_TRUE(scan_and_open({"Plain Plugin"}));

	// The body under the limit reports by number: 1 and 2 name the write that wrongly succeeded, 3
	// means the visible tag changed, and 0 is the wanted result.
	const int copy = run_with_file_size_limit(1000, [&] {
		int32_t tag_index = tag_file_open(STLI, four("plgn"));
		// Only three bytes are new, yet the write has to copy the whole 4000-byte tag to a local
		// file first, and that is what hits the limit.
		if (tag_file_write(&tag_index, 0, 3, "abc")) return 1;
		if (tag_file_write_whole(&tag_index, bigger.data(), int32_t(bigger.size()))) return 2;
		const int32_t visible = tag_file_open(STLI, four("plgn"));
		return tag_file_get_tag_file_type(visible) == _tag_file_type_plugin && tag_data(visible) == plugin_body ? 0 : 3;
	});
	EXPECT_EQ(copy, 0);
	const int rewrite = run_with_file_size_limit(1000, [&] {
		int32_t tag_index = tag_file_open(STLI, four("kept"));
		if (tag_file_write_whole(&tag_index, bigger.data(), int32_t(bigger.size()))) return 1;
		// "kept" already exists, so this would replace it. The failure must leave the old index
		// valid as well as the old body.
		if (tag_file_new_with_data(STLI, "kept", 1, bigger.data(), int32_t(bigger.size())) != NONE) return 2;
		const int32_t visible = tag_file_open(STLI, four("kept"));
		return visible == tag_index && tag_data(visible) == local_body ? 0 : 3;
	});
	EXPECT_EQ(rewrite, 0);

	// The next start sees the same: the old local tag alone in its folder
	// (no copy, no temporary file) and both tags' data intact.
	EXPECT_EQ(folder_names(folder / "local" / "string lists"), std::vector<std::string>{"kept"});
	// Closing and opening again drops what is held in memory, so the checks after it rest on the
	// files alone.
	tag_files_close();
	ASSERT_TRUE(scan_and_open({"Plain Plugin"}));
	const int32_t plugin_tag = tag_file_open(STLI, four("plgn"));
	EXPECT_EQ(tag_file_get_tag_file_type(plugin_tag), _tag_file_type_plugin);
	EXPECT_EQ(tag_data(plugin_tag), plugin_body);
	EXPECT_EQ(tag_data(tag_file_open(STLI, four("kept"))), local_body);

	// Without the limit the same writes succeed, whole.
	int32_t kept = tag_file_open(STLI, four("kept"));
	ASSERT_TRUE(tag_file_write_whole(&kept, bigger.data(), int32_t(bigger.size())));
	EXPECT_EQ(tag_data(kept), bigger);
	// Starts as the plugin tag's index and is moved to the new local copy by the write, while
	// plugin_tag keeps the old value for comparison.
	int32_t copied = plugin_tag;
	ASSERT_TRUE(tag_file_write_whole(&copied, "whole", 5));
	EXPECT_NE(copied, plugin_tag);
	EXPECT_EQ(tag_file_get_tag_file_type(copied), _tag_file_type_local);
	EXPECT_EQ(tag_file_open(STLI, four("plgn")), copied);
	EXPECT_EQ(tag_data(copied), "whole");
	// Replacing by name keeps the old subgroup but takes the new version and body, without the
	// empty stage that tag_file_new leaves until a write follows.
	const int32_t fresh = tag_file_new_with_data(STLI, "kept", 2, "new body", 8);
	ASSERT_NE(fresh, NONE);
	EXPECT_EQ(tag_file_get_header_subgroup(fresh), four("kept"));
	EXPECT_EQ(tag_file_get_header_version(fresh), 2);
	EXPECT_EQ(tag_data(fresh), "new body");
	// The body follows the header, which takes up the first 64 bytes.
	EXPECT_EQ(read_file(folder / "local" / "string lists" / "kept").substr(64), "new body");
	std::vector<std::string> names = folder_names(folder / "local" / "string lists");
	// Sorted so that the comparison does not depend on the order in which the folder is listed.
	// The copy of the plugin's tag is filed under the tag's own name, "from plugin".
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{"from plugin", "kept"}));
}

TEST_F(tag_files_fixture, info_set_renames_and_rewrites_the_header)
{
	ASSERT_TRUE(open_default());
	int32_t tag_index = tag_file_new(STLI, "first name", 1);
	ASSERT_TRUE(tag_file_write(&tag_index, 0, 4, "body"));
	int32_t other = tag_file_new(STLI, "taken", 1);
	ASSERT_NE(other, NONE);

	// "taken" is in use, and capitals do not make a name different, so the renaming is refused and
	// the tag can still be renamed to something else.
	EXPECT_FALSE(tag_file_name_set(&tag_index, "TAKEN"));
	ASSERT_TRUE(tag_file_name_set(&tag_index, "second name"));
	ASSERT_TRUE(tag_file_set_header_user_data(&tag_index, 0xabcdef01u));
	ASSERT_TRUE(tag_file_set_header_version(&tag_index, 9));
	EXPECT_TRUE(std::filesystem::exists(folder / "local/string lists/second name"));
	EXPECT_FALSE(std::filesystem::exists(folder / "local/string lists/first name"));

	ASSERT_TRUE(open_default());
	// The subgroup still comes from the first name, "fina", although "second name" would give
	// another. Renaming leaves it alone, so whatever refers to the tag by subgroup still finds it.
	int32_t reloaded = tag_file_open(STLI, four("fina"));
	ASSERT_NE(reloaded, NONE);
	EXPECT_STREQ(tag_file_name_get(reloaded), "second name");
	EXPECT_EQ(tag_file_get_header_user_data(reloaded), 0xabcdef01u);
	EXPECT_EQ(tag_file_get_header_version(reloaded), 9);
	EXPECT_EQ(tag_data(reloaded), "body");
}

TEST_F(tag_files_fixture, info_set_never_renames_over_a_shadowed_tag)
{
	// Two local files with one subgroup tag: one of them is shadowed.
	write_raw_local_tag("local/string lists", "one", local_header("stli", "same", "one"), "first body");
	write_raw_local_tag("local/string lists", "two", local_header("stli", "same", "two"), "second body");
	ASSERT_TRUE(open_default());
	int32_t visible = tag_file_open(STLI, four("same"));
	ASSERT_NE(visible, NONE);
	// Which of the two is visible is left open here; the test asks for the visible name and treats
	// the remaining one as shadowed.
	const std::string name = tag_file_name_get(visible);
	const std::string other = name == "one" ? "two" : "one";

	// A lookup does not reach the shadowed tag, but its file is still there. Renaming onto it
	// would destroy its body, so the name counts as taken, and the body is checked directly on
	// disk.
	EXPECT_FALSE(tag_file_name_set(&visible, other.c_str()));
	EXPECT_EQ(read_file(folder / "local/string lists" / other).substr(TAG_HEADER_SIZE), other == "one" ? "first body" : "second body");
	EXPECT_TRUE(std::filesystem::exists(folder / "local/string lists" / name));
	EXPECT_TRUE(tag_file_name_set(&visible, "three"));
}

TEST_F(tag_files_fixture, info_set_reports_a_header_it_could_not_rewrite)
{
	ASSERT_TRUE(open_default());
	int32_t tag_index = tag_file_new(STLI, "locked", 1);
	// Flushed first, so that the tag system does not keep the file for itself when the test goes
	// to lock it.
	tag_files_flush();
	// Another holder of the file's write lock keeps it from being rewritten.
	int descriptor = open((folder / "local/string lists/locked").c_str(), O_RDWR);
	ASSERT_GE(descriptor, 0);
	// A flock lock belongs to the opened file, not to the process, so this second opening shuts
	// out the tag system even though both are in one process.
	ASSERT_EQ(flock(descriptor, LOCK_EX | LOCK_NB), 0);
	EXPECT_FALSE(tag_file_set_header_user_data(&tag_index, 5));
	// Closing the descriptor gives the lock up, and the same call then goes through.
	close(descriptor);
	EXPECT_TRUE(tag_file_set_header_user_data(&tag_index, 5));
}

TEST_F(tag_files_fixture, enumerate_matches_fields_and_honours_its_maximum)
{
	ASSERT_TRUE(write_tag_file("plugins", "Plain Plugin", _tag_file_type_plugin, -1,
		{{"stli", "e001", "Alpha", "1", 10, 1}, {"stli", "e002", "beta", "22", 10, 2}, {"stli", "e003", "gamma", "333", 11, 3},
			{"text", "e004", "alpha", "4444", 10, 4}}));
	ASSERT_TRUE(scan_and_open({"Plain Plugin"}));

	struct case_data
	{
		const char *what;
		void (*set)(tag_file_info *);
		int32_t maximum;
		int32_t expected;
	};
	// Fields left as tag_file_info_new sets them match anything. The group holds three plugin tags
	// and five foundation tags, so 8 in all. The name "ALPHA" matches one tag in stli and one in
	// text. Version is the exception to plain equality: asking for 2 finds versions 2, 3 and 4.
	const case_data cases[] = {
		{"everything in the group", [](tag_file_info *info) { info->group_tag = make_tag("stli"); }, -1, 3 + 5},
		{"maximum 0 counts nothing", [](tag_file_info *info) { info->group_tag = make_tag("stli"); }, 0, 0},
		{"maximum 2", [](tag_file_info *info) { info->group_tag = make_tag("stli"); }, 2, 2},
		{"name without case, all groups", [](tag_file_info *info) { strcpy(info->name, "ALPHA"); }, -1, 2},
		{"user data", [](tag_file_info *info) { info->user_data = 10; }, -1, 3},
		{"version as a minimum", [](tag_file_info *info) { info->version = 2; }, -1, 3},
		{"size", [](tag_file_info *info) { info->size = 3; }, -1, 1},
		{"type", [](tag_file_info *info) { info->type = _tag_file_type_plugin; }, -1, 4},
		{"subgroup", [](tag_file_info *info) { info->subgroup_tag = make_tag("e002"); }, -1, 1},
	};
	for (const case_data &entry : cases)
	{
		tag_file_info info;
		tag_file_info_new(&info);
		entry.set(&info);
		// With a maximum of -1 nothing bounds what is stored, so the array has to hold the largest
		// result, which is 8.
		int32_t indexes[16];
		EXPECT_EQ(tag_file_enumerate(&info, indexes, entry.maximum), entry.expected) << entry.what;
	}
	EXPECT_EQ(tag_file_count_subgroup_headers(STLI), 8);
	int32_t headers[MAXIMUM_TAG_INDEXES];
	ASSERT_EQ(tag_file_get_headers(STLI, headers), 8);
	EXPECT_EQ(tag_file_get_indexed_header(STLI, 7), headers[7]);
	// Positions run from 0 to 7, so 8 is the first one past the end and gives NONE instead of a
	// stray index.
	EXPECT_EQ(tag_file_get_indexed_header(STLI, 8), NONE);
}

// Puts three tags of 40000, 41000 and 42000 random bytes into one plugin. The sizes differ and the
// bytes have no pattern, so a read from a wrong offset or a wrong tag is all but certain to show.
class read_ahead_fixture : public tag_files_fixture
{
protected:
	void SetUp() override
	{
		tag_files_fixture::SetUp();
		std::mt19937 generator(7);
		for (int t = 0; t < 3; ++t)
		{
			std::string data(size_t(40000 + t * 1000), '\0');
			for (char &c : data) c = char(generator());
			contents.push_back(data);
		}
		ASSERT_TRUE(write_tag_file("plugins", "Big Plugin", _tag_file_type_plugin, -1,
			{{"stli", "big0", "big 0", contents[0]}, {"stli", "big1", "big 1", contents[1]}, {"stli", "big2", "big 2", contents[2]}}));
		ASSERT_TRUE(scan_and_open({"Big Plugin"}));
	}

	// Looks the tag up anew for each read. A refused read gives "<failed>", which has its own
	// length and content and so is not mistaken for data.
	std::string read_ahead(int t, int32_t offset, int32_t size)
	{
		std::string data(size_t(size), '\0');
		int32_t tag_index = tag_file_open(STLI, four(("big" + std::to_string(t)).c_str()));
		if (!tag_file_read_ahead(tag_index, offset, size, data.data())) return "<failed>";
		return data;
	}

	// The bytes as they were written, kept as the reference that reads are compared with.
	std::vector<std::string> contents;
};

TEST_F(read_ahead_fixture, returns_the_bytes_of_a_direct_read)
{
	struct case_data
	{
		int tag_number;
		int32_t offset;
		int32_t size;
	};
	// The order matters, since each read meets the buffer left by the one before. The window is
	// 16384 bytes: the second read ends at 16100, inside the first window, while the third runs
	// from 16000 to 17000 and crosses its end. The tag's last bytes are reached with 39990 plus
	// 10, exactly 40000.
	const case_data cases[] = {
		{0, 0, 100}, // fills the buffer
		{0, 100, 16000}, // inside it
		{0, 16000, 1000}, // straddles its end
		{0, 0, 16385}, // larger than a window: read straight
		{0, 23000, 16384}, // near the end of the tag
		{1, 5, 7}, // another file slot's tag
		{0, 39990, 10}, // back to the first tag, at its last bytes
		{2, 41000, 1000}, // the end of the file
		{2, 20, 16384}, // exactly one window
	};
	for (const case_data &entry : cases)
	{
		EXPECT_EQ(read_ahead(entry.tag_number, entry.offset, entry.size), contents[size_t(entry.tag_number)].substr(size_t(entry.offset), size_t(entry.size)))
			<< entry.tag_number << " " << entry.offset << " " << entry.size;
	}
	// Beyond the tag's data: refused, not read from the next tag.
	EXPECT_EQ(read_ahead(0, 39990, 11), "<failed>");
	std::string buffer(4, '\0');
	EXPECT_FALSE(tag_file_read(tag_file_open(STLI, four("big0")), -1, 4, buffer.data()));
}

TEST_F(read_ahead_fixture, random_reads_agree_with_the_data)
{
	std::mt19937 generator(11);
	for (int i = 0; i < 400; ++i)
	{
		int t = int(generator() % 3);
		int32_t length = int32_t(contents[size_t(t)].size());
		int32_t offset = int32_t(generator() % uint32_t(length));
		// The size lies between 1 and what is left of the tag, at most 20000, so each read is
		// valid. As 20000 is more than a window, both buffered and straight reads occur. At offset
		// 39999 of the first tag, the size can only be 1.
		int32_t size = int32_t(generator() % uint32_t(std::min(length - offset, 20000)) + 1);
		ASSERT_EQ(read_ahead(t, offset, size), contents[size_t(t)].substr(size_t(offset), size_t(size))) << i;
	}
	// Reopening discards the buffer.
	ASSERT_TRUE(tag_files_open(false, nullptr, 0, NONE));
	EXPECT_EQ(tag_file_open(STLI, four("big0")), NONE);
}

TEST_F(tag_files_fixture, cache_copies_data_volume_tags_and_shadows_them)
{
	// The large install lives on the data volume; the others in "tags".
	std::filesystem::create_directories(folder / "vael2" / "tags");
	std::filesystem::rename(folder / "tags" / "large install", folder / "vael2" / "tags" / "large install");
	ASSERT_TRUE(open_default());
	ASSERT_TRUE(tag_files_all_foundation_files_present());

	// Group and subgroup alternate, so the six entries are three pairs, and the count passed below
	// is of pairs. The pair that does not exist is skipped without failing the build.
	const tag required[] = {STLI, four("fnd2"), STLI, four("fnd0"), STLI, four("none")};
	ASSERT_TRUE(tag_files_build_cache(required, 3));
	ASSERT_TRUE(tag_files_open_cache());
	int32_t cached = tag_file_open(STLI, four("fnd2"));
	EXPECT_EQ(tag_file_get_tag_file_type(cached), _tag_file_type_cache);
	EXPECT_EQ(tag_data(cached), "data of foundation 2");
	// fnd0 was asked for too, but its file is not on the data volume, so it is not copied and
	// still comes from the foundation file.
	EXPECT_EQ(tag_file_get_tag_file_type(tag_file_open(STLI, four("fnd0"))), _tag_file_type_foundation);

	tag_files_close_cache();
	// With the cache closed, its tag no longer shadows the original, which is found again.
	EXPECT_EQ(tag_file_get_tag_file_type(tag_file_open(STLI, four("fnd2"))), _tag_file_type_foundation);
}

// Having the lock file open for writing is enough to keep the lock from being taken, and closing
// it is enough to free it.
TEST_F(tag_files_fixture, second_holder_of_the_lock_is_refused)
{
	ASSERT_TRUE(open_default());
	file_reference other = relative_reference("local", "vael2");
	ASSERT_TRUE(file_create(&other));
	ASSERT_TRUE(file_open(&other, _permission_write_flag));
	EXPECT_FALSE(set_exclusive_mode());
	file_close(&other);
	EXPECT_TRUE(set_exclusive_mode());
}

TEST_F(tag_files_fixture, full_header_table_skips_a_whole_file)
{
	std::vector<test_tag> tags;
	std::vector<std::string> subgroups;
	// Leaves exactly one free header: each foundation file takes one, and the plugin takes all the
	// others but one.
	for (int i = 0; i < int(MAXIMUM_SIMULTANEOUS_TAG_HEADERS) - int(NUMBER_OF_FOUNDATION_TAG_FILES) - 1; ++i)
	{
		char subgroup[5];
		// Four hexadecimal digits give each number its own four-character subgroup.
		snprintf(subgroup, sizeof(subgroup), "%04x", i);
		subgroups.push_back(subgroup);
	}
	// A second loop, because the pointers into subgroups are good only once that vector has
	// stopped growing.
	for (size_t i = 0; i < subgroups.size(); ++i) tags.push_back({"text", subgroups[i].c_str(), "t" + subgroups[i], ""});
	ASSERT_TRUE(write_tag_file("plugins", "Huge Plugin", _tag_file_type_plugin, -1, tags));
	ASSERT_TRUE(write_tag_file("plugins", "Small Plugin", _tag_file_type_plugin, -1, {{"text", "aaaa", "a", "x"}, {"text", "bbbb", "b", "y"}}));
	// The plugins must be listed before plugin_index can turn their names into indexes.
	tag_files_update_available_plugins();
	const int16_t plugins[] = {plugin_index("Huge Plugin"), plugin_index("Small Plugin")};
	// Small Plugin needs two headers and one is free. It is left out entirely rather than loaded
	// by half, and the call returns false, yet the tags of Huge Plugin are there to use.
	EXPECT_FALSE(tag_files_open(false, plugins, 2, NONE));
	EXPECT_NE(tag_file_open(make_tag("text"), four("0000")), NONE);
	EXPECT_EQ(tag_file_open(make_tag("text"), four("aaaa")), NONE);
	EXPECT_NE(log_text().find("Can't add tags from Small Plugin! - new tag_count 2 > available: 1 of 32000"), std::string::npos);
	EXPECT_NE(log_text().find("Failed to load plugin Small Plugin - plugin opened = 1, new tags added = 0"), std::string::npos);
}

// ---------------------------------------------------------------- copies side by side

// One copy of the program taking the single-instance lock, as a child
// process. It pauses once where asked (telling 'P' and waiting for a byte),
// reports 'Y' or 'N' for the lock, waits for a byte and then exits, which
// gives the lock up as a copy does at its end.
struct lock_copy
{
	pid_t pid;
	int reports; // read end
	int orders; // write end
};

// Set in the child after the fork, so each copy has its own value. NONE means that the copy does
// not pause.
int copy_pause_point = NONE;
int copy_report_end = -1, copy_order_end = -1;

// Called by the lock code at its pause points. A broken pipe ends the copy with status 3, which
// finish() reports as a failure.
void copy_pause(int16_t point)
{
	char byte = 'P';
	if (point != copy_pause_point) return;
	copy_pause_point = NONE; // once
	if (write(copy_report_end, &byte, 1) != 1 || read(copy_order_end, &byte, 1) != 1) _exit(3);
}

// Creates both pipes before forking, so that parent and child share them, and gives back the
// parent's ends.
lock_copy start_copy(int pause_point)
{
	int reports[2], orders[2];
	EXPECT_EQ(pipe(reports), 0);
	EXPECT_EQ(pipe(orders), 0);
	// Output still in the buffers would be inherited by the child and written a second time when
	// it exits.
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0)
	{
		close(reports[0]);
		close(orders[1]);
		copy_report_end = reports[1];
		copy_order_end = orders[0];
		copy_pause_point = pause_point;
		// Installed in the child alone; the test process itself never pauses.
		tag_files_set_lock_pause(copy_pause);
		char byte = set_exclusive_mode() ? 'Y' : 'N';
		if (write(copy_report_end, &byte, 1) != 1 || read(copy_order_end, &byte, 1) != 1) _exit(3);
		// A plain exit runs the exit handlers, where the lock is given up; _exit would pass them
		// over. A copy told to pause at releasing therefore sends its 'P' from inside this call,
		// after its 'Y'.
		exit(0);
	}
	// The parent closes the ends it does not use. Were it to keep the writing end of reports, a
	// read from a copy that had ended would wait for ever.
	close(reports[1]);
	close(orders[0]);
	return {pid, reports[0], orders[1]};
}

// The copy's next report; 0 when it ended without one.
char next_report(const lock_copy &copy)
{
	char byte = 0;
	// Waits until the copy writes or ends, which is what keeps the steps of the tests in order
	// without any sleeping.
	return read(copy.reports, &byte, 1) == 1 ? byte : 0;
}

void tell(const lock_copy &copy)
{
	// The value does not matter; the copy only waits for one byte to arrive.
	char byte = 'g';
	EXPECT_EQ(write(copy.orders, &byte, 1), 1);
}

void finish(const lock_copy &copy)
{
	close(copy.orders);
	int status = 0;
	// Collects the child so that its exit is complete, its lock included, before the test goes on.
	waitpid(copy.pid, &status, 0);
	close(copy.reports);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Whether some process holds the lock on the file now at local/vael2.
bool lock_file_is_held(const std::filesystem::path &folder)
{
	// Opened without creating it, so a missing file counts as not held and the check leaves no
	// file behind.
	int descriptor = open((folder / "local" / "vael2").c_str(), O_RDWR);
	if (descriptor < 0) return false;
	// Tries to take the lock without waiting. If that succeeds nobody held it, and closing the
	// descriptor lets it go again.
	bool held = flock(descriptor, LOCK_EX | LOCK_NB) != 0;
	close(descriptor);
	return held;
}

// Needs only the folder for the lock file. No tag files are opened, as the copies do nothing but
// take and release the lock.
class lock_copies : public logged_test
{
protected:
	void SetUp() override
	{
		logged_test::SetUp();
		std::filesystem::create_directories(folder / "local");
	}
};

TEST_F(lock_copies, a_copy_ending_never_leaves_its_lock_to_two_others)
{
	lock_copy ending = start_copy(_lock_pause_releasing);
	ASSERT_EQ(next_report(ending), 'Y');
	// Lets the copy go on to its exit, where it stops halfway through giving up the lock and
	// reports 'P'.
	tell(ending);
	ASSERT_EQ(next_report(ending), 'P') << "the ending copy gives its lock up";

	// One copy starts while the first is between the two steps of its end,
	// another once it has ended.
	lock_copy second = start_copy(NONE);
	const char second_result = next_report(second);
	tell(ending);
	finish(ending);
	lock_copy third = start_copy(NONE);
	const char third_result = next_report(third);

	EXPECT_EQ(second_result, 'Y');
	// If the ending copy had deleted the file the second one locked, the third would create a new
	// file, lock that and answer 'Y' as well.
	EXPECT_EQ(third_result, 'N') << "two copies hold the lock at once";
	EXPECT_TRUE(lock_file_is_held(folder));
	tell(second);
	tell(third);
	finish(second);
	finish(third);
	// The last holder removes the lock file when it ends.
	EXPECT_FALSE(std::filesystem::exists(folder / "local" / "vael2"));
}

TEST_F(lock_copies, a_lock_on_a_file_deleted_meanwhile_is_taken_again)
{
	for (bool third_copy : {false, true})
	{
		// Stops just after the lock has been taken on the opened file but before the copy has
		// reported success.
		lock_copy late = start_copy(_lock_pause_taken);
		ASSERT_EQ(next_report(late), 'P');
		// Meanwhile the copy that held it ends and deletes its file, and
		// perhaps another starts on a file of its own.
		std::filesystem::remove(folder / "local" / "vael2");
		// The placeholder has no process and no pipes, so it must not be passed to the helpers;
		// the checks on third_copy see to that.
		lock_copy other = third_copy ? start_copy(NONE) : lock_copy{0, -1, -1};
		if (third_copy)
		{
			EXPECT_EQ(next_report(other), 'Y');
		}
		tell(late);
		// The late copy must notice that its lock is on a file no longer in the folder and try
		// again. Alone it gets the new file and answers 'Y'; with another copy already holding
		// that file it answers 'N'.
		EXPECT_EQ(next_report(late), third_copy ? 'N' : 'Y') << "third copy " << third_copy;
		EXPECT_TRUE(lock_file_is_held(folder));
		// After its answer the copy waits for one more byte before exiting. Both copies must be
		// gone at the end of a round, so that the next starts with the lock free.
		tell(late);
		finish(late);
		if (third_copy)
		{
			tell(other);
			finish(other);
		}
	}
}

} // namespace
