// cseries: the base services every module uses.
//
// Lifetimes: nothing here lives for a map. `temporary`, the rotating buffers
// of tag_to_string live for the run and belong to the main thread. Each timer task owns its record from install_timer_task
// until its thread ends; the thread frees it.
//
// Byte-swap descriptions are walked by one recursive routine that both
// measures and swaps, so the size a description reports is always the span it
// touches.

#include "cseries.h"

#include "child_process.h"
#include "errors.h"

#include <md5.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

#include <pwd.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

char temporary[TEMPORARY_BUFFER_SIZE];
system_info sys_info;

namespace
{

enum
{
	NUMBER_OF_TAG_STRING_BUFFERS = 6,
	TAG_STRING_BUFFER_SIZE = 5,
	MAXIMUM_STRING_TO_TAG_CHARACTERS = 32,
	WORKING_DIRECTORY_PATH_SIZE = 4096
};

constexpr int32_t LARGEST_POSITIVE_MEMORY_SIZE = 2147483647;

struct cseries_globals_record
{
	// Run: the rotating results of tag_to_string (main thread only).
	char tag_strings[NUMBER_OF_TAG_STRING_BUFFERS][TAG_STRING_BUFFER_SIZE];
	int next_tag_string;
	// Held while a timer thread is being started, so that the new thread does
	// not run (and possibly free its record) before the record is complete.
	pthread_mutex_t timer_install_lock;
};

cseries_globals_record cseries_globals = {{}, 0, PTHREAD_MUTEX_INITIALIZER};

} // namespace

// ---------------------------------------------------------------- memory

void *new_pointer(size_t size)
{
	return malloc(size);
}

void *new_pointer_z(size_t size)
{
	return calloc(1, size);
}

void dispose_pointer(void *pointer)
{
	free(pointer);
}

void *realloc_pointer(void *pointer, size_t size)
{
	if (!pointer) return size ? new_pointer(size) : nullptr;
	if (!size)
	{
		dispose_pointer(pointer);
		return nullptr;
	}
	return realloc(pointer, size);
}

// ---------------------------------------------------------------- strings

char *csprintf(char *buffer, const char *format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	// At most 255 bytes with the terminating zero.
	vsnprintf(buffer, TEMPORARY_BUFFER_SIZE - 1, format, arguments);
	va_end(arguments);
	return buffer;
}

int sprintfcat(char *buffer, size_t buffer_size, const char *format, ...)
{
	if (!buffer || !buffer_size) return 0;
	size_t length = strnlen(buffer, buffer_size);
	// An unterminated buffer has no room to append to.
	if (length >= buffer_size) return 0;

	size_t room = buffer_size - length;
	va_list arguments;
	va_start(arguments, format);
	int wanted = vsnprintf(buffer + length, room, format, arguments);
	va_end(arguments);
	if (wanted < 0)
	{
		buffer[length] = 0;
		return 0;
	}
	return size_t(wanted) < room ? wanted : int(room - 1);
}

char *psprintf(unsigned char *buffer, const char *format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	int wanted = vsnprintf(reinterpret_cast<char *>(buffer) + 1, 256, format, arguments);
	va_end(arguments);
	if (wanted < 0) wanted = 0;
	buffer[0] = uint8_t(wanted > 255 ? 255 : wanted);
	return reinterpret_cast<char *>(buffer);
}

size_t strlcpy(char *destination, const char *source, size_t size)
{
	size_t length = strlen(source);
	if (size)
	{
		size_t copied = length < size - 1 ? length : size - 1;
		memcpy(destination, source, copied);
		destination[copied] = 0;
	}
	return length;
}

int mstrnlen(const char *string, int maximum)
{
	if (!string || maximum <= 0) return 0;
	return int(strnlen(string, size_t(maximum)));
}

char *cstrdup(const char *string)
{
	if (!string) return nullptr;
	size_t size = strlen(string) + 1;
	char *copy = static_cast<char *>(new_pointer(size));
	if (copy) memcpy(copy, string, size);
	return copy;
}

char *strupr(char *string)
{
	for (char *c = string; *c; ++c) *c = char(toupper(uint8_t(*c)));
	return string;
}

