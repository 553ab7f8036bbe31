#include "test_display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The private display accepts clients once started, and a second start gives
// the same display.
TEST(test_display, starts_once_and_accepts_clients)
{
	std::string error;
	const std::string name = test_display_start(&error);
	ASSERT_FALSE(name.empty()) << error;
	EXPECT_EQ(std::string(getenv("DISPLAY")), name);
	EXPECT_EQ(test_display_start(), name);
	EXPECT_EQ(std::system(("xdpyinfo -display " + name + " > /dev/null 2>&1").c_str()), 0);
}
