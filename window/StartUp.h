#pragma once

#include <memory>

class TForm1;

// Reads the user's operator table and ports.conf, creates the main window and
// shows it centred on the screen; a fault found in either file is shown in the
// error box, and the window goes on with what could be used.
std::unique_ptr<TForm1> StartUp();