char *strlwr(char *string)
{
	for (char *c = string; *c; ++c) *c = char(tolower(uint8_t(*c)));
	return string;
}

char *strnupr(char *string, int count)
{
	for (int i = 0; i < count && string[i]; ++i) string[i] = char(toupper(uint8_t(string[i])));
	return string;
}

char *strnlwr(char *string, int count)
{
	for (int i = 0; i < count && string[i]; ++i) string[i] = char(tolower(uint8_t(string[i])));
	return string;
}

char *getcstr(char *buffer)
{
	if (buffer) buffer[0] = 0;
	return nullptr;
}

// ---------------------------------------------------------------- tags

const char *tag_to_string(tag code)
{
	char *result = cseries_globals.tag_strings[cseries_globals.next_tag_string];
	cseries_globals.next_tag_string = (cseries_globals.next_tag_string + 1) % NUMBER_OF_TAG_STRING_BUFFERS;

	if (code == NONE_TAG)
	{
		result[0] = 0;
		return result;
	}

	// The bytes up to the first zero, right-aligned in four columns.
	char bytes[4];
	int length = 0;
	while (length < 4)
	{
		char c = char(code >> (24 - 8 * length));
		if (!c) break;
		bytes[length++] = c;
	}
	int pad = 4 - length;
	memset(result, ' ', size_t(pad));
	memcpy(result + pad, bytes, size_t(length));
	result[4] = 0;
	return result;
}

tag string_to_tag(const char *string)
{
	static const char delimiters[] = " \t\n()[]{}?!:;-";
	// Bytes each word fills: the first word bytes 0-3, the second 2-3, the third 3.
	static const int first_byte_of_word[] = {0, 2, 3};

	uint8_t bytes[4] = {0xff, 0xff, 0xff, 0xff};
	char text[MAXIMUM_STRING_TO_TAG_CHARACTERS + 1];
	strlcpy(text, string ? string : "", sizeof(text));
	strlwr(text);

	int word = 0;
	const char *c = text;
	while (*c && word < 3)
	{
		while (*c && strchr(delimiters, *c)) ++c;
		if (!*c) break;
		for (int byte = first_byte_of_word[word]; byte < 4 && *c && !strchr(delimiters, *c); ++byte, ++c)
		{
			bytes[byte] = uint8_t(*c);
		}
		while (*c && !strchr(delimiters, *c)) ++c;
		++word;
	}

	return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
}

// ---------------------------------------------------------------- byte swapping

namespace
{

struct byte_swap_walk_result
{
	int32_t size; // bytes covered by every repetition together
	int32_t codes_used; // up to and including the closing _end_bs_array
	bool failed; // an invalid code was met: the walk stopped
};

// Walks the group that starts at `codes` (its _begin_bs_array) and, when
// `data` is given, swaps the fields it describes. A group of count 0 (or a
// refused negative count) is walked once without data to find its end and
// covers no bytes. Faults are logged only when `report` is set, so that a
// bad description is reported once per call rather than once per record.
byte_swap_walk_result byte_swap_walk(const char *name, uint8_t *data, const byte_swap_code *codes, bool report)
{
	byte_swap_walk_result result = {0, 0, false};

	if (codes[0] != _begin_bs_array && report)
	{
		vassert(codes[0]==_begin_bs_array,
			csprintf(temporary, "%s bs data @%p.#0 has bad start #%d", name ? name : "", (const void *)codes, codes[0]));
	}
	int32_t array_size = codes[1];
	if (array_size < 0)
	{
		if (report)
		{
			vassert(array_size>=0,
				csprintf(temporary, "%s bs data @%p.#1 has invalid array size #%d", name ? name : "", (const void *)codes, array_size));
		}
		array_size = 0;
	}

	int32_t repetitions = array_size ? array_size : 1;
	uint8_t *element_data = array_size ? data : nullptr;
	int32_t offset = 0;
	int32_t position = 2;
	for (int32_t repetition = 0; repetition < repetitions; ++repetition)
	{
		position = 2;
		for (;;)
		{
			byte_swap_code code = codes[position];
			if (code == _end_bs_array)
			{
				++position;
				break;
			}
			if (code > 0)
			{
				offset += code;
				++position;
			}
			else if (code == _2byte)
			{
				if (element_data)
				{
					uint8_t *p = element_data + offset;
					uint8_t t = p[0];
					p[0] = p[1];
					p[1] = t;
				}
				offset += 2;
				++position;
			}
			else if (code == _4byte)
			{
				if (element_data)
				{
					uint8_t *p = element_data + offset;
					uint8_t t0 = p[0], t1 = p[1];
					p[0] = p[3];
					p[1] = p[2];
					p[2] = t1;
					p[3] = t0;
				}
				offset += 4;
				++position;
			}
			else if (code == _begin_bs_array)
			{
				byte_swap_walk_result nested = byte_swap_walk(name, element_data ? element_data + offset : nullptr, codes + position, report);
				if (nested.failed)
				{
					result.failed = true;
					break;
				}
				offset += nested.size;
				position += nested.codes_used;
			}
			else
			{
				if (report) vhalt_message(csprintf(temporary, "bs @%p.#%d has invalid code #%d", (const void *)codes, position, code));
				result.failed = true;
				break;
			}
		}
		if (result.failed) break;
	}

	result.size = array_size ? offset : 0;
	result.codes_used = position;
	return result;
}

} // namespace

