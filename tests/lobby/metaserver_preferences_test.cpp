// The "metaserver" record and the saved password: defaults and repairs at
// load, the older password form read once and never written again, the
// credential store by host and user, and no store at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "definitions_test_support.h"
#include "metaserver_games.h"
#include "metaserver_preferences.h"

namespace
{

// Keeps saved passwords in a map that stands in for the credential store, so the tests can see
// what the preferences code hands over. The fixture installs that store before opening the tags.
// Each test then changes the record, saves or decodes a password, and compares up to four places:
// the record, the bytes on disk, the map and the log. Because a loaded record may still be held in
// memory, the tests release it before a read that has to come from disk.
std::map<std::string, std::string> stored;
bool memory_store(const char *host, const char *user, const char *password)
{
	// Host and user are joined with a bar, so "a.test" and "ann" give "a.test|ann". Assignment
	// replaces an earlier password under the same key.
	stored[std::string(host) + "|" + user] = password;
	return true;
}
bool memory_lookup(const char *host, const char *user, char *password, int32_t size)
{
	const auto found = stored.find(std::string(host) + "|" + user);
	// A miss leaves the caller's buffer as it was, so the empty string expected after a failed
	// decode has to be written by decode_metaserver_password.
	if (found == stored.end()) return false;
	strlcpy(password, found->second.c_str(), size_t(size));
	return true;
}
bool memory_remove(const char *host, const char *user)
{
	// Erasing an absent key does nothing and still reports success.
	stored.erase(std::string(host) + "|" + user);
	return true;
}
const metaserver_credential_store memory = {memory_store, memory_lookup, memory_remove};

class lobby_preferences_test : public tag_system_test
{
protected:
	void SetUp() override
	{
		tag_system_test::SetUp();
		// The map is shared by the whole process, so passwords saved by one test would otherwise
		// show up in the next.
		stored.clear();
		set_metaserver_credential_store(&memory);
		open_tags();
	}
	void TearDown() override
	{
		// The record is released while the base fixture's set-up still stands, and the pointer to
		// the map store is withdrawn after that.
		release_metaserver_preferences();
		set_metaserver_credential_store(nullptr);
		tag_system_test::TearDown();
	}
	bool log_has(const std::string &text) const { return log_text().find(text) != std::string::npos; }
	std::string stored_record(void) const { return read_file(folder / "preferences" / "metaserver"); }
	// Writes the record as it stands, then reads it back fresh.
	metaserver_parameters *round_trip(void)
	{
		EXPECT_TRUE(write_metaserver_preferences());
		release_metaserver_preferences();
		return read_metaserver_preferences();
	}
};

TEST_F(lobby_preferences_test, defaults_and_the_repairs_of_every_load)
{
	metaserver_parameters *record = read_metaserver_preferences();
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record->flags, _default_metaserver_flags);
	EXPECT_EQ(record->user_id, -1);
	EXPECT_EQ(record->preferred_scoring, -1);
	EXPECT_EQ(record->preferred_enemy_visibility, 2);
	EXPECT_STREQ(record->host, "localhost");

	strlcpy(record->host, "elsewhere.test", sizeof(record->host));
	memset(record->user, 'u', sizeof(record->user)); // 32 characters, no end
	record->flags = 16;
	// Four different bytes, so a wrong byte order would show: the file must hold 01 02 03 04 in
	// that order, starting at 64 + 324 = 388.
	record->user_id = 0x01020304;
	ASSERT_TRUE(write_metaserver_preferences());
	const std::string bytes = stored_record();
	ASSERT_EQ(bytes.size(), size_t(64 + METASERVER_PREFERENCES_SIZE));
	EXPECT_EQ(load_be32(bytes.data() + 64 + 324), 0x01020304u);
	// The 16 bytes at offset 288 of the record are the password field, written as zeros.
	EXPECT_EQ(bytes.substr(64 + 288, 16), std::string(16, '\0'));
	release_metaserver_preferences();

