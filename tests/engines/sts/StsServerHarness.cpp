// The server tests' process harness and client, built into this program too:
// the engine's end-to-end tests run real servers the same way.
#include "server/SrvClient.cpp"
#include "server/SrvHarness.cpp"
