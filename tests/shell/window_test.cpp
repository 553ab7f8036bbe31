// The program's window under a private X display: its size, caption,
// position, icon and desktop-file property as the window manager reads
// them, and the full-screen toggle and back.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "game_copy_test_support.h"
#include "program_driver.h"
#include "vael_icon.h"

namespace
{

std::string command_output(const std::string &command)
{
	std::string output;
	FILE *pipe = popen(command.c_str(), "r");
	if (!pipe) return output;
	char buffer[65536];
	size_t length;
	while ((length = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, length);
	pclose(pipe);
	return output;
}

std::string window_id(void)
{
	std::string id = command_output("xdotool search --name '^Vael II' 2>/dev/null");
	while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
	return id.substr(0, id.find('\n'));
}

class window_test : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_NE(start_program_display(), "");
		root = make_game_copy("vael_window_");
		ASSERT_FALSE(root.empty());
	}
	void TearDown() override
	{
		if (child > 0)
		{
			kill(child, SIGKILL);
			waitpid(child, nullptr, 0);
		}
		std::filesystem::remove_all(root);
	}

	void start(void)
	{
		fflush(nullptr);
		child = fork();
		if (child == 0)
		{
			setenv("VAEL_NO_MESSAGE_BOX", "1", 1);
			setenv("GIO_LAUNCHED_DESKTOP_FILE", "/usr/share/applications/vael-ii.desktop", 1);
			const int null = open("/dev/null", O_WRONLY);
			dup2(null, STDOUT_FILENO);
			const int terminal = open((root / "terminal").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			dup2(terminal, STDERR_FILENO);
			execl((root / "game" / "vael").c_str(), "vael", static_cast<char *>(nullptr));
			_exit(121);
		}
	}

	// Waits for the window (a condition, polled). The OpenGL device probe
	// opens a window of its own first: the shell's is there once the patch
	// files, loaded after it opens, are in the log.
	std::string wait_for_window(void)
	{
		for (int i = 0; i < 1500; ++i)
		{
			const bool shell_window = read_file(root / "game" / "vael_log.txt").find("Loading Patch Files") != std::string::npos;
			const std::string id = shell_window ? window_id() : std::string();
			if (!id.empty()) return id;
			usleep(10000);
		}
		return "";
	}

	std::filesystem::path root;
	pid_t child = -1;
};

TEST_F(window_test, the_window_carries_its_caption_icon_and_desktop_file)
{
	start();
	const std::string id = wait_for_window();
	ASSERT_FALSE(id.empty());

	const std::string geometry = command_output("xwininfo -id " + id);
	EXPECT_NE(geometry.find("Width: 640"), std::string::npos) << geometry;
	EXPECT_NE(geometry.find("Height: 480"), std::string::npos) << geometry;
	EXPECT_NE(geometry.find("Absolute upper-left X:  192"), std::string::npos) << "centred on the 1024-wide display\n" << geometry;

	EXPECT_NE(command_output("xprop -id " + id + " WM_NAME").find("\"Vael II: Cinderwraith\""), std::string::npos);
	EXPECT_NE(command_output("xprop -id " + id + " _NET_WM_DESKTOP_FILE").find("\"/usr/share/applications/vael-ii.desktop\""),
		std::string::npos);

	// The icon: 128, 128, then one ARGB value a pixel.
	std::string icon = command_output("xprop -id " + id + " -notype 32c _NET_WM_ICON");
	ASSERT_NE(icon.find('='), std::string::npos) << icon;
	std::istringstream values(icon.substr(icon.find('=') + 1));
	std::vector<uint32_t> numbers;
	for (std::string value; std::getline(values, value, ',');) numbers.push_back(uint32_t(std::stoul(value)));
	ASSERT_EQ(numbers.size(), 2u + 128u * 128u);
	EXPECT_EQ(numbers[0], 128u);
	EXPECT_EQ(numbers[1], 128u);
	size_t differing = 0;
	for (size_t i = 0; i < 128u * 128u; ++i)
	{
		const uint8_t *pixel = vael_icon_pixels + 4 * i;
		const uint32_t argb = uint32_t(pixel[3]) << 24 | uint32_t(pixel[0]) << 16 | uint32_t(pixel[1]) << 8 | pixel[2];
		if (numbers[2 + i] != argb) ++differing;
	}
	EXPECT_EQ(differing, 0u);
}

TEST_F(window_test, full_screen_and_back_keeps_the_program_running)
{
	start();
	const std::string id = wait_for_window();
	ASSERT_FALSE(id.empty());
	ASSERT_TRUE(send_program_keys("alt+F11"));
	ASSERT_TRUE(send_program_keys("alt+F11"));
	EXPECT_NE(command_output("xwininfo -id " + window_id()).find("Width: 640"), std::string::npos);
	const int status = wait_pressing_escape(child);
	child = -1;
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(root / "terminal") << read_file(root / "game" / "vael_log.txt");
}

// The display's pixels in a rectangle, by ffmpeg's screen grabber (RGB).
std::vector<uint8_t> grab(int x, int y, int width, int height)
{
	const std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : ":0";
	const std::string command = "ffmpeg -loglevel error -f x11grab -video_size " + std::to_string(width) + "x" +
		std::to_string(height) + " -i " + display + "+" + std::to_string(x) + "," + std::to_string(y) +
		" -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
	const std::string bytes = command_output(command);
	return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A left click at a point of the display.
void click_program(int x, int y)
{
	std::system(("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1 >/dev/null 2>&1").c_str());
}

size_t white_pixels(const std::vector<uint8_t> &rgb)
{
	size_t count = 0;
	for (size_t i = 0; i + 2 < rgb.size(); i += 3)
		if (rgb[i] > 230 && rgb[i + 1] > 230 && rgb[i + 2] > 230) ++count;
	return count;
}

// Sends the keys, again every two seconds, until the condition holds or the
// limit passes (a key sent before the window takes keys is lost).
template <typename condition>
bool press_until(const std::string &keys, condition holds, int seconds = 40)
{
	for (int i = 0; i < seconds * 50; ++i)
	{
		if (i % 100 == 0) send_program_keys(keys);
		if (holds()) return true;
		usleep(20000);
	}
	return false;
}

TEST_F(window_test, the_game_runs_in_the_preferences_mode_and_shows_the_readout)
{
	start();
	ASSERT_FALSE(wait_for_window().empty());
	// Alt+N opens the new game, whose default (Return) starts the first level,
	// which takes the best mode, the whole 1024 x 768 display, the window moved
	// to cover it.
	std::string geometry;
	const bool full = press_until("alt+n Return", [&] {
		geometry = command_output("xwininfo -id " + window_id());
		return geometry.find("Width: 1024") != std::string::npos && geometry.find("Absolute upper-left X:  0") != std::string::npos;
	});
	ASSERT_TRUE(full) << geometry;

	// The preferences' best device is the display's OpenGL one: the map is
	// drawn through it, land across the whole window (no black frame buffer),
	// but for the level's hints dialog (400 x 300, darker) once it opens.
	const size_t enough = 1000u * 700u - 400u * 300u;
	size_t lit = 0;
	for (int i = 0; i < 500 && lit < enough; ++i)
	{
		lit = 0;
		const std::vector<uint8_t> frame = grab(0, 40, 1024, 700);
		for (size_t p = 0; p + 2 < frame.size(); p += 3)
			if (frame[p] + frame[p + 1] + frame[p + 2] > 60) ++lit;
		if (lit < enough) usleep(20000);
	}
	EXPECT_GE(lit, enough) << "lit pixels of the map";

	// The overhead map opened on the first tick, drawn through OpenGL in the
	// view's top-right corner: 154 pixels across at 1024 x 768, 5 in from the
	// edge and below the status bar, with the camera's yellow arrow and view.
	std::vector<uint8_t> map;
	size_t yellow = 0;
	for (int i = 0; i < 500 && yellow < 40; ++i)
	{
		map = grab(1024 - 5 - 154, 64 + 5, 154, 154);
		yellow = 0;
		for (size_t p = 0; p + 2 < map.size(); p += 3)
			if (map[p] > 200 && map[p + 1] > 200 && map[p + 2] < 80) ++yellow;
		if (yellow < 40) usleep(20000);
	}
	EXPECT_GE(yellow, 40u) << "the camera's lines on the overhead map";
	{
		const std::filesystem::path folder = std::filesystem::path(VAEL_BINARY_DIR) / "tests" / "shell" / "pictures";
		std::filesystem::create_directories(folder);
		if (FILE *file = fopen((folder / "opengl_overhead_map_1024.ppm").c_str(), "wb"))
		{
			fprintf(file, "P6\n154 154\n255\n");
			fwrite(map.data(), 1, map.size(), file);
			fclose(file);
		}
	}
	const std::string log = read_file(root / "game" / "vael_log.txt");
	EXPECT_NE(log.find("Running OpenGL at 1024 x 768"), std::string::npos) << log;
	EXPECT_NE(log.find("OpenGL: initialized with"), std::string::npos) << log;

	// Delete shows the frame rate in the top right corner of the view, below
	// the status bar (a lost press is sent again).
	const size_t before = white_pixels(grab(904, 64, 120, 24));
	bool shown = false;
	for (int attempt = 0; attempt < 2 && !shown; ++attempt)
	{
		ASSERT_TRUE(send_program_keys("Delete"));
		for (int i = 0; i < 500 && !shown; ++i)
		{
			shown = white_pixels(grab(904, 64, 120, 24)) > before + 10;
			if (!shown) usleep(20000);
		}
	}
	EXPECT_TRUE(shown) << "the readout's text";

	// F13 writes the view into the game folder's "screenshots" as a BMP (a
	// lost press is sent again). The test display's keymap has no F13: a
	// spare keycode gets it first, since the one xdotool maps for a single
	// press is gone again before the program looks the key up.
	ASSERT_EQ(std::system("xmodmap -e 'keycode 197 = F13' >/dev/null 2>&1"), 0);
	const std::filesystem::path shots = root / "game" / "screenshots";
	auto screenshot_written = [&] {
		std::error_code error;
		if (!std::filesystem::is_directory(shots, error)) return false;
		for (const auto &entry : std::filesystem::directory_iterator(shots, error))
			if (entry.path().extension() == ".bmp" && read_file(entry.path()).compare(0, 2, "BM") == 0) return true;
		return false;
	};
	bool written = false;
	for (int attempt = 0; attempt < 2 && !written; ++attempt)
	{
		ASSERT_TRUE(send_program_keys("F13"));
		for (int i = 0; i < 500 && !written; ++i)
		{
			written = screenshot_written();
			if (!written) usleep(20000);
		}
	}
	EXPECT_TRUE(written) << "a screenshot in " << shots << read_file(root / "game" / "vael_log.txt");

	// The hints dialog the level opens is closed by its Close button; Escape
	// opens the quit dialog, whose End Game leaves for the menu's 640 x 480
	// window (the dialogs are centred on the screen; a click that finds no
	// dialog lands on the map, and an Escape that reached the menu quits,
	// which ends the wait too).
	bool left = false;
	for (int attempt = 0; attempt < 20 && !left; ++attempt)
	{
		click_program(312 + 324, 234 + 268);
		send_program_keys("Escape");
		usleep(300000);
		click_program(332 + 95, 249 + 90);
		for (int i = 0; i < 50 && !left; ++i)
		{
			const std::string id = window_id();
			left = id.empty() || command_output("xwininfo -id " + id).find("Width: 640") != std::string::npos;
			if (!left) usleep(20000);
		}
	}
	EXPECT_TRUE(left);
	const int status = wait_pressing_escape(child);
	child = -1;
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
