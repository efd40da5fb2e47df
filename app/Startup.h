#pragma once

#include <functional>

class TOzmiraForm;

// The program from its command line to the closing of its window; the exit code. `shown`, for
// tests, is called once the window is up, with the source of the command line put in.
int runOzmira(int argc, char* argv[], const std::function<void(TOzmiraForm&)>& shown = {});
