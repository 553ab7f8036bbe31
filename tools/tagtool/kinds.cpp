// tagtool kinds: the table and the helpers kinds share.
#include "tagtool_kinds.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Device and inode identify a file whatever path leads to it, so a symbolic link, a hard link or a
// relative path compares equal to the file itself.
struct tagtool_input_file
{
	dev_t device;
	ino_t inode;
};

struct tagtool_kinds_global_data
{
	// For the run: the kinds, and the files read so far.
	const tagtool_kind *kinds[MAXIMUM_TAGTOOL_KINDS];
	int32_t count;
	std::vector<tagtool_input_file> inputs;
};

static tagtool_kinds_global_data tagtool_kinds_globals = {};

// Keeps the pointer, not a copy, so the kind must outlive the table. A clash or a full table is
// reported on stderr and leaves the table unchanged.
bool tagtool_register_kind(const tagtool_kind *kind)
{
	// Kinds with no group skip the group check: they share NONE_TAG, so without this test the
	// second of them would be refused as a duplicate of the first.
	if (tagtool_find_kind_by_name(kind->name) || (kind->group_tag != NONE_TAG && tagtool_find_kind_for_group(kind->group_tag)))
	{
		fprintf(stderr, "tagtool: kind '%s' is registered twice\n", kind->name);
		return false;
	}
	if (tagtool_kinds_globals.count >= MAXIMUM_TAGTOOL_KINDS)
	{
		fprintf(stderr, "tagtool: too many kinds (kind '%s')\n", kind->name);
		return false;
	}
	tagtool_kinds_globals.kinds[tagtool_kinds_globals.count++] = kind;
	return true;
}

const tagtool_kind *tagtool_find_kind_by_name(const std::string &name)
{
	for (int32_t index = 0; index < tagtool_kinds_globals.count; ++index)
	{
		if (name == tagtool_kinds_globals.kinds[index]->name) return tagtool_kinds_globals.kinds[index];
	}
	return nullptr;
}

const tagtool_kind *tagtool_find_kind_for_group(tag group_tag)
{
	for (int32_t index = 0; index < tagtool_kinds_globals.count; ++index)
	{
		if (tagtool_kinds_globals.kinds[index]->group_tag == group_tag) return tagtool_kinds_globals.kinds[index];
	}
	return nullptr;
}

// Length is counted in bytes, so a non-ASCII character in UTF-8 takes two or more of the four. On
// failure result is left alone.
bool tagtool_parse_tag(const nlohmann::json &value, tag *result)
{
	if (!value.is_string()) return false;
	const std::string text = value.get<std::string>();
	if (text.size() != 4) return false;
	*result = make_tag(text[0], text[1], text[2], text[3]);
	return true;
}

std::string tagtool_tag_text(tag code)
{
	std::string text(4, ' ');
	for (int index = 0; index < 4; ++index) text[size_t(index)] = char(code >> (24 - 8 * index));
	return text;
}

// The default is returned without a range check. Callers use that to spot a missing member:
// bitmap_encode passes -1 with a minimum of 0. A null member counts as present, so it is an error
// here, unlike in tagtool_member_tag.
bool tagtool_get_integer(const nlohmann::json &object, const char *key, int64_t minimum, int64_t maximum,
	int64_t default_value, int64_t *value, std::string &error)
{
	auto member = object.find(key);
	if (member == object.end())
	{
		*value = default_value;
		return true;
	}
	if (!member->is_number_integer())
	{
		error = std::string("\"") + key + "\" must be an integer";
		return false;
	}
	int64_t number;
	if (member->is_number_unsigned())
	{
		// The JSON parser stores numbers of zero and up as unsigned. Without this test
		// 9223372036854775808 would turn negative in int64_t and could pass a range that allows
		// negatives.
		uint64_t unsigned_number = member->get<uint64_t>();
		if (unsigned_number > uint64_t(INT64_MAX))
		{
			error = std::string("\"") + key + "\" is out of range";
			return false;
		}
		number = int64_t(unsigned_number);
	}
	else
	{
		number = member->get<int64_t>();
	}
	if (number < minimum || number > maximum)
	{
		error = std::string("\"") + key + "\" must lie in " + std::to_string(minimum) + ".." + std::to_string(maximum);
		return false;
	}
	*value = number;
	return true;
}

bool tagtool_member_int16(const nlohmann::json &object, const char *key, int16_t default_value, int16_t *value, std::string &error)
{
	int64_t number;
	if (!tagtool_get_integer(object, key, INT16_MIN, INT16_MAX, default_value, &number, error)) return false;
	*value = int16_t(number);
	return true;
}

// Absent and null mean the same here, and value is NONE_TAG in both cases, as it is after an
// error.
bool tagtool_member_tag(const nlohmann::json &object, const char *key, bool required, tag *value, std::string &error)
{
	auto member = object.find(key);
	*value = NONE_TAG;
	if (member == object.end() || member->is_null())
	{
		if (!required) return true;
		error = std::string("\"") + key + "\" is required";
		return false;
	}
	if (!tagtool_parse_tag(*member, value))
	{
		error = std::string("\"") + key + "\" must be a four-character tag";
		return false;
	}
	return true;
}

