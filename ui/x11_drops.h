#pragma once

// Makes every drop from an X11 drag source a copy, whatever action the source
// proposes: the program only reads dropped files, and a source told "move"
// deletes them afterwards. Does nothing off X11; safe to call more than once.
void takeX11DropsAsCopies();