	record = read_metaserver_preferences();
	EXPECT_STREQ(record->host, "localhost"); // the host is replaced at every load
	// All 32 bytes were filled with 'u', so a length below 32 proves that the load put an end
	// inside the field.
	EXPECT_LT(strlen(record->user), 32u);
	EXPECT_EQ(record->flags, _default_metaserver_flags);
	EXPECT_EQ(record->user_id, 0x01020304);

	// Another version of the record gives the defaults.
	for (int32_t version : {0, 2})
	{
		release_metaserver_preferences();
		// A copy of the globals with a null data pointer loads a record of its own instead of
		// sharing the one behind the normal reader.
		preferences_globals other = metaserver_preferences_globals;
		other.version_number = version;
		other.data = nullptr;
		metaserver_parameters *written = static_cast<metaserver_parameters *>(read_preferences_convert(&other, nullptr));
		ASSERT_NE(written, nullptr);
		// The id 99 marks this record. Getting -1 back below shows that the stored contents were
		// rejected, not merely missing.
		written->user_id = 99;
		ASSERT_TRUE(write_preferences(&other));
		free_preferences(&other);
		EXPECT_EQ(read_metaserver_preferences()->user_id, -1) << version;
	}
}

TEST_F(lobby_preferences_test, the_older_form_is_read_once_moved_and_never_written)
{
	// Bytes that pass 255 with the pad wrap around (0xff stands for zero in that arithmetic, so no text holds it).
	for (const char *password : {"secret", "\xfe\x80\x01z", "fifteen-chars!!"})
	{
		// The third password has 15 characters and with its terminator fills all 16 bytes. In the
		// second, the escape \x01 ends before 'z' because 'z' is no hex digit.
		uint8_t field[16];
		encode_older_metaserver_password(password, field);
		EXPECT_EQ(std::string(reinterpret_cast<const char *>(field)).find(password), std::string::npos);
		char back[16];
		decode_older_metaserver_password(field, back);
		EXPECT_STREQ(back, password);
	}

	metaserver_parameters *record = read_metaserver_preferences();
	strlcpy(record->user, "tester", sizeof(record->user));
	record->flags = _save_password_flag;
	// The encoded bytes go straight into the record, bypassing encode_metaserver_password, which
	// would have used the store.
	encode_older_metaserver_password("Oldpass1", record->password);
	// Written as the older program did: the field as it stands.
	ASSERT_TRUE(write_preferences(&metaserver_preferences_globals));
	release_metaserver_preferences();

	record = read_metaserver_preferences();
	char password[32];
	ASSERT_TRUE(decode_metaserver_password(record, password, sizeof(password)));
	EXPECT_STREQ(password, "Oldpass1");
	// The key has "localhost" because the test kept the default host. By the time decoding has
	// succeeded, the password is in the map.
	EXPECT_EQ(stored["localhost|tester"], "Oldpass1");
	ASSERT_TRUE(write_metaserver_preferences());
	EXPECT_EQ(stored_record().substr(64 + 288, 16), std::string(16, '\0'));
	// Next time it comes from the store.
	release_metaserver_preferences();
	// The field on disk is now zeros, so this second decode can find the password only in the map.
	record = read_metaserver_preferences();
	ASSERT_TRUE(decode_metaserver_password(record, password, sizeof(password)));
	EXPECT_STREQ(password, "Oldpass1");
	EXPECT_FALSE(log_has("Oldpass1"));
}

