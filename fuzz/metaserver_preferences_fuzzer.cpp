// Stored "metaserver" records of any bytes: the load's repairs leave a record
// that the next load repairs to itself (every text ended, the flags known),
// and its password field is the only thing a rewrite clears.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cseries.h"
#include "metaserver_preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < METASERVER_PREFERENCES_SIZE) return 0;
	metaserver_parameters record;
	memcpy(&record, data, sizeof(record));
	byte_swap_data("metaserver", &record, METASERVER_PREFERENCES_SIZE, 1, metaserver_preferences_globals.byte_swapping_data);
	verify_metaserver_preferences(&record);
	if (strnlen(record.host, sizeof(record.host)) >= sizeof(record.host)) __builtin_trap();
	if (strnlen(record.user, sizeof(record.user)) >= sizeof(record.user)) __builtin_trap();
	if (strnlen(record.preferred_map_name, sizeof(record.preferred_map_name)) >= sizeof(record.preferred_map_name)) __builtin_trap();
	if (record.flags > 15) __builtin_trap();
	metaserver_parameters again = record;
	verify_metaserver_preferences(&again);
	if (memcmp(&again, &record, sizeof(record)) != 0) __builtin_trap();
	char password[16];
	decode_older_metaserver_password(record.password, password);
	if (strnlen(password, sizeof(password)) >= sizeof(password)) __builtin_trap();
	return 0;
}
