// The host program: everything it does is the engine layer's start-up sequence.
#include "platform/engine/engine.h"

int main(int argc, char** argv) { return korvelan::engine::runHost(argc, argv); }
