#pragma once

class TForm1;

// Fills the window's table with its rows and writes the English texts into the window. Runs once,
// while the window is being created.
void InitLang(TForm1 &form);

// Writes the texts of the current language into the window: the caption with the version, the
// application title, the language switch, the five labels and the upgrade button. Nothing else:
// status panels, "......", the edit boxes and the port list keep what they show.
void ApplyLang(TForm1 &form);

// Takes the table out of use when the window closes. The table is a member of the window, so it is
// released with the window and no handler can ever hold a dangling table. What must not happen is
// a handler asking it for a text after the close: an event already waiting (a socket notification,
// the time-out, a click) can still be handled before the event loop stops. So FreeLang cuts every
// connection from the window's components (all of them children of the window) into its handlers;
// from then on no handler runs. A handler already running further up the stack when the window
// closes (a build giving way inside the folder scan) still finds every row in place.
void FreeLang(TForm1 &form);
