#include "recording_hooks.h"
