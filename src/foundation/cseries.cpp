#include "cseries.h"
