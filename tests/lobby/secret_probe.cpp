// Stores, looks up or removes a lobby password in the desktop's Secret
// Service the way the game does, for the store test (secret_store_test.sh):
//   lobby_secret_probe store HOST USER    (the password on standard input)
//   lobby_secret_probe lookup HOST USER   (prints it)
//   lobby_secret_probe remove HOST USER
// Exit status 0 when the store did what was asked, 1 otherwise.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "cseries.h"
#include "errors.h"
#include "metaserver_preferences.h"

int main(int argc, char **argv)
{
	if (argc != 4) return 2;
	initialize_system_info();
	initialize_error_state("Vael II");
	metaserver_parameters record = {};
	strlcpy(record.host, argv[2], sizeof(record.host));
	strlcpy(record.user, argv[3], sizeof(record.user));
	const std::string verb = argv[1];
	bool done = false;
	if (verb == "store")
	{
		std::string password;
		std::getline(std::cin, password);
		record.flags = _save_password_flag;
		done = encode_metaserver_password(&record, password.c_str());
	}
	else if (verb == "lookup")
	{
		record.flags = _save_password_flag;
		char password[64];
		done = decode_metaserver_password(&record, password, sizeof(password));
		if (done) std::cout << password << "\n";
	}
	else if (verb == "remove")
	{
		done = encode_metaserver_password(&record, nullptr);
	}
	dispose_error_state();
	return done ? 0 : 1;
}
