// Writes seeds for the film reader's fuzzer: a finished film, an unfinished
// one cut inside its last block, and saved games with 16-bit and 32-bit
// pictures, built as the film tests build them.
#include <cstdio>
#include <string>

#include "../tests/films/film_test_support.h"

namespace
{

bool write_seed(const std::string &path, const std::vector<uint8_t> &bytes)
{
	FILE *file = fopen(path.c_str(), "wb");
	if (!file) return false;
	const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
	return fclose(file) == 0 && written;
}

} // namespace

int main(int argument_count, char **arguments)
{
	if (argument_count < 2) return 1;
	const std::string folder = arguments[1];
	const test_block last = {_block_header_last_flag, {}};
	test_film film;
	film.ending_time = 40;
	film.initializer_records = 2;
	film.blocks = {{0, {{6, 16, 0, 48}}}, {0, {{9, 3, 1, 20}, {12, 5, 0, 8}}}, last};
	bool written = write_seed(folder + "/seed0", build_test_film(film));
	test_film unfinished = film;
	unfinished.ending_time = 0;
	unfinished.blocks.pop_back();
	std::vector<uint8_t> cut = build_test_film(unfinished);
	cut.resize(cut.size() - 5);
	written = write_seed(folder + "/seed1", cut) && written;
	for (int16_t encoding : {int16_t(2), int16_t(3)})
	{
		test_film saved;
		saved.type = _saved_game_recording_type;
		saved.picture_encoding = encoding;
		saved.ending_time = 100;
		saved.blocks = {{0, {{90, 3, 0, 12}}}, last};
		written = write_seed(folder + "/seed" + std::to_string(encoding), build_test_film(saved)) && written;
	}
	return written ? 0 : 1;
}