int32_t get_byte_swap_struct_size(const byte_swap_code *codes)
{
	if (!codes) return 0;
	return byte_swap_walk("", nullptr, codes, true).size;
}

void byte_swap_data(const char *name, void *data, int32_t data_size, int32_t data_count, const byte_swap_code *codes)
{
	vael_assert(codes);
	if (!codes || !data) return;

	// A description wider than the record would swap bytes of the next record
	// or beyond the end of the data.
	byte_swap_walk_result measure = byte_swap_walk(name, nullptr, codes, true);
	if (measure.failed) return;
	if (measure.size > data_size)
	{
		vassert(measure.size <= data_size,
			csprintf(temporary, "%s bs data @%p covers %d bytes of a %d-byte record", name ? name : "", (const void *)codes,
				measure.size, data_size));
		return;
	}

	uint8_t *record = static_cast<uint8_t *>(data);
	for (int32_t i = 0; i < data_count; ++i, record += data_size)
	{
		byte_swap_walk(name, record, codes, false);
	}
}

void byte_swap_move(const char *name, void *destination, const void *source, int32_t data_size, int32_t data_count, const byte_swap_code *codes)
{
	vael_assert(destination && source);
	vael_assert(codes);
	if (!destination || !source || !codes || data_size < 0 || data_count < 0) return;
	memmove(destination, source, size_t(data_size) * size_t(data_count));
	byte_swap_data(name, destination, data_size, data_count, codes);
}

void byte_swap_memory(const char *, void *memory, int32_t count, byte_swap_code code)
{
	vael_assert(memory);
	vael_assert(count>=0);
	vael_assert(code==_2byte || code==_4byte);
	if (!memory || count < 0 || (code != _2byte && code != _4byte)) return;

	// Swapped in place, as a description of `count` such fields would be
	// (each sprite row's spans and pixels come here at every map start).
	uint8_t *p = static_cast<uint8_t *>(memory);
	if (code == _2byte)
	{
		for (int32_t i = 0; i < count; ++i, p += 2)
		{
			uint8_t t = p[0];
			p[0] = p[1];
			p[1] = t;
		}
	}
	else
	{
		for (int32_t i = 0; i < count; ++i, p += 4)
		{
			uint8_t t0 = p[0], t1 = p[1];
			p[0] = p[3];
			p[1] = p[2];
			p[2] = t1;
			p[3] = t0;
		}
	}
}

// ---------------------------------------------------------------- checksums and digests

uint32_t calculate_data_crc(const void *buffer, int32_t length)
{
	// zlib's crc32 is this very CRC (start 0xFFFFFFFF, final complement).
	uLong crc = crc32_z(0, nullptr, 0);
	if (buffer && length > 0) crc = crc32_z(crc, static_cast<const Bytef *>(buffer), size_t(length));
	return uint32_t(crc);
}

