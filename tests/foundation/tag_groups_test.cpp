/*
 * Checks the table of tag groups together with the functions that search and walk it. One test
 * takes each row and requires the lookups by group tag to lead back to that same row, another pins
 * the exact values of chosen rows and of both table ends, and the rest cover unknown tags and
 * table order. The unknown-group test ends with a hit followed by a miss, in that order, so that
 * an answer kept from the hit would show.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tag_groups.h"

namespace {

TEST(tag_groups, every_row_is_found_at_its_own_index)
{
	std::set<tag> group_tags;
	std::set<std::string> names;
	for (int16_t index = 0; index < NUMBER_OF_TAG_GROUPS; ++index)
	{
		const tag_group &group = tag_groups[index];
		EXPECT_EQ(tag_group_get_index(group.group_tag), index) << group.name;
		EXPECT_EQ(tag_group_get(group.group_tag), &group);
		EXPECT_STREQ(tag_group_get_name(group.group_tag), group.name);
		EXPECT_EQ(tag_group_get_group_version(group.group_tag), group.version);
		EXPECT_GE(group.version, 1);
		EXPECT_GE(group.default_foundation_tag_file_index, 0);
		EXPECT_LT(group.default_foundation_tag_file_index, NUMBER_OF_FOUNDATION_TAG_FILES);
		// The mask has one bit per known flag: with three flags, (1 << 3) - 1 is 7, and its
		// inverse keeps bit 3 and up. A row with such a bit set fails here.
		EXPECT_EQ(group.flags & ~uint32_t((1 << NUMBER_OF_TAG_GROUP_FLAGS) - 1), 0u);
		group_tags.insert(group.group_tag);
		names.insert(group.name);
	}
	// A set drops repeats, so the sizes reach the row count only when no tag and no name occurs
	// twice.
	EXPECT_EQ(group_tags.size(), size_t(NUMBER_OF_TAG_GROUPS));
	EXPECT_EQ(names.size(), size_t(NUMBER_OF_TAG_GROUPS));
}

TEST(tag_groups, rows_that_other_modules_rely_on)
{
	const tag_group *mesh = tag_group_get(make_tag("mesh"));
	ASSERT_NE(mesh, nullptr);
	EXPECT_EQ(tag_group_get_index(make_tag("mesh")), 17);
	EXPECT_EQ(mesh->version, 11);
	EXPECT_EQ(mesh->flags, uint32_t(_tag_group_is_game_critical_flag));

	const tag_group *collections = tag_group_get(make_tag(".256"));
	ASSERT_NE(collections, nullptr);
	EXPECT_STREQ(collections->name, "collections");
	EXPECT_EQ(collections->version, 4);
	EXPECT_EQ(collections->default_foundation_tag_file_index, _foundation_tag_file_large);

	EXPECT_EQ(tag_group_get(make_tag("reco"))->flags, uint32_t(_tag_group_is_local_flag | _tag_group_renames_duplicates_flag));
	EXPECT_EQ(tag_group_get(make_tag("pref"))->flags, uint32_t(_tag_group_is_local_flag));
	EXPECT_EQ(tag_group_get(make_tag("stli"))->default_foundation_tag_file_index, _foundation_tag_file_small_interface);
	EXPECT_EQ(tag_groups[0].group_tag, make_tag("amso"));
	EXPECT_EQ(tag_groups[NUMBER_OF_TAG_GROUPS - 1].group_tag, make_tag("form"));
	EXPECT_STREQ(foundation_tag_file_names[_foundation_tag_file_large_interface], "international large install");
}

TEST(tag_groups, unknown_groups)
{
	EXPECT_EQ(tag_group_get_index(make_tag("zzzz")), NONE);
	EXPECT_EQ(tag_group_get(make_tag("zzzz")), nullptr);
	EXPECT_STREQ(tag_group_get_name(make_tag("zzzz")), "<invalid group>");
	EXPECT_EQ(tag_group_get_group_version(NONE_TAG), NONE);
	// The remembered last group must not answer for another tag.
	EXPECT_EQ(tag_group_get_index(make_tag("unit")), 35);
	// Differs from 'unit' in its last character alone, and must be asked for straight after it.
	EXPECT_EQ(tag_group_get_index(make_tag("unix")), NONE);
}

TEST(tag_groups, walk_and_list_follow_table_order)
{
	int count = 0;
	for (const tag_group *group = tag_group_get_next(nullptr); group; group = tag_group_get_next(group))
	{
		EXPECT_EQ(group, &tag_groups[count]);
		++count;
	}
	EXPECT_EQ(count, NUMBER_OF_TAG_GROUPS);
	EXPECT_EQ(tag_group_count_headers(), NUMBER_OF_TAG_GROUPS);

	tag list[NUMBER_OF_TAG_GROUPS];
	// The literal fixes the count apart from the constant, so adding a group means changing this
	// number too.
	EXPECT_EQ(tag_group_get_group_tags(list), 160);
	for (int index = 0; index < NUMBER_OF_TAG_GROUPS; ++index) EXPECT_EQ(list[index], tag_groups[index].group_tag);
}

} // namespace
