// cseries: the base services every module uses.
//
// Owns: allocation, bounded strings, four-character tags, byte-swap
// descriptions, the data CRC, MD5 digests, the deterministic heap sort,
// machine services, the timer thread and the system-information record.
// Nothing here keeps per-map state; only the timer thread runs outside the
// main thread (see timer_task_data).
//
// Big-endian helpers (load_be16 ... store_be32) are the one way records are
// read from and written to disk or the wire when no byte-swap description
// fits: never copy a struct that holds a pointer or padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <pthread.h>
#include <atomic>

enum { NONE = -1 };

#define VAEL_PRINTF(format_index, first_argument) __attribute__((format(printf, format_index, first_argument)))

// ---------------------------------------------------------------- tags

// A tag is four characters, most significant byte first ('mesh' is 0x6d657368);
// all bits set is NONE.
typedef uint32_t tag;

constexpr tag make_tag(char a, char b, char c, char d)
{
	return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}

// make_tag("mesh"): the literal must be exactly four characters.
constexpr tag make_tag(const char (&text)[5])
{
	return make_tag(text[0], text[1], text[2], text[3]);
}

constexpr tag NONE_TAG = 0xffffffffu;

static_assert(make_tag("mesh") == 0x6d657368u);

const char *tag_to_string(tag code);
tag string_to_tag(const char *string);

// ---------------------------------------------------------------- memory

void *new_pointer(size_t size);
void *new_pointer_z(size_t size);
void dispose_pointer(void *pointer);
void *realloc_pointer(void *pointer, size_t size);

template <typename T>
inline void free_and_clear(T *&pointer)
{
	dispose_pointer((void *)pointer);
	pointer = nullptr;
}

// ---------------------------------------------------------------- strings

enum { TEMPORARY_BUFFER_SIZE = 256 };

// The shared scratch buffer: valid only until its next use (main thread only).
extern char temporary[TEMPORARY_BUFFER_SIZE];

char *csprintf(char *buffer, const char *format, ...) VAEL_PRINTF(2, 3);
// Appends to the string in `buffer`, which holds `buffer_size` bytes; never
// writes past them. Returns the count of characters appended.
int sprintfcat(char *buffer, size_t buffer_size, const char *format, ...) VAEL_PRINTF(3, 4);
char *psprintf(unsigned char *buffer, const char *format, ...) VAEL_PRINTF(2, 3);
size_t strlcpy(char *destination, const char *source, size_t size);
int mstrnlen(const char *string, int maximum);
char *cstrdup(const char *string);
char *strupr(char *string);
char *strlwr(char *string);
char *strnupr(char *string, int count);
char *strnlwr(char *string, int count);
char *getcstr(char *buffer);

// ---------------------------------------------------------------- byte swapping

typedef int16_t byte_swap_code;

enum : byte_swap_code
{
	_byte = 1,
	_2byte = -2,
	_4byte = -4,
	_begin_bs_array = -100,
	_end_bs_array = -101
};

void byte_swap_data(const char *name, void *data, int32_t data_size, int32_t data_count, const byte_swap_code *codes);
void byte_swap_move(const char *name, void *destination, const void *source, int32_t data_size, int32_t data_count, const byte_swap_code *codes);
void byte_swap_memory(const char *name, void *memory, int32_t count, byte_swap_code code);
int32_t get_byte_swap_struct_size(const byte_swap_code *codes);

// The size a well-formed description covers, usable in static_assert next to
// the record it describes. Returns -1 for a malformed description.
constexpr int32_t byte_swap_description_size(const byte_swap_code *codes, int32_t *used = nullptr)
{
	if (codes[0] != _begin_bs_array || codes[1] < 0) return -1;
	int32_t count = codes[1];
	int32_t size = 0;
	int32_t position = 2;
	int32_t element_end = 2;
	for (int32_t repetition = 0; repetition < (count ? count : 1); ++repetition)
	{
		position = 2;
		for (;;)
		{
			byte_swap_code code = codes[position];
			if (code == _end_bs_array) { ++position; break; }
			if (code > 0) { if (count) size += code; ++position; }
			else if (code == _2byte) { if (count) size += 2; ++position; }
			else if (code == _4byte) { if (count) size += 4; ++position; }
			else if (code == _begin_bs_array)
			{
				int32_t nested_used = 0;
				int32_t nested = byte_swap_description_size(codes + position, &nested_used);
				if (nested < 0) return -1;
				if (count) size += nested;
				position += nested_used;
			}
			else return -1;
		}
		element_end = position;
	}
	if (used) *used = element_end;
	return size;
}

