// Set-up shared by the in-process test programs.
#pragma once

// Registers the application's stream drivers once per process: nothing
// opens through the stream switch before a default driver is set.
void support_register_stream_drivers();

// Seeds the random generator and registers the application's effects, once
// per process.
void support_register_effects();
