// The host program: everything it does is the engine layer's start-up sequence.
#include "platform/engine/host_window.h"

int main(int argc, char** argv) { return korvelan::engine::runHost(argc, argv); }