// ---------------------------------------------------------------- big-endian access

inline uint16_t load_be16(const void *p)
{
	const uint8_t *b = static_cast<const uint8_t *>(p);
	return uint16_t((b[0] << 8) | b[1]);
}

inline uint32_t load_be32(const void *p)
{
	const uint8_t *b = static_cast<const uint8_t *>(p);
	return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

inline void store_be16(void *p, uint16_t value)
{
	uint8_t *b = static_cast<uint8_t *>(p);
	b[0] = uint8_t(value >> 8);
	b[1] = uint8_t(value);
}

inline void store_be32(void *p, uint32_t value)
{
	uint8_t *b = static_cast<uint8_t *>(p);
	b[0] = uint8_t(value >> 24);
	b[1] = uint8_t(value >> 16);
	b[2] = uint8_t(value >> 8);
	b[3] = uint8_t(value);
}

// ---------------------------------------------------------------- checksums and digests

uint32_t calculate_data_crc(const void *buffer, int32_t length);
void MD5Digest(const void *input, size_t length, char *output /* 33 bytes */);
void MD5Print(const uint8_t *digest /* 16 bytes */, char *output /* 33 bytes */);

// ---------------------------------------------------------------- sorting

typedef int (*qsort_compare_proc)(const void *a, const void *b);

// A heap sort whose comparisons and exchanges are fixed, so equal members end
// in the same order on every machine.
void qsort_private(void *base, size_t count, size_t size, qsort_compare_proc compare);

// ---------------------------------------------------------------- machine services

uint32_t machine_tick_count(void);
int32_t free_memory(void);
int32_t get_physical_memory_size(void);
// The mouse cursor, through the window system's procedure (set by the
// program that opens a window; nothing happens without one).
typedef void (*cursor_visibility_proc)(bool visible);
void set_cursor_visibility_proc(cursor_visibility_proc proc);
void hide_cursor(void);
void show_cursor(void);
void kill_screen_saver(void);
void debug_printf(const char *format, ...) VAEL_PRINTF(1, 2);
void initialize_working_directory(void);
// A blocking error box: zenity, or xmessage when zenity cannot show it (it
// cannot be started or exits with failure, as it does without a display),
// or else the text on standard error. With VAEL_NO_MESSAGE_BOX set (to
// anything but "" or "0") there is no one to click: no box is opened and
// the text goes to standard error. The result is the box's exit status
// (1 when none was shown, -1 when no child could be made).
int show_message_box(const char *message);
// The same for a text the caller has already written to standard error:
// when no box can be shown nothing more is printed.
int show_message_box_after_printing(const char *message);
// False when VAEL_NO_MESSAGE_BOX says no one is there to click a box.
bool message_boxes_wanted(void);
void alert_user(int resource_number, int error_number, int identifier);
void get_name_from_system(char *name, int maximum_length, bool login_name);

enum
{
	_system_type_unknown = 0,
	_system_type_macintosh,
	_system_type_win95,
	_system_type_win98,
	_system_type_winME,
	_system_type_winNT,
	_system_type_linux
};

struct system_info
{
	bool initialized;
	int16_t type;
	float version;
	uint32_t better_version;
};

extern system_info sys_info;
void initialize_system_info(void);

// ---------------------------------------------------------------- timer tasks

typedef bool (*timer_task_proc)(void);

struct timer_task_data
{
	int32_t tasks_per_second;
	pthread_t thread;
	// Read by the timer thread at the start of each cycle; none once removed.
	std::atomic<timer_task_proc> procedure;
};

timer_task_data *install_timer_task(int32_t tasks_per_second, timer_task_proc procedure);
void remove_timer_task(timer_task_data *task);
