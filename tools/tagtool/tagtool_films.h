// tagtool_films: the film commands of tagtool (tagtool_films.cpp).
#pragma once

// "tagtool film FILE": what the game's reader sees, or its refusal (status 1).
int tagtool_command_film(const char *path);
// "tagtool film --diff A B": the first command where two films differ (status 1), or 0 when they agree.
int tagtool_command_film_diff(const char *first_path, const char *second_path);
