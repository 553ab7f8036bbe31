// tag_groups: see tag_groups.h.
#include "tag_groups.h"

#include "errors.h"

// Keeps the constant rows that describe the tag groups and finds a row by its group tag. The row,
// name and version lookups all pass through tag_group_get_index, which scans the table and
// remembers its last hit; that hint is the only state that changes. The file names stand in the
// order of the _foundation_tag_file values, so the last number of a row selects one: 2 in the
// collections row is "large install". The second number of a row combines flags: 6 is local (2)
// plus renames duplicates (4).
const char *const foundation_tag_file_names[NUMBER_OF_FOUNDATION_TAG_FILES] = {
	"small install",
	"medium install",
	"large install",
	"international small install",
	"international large install",
};

// In table order; the order is part of the format (group lists, the local
// tag scan and tag_group_get_group_tags follow it).
const tag_group tag_groups[NUMBER_OF_TAG_GROUPS] = {
	{"ambient sounds", 0, make_tag("amso"), 1, 0},
	{"artifacts", 1, make_tag("arti"), 1, 0},
	{"collection references", 0, make_tag("core"), 1, 0},
	{"collections", 1, make_tag(".256"), 4, 2},
	{"detail maps", 0, make_tag("dmap"), 2, 0},
	{"detail textures", 0, make_tag("dtex"), 1, 2},
	{"dialog string lists", 0, make_tag("ditl"), 1, 3},
	{"dialogs", 0, make_tag("bina"), 1, 0},
	{"fonts", 0, make_tag("font"), 1, 3},
	{"geometries", 1, make_tag("geom"), 1, 1},
	{"interface", 0, make_tag("inte"), 1, 0},
	{"lightning", 1, make_tag("ligh"), 1, 0},
	{"local physics", 0, make_tag("phys"), 1, 0},
	{"local projectile groups", 0, make_tag("lpgr"), 1, 0},
	{"media types", 1, make_tag("medi"), 1, 0},
	{"mesh effect", 1, make_tag("meef"), 1, 0},
	{"mesh lighting", 0, make_tag("meli"), 1, 0},
	{"meshes", 1, make_tag("mesh"), 11, 0},
	{"models", 1, make_tag("mode"), 4, 0},
	{"model animations", 1, make_tag("anim"), 1, 0},
	{"monsters", 1, make_tag("mons"), 1, 0},
	{"objects", 1, make_tag("obje"), 1, 0},
	{"observer constants", 0, make_tag("obpc"), 1, 0},
	{"particle systems", 1, make_tag("part"), 1, 0},
	{"preferences", 2, make_tag("pref"), 1, 0},
	{"projectile groups", 1, make_tag("prgr"), 1, 0},
	{"projectiles", 1, make_tag("proj"), 1, 0},
	{"recordings", 6, make_tag("reco"), 3, 0},
	{"saved games", 6, make_tag("save"), 3, 0},
	{"scenery", 1, make_tag("scen"), 2, 0},
	{"sound lists", 0, make_tag("soli"), 1, 0},
	{"sounds", 0, make_tag("soun"), 1, 0},
	{"string lists", 0, make_tag("stli"), 1, 3},
	{"text", 0, make_tag("text"), 1, 0},
	{"templates", 0, make_tag("temp"), 1, 0},
	{"units", 1, make_tag("unit"), 1, 0},
	{"wind", 1, make_tag("wind"), 1, 0},
	{"connectors", 1, make_tag("conn"), 1, 0},
	{"preloaded data", 0, make_tag("prel"), 1, 0},
	{"formations", 0, make_tag("form"), 1, 0},
};

// For the run: the index of the last group found, tried first.
struct tag_groups_global_data
{
	int16_t last_index;
};

// Zero is a valid row, so the first lookup tries row 0 and then scans.
static tag_groups_global_data tag_groups_globals = {0};

// No two rows share a group tag, so the remembered row gives the same answer as a full scan. An
// unknown tag costs the whole scan and leaves the hint as it was.
int16_t tag_group_get_index(tag group_tag)
{
	int16_t last = tag_groups_globals.last_index;
	if (last >= 0 && last < NUMBER_OF_TAG_GROUPS && tag_groups[last].group_tag == group_tag) return last;

	for (int16_t index = 0; index < NUMBER_OF_TAG_GROUPS; ++index)
	{
		if (tag_groups[index].group_tag == group_tag)
		{
			tag_groups_globals.last_index = index;
			return index;
		}
	}
	return NONE;
}

const tag_group *tag_group_get(tag group_tag)
{
	int16_t index = tag_group_get_index(group_tag);
	// NONE has to be caught before it is used as a subscript. The pointer leads into the constant
	// table, so it stays valid for the run and is not the caller's to free.
	return index == NONE ? nullptr : &tag_groups[index];
}

// To walk the table, start with null and pass each result back until null returns; passing that
// null again starts over at row 0.
const tag_group *tag_group_get_next(const tag_group *group)
{
	if (!group) return &tag_groups[0];
	// The step below is plain pointer arithmetic, so the argument must point into tag_groups
	// itself; a caller's own copy of a row fails this test.
	if (group < tag_groups || group >= tag_groups + NUMBER_OF_TAG_GROUPS)
	{
		vhalt_message("tag_group_get_next() of a group outside the table");
		return nullptr;
	}
	++group;
	return group == tag_groups + NUMBER_OF_TAG_GROUPS ? nullptr : group;
}

const char *tag_group_get_name(tag group_tag)
{
	const tag_group *group = tag_group_get(group_tag);
	return group ? group->name : "<invalid group>";
}

int16_t tag_group_get_group_version(tag group_tag)
{
	const tag_group *group = tag_group_get(group_tag);
	return group ? group->version : int16_t(NONE);
}

int16_t tag_group_count_headers(void)
{
	return NUMBER_OF_TAG_GROUPS;
}

int32_t tag_group_get_group_tags(tag *list)
{
	// The list is filled without a bound, and the result counts bytes: divide it by sizeof(tag) to
	// get entries.
	for (int index = 0; index < NUMBER_OF_TAG_GROUPS; ++index) list[index] = tag_groups[index].group_tag;
	return int32_t(NUMBER_OF_TAG_GROUPS * sizeof(tag));
}