void MD5Print(const uint8_t *digest, char *output)
{
	static const char hex[] = "0123456789abcdef";
	for (int i = 0; i < 16; ++i)
	{
		output[2 * i] = hex[digest[i] >> 4];
		output[2 * i + 1] = hex[digest[i] & 0xf];
	}
	output[32] = 0;
}

void MD5Digest(const void *input, size_t length, char *output)
{
	MD5_CTX context;
	uint8_t digest[MD5_DIGEST_LENGTH];
	MD5Init(&context);
	MD5Update(&context, static_cast<const uint8_t *>(input), length);
	MD5Final(digest, &context);
	MD5Print(digest, output);
}

// ---------------------------------------------------------------- sorting

namespace
{

// Position k (from 1) of the members.
inline uint8_t *sort_member(uint8_t *base, size_t k, size_t size)
{
	return base + (k - 1) * size;
}

// Exchanges of the common member sizes are fixed-size copies the compiler
// turns into a few register moves; others go through a small buffer in
// chunks. Either way the bytes end exchanged, which is all the sort's order
// depends on.
template <size_t SIZE>
struct fixed_exchange
{
	static constexpr size_t size(size_t) { return SIZE; }
	static void exchange(uint8_t *a, uint8_t *b, size_t)
	{
		uint8_t t[SIZE];
		memcpy(t, a, SIZE);
		memcpy(a, b, SIZE);
		memcpy(b, t, SIZE);
	}
};

struct variable_exchange
{
	static size_t size(size_t size) { return size; }
	static void exchange(uint8_t *a, uint8_t *b, size_t size)
	{
		uint8_t chunk[64];
		while (size)
		{
			size_t n = size < sizeof(chunk) ? size : sizeof(chunk);
			memcpy(chunk, a, n);
			memcpy(a, b, n);
			memcpy(b, chunk, n);
			a += n;
			b += n;
			size -= n;
		}
	}
};

// The heap sort's fixed steps; `member` knows the member size.
template <typename member>
void heap_sort(uint8_t *members, size_t count, size_t given_size, qsort_compare_proc compare)
{
	const size_t size = member::size(given_size);
	size_t l = count / 2 + 1;
	size_t r = count;

	for (;;)
	{
		size_t k;
		if (l > 1)
		{
			--l;
			k = l;
		}
		else
		{
			member::exchange(sort_member(members, 1, size), sort_member(members, r, size), size);
			if (r == 2) return;
			--r;
			k = 1;
		}

		size_t j = 2 * k;
		while (j <= r)
		{
			if (j < r && compare(sort_member(members, j, size), sort_member(members, j + 1, size)) < 0) ++j;
			if (compare(sort_member(members, k, size), sort_member(members, j, size)) >= 0) break;
			member::exchange(sort_member(members, k, size), sort_member(members, j, size), size);
			k = j;
			j = 2 * k;
		}
	}
}

} // namespace

void qsort_private(void *base, size_t count, size_t size, qsort_compare_proc compare)
{
	if (count < 2) return;
	uint8_t *members = static_cast<uint8_t *>(base);
	switch (size)
	{
	case 4: heap_sort<fixed_exchange<4>>(members, count, size, compare); break;
	case 8: heap_sort<fixed_exchange<8>>(members, count, size, compare); break;
	case 16: heap_sort<fixed_exchange<16>>(members, count, size, compare); break;
	default: heap_sort<variable_exchange>(members, count, size, compare); break;
	}
}

// ---------------------------------------------------------------- machine services

// Milliseconds of the monotonic clock since the first call, wrapping at 32
// bits as a millisecond counter does.
uint32_t machine_tick_count(void)
{
	auto milliseconds = [] {
		timespec now;
		clock_gettime(CLOCK_MONOTONIC, &now);
		return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
	};
	static const int64_t start = milliseconds();
	return uint32_t(uint64_t(milliseconds() - start));
}