TEST_F(lobby_preferences_test, the_store_is_keyed_by_host_and_user_and_follows_the_flag)
{
	metaserver_parameters *record = read_metaserver_preferences();
	record->flags = _save_password_flag;
	struct row
	{
		const char *host, *user, *password;
	};
	// Four saves make three keys: "a.test|ann" comes twice and ends as "pw-a3", while ann on
	// b.test keeps an entry of her own.
	for (const row &r : {row{"a.test", "ann", "pw-a1"}, row{"a.test", "bob", "pw-b1"}, row{"b.test", "ann", "pw-a2"}, row{"a.test", "ann", "pw-a3"}})
	{
		strlcpy(record->host, r.host, sizeof(record->host));
		strlcpy(record->user, r.user, sizeof(record->user));
		ASSERT_TRUE(encode_metaserver_password(record, r.password));
	}
	EXPECT_EQ(stored.size(), 3u);
	EXPECT_EQ(stored["a.test|ann"], "pw-a3");
	char password[32];
	// The user is still "ann" from the last row, so changing the host alone selects "b.test|ann".
	strlcpy(record->host, "b.test", sizeof(record->host));
	ASSERT_TRUE(decode_metaserver_password(record, password, sizeof(password)));
	EXPECT_STREQ(password, "pw-a2");
	record->flags = 0;
	// With the save flag clear, encoding succeeds by removing the entry, and the password given is
	// not stored.
	ASSERT_TRUE(encode_metaserver_password(record, "ignored"));
	EXPECT_EQ(stored.count("b.test|ann"), 0u);
	EXPECT_FALSE(decode_metaserver_password(record, password, sizeof(password)));
	EXPECT_STREQ(password, "");
	ASSERT_TRUE(write_metaserver_preferences());
	const std::string bytes = stored_record();
	for (const char *secret : {"pw-a1", "pw-b1", "pw-a2", "pw-a3"})
	{
		EXPECT_EQ(bytes.find(secret), std::string::npos);
		EXPECT_FALSE(log_has(secret));
	}
}

TEST_F(lobby_preferences_test, without_a_session_bus_nothing_is_stored_and_it_is_said_once)
{
	set_metaserver_credential_store(&libsecret_credential_store());
	const char *saved = getenv("DBUS_SESSION_BUS_ADDRESS");
	// The value is copied because setenv may invalidate the pointer from getenv. Afterwards that
	// pointer serves only to tell whether the variable was set.
	const std::string kept = saved ? saved : "";
	setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder / "no-bus").string()).c_str(), 1);
	metaserver_parameters *record = read_metaserver_preferences();
	record->flags = _save_password_flag;
	strlcpy(record->user, "tester", sizeof(record->user));
	EXPECT_FALSE(encode_metaserver_password(record, "Nobus-pw9"));
	// The buffer starts non-empty, so the empty string below proves that the failed decode cleared
	// it.
	char password[32] = "x";
	EXPECT_FALSE(decode_metaserver_password(record, password, sizeof(password)));
	EXPECT_STREQ(password, "");
	const std::string log = log_text();
	const std::string line = "the lobby password is not saved: no credential store";
	ASSERT_NE(log.find(line), std::string::npos);
	// Searching from one past the first hit finds a second one. Encoding and decoding both failed,
	// yet a single line is expected.
	EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos);
	EXPECT_EQ(log.find("Nobus-pw9"), std::string::npos);
	if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
	else unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(lobby_preferences_test, saving_takes_the_room_host_and_query)
{
	game_search_query query = {-1, 4, 0, 1, 2, 0, 1, 0, "Game", "Map"};
	save_metaserver_preferences(7, "ignored-at-load.test", &query);
	metaserver_parameters *record = read_metaserver_preferences();
	EXPECT_EQ(record->desired_room, 7);
	EXPECT_EQ(record->preferred_scoring, 4);
	EXPECT_EQ(record->preferred_unit_trading, 1);
	EXPECT_STREQ(record->preferred_map_name, "Map");
	EXPECT_EQ(record->user_id, -1); // anonymous by default: the id stays
	release_metaserver_preferences();
	// A room of -1 and null pointers leave the stored choices alone. As the record was released
	// just before, the 7 read below must also have reached the disk.
	save_metaserver_preferences(-1, nullptr, nullptr);
	EXPECT_EQ(read_metaserver_preferences()->desired_room, 7);
}

} // namespace
