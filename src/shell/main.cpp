// The program's entry point: start-up, the main loop and the way out.
int main(int, char **)
{
	return 0;
}