namespace
{

int32_t clamped_memory_size(long pages)
{
	long page_size = sysconf(_SC_PAGESIZE);
	if (pages <= 0 || page_size <= 0) return 0;
	if (pages > LARGEST_POSITIVE_MEMORY_SIZE / page_size) return LARGEST_POSITIVE_MEMORY_SIZE;
	return int32_t(pages * page_size);
}

} // namespace

int32_t free_memory(void)
{
	return clamped_memory_size(sysconf(_SC_AVPHYS_PAGES));
}

int32_t get_physical_memory_size(void)
{
	return clamped_memory_size(sysconf(_SC_PHYS_PAGES));
}

namespace
{

cursor_visibility_proc cursor_visibility = nullptr; // the window system's, none without a window

} // namespace

void set_cursor_visibility_proc(cursor_visibility_proc proc)
{
	cursor_visibility = proc;
}

void hide_cursor(void)
{
	if (cursor_visibility) cursor_visibility(false);
}

void show_cursor(void)
{
	if (cursor_visibility) cursor_visibility(true);
}

void kill_screen_saver(void)
{
}

void debug_printf(const char *, ...)
{
}

void initialize_working_directory(void)
{
	char path[WORKING_DIRECTORY_PATH_SIZE];
	ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
	// A result that fills the buffer may have been cut.
	if (length <= 0 || length >= ssize_t(sizeof(path))) return;
	path[length] = 0;

	char *slash = strrchr(path, '/');
	if (!slash) return;
	if (slash == path) slash[1] = 0;
	else *slash = 0;
	if (chdir(path) != 0)
	{
		log_message(VAEL_HERE, "couldn't change the working directory to '%s' (%s)", path, strerror(errno));
	}
}

namespace
{

// Runs one box program; its exit status, -1 when it could not be started
// or did not exit, -2 when no child could be made.
int run_box_program(char *const *arguments)
{
	const child_process_result result = run_child_process(arguments, nullptr, nullptr);
	if (!result.found) return -1;
	if (!result.forked) return -2;
	return result.exited ? result.status : -1;
}

void print_message(const char *text)
{
	size_t length = strlen(text);
	fwrite(text, 1, length, stderr);
	if (!length || text[length - 1] != '\n') fputc('\n', stderr);
	fflush(stderr);
}

// zenity says OK with 0; xmessage's one button gives 101 (0 when the window
// is closed). Anything else (a missing program, no display) means the box
// was not shown and the next way is tried.
int run_message_box(const char *message, bool print_when_not_shown)
{
	// The argument vectors hold the text as it is: no shell ever sees it.
	const char *text = message ? message : "";
	if (message_boxes_wanted())
	{
		char *zenity_arguments[] = {const_cast<char *>("zenity"), const_cast<char *>("--error"), const_cast<char *>("--text"),
			const_cast<char *>(text), nullptr};
		int status = run_box_program(zenity_arguments);
		if (status == -2) return -1;
		if (status == 0) return 0;

		char *xmessage_arguments[] = {const_cast<char *>("xmessage"), const_cast<char *>("-buttons"), const_cast<char *>("OK:101"),
			const_cast<char *>("-default"), const_cast<char *>("OK"), const_cast<char *>("-center"), const_cast<char *>(text), nullptr};
		status = run_box_program(xmessage_arguments);
		if (status == -2) return -1;
		if (status == 101 || status == 0) return status;
	}
	if (print_when_not_shown) print_message(text);
	return 1;
}

} // namespace

bool message_boxes_wanted(void)
{
	const char *setting = getenv("VAEL_NO_MESSAGE_BOX");
	return !setting || !setting[0] || strcmp(setting, "0") == 0;
}

int show_message_box(const char *message)
{
	return run_message_box(message, true);
}

int show_message_box_after_printing(const char *message)
{
	return run_message_box(message, false);
}

void alert_user(int resource_number, int error_number, int identifier)
{
	log_message(nullptr, 0, "Alerting user for resource number:%d error number:%d identifier:%d", resource_number, error_number,
		identifier);
}

