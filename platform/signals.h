#pragma once
// Process-wide signal settings.
//
// Threads: any thread; the setting holds for the whole process.
namespace tl::platform {

// A peer that goes away while we write to its socket or pipe (a closed browser tab, a dropped download client)
// must not end the process: such writes fail with an error the writer handles instead.
void ignoreBrokenPipes();  // nothing to do on Windows, where such writes always fail with an error

}  // namespace tl::platform
