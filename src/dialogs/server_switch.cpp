// server_switch: keeps several lobby configurations side by side, each a
// folder of plugins and preferences under "metaservers", and swaps the one in
// use.
//
// A switch copies before it deletes. First every file the new configuration
// needs is copied beside its destination under a name beginning with "."
// (which the plugin scan skips), and the lobby record is saved into the old
// configuration the same way; a failure there removes the copies and leaves
// every file as it was. Only then are the tag files closed and the copies
// renamed over their names, each displaced file kept under a second "." name
// until every rename has succeeded, so that a failed rename is undone. Last
// the old plugins the new set lacks are deleted, and the lobby record unless
// the new configuration brought its own. Listed names are single path
// components; symbolic links are neither listed nor followed.
#include "dialogs_private.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "files.h"
#include "plugins.h"
#include "tag_files.h"

namespace fs = std::filesystem;

namespace {

// The error_code overload turns a failed copy into a false return instead of an exception.
// Overwriting is allowed so that a ".switching" file left behind by an interrupted switch does not
// block the next one.
bool default_copy_file(const char *from, const char *to)
{
	std::error_code error;
	return fs::copy_file(from, to, fs::copy_options::overwrite_existing, error) && !error;
}

// Success is judged by the error, not by the returned bool: create_directory returns false without
// an error when the folder already exists, and that counts as success here.
bool default_create_directory(const char *path)
{
	std::error_code error;
	fs::create_directory(path, error);
	return !error;
}

bool default_rename_file(const char *from, const char *to)
{
	std::error_code error;
	fs::rename(from, to, error);
	return !error;
}

// Removing a path that does not exist counts as failure, since fs::remove then returns false
// without an error. That is why discard_copies and stage_copy test exists_no_follow first.
bool default_delete_file(const char *path)
{
	std::error_code error;
	return fs::remove(path, error) && !error;
}

void default_close_tag_files(void)
{
	tag_files_close();
}

bool default_reopen_tag_files(void)
{
	tag_files_initialize();
	tag_files_update_available_plugins();
	return tag_files_open(false, nullptr, 0, NONE);
}

const server_switch_operations default_operations = {
	default_copy_file,
	default_create_directory,
	default_rename_file,
	default_delete_file,
	default_close_tag_files,
	default_reopen_tag_files,
};

struct server_switch_globals_data
{
	server_switch_operations operations = default_operations;
	std::string root; // empty: the program's folder
	// Both are indexes into names: previous_server is the configuration taken to be in use,
	// current_server the one selected in the list. They outlive one opening of the dialog.
	int16_t previous_server = NONE, current_server = NONE;
	int16_t server_count = 0;
	char names[SERVER_SWITCH_MAXIMUM_SERVERS][SERVER_SWITCH_MAXIMUM_NAME_LENGTH + 1];
	int16_t name_count = 0;
	dialog_data *dialog = nullptr;
};

server_switch_globals_data server_switch_globals;

// A root set by set_server_switch_root wins, then the program's folder; the working directory
// serves when the program's folder comes back as an empty path.
fs::path root_folder(void)
{
	if (!server_switch_globals.root.empty()) return server_switch_globals.root;
	char full_path[MAXIMUM_FILENAME_LENGTH + 1] = "";
	file_location_get_full_path(0, "", full_path);
	return full_path[0] ? fs::path(full_path) : fs::current_path();
}

// symlink_status reports on the link itself, so a link to a folder has type symlink and fails this
// test. A missing path or an error also gives false.
bool is_real_directory(const fs::path &path)
{
	std::error_code error;
	return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

bool is_real_file(const fs::path &path)
{
	std::error_code error;
	return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

// A dangling link counts as existing, because its name is still taken. A path whose status cannot
// be read has type none and counts as absent.
bool exists_no_follow(const fs::path &path)
{
	std::error_code error;
	auto type = fs::symlink_status(path, error).type();
	return type != fs::file_type::not_found && type != fs::file_type::none;
}

bool same_without_case(const std::string &a, const char *b)
{
	return strcasecmp(a.c_str(), b) == 0;
}

// The entries of a folder that are single path components not beginning with '.', in listing order; links left out.
std::vector<std::string> folder_entries(const fs::path &folder, bool files_only)
{
	std::vector<std::string> names;
	std::error_code error;
	if (!is_real_directory(folder)) return names;
	for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
	{
		std::string name = it->path().filename().string();
		if (!server_switch_name_is_valid(name.c_str())) continue;
		fs::file_type type = it->symlink_status(error).type();
		// An error from symlink_status skips this one entry and does not end the listing, because
		// increment clears or replaces the error before the loop tests it.
		if (error || type == fs::file_type::symlink) continue;
		if (files_only && type != fs::file_type::regular) continue;
		names.push_back(name);
	}
	return names;
}

// A configuration's plugin files: its files but "preferences".
std::vector<std::string> plugin_files(const fs::path &configuration)
{
	std::vector<std::string> names;
	for (const std::string &name : folder_entries(configuration, true))
	{
		if (!same_without_case(name, "preferences")) names.push_back(name);
	}
	return names;
}

// Tracks one file through the switch. For "foo" going to plugins, copy is plugins/.foo.switching,
// destination is plugins/foo and displaced is plugins/.foo.previous. After staging just the first
// two are set; the commit sets displaced if the destination was taken, then renamed once the copy
// has its final name.
struct staged_file
{
	fs::path copy, destination, displaced; // displaced: where the old destination waits, empty when none
	bool renamed = false;
};

// Entries already renamed are skipped, since their copy now lives under the destination name.
// Before the commit this is the whole clean-up; after it, undo_renames calls this last.
void discard_copies(std::vector<staged_file> &staged)
{
	for (staged_file &file : staged)
	{
		if (!file.renamed && exists_no_follow(file.copy)) server_switch_globals.operations.delete_file(file.copy.c_str());
	}
}

// Undoes the renames done so far, newest first.
void undo_renames(std::vector<staged_file> &staged)
{
	const server_switch_operations &op = server_switch_globals.operations;
	for (auto it = staged.rbegin(); it != staged.rend(); ++it)
	{
		// The new file goes back to its copy name before the displaced one returns, so the
		// destination is free again. Clearing renamed lets discard_copies delete that copy
		// afterwards.
		if (it->renamed) op.rename_file(it->destination.c_str(), it->copy.c_str()), it->renamed = false;
		if (!it->displaced.empty() && exists_no_follow(it->displaced)) op.rename_file(it->displaced.c_str(), it->destination.c_str());
	}
	discard_copies(staged);
}

bool stage_copy(const fs::path &from, const fs::path &to_folder, const std::string &name, std::vector<staged_file> &staged, const char *line)
{
	log_message(nullptr, 0, "%s", line);
	staged_file file;
	file.destination = to_folder / name;
	// The copy sits in the destination's own folder, so the commit is a rename within one folder
	// and moves no data.
	file.copy = to_folder / ("." + name + ".switching");
	if (!server_switch_globals.operations.copy_file(from.c_str(), file.copy.c_str()))
	{
		log_message(nullptr, 0, "  Could not copy %s to %s", from.c_str(), file.copy.c_str());
		// A failed copy may leave a partial file. It is not yet in staged, so discard_copies would
		// not find it and it has to be removed here.
		if (exists_no_follow(file.copy)) server_switch_globals.operations.delete_file(file.copy.c_str());
		return false;
	}
	staged.push_back(file);
	return true;
}

} // namespace

// Refusing a leading '.' rules out "." and ".." and keeps the ".switching" and ".previous" files
// out of the listings. The length limit is in bytes and leaves room for the terminator in the
// names arrays.
bool server_switch_name_is_valid(const char *name)
{
	if (!name || !name[0] || name[0] == '.') return false;
	if (strlen(name) > SERVER_SWITCH_MAXIMUM_NAME_LENGTH) return false;
	return !strchr(name, '/') && !strchr(name, '\\') && strcmp(name, "..") != 0;
}

// The table is copied, so the caller's structure need not outlive the call; null brings back the
// default operations.
void set_server_switch_operations(const server_switch_operations *operations)
{
	server_switch_globals.operations = operations ? *operations : default_operations;
}

void set_server_switch_root(const char *root)
{
	server_switch_globals.root = root ? root : "";
}

// Fills names in the folder's listing order and returns how many were stored, never more than
// capacity. If the servers folder is missing it is created and the result is 0.
int16_t list_server_configurations(char names[][SERVER_SWITCH_MAXIMUM_NAME_LENGTH + 1], int16_t capacity)
{
	fs::path servers = root_folder() / SERVER_SWITCH_FOLDER;
	if (!exists_no_follow(servers))
	{
		server_switch_globals.operations.create_directory(servers.c_str());
		return 0;
	}
	int16_t count = 0;
	for (const std::string &name : folder_entries(servers, false))
	{
		if (count >= capacity) break;
		if (!is_real_directory(servers / name)) continue;
		// A folder that holds nothing but names beginning with '.' is treated as empty and left
		// out.
		bool has_entry = false;
		std::error_code error;
		for (fs::directory_iterator it(servers / name, error), end; !error && it != end; it.increment(error))
		{
			if (it->path().filename().string()[0] != '.') has_entry = true;
		}
		if (!has_entry) continue;
		// Nothing is cut off here: folder_entries has already dropped names longer than the limit.
		strlcpy(names[count], name.c_str(), SERVER_SWITCH_MAXIMUM_NAME_LENGTH + 1);
		++count;
	}
	return count;
}

// Returns the first configuration whose plugin files all have a namesake in the plugins folder, or
// NONE. Names alone are compared, not contents, and further installed plugins do not matter. A
// configuration without plugin files passes the test.
int16_t find_installed_server_configuration(const char names[][SERVER_SWITCH_MAXIMUM_NAME_LENGTH + 1], int16_t count)
{
	fs::path root = root_folder();
	for (int16_t index = 0; index < count; ++index)
	{
		bool installed = true;
		for (const std::string &plugin : plugin_files(root / SERVER_SWITCH_FOLDER / names[index]))
		{
			if (!is_real_file(root / "plugins" / plugin)) installed = false;
		}
		if (installed) return index;
	}
	return NONE;
}

// A null old_name means no known configuration is in use: the lobby record is then not saved, and
// no old plugin or record is deleted. Once the commit has succeeded the result is true, even if a
// later deletion fails, which is merely logged.
bool switch_server_configuration(const char *old_name, const char *new_name)
{
	const server_switch_operations &op = server_switch_globals.operations;
	if (!server_switch_name_is_valid(new_name) || (old_name && !server_switch_name_is_valid(old_name)))
	{
		log_message(VAEL_HERE, "%s", "a server configuration's name must be one file name");
		return false;
	}
	const fs::path root = root_folder(), servers = root / SERVER_SWITCH_FOLDER, plugins = root / "plugins", preferences = root / "preferences";
	const fs::path new_folder = servers / new_name;
	if (!is_real_directory(new_folder)) return false;
	log_message(nullptr, 0, "Switching to the %s plugins and preferences...", new_name);
	char line[3 * SERVER_SWITCH_MAXIMUM_NAME_LENGTH + 64];

	// Staging: copies beside their destinations; nothing is replaced or deleted yet.
	std::vector<staged_file> staged;
	const fs::path record = preferences / "metaserver";
	// This also governs the deletion at the end: the record is removed from preferences only if it
	// was saved into the old configuration first.
	const bool save_record = old_name && is_real_file(record);
	// For use before the commit only: it drops the copies but undoes no renames and does not
	// reopen the tag files. It returns false so that callers can return its result directly.
	auto fail = [&](const char *step) {
		log_message(nullptr, 0, "  Server switch failed while %s; nothing was changed.", step);
		discard_copies(staged);
		return false;
	};
	if (save_record)
	{
		fs::path old_preferences = servers / old_name / "preferences";
		if (!is_real_directory(old_preferences))
		{
			snprintf(line, sizeof(line), "  Creating directory %s/%s/preferences...", SERVER_SWITCH_FOLDER, old_name);
			log_message(nullptr, 0, "%s", line);
			// If a file or link already occupies the folder's name the switch fails here instead
			// of writing through it.
			if (exists_no_follow(old_preferences) || !op.create_directory(old_preferences.c_str())) return fail("creating a folder");
		}
		snprintf(line, sizeof(line), "  Copying preferences/metaserver to %s/%s/metaserver...", SERVER_SWITCH_FOLDER, old_name);
		if (!stage_copy(record, old_preferences, "metaserver", staged, line)) return fail("saving the lobby record");
	}
	bool record_replaced = false;
	const std::vector<std::string> new_plugins = plugin_files(new_folder);
	// A configuration without a preferences folder gives an empty list, so the loop does nothing
	// and the current preferences stay.
	for (const std::string &name : folder_entries(new_folder / "preferences", true))
	{
		snprintf(line, sizeof(line), "  Copying %s/%s/%s to preferences/%s...", SERVER_SWITCH_FOLDER, new_name, name.c_str(), name.c_str());
		if (!is_real_directory(preferences) && !op.create_directory(preferences.c_str())) return fail("creating a folder");
		if (!stage_copy(new_folder / "preferences" / name, preferences, name, staged, line)) return fail("copying the preferences");
		// The commit will then put the new configuration's record in place, and the deletion at
		// the end must not remove it.
		if (name == "metaserver") record_replaced = true;
	}
	for (const std::string &name : new_plugins)
	{
		snprintf(line, sizeof(line), "  Copying %s/%s/%s to plugins/%s...", SERVER_SWITCH_FOLDER, new_name, name.c_str(), name.c_str());
		if (!is_real_directory(plugins) && !op.create_directory(plugins.c_str())) return fail("creating a folder");
		if (!stage_copy(new_folder / name, plugins, name, staged, line)) return fail("copying the plugins");
	}

	// Commit: the copies take their names, each displaced file kept until all have.
	op.close_tag_files();
	for (staged_file &file : staged)
	{
		if (exists_no_follow(file.destination))
		{
			file.displaced = file.destination.parent_path() / ("." + file.destination.filename().string() + ".previous");
			if (!op.rename_file(file.destination.c_str(), file.displaced.c_str()))
			{
				// The old file is still at its destination. With displaced left set, undo_renames
				// could find a stale ".previous" file of that name and rename it over the good
				// one.
				file.displaced.clear();
				undo_renames(staged);
				log_message(nullptr, 0, "  Server switch failed while renaming %s; nothing was changed.", file.destination.c_str());
				op.reopen_tag_files();
				return false;
			}
		}
		// If this fails, renamed is still false but displaced may be set, so undo_renames puts the
		// old file back and discards the copy.
		if (!op.rename_file(file.copy.c_str(), file.destination.c_str()))
		{
			undo_renames(staged);
			log_message(nullptr, 0, "  Server switch failed while renaming %s; nothing was changed.", file.copy.c_str());
			op.reopen_tag_files();
			return false;
		}
		file.renamed = true;
	}
	// A separate loop, because a displaced file is needed for undoing until the last rename has
	// succeeded.
	for (staged_file &file : staged)
	{
		if (!file.displaced.empty()) op.delete_file(file.displaced.c_str());
	}

	// The old plugins the new set lacks, and the lobby record unless replaced (both saved in their folders).
	if (old_name)
	{
		// With a and b in the old configuration, b and c in the new one, and a, b and x installed,
		// a is deleted and b, c and x remain: a plugin that belongs to neither configuration is
		// left alone.
		for (const std::string &name : plugin_files(servers / old_name))
		{
			bool kept = false;
			for (const std::string &mine : new_plugins) kept = kept || mine == name;
			if (kept || !is_real_file(plugins / name)) continue;
			log_message(nullptr, 0, "  Deleting plugins/%s...", name.c_str());
			if (!op.delete_file((plugins / name).c_str())) log_message(nullptr, 0, "  Could not delete plugins/%s", name.c_str());
		}
		if (save_record && !record_replaced)
		{
			log_message(nullptr, 0, "%s", "  Deleting preferences/metaserver...");
			if (!op.delete_file(record.c_str())) log_message(nullptr, 0, "%s", "  Could not delete preferences/metaserver");
		}
	}
	log_message(nullptr, 0, "%s", "Server switch complete.");
	op.reopen_tag_files();
	return true;
}

// Returns true only if a switch was made and succeeded; closing without a change, saving the
// configuration already in use and a failed switch all return false.
bool open_server_switch_dialog(void)
{
	server_switch_globals_data &g = server_switch_globals;
	dialog_data *dialog = new_dialog(SERVER_SWITCH_DIALOG_TAG, nullptr, nullptr, -1, _dialog_is_centered_flag);
	if (!dialog) return false;
	g.dialog = dialog;
	int16_t background = try_and_get_collection_index(SERVER_SWITCH_DIALOG_BACKGROUND);
	if (background != NONE) set_dialog_background(dialog, background, 0);
	bitmap_set_list_sort_proc(dialog, 3, nullptr);
	bitmap_set_list_flag(dialog, 3, _list_cant_lose_selection_flag, true);
	bitmap_set_list_flag(dialog, 3, _list_has_shaded_background_flag, false);
	g.server_count = 0;
	g.name_count = list_server_configurations(g.names, SERVER_SWITCH_MAXIMUM_SERVERS);
	for (int16_t index = 0; index < g.name_count; ++index)
	{
		// The index in names serves as the list identifier, so a selected identifier can be used
		// directly as current_server.
		add_string_to_list(dialog, 3, g.names[index], index, true);
		++g.server_count;
	}
	int16_t installed = find_installed_server_configuration(g.names, g.name_count);
	if (installed != NONE) g.previous_server = g.current_server = installed;
	set_button_control_name(dialog, 1, "Save");
	set_default_dialog_item(dialog, 1);
	set_bitmap_dialog_static_item_text(dialog, 4, "Select a Multiplayer Server");
	if (g.current_server != NONE) select_string_list_by_identifier(dialog, 3, g.current_server);
	bool switched = false;
	for (;;)
	{
		int16_t hit = modal_dialog(dialog);
		if (hit == 3)
		{
			int32_t identifier = get_string_list_selected_identifier(dialog, 3);
			if (identifier >= 0 && identifier < g.name_count) g.current_server = int16_t(identifier);
			continue;
		}
		// The indexes may come from an earlier opening with a longer list, so both are checked
		// against the present count. An old index out of range is passed on as a null old_name.
		if (hit == 1 && g.current_server != NONE && g.current_server != g.previous_server && g.current_server < g.name_count)
		{
			const char *old_name = g.previous_server != NONE && g.previous_server < g.name_count ? g.names[g.previous_server] : nullptr;
			switched = switch_server_configuration(old_name, g.names[g.current_server]);
		}
		// Any hit other than the list ends the dialog, whether or not it led to a switch.
		break;
	}
	dispose_dialog(dialog);
	g.dialog = nullptr;
	return switched;
}
