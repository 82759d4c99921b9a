#pragma once
// The command line of a program entered without arguments (the Windows GUI entry point): taken from the system
// and split by its rules (CommandLineToArgvW), then kept as processArguments() (command_line.h) returns them.
//
// Threads: the main thread, once, before anything reads the arguments.
namespace tl::platform {

// When the split fails the list stays empty.
void takeProcessArgumentsFromSystem();

}  // namespace tl::platform