nlohmann::json tagtool_tag_json(tag value)
{
	return value == NONE_TAG ? nlohmann::json(nullptr) : nlohmann::json(tagtool_tag_text(value));
}

// Encodes with a default context and compares the bytes; an encode that fails counts as no match
// and its reason is dropped.
bool tagtool_rebuilds_identically(const tagtool_kind &kind, const nlohmann::json &source, const std::vector<uint8_t> &data)
{
	std::vector<uint8_t> rebuilt;
	std::string error;
	return kind.encode(source, tagtool_kind_context{}, rebuilt, error) && rebuilt == data;
}

bool tagtool_put_text(std::vector<uint8_t> &data, const std::string &text, size_t size)
{
	// At least one zero must follow the text, so a 32-byte field takes 31 bytes at most. A zero
	// inside is refused because the text would seem to end there.
	if (text.size() >= size || memchr(text.data(), 0, text.size())) return false;
	data.insert(data.end(), text.begin(), text.end());
	data.insert(data.end(), size - text.size(), 0);
	return true;
}

bool tagtool_parse_hex(const std::string &text, std::vector<uint8_t> &data, std::string &error)
{
	// high holds the first digit of a pair, or -1 between pairs: "4f" sets it to 4, then pushes 4
	// * 16 + 15 = 79. Whitespace doesn't reset it, so "4 f" is the same byte. Bytes are appended,
	// and those before a bad digit stay in data.
	int high = -1;
	for (char c : text)
	{
		int digit;
		if (c >= '0' && c <= '9') digit = c - '0';
		else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
		else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
		else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
		else
		{
			error = std::string("bad hex digit '") + c + "'";
			return false;
		}
		if (high < 0) high = digit;
		else
		{
			data.push_back(uint8_t(high * 16 + digit));
			high = -1;
		}
	}
	if (high >= 0)
	{
		error = "odd number of hex digits";
		return false;
	}
	return true;
}

std::string tagtool_hex_text(const std::vector<uint8_t> &data)
{
	static const char digits[] = "0123456789abcdef";
	std::string text;
	text.reserve(data.size() * 2);
	for (uint8_t byte : data)
	{
		text.push_back(digits[byte >> 4]);
		text.push_back(digits[byte & 15]);
	}
	return text;
}

// ---------------------------------------------------------------- files a source names

bool tagtool_read_source_file(const std::filesystem::path &path, std::vector<uint8_t> &data, std::string &error)
{
	// Appended, not joined with +: that trips a false -Wrestrict in
	// optimised builds of this compiler.
	const std::string quoted = std::string(1, '\'').append(path.string()).append(1, '\'');
	// Not blocking: a named pipe opens at once and is then refused.
	int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (descriptor < 0) return (error = "can't read " + quoted + ": " + strerror(errno), false);
	// Zeroed so that the message below can test st_mode even when fstat fails.
	struct stat status = {};
	if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
	{
		close(descriptor);
		return (error = quoted + (S_ISDIR(status.st_mode) ? " is a folder" : " is not a regular file"), false);
	}
	if (status.st_size > TAGTOOL_MAXIMUM_SOURCE_FILE_SIZE)
	{
		close(descriptor);
		return (error = quoted + " holds " + std::to_string(status.st_size) + " bytes, more than a tag can (" +
			std::to_string(TAGTOOL_MAXIMUM_SOURCE_FILE_SIZE) + ")", false);
	}
	// Taken from the open descriptor, so what is noted is the file really read, even if the path
	// is replaced meanwhile.
	tagtool_kinds_globals.inputs.push_back({status.st_dev, status.st_ino});

	// A file that grows while it is read is read up to the limit and refused beyond it.
	data.clear();
	data.resize(size_t(status.st_size));
	size_t length = 0;
	for (;;)
	{
		// A full buffer grows even at the expected end, since read can report the end as 0 only
		// when it is given room. A 100-byte file fills 100, grows to 4196, reads 0 and is cut back
		// to 100.
		if (length == data.size())
		{
			if (data.size() > size_t(TAGTOOL_MAXIMUM_SOURCE_FILE_SIZE)) break;
			data.resize(data.size() + 4096);
		}
		ssize_t result = read(descriptor, data.data() + length, data.size() - length);
		if (result < 0 && errno == EINTR) continue;
		if (result < 0)
		{
			// Built before close, which may change errno.
			error = "can't read " + quoted + ": " + strerror(errno);
			close(descriptor);
			return false;
		}
		if (result == 0) break;
		length += size_t(result);
	}
	close(descriptor);
	if (length > size_t(TAGTOOL_MAXIMUM_SOURCE_FILE_SIZE))
		return (error = quoted + " grew beyond what a tag can hold while it was read", false);
	data.resize(length);
	return true;
}

// A path that stat can't reach is passed over silently.
void tagtool_note_input_file(const std::filesystem::path &path)
{
	struct stat status;
	if (stat(path.c_str(), &status) == 0) tagtool_kinds_globals.inputs.push_back({status.st_dev, status.st_ino});
}

bool tagtool_is_input_file(const std::filesystem::path &path)
{
	struct stat status;
	if (stat(path.c_str(), &status) != 0) return false;
	for (const tagtool_input_file &input : tagtool_kinds_globals.inputs)
	{
		if (input.device == status.st_dev && input.inode == status.st_ino) return true;
	}
	return false;
}
