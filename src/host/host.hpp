#pragma once

namespace tarvo::host {

// The kiosk's set-up and dispatcher without a window, speaking JSON lines on stdin/stdout.
int run(int argc, char** argv);

} // namespace tarvo::host