void get_name_from_system(char *name, int maximum_length, bool login_name)
{
	if (!name || maximum_length <= 0) return;

	struct passwd entry;
	struct passwd *found = nullptr;
	char buffer[4096];
	const char *result = "player";
	size_t length = 6;
	if (getpwuid_r(geteuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found)
	{
		if (login_name)
		{
			result = found->pw_name ? found->pw_name : "";
			length = strlen(result);
		}
		else
		{
			result = found->pw_gecos ? found->pw_gecos : "";
			length = strcspn(result, ",");
		}
	}

	if (length > size_t(maximum_length - 1)) length = size_t(maximum_length - 1);
	memcpy(name, result, length);
	name[length] = 0;
}

void initialize_system_info(void)
{
	sys_info.initialized = true;
	sys_info.type = _system_type_linux;
	sys_info.version = 0.0f;
	sys_info.better_version = 0;
}

// ---------------------------------------------------------------- timer tasks

namespace
{

void *timer_thread(void *argument)
{
	timer_task_data *task = static_cast<timer_task_data *>(argument);

	// The installer holds this lock until the record is complete.
	pthread_mutex_lock(&cseries_globals.timer_install_lock);
	pthread_mutex_unlock(&cseries_globals.timer_install_lock);

	pthread_mutex_t mutex;
	pthread_cond_t condition;
	pthread_mutex_init(&mutex, nullptr);
	pthread_cond_init(&condition, nullptr); // waits on CLOCK_REALTIME

	int32_t rate = task->tasks_per_second > 0 ? task->tasks_per_second : 1;
	const long period_seconds = 1 / rate;
	const long period_nanoseconds = long(1000000000LL / rate) % 1000000000L;

	struct timeval now;
	gettimeofday(&now, nullptr);
	struct timespec deadline;
	deadline.tv_sec = now.tv_sec;
	deadline.tv_nsec = now.tv_usec * 1000L;

	for (;;)
	{
		// A removal during the wait below still lets this run take place.
		timer_task_proc procedure = task->procedure.load();
		if (!procedure) break;

		// Absolute deadlines: late runs follow each other until caught up.
		deadline.tv_sec += period_seconds;
		deadline.tv_nsec += period_nanoseconds;
		if (deadline.tv_nsec >= 1000000000L)
		{
			deadline.tv_nsec -= 1000000000L;
			deadline.tv_sec += 1;
		}

		pthread_mutex_lock(&mutex);
		int wait_result = 0;
		while (wait_result != ETIMEDOUT)
		{
			wait_result = pthread_cond_timedwait(&condition, &mutex, &deadline);
			if (wait_result != 0 && wait_result != ETIMEDOUT) break;
			if (wait_result == 0)
			{
				// Nothing signals the variable; a spurious wake-up waits again.
				struct timespec current;
				clock_gettime(CLOCK_REALTIME, &current);
				if (current.tv_sec > deadline.tv_sec || (current.tv_sec == deadline.tv_sec && current.tv_nsec >= deadline.tv_nsec))
					break;
			}
		}
		pthread_mutex_unlock(&mutex);

		if (!procedure()) break;
	}

	pthread_cond_destroy(&condition);
	pthread_mutex_destroy(&mutex);
	task->~timer_task_data();
	dispose_pointer(task);
	return nullptr;
}

} // namespace

timer_task_data *install_timer_task(int32_t tasks_per_second, timer_task_proc procedure)
{
	void *block = new_pointer(sizeof(timer_task_data));
	if (!block) return nullptr;
	timer_task_data *task = new (block) timer_task_data;
	task->tasks_per_second = tasks_per_second;
	task->procedure.store(procedure);

	pthread_attr_t attributes;
	pthread_attr_init(&attributes);
	pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);

	pthread_mutex_lock(&cseries_globals.timer_install_lock);
	int result = pthread_create(&task->thread, &attributes, timer_thread, task);
	pthread_mutex_unlock(&cseries_globals.timer_install_lock);
	pthread_attr_destroy(&attributes);

	if (result != 0)
	{
		task->~timer_task_data();
		dispose_pointer(task);
		return nullptr;
	}
	return task;
}

void remove_timer_task(timer_task_data *task)
{
	if (task) task->procedure.store(nullptr);
}
