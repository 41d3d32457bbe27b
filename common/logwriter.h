#pragma once
// The program's log target; vSavelog itself is declared in gCommon.h.

// Makes the program's log the active target: every record goes to the
// standard error stream, from the start-up's first line to the exit's last.
// Set once, it stays (the toolkit deletes it only in its clean-up, which a
// normal end reaches with every worker ended), and no target is ever made
// on demand: the toolkit's own would show what it collected in a box. A
// target set before it goes.
void InstallProgramLog();

// On the GUI thread: writes the records the workers logged (the toolkit
// holds them for this thread) and flushes the standard streams.
void FlushProgramLog();
