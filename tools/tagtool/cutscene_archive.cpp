// cutscene_archive: the movie archive "cutscene.gor", written from movies
// and their four-character names.
#include "cutscene_archive.h"

#include <fstream>
#include <iterator>
#include <set>

#include <nlohmann/json.hpp>

#include "cutscenes.h"

namespace
{

constexpr int64_t CUTSCENE_ARCHIVE_HEADER_SIZE = 64;

void put_at(std::vector<uint8_t> &bytes, size_t at, uint32_t value, int32_t size)
{
	// Writes the low `size` bytes of value, highest byte first: 0x1234 in two bytes becomes 12 34.
	// It overwrites in place and never grows the vector, so the bytes must already exist.
	for (int32_t i = 0; i < size; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * (size - 1 - i)));
}

} // namespace

// All names and sizes are checked before *archive is touched, so a refused list leaves its former
// contents alone.
bool cutscene_archive_write(const std::vector<cutscene_archive_movie> &movies, std::vector<uint8_t> *archive, std::string &error)
{
	std::set<std::string> names;
	// Movie data starts right after the header and the full table. The sums are 64-bit so that the
	// limit test below sees the true total instead of a wrapped one.
	int64_t data_offset = CUTSCENE_ARCHIVE_HEADER_SIZE + int64_t(movies.size()) * CUTSCENE_ARCHIVE_ENTRY_SIZE;
	int64_t total = data_offset;
	for (const cutscene_archive_movie &movie : movies)
	{
		if (movie.name.size() != 4 || !cutscene_name_acceptable(movie.name.c_str(), CUTSCENE_NAME_SIZE))
		{
			error = "\"" + movie.name + "\" is no movie name of the archive (four characters, no \"/\", \"\\\", \"..\" or control characters)";
			return false;
		}
		if (!names.insert(movie.name).second)
		{
			error = "the movie \"" + movie.name + "\" is given twice";
			return false;
		}
		total += int64_t(movie.data.size());
	}
	// The count is stored in two bytes and offsets and sizes in four, so these limits keep every
	// stored number whole.
	if (movies.size() > 0xffff || total > int64_t(UINT32_MAX))
	{
		error = "the archive holds at most 65535 movies and 4 GiB";
		return false;
	}
	std::vector<uint8_t> &bytes = *archive;
	// The header and table are laid out as zeros first, so entries can be filled in place while
	// the movies are appended behind them.
	bytes.assign(size_t(data_offset), 0);
	put_at(bytes, CUTSCENE_ARCHIVE_TABLE_OFFSET, uint32_t(CUTSCENE_ARCHIVE_HEADER_SIZE), 4);
	put_at(bytes, CUTSCENE_ARCHIVE_COUNT_OFFSET, uint32_t(movies.size()), 2);
	for (size_t i = 0; i < movies.size(); ++i)
	{
		const cutscene_archive_movie &movie = movies[i];
		const size_t entry = size_t(CUTSCENE_ARCHIVE_HEADER_SIZE) + i * CUTSCENE_ARCHIVE_ENTRY_SIZE;
		std::copy(movie.name.begin(), movie.name.end(), bytes.begin() + std::ptrdiff_t(entry));
		put_at(bytes, entry + 32, make_tag("cuts"), 4);
		std::copy(movie.name.begin(), movie.name.end(), bytes.begin() + std::ptrdiff_t(entry + CUTSCENE_ARCHIVE_ENTRY_SUBGROUP_OFFSET));
		put_at(bytes, entry + 40, 1, 4);
		// The current size is this movie's offset, so it must be read before the insert below.
		// With movies of 100 and 50 bytes, the second starts at data_offset + 100. An empty movie
		// gets size 0 and the same offset as the next.
		put_at(bytes, entry + CUTSCENE_ARCHIVE_ENTRY_DATA_OFFSET, uint32_t(bytes.size()), 4);
		put_at(bytes, entry + CUTSCENE_ARCHIVE_ENTRY_DATA_SIZE_OFFSET, uint32_t(movie.data.size()), 4);
		bytes.insert(bytes.end(), movie.data.begin(), movie.data.end());
	}
	return true;
}

bool cutscene_archive_from_source(const std::filesystem::path &source, std::vector<uint8_t> *archive, std::string &error)
{
	std::ifstream text(source);
	// Exceptions are off and comments are accepted, so malformed text comes back as a discarded
	// value and is reported through error.
	const nlohmann::json description = nlohmann::json::parse(text, nullptr, false, true);
	if (!text || description.is_discarded() || !description.is_object() || !description.contains("movies") || !description["movies"].is_array())
	{
		error = "'" + source.string() + "' is no archive source ({\"movies\": [{\"name\": ..., \"file\": ...}]})";
		return false;
	}
	std::vector<cutscene_archive_movie> movies;
	for (const nlohmann::json &entry : description["movies"])
	{
		if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() || !entry.contains("file") || !entry["file"].is_string())
		{
			error = "each movie is {\"name\": ..., \"file\": ...}";
			return false;
		}
		// A relative file name is taken from the source's own folder, not the working directory;
		// an absolute one replaces that folder.
		const std::filesystem::path file = source.parent_path() / entry["file"].get<std::string>();
		std::ifstream movie(file, std::ios::binary);
		if (!movie)
		{
			error = "cannot read the movie '" + file.string() + "'";
			return false;
		}
		movies.push_back({entry["name"].get<std::string>(), std::vector<uint8_t>(std::istreambuf_iterator<char>(movie), {})});
	}
	// Names are checked only here, after every movie has been read into memory; the archive keeps
	// the order of the list.
	return cutscene_archive_write(movies, archive, error);
}
