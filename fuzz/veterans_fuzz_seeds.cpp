// Writes seeds for the veterans fuzzer: lists of the demo's swordsmen and
// archers owned by the demo game's players, under each option.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "veterans.h"

int main(int argument_count, char **arguments)
{
	if (argument_count < 2) return 1;
	// Eight values cover each combination of the fuzzer's three option bits.
	for (uint8_t options = 0; options < 8; ++options)
	{
		std::vector<uint8_t> bytes(1, options);
		for (int index = 0; index < 6; ++index)
		{
			monster_initializer veteran = {};
			veteran.owner_player_identifier = uint32_t(1 + index % 2);
			// Indexes 0 and 3 are archers, the other four swordsmen, while owners alternate
			// between 1 and 2.
			veteran.unit_tag = veteran.monster_tag = index % 3 ? make_tag("swrd") : make_tag("arch");
			veteran.experience = uint8_t(3 * index);
			veteran.battles_survived = int8_t(index);
			veteran.original_name_string_index = int8_t(index);
			// Even records keep an all-zero name, so both named and unnamed veterans are seeded.
			if (index % 2) snprintf(veteran.name, sizeof(veteran.name), "Veteran %d", index);
			uint8_t record[MONSTER_INITIALIZER_SIZE];
			encode_monster_initializer(&veteran, record);
			// Whole records only: the fuzzer expects the import to succeed just when the list's
			// length is a multiple of the record size.
			bytes.insert(bytes.end(), record, record + sizeof(record));
		}
		const std::string path = std::string(arguments[1]) + "/seed" + std::to_string(options);
		FILE *file = fopen(path.c_str(), "wb");
		if (!file) return 1;
		fwrite(bytes.data(), 1, bytes.size(), file);
		fclose(file);
	}
	return 0;
}
