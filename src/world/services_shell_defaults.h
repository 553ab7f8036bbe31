// services_shell_defaults: which slots of services_shell.h still hold their
// headless default, so that a test can tell the shell left none behind.
#pragma once

#include <cstdint>

// The slots still holding their default, by position in the table (offsetof
// the member over the size of a procedure pointer; at most `capacity`
// written); their number.
int32_t shell_services_at_default(int32_t *positions, int32_t capacity);
