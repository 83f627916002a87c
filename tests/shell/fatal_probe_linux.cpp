// Shows the program's error dialog with the first argument as its text, as start-up does when
// the browser cannot be made, so a test can dismiss it the way a technician would.
#include "shell/fatal.h"

int main(int argc, char** argv) { shell::fatal(argc > 1 ? argv[1] : ""); }
