// The program's registration of the lobby (register_lobby_with_program, the
// call main.cpp makes) leaves no lobby slot of the layers below at its
// default: the network set-up's, the lobby dialog's set-up, the endgame's and
// the pregame's lobby slots, the dialogs', the world's and the shell's lobby
// services, the network session's lobby slots and the yes/no questions of the
// network dialogs and the tag files. Nothing was registered before the test
// runs (a process of its own), so the tables first hold their defaults.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "dialog_services.h"
#include "lobby_network_setup.h"
#include "metaserver_dialog.h"
#include "network_dialogs.h"
#include "network_endgame.h"
#include "network_session.h"
#include "network_setup.h"
#include "plugins.h"
#include "pregame_dialog.h"
#include "services_metaserver.h"
#include "shell_hooks.h"

namespace
{

typedef void (*procedure)(void);
constexpr size_t SLOT_SIZE = sizeof(procedure);

// A live table, a copy of it taken before the registration, and the slots
// that must have changed (by offset; empty for every slot of the table).
struct table_check
{
	const char *table;
	const unsigned char *live;
	std::vector<unsigned char> before;
	std::vector<std::pair<size_t, const char *>> slots;
};

template <typename table>
table_check every_slot(const char *name, const table *live)
{
	static_assert(sizeof(table) % SLOT_SIZE == 0, "every member is a procedure");
	const auto *bytes = reinterpret_cast<const unsigned char *>(live);
	table_check check = {name, bytes, std::vector<unsigned char>(bytes, bytes + sizeof(table)), {}};
	for (size_t offset = 0; offset < sizeof(table); offset += SLOT_SIZE) check.slots.emplace_back(offset, nullptr);
	return check;
}

template <typename table>
table_check named_slots(const char *name, const table *live, std::vector<std::pair<size_t, const char *>> slots)
{
	const auto *bytes = reinterpret_cast<const unsigned char *>(live);
	return {name, bytes, std::vector<unsigned char>(bytes, bytes + sizeof(table)), std::move(slots)};
}

#define VAEL_SLOT(table, name) std::make_pair(offsetof(table, name), #name)

TEST(lobby_registration, the_program_leaves_no_lobby_slot_at_its_default)
{
	std::vector<table_check> checks;
	checks.push_back(every_slot("network_setup_lobby_hooks", get_network_setup_lobby_hooks()));
	checks.push_back(every_slot("metaserver_game_setup_hooks", get_metaserver_game_setup_hooks()));
	checks.push_back(every_slot("pregame_lobby_procs", get_pregame_lobby_procs()));
	checks.push_back(every_slot("dialog_lobby_services", get_dialog_lobby_services()));
	checks.push_back(every_slot("metaserver_services", get_metaserver_services()));
	checks.push_back(every_slot("shell_lobby_hooks", get_shell_lobby_hooks()));
	checks.push_back(named_slots("network_endgame_procs", get_network_endgame_procs(),
		{VAEL_SLOT(network_endgame_procs, metaserver_handle_network_endgame), VAEL_SLOT(network_endgame_procs, handle_metaserver_dialog_for_session),
			VAEL_SLOT(network_endgame_procs, idle_metaserver_while_in_game)}));
	checks.push_back(named_slots("network_session_hooks", get_network_session_hooks(),
		{VAEL_SLOT(network_session_hooks, current_metaserver_room_is_ranked), VAEL_SLOT(network_session_hooks, reset_current_metaserver_room_ranked_guess),
			VAEL_SLOT(network_session_hooks, lobby_player_in_room), VAEL_SLOT(network_session_hooks, synchronize_game_with_metaserver),
			VAEL_SLOT(network_session_hooks, query_for_game_password), VAEL_SLOT(network_session_hooks, logout_of_metaserver)}));
	checks.push_back(named_slots("network_dialog_hooks", get_network_dialog_hooks(), {VAEL_SLOT(network_dialog_hooks, query)}));
	checks.push_back(named_slots("plugin_hooks", get_plugin_hooks(), {VAEL_SLOT(plugin_hooks, query_dialog)}));

	register_lobby_with_program();

	for (const table_check &check : checks)
		for (const auto &[offset, name] : check.slots)
		{
			procedure before = nullptr, after = nullptr;
			memcpy(&before, check.before.data() + offset, SLOT_SIZE);
			memcpy(&after, check.live + offset, SLOT_SIZE);
			EXPECT_NE(after, nullptr) << check.table << " slot " << (name ? name : "") << " at " << offset / SLOT_SIZE;
			EXPECT_NE(after, before) << check.table << " slot " << (name ? name : "") << " at " << offset / SLOT_SIZE << " keeps its default";
		}
}

#undef VAEL_SLOT

} // namespace
